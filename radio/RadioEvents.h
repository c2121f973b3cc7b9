/*
 * Fixes the exact text of the events sent between the radio core and the player, and of the two
 * keys that their user information is read by. Sender and listener share a constant instead of
 * typing the text twice, so a misspelt name fails to compile instead of going unheard. The values
 * are plain strings with no common scheme: prefixes, capitals and endings vary, so a text can't be
 * worked out from the name of its constant. Some operations have a complete and a failed event,
 * others just one of the two.
 */
#pragma once
// The names of the events the radio core and the player exchange on the bus
// (CEventMgr), and the keys of their user information.

namespace radio {

// --- user-information keys ---
inline constexpr const char* kEventErrorKey = "error";      // the failure of an error event
// Look for the key before reading it: a station lookup that found nothing still completes, without
// this value.
inline constexpr const char* kEventStationKey = "station";  // the station id of an added station

// --- stream engines ---
inline constexpr const char* kRadioConnectionFailedEvent = "Radio_ConnectionFailed";
inline constexpr const char* kRadioInterruptionCompleteEvent = "Radio_InterruptionComplete";
inline constexpr const char* kRadioBufferingEvent = "Radio_Buffering";
inline constexpr const char* kRadioStartedEvent = "Radio_Started";
inline constexpr const char* kRadioSongInfoEvent = "Radio_SongInfo";
inline constexpr const char* kRadioAdInfoEvent = "Radio_AdInfo";
// The interactive names are separate texts from the "Radio_" ones above. Code that must react to a
// start of either kind has to listen for kRadioStartedEvent and for this one.
inline constexpr const char* kInteractiveRadioStartedEvent = "InteractiveRadio_Started";
inline constexpr const char* kInteractiveRadioFinishedEvent = "InteractiveRadio_Finished";
inline constexpr const char* kInteractiveRadioBufferStartEvent = "InteractiveRadio_BufferStart";
inline constexpr const char* kInteractiveRadioLoseWifiEvent = "InteractiveRadio_LoseWifi";
// This text and the next two carry no engine prefix, so a filter on "Radio_" or
// "InteractiveRadio_" would miss them.
inline constexpr const char* kSkipButtonEnableEvent = "goOnSkipButtonEnableNotification";
inline constexpr const char* kHideLoadingScreenEvent = "OnHideLoadingScreen";
inline constexpr const char* kInteractiveRadioSongPlaytimeEvent = "DoInteractiveRadioSongPlaytime";

// --- interactive relay ---
inline constexpr const char* kUserAuthCompleteEvent = "InteractiveRadio_UserAuthCompleteEvent";
// The text itself ends in "Event" here, while the station info names that follow stop at
// "Complete" or "Failed".
inline constexpr const char* kUserAuthFailedEvent = "InteractiveRadio_UserAuthFailedEvent";
inline constexpr const char* kInteractiveStationInfoCompleteEvent =
    "InteractiveRadio_InteractiveStationInfoComplete";
inline constexpr const char* kInteractiveStationInfoFailedEvent =
    "InteractiveRadio_InteractiveStationInfoFailed";
inline constexpr const char* kMixStationInfoCompleteEvent = "InteractiveRadio_MixStationInfoCompleteEvent";
inline constexpr const char* kMixStationInfoFailedEvent = "InteractiveRadio_MixStationInfoFailedEvent";
inline constexpr const char* kGetAdCompleteEvent = "InteractiveRadio_GetAdComplete";
inline constexpr const char* kGetAdFailedEvent = "InteractiveRadio_GetAdFailed";
// Only a failure is named for this request, and its prefix is "streamRadio_" although it stands
// among the "InteractiveRadio_" names.
inline constexpr const char* kGetPurchaseURLFailedEvent = "streamRadio_GetPurchaseURLFailedEvent";
// The counterpart case: a completion without a failure name. Note the lower-case "complete" inside
// the text.
inline constexpr const char* kGetSongHashCompleteEvent = "streamRadio_getSongHashcompleteEvent";
inline constexpr const char* kPHVFEvent = "DoPHVF";
// kPHVFEvent's text is the beginning of this one, so names must be compared whole: a prefix test
// for "DoPHVF" would also accept "DoPHVFEnd".
inline constexpr const char* kPHVFEndEvent = "DoPHVFEnd";

// --- application ---
inline constexpr const char* kStartKeepAliveEvent = "DoStartKeepAlive";
inline constexpr const char* kPlayerViewRemovedEvent = "PlayerViewRemoved";
// Posted directly on the notification centre by CUtil, not through the bus.
inline constexpr const char* kNetworkConnectivityChangeEvent = "kNetworkConnectivityChange";

// --- configuration, site ids, e-mail ---
inline constexpr const char* kVersionInfoCompleteEvent = "Version_InfoComplete";
inline constexpr const char* kVersionInfoFailedEvent = "Version_InfoFailed";
inline constexpr const char* kSiteIDCompleteEvent = "SonafySiteIDService_Complete";
// Covers two cases that differ in what they carry. A failed fetch brings the failure under
// kEventErrorKey, a parse error brings no user information, so a listener can't count on the key.
inline constexpr const char* kSiteIDFailedEvent = "SonafySiteIDService_Failed";
inline constexpr const char* kSendEmailCompleteEvent = "Email_SendEmailComplete";
inline constexpr const char* kSendEmailFailedEvent = "Email_SendEmailFailed";

// --- genre guide ---
inline constexpr const char* kGenresByDistributionCompleteEvent = "GenreGuide_GenresByDistributionComplete";
inline constexpr const char* kGenresByDistributionFailedEvent = "GenreGuide_GenresByDistributionFailed";
inline constexpr const char* kGenreHierarchyCompleteEvent = "GenreGuide_GenreHierarchyComplete";
inline constexpr const char* kGenreHierarchyFailedEvent = "GenreGuide_GenreHierarchyFailed";

// --- station guide ---
inline constexpr const char* kStationAddedEvent = "StationGuideService_StationAdded";
inline constexpr const char* kStationsByGenreCompleteEvent = "StationGuideService_StationsByGenreComplete";
// The text says "Station" in the singular, unlike the complete event above it.
inline constexpr const char* kStationsByGenreFailedEvent = "StationGuideService_StationByGenreFailed";
inline constexpr const char* kStationsByCityCompleteEvent = "StationGuideService_StationsByCityComplete";
inline constexpr const char* kStationsByCityFailedEvent = "StationGuideService_StationsByCityFailed";
inline constexpr const char* kStationInfoByIDCompleteEvent = "StationGuideService_StationInfoByIDComplete";
inline constexpr const char* kStationInfoByIDFailedEvent = "StationGuideService_StationInfoByIDFailed";
// A station looked up by its id for a station link (LookUpStation): the
// complete event's user information names the station found (see
// StationAddedUserInfo); none when the answer held no station.
inline constexpr const char* kStationLookupCompleteEvent = "StationGuideService_StationLookupComplete";
// Kept apart from kStationInfoByIDFailedEvent, though both requests go by a station id: whoever
// waits for a station link is not woken by an ordinary info request.
inline constexpr const char* kStationLookupFailedEvent = "StationGuideService_StationLookupFailed";
inline constexpr const char* kFLVInfoCompleteEvent = "StationGuideService_FLVInfoComplete";
inline constexpr const char* kFLVInfoFailedEvent = "StationGuideService_FLVInfoFailed";
inline constexpr const char* kStationsByLocationSearchCompleteEvent =
    "StationGuideService_StationsByLocationSearchComplete";
inline constexpr const char* kStationInfoPrerollByIDCompleteEvent =
    "StationGuideService_StationInfoPrerollByIDComplete";
// Differs from kStationInfoByIDFailedEvent just by "Preroll" in the middle, so the two are easily
// confused when read in a log.
inline constexpr const char* kStationInfoPrerollByIDFailedEvent =
    "StationGuideService_StationInfoPrerollByIDFailed";

// --- geo guide ---
inline constexpr const char* kCitiesByDistCompleteEvent = "StationGeo_CitiesByDistComplete";
inline constexpr const char* kCitiesByDistFailedEvent = "StationGeo_CitiesByDistFailed";
// Geocoding a city has a failure name only, whereas the reverse direction below has both outcomes.
inline constexpr const char* kCityGeocodeFailedEvent = "StationGeo_CityGeocodeFailed";
inline constexpr const char* kCityReverseGeocodeCompleteEvent = "StationGeo_CityReverseGeocodeComplete";
inline constexpr const char* kCityReverseGeocodeFailedEvent = "StationGeo_CityReverseGeocodeFailed";
inline constexpr const char* kLocationDeniedEvent = "StationGeo_LocationDenied";
inline constexpr const char* kLocationTimeoutEvent = "StationGeo_LocationTimeout";

}  // namespace radio
