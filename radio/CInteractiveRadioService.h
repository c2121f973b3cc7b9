#pragma once
// The client of the services behind interactive stations, on the host of the
// setting "TavioRelayServiceURL": the listener login (a listener id and a
// session cookie), the relay that chooses the next item of a station or of a
// mix, the ad spot and the song id that turns a song hash into a store link;
// and, on the host of "TavioPlayHistoryServiceURL", the play-history reports.
//
// The login runs once, before the first item request; its cookie is kept and
// sent with every relay request. Only an answer that names a listener
// ("ListenerID" not empty) logs in; any other ends with the login's failure
// event, and an item request that waited for the login then fails with its
// own failure event. One login runs at a time; a failed one is tried again
// when an item is next asked for, never on its own. The listener id, sequence id and song hash
// are escaped into their query strings.
//
// Requests and events (completion at the end of the answer, on the main
// thread; failure when the fetch fails, when the answer's status is not 200
// (with {"error": ...}, on the worker) or when the answer does not parse):
//   1 GetUserAuth                    "InteractiveRadio_UserAuthCompleteEvent" /
//                                    "InteractiveRadio_UserAuthFailedEvent"
//   2, 3 next item (low, high rate)  "InteractiveRadio_InteractiveStationInfoComplete" /
//                                    "InteractiveRadio_InteractiveStationInfoFailed"   (tracked)
//   4, 5 next mix item               "InteractiveRadio_MixStationInfoCompleteEvent" /
//                                    "InteractiveRadio_MixStationInfoFailedEvent"
//   6 GetAd                          "InteractiveRadio_GetAdComplete" /
//                                    "InteractiveRadio_GetAdFailed"                    (tracked)
//   7 GetStreamPurchaseURL           "streamRadio_getSongHashcompleteEvent" ({"producturl": link})
//                                    when the answer names a track's link /
//                                    "streamRadio_GetPurchaseURLFailedEvent" on a failed fetch
//
// An answer fills the station of the request: stream addresses, sequence id,
// and the song made in the station's fill slot at "Metadata".
//
// Play-history reports are synchronous and carry exactly what they are
// given: the caller captures the listener, station, track and seconds when it
// decides to report (CapturePlayHistory), so a report sent later from another
// thread still describes the song it was decided for.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "radio/CBaseXMLService.h"

namespace platform::net {
class SynchronousCancel;
}

namespace radio {

class CStation;

class CInteractiveRadioService : public CBaseXMLService {
public:
    static constexpr unsigned kTypeUserAuth = 1;
    static constexpr unsigned kTypeNextItemLow = 2;
    static constexpr unsigned kTypeNextItemHigh = 3;
    static constexpr unsigned kTypeNextMixLow = 4;
    static constexpr unsigned kTypeNextMixHigh = 5;
    static constexpr unsigned kTypeAd = 6;
    static constexpr unsigned kTypeSongHash = 7;

    static constexpr const char* kLoginPath = "/PlayerUserService/PlayerLogin.aspx";
    static constexpr const char* kNextItemPath = "/SongRelay/SongRelay.asmx/GetNextItemEx3";
    static constexpr const char* kNextMixPath = "/SongRelay/SongRelay.asmx/GetNextMixEx2";
    static constexpr const char* kAdSpotPath = "/amtmsvc/runspotv3.2/service.asmx/RunSpot";
    static constexpr const char* kSongIDPath = "/NowPlayingWeb/SongIDService.asmx/GetSongByUniqueHash";
    static constexpr const char* kUpdateStatusPath =
        "/PlayHistoryVerificationService/PlayHistoryVerificationService.svc/UpdateStatus";
    static constexpr const char* kUpdateStatusOnClosePath =
        "/PlayHistoryVerificationService/PlayHistoryVerificationService.svc/UpdateStatusOnClose";
    static constexpr const char* kTarget = "TavioMusicIphone";
    // The station id of a mix.
    static constexpr unsigned kMixStationID = 0xFFFFFFFFu;
    // The error of a login whose answer named no listener.
    static constexpr const char* kErrorDomain = "TavioRelay";
    static constexpr int kErrorNoListener = 1;

    // What one play-history report says.
    struct PlayHistoryReport {
        std::string listenerID;
        int stationID = 0;
        int trackID = -1;
        unsigned secondsPlayed = 0;
        bool skipped = false;
    };

    static std::shared_ptr<CInteractiveRadioService> Instance();
    static void ResetInstance();  // tests

    CInteractiveRadioService();
    ~CInteractiveRadioService() override;

    // --- requests (main thread) ---
    void GetUserAuth();
    // The next item of the station (a mix when its id is kMixStationID). Without
    // a listener id the login runs first; its completion asks again for this
    // station with the distribution "tavio".
    void GetNextInteractiveSong(std::shared_ptr<CStation> station, const std::string& distribution);
    // An ad spot for the station's current song.
    void GetAd();
    void GetStreamPurchaseURL(const std::string& hash);

    // --- play history ---
    // The report of the station's playing song as things stand now (main thread).
    PlayHistoryReport CapturePlayHistory(unsigned secondsPlayed) const;
    // Synchronous (60 s), from any thread; true when the service answered 200.
    // A report of 0 seconds is not sent. `cancel` (may be null) lets another
    // thread end the request early.
    bool sendPlayHistoryUpdateStatus(const PlayHistoryReport& report,
                                     platform::net::SynchronousCancel* cancel = nullptr);
    // The same for the song that was playing when the station closed; resets
    // the hub's interactiveSongPlaytime afterwards.
    bool sendPlayHistoryUpdateStatusOnClose(const PlayHistoryReport& report,
                                            platform::net::SynchronousCancel* cancel = nullptr);

    // --- state ---
    // Empty until the login answered.
    std::string listenerID() const;
    std::shared_ptr<CStation> station() const { return station_; }
    void setStation(std::shared_ptr<CStation> station) { station_ = std::move(station); }
    bool isSkip() const { return isSkip_; }
    void setIsSkip(bool v) { isSkip_ = v; }
    // Minutes between local time and GMT, without sign.
    unsigned gmtOffset() const { return gmtOffset_; }
    static unsigned LocalGMTOffsetMinutes();

    // What an answer holds, in document order (read on the worker).
    struct Answer;

protected:
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch) override;
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    void OnUserAuth();
    void OnUserAuthFailed(const platform::Notification& n);
    bool SendPlayHistory(const std::string& address, const char* logFormat, platform::net::SynchronousCancel* cancel);
    std::string RelayAddress(const char* path) const;
    void ItemEnded(const std::string& name);
    static std::shared_ptr<const Answer> Read(const platform::Data& answer);
    // Main thread: the listener id, the station's and song's values and the
    // request's events.
    void ApplyAnswer(const Answer& answer, unsigned type);
    // The end of an answer: the request's completion (or the login's outcome).
    void DocumentEnded();

    mutable std::mutex mutex_;  // guards listenerID_ (read by report threads) and the login's progress
    std::string listenerID_;
    bool loginInFlight_ = false;
    std::string waitingFailureEvent_;  // of the item request that waits for the login
    bool loggedIn_ = false;            // main thread
    std::string pendingDistribution_;
    // Text of the element being applied (main thread).
    std::string url_, sequenceID_, key_, value_, adid_, adHighSpeed_, adLowSpeed_, productUrl_, productType_;
    bool keyPending_ = false;
    unsigned gmtOffset_ = 0;
    std::shared_ptr<CStation> station_;
    bool isSkip_ = false;
};

}  // namespace radio
