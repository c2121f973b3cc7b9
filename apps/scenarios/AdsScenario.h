#pragma once
// The "ads" scenario of the simulator: the mediation host hands the player's
// banner and interstitial slots to each ad network in turn (Kestrel,
// Meridian, Vireo, Lumina, then an ad of its own; for interstitials also a
// movie of its own, then twice Meridian's video ad: the first request
// caches the video, the next plays it; then Lumina's movie ad), and each
// network's host serves ads a person can tell apart on the screen: every
// banner is one flat colour of its own (BannerColour) with a link to its
// landing page. Clicks go through a counting address of the network's host
// (ClickPath), and the analytics hits reach an analytics collector the
// scenario starts on a port of its own (the tracking collector is the
// "tracking" service).
//
// The test of the player end to end arranges one network at a time with the
// same answers (Arrange, BannerAnswer, InterstitialAnswer).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/sim/LuminaAdHostService.h"
#include "sim/MediationService.h"

namespace sim {
class Server;
}

namespace scenarios {

enum class AdSource { Kestrel, Meridian, Vireo, Lumina, Mediation };

struct AdSourceInfo {
    AdSource source;
    const char* name;  // "kestrel", ...
};
// In the order the scenario hands slots to them.
const std::vector<AdSourceInfo>& AdSources();
const char* Name(AdSource source);

// A PNG of one flat colour (0xRRGGBB).
std::string FlatPNG(std::uint32_t colour, int width, int height);
// One picture ad of the Lumina host: its package (served by `host`) holds the
// flat picture, the control says which slots it fills, at what size (in
// points; an ad prepared by its id must have its view's size) and where a
// tap leads. The picture has the ad's size unless `pictureSide` gives it
// as many pixels on each side (a huge picture, which the runtime scales).
sim::LuminaConfiguredAd LuminaPictureAd(sim::LuminaAdHost& host, const std::string& adID, int slotType, int width,
                                        int height, std::uint32_t colour, const std::string& clickThrough,
                                        bool closeButton, int pictureSide = 0);

class AdsScenario {
public:
    static constexpr const char* kName = "ads";

    // Serves what the networks' hosts need for the scenario's ads on the
    // started `server` (every service installed): Meridian's ad page and
    // landing page, Vireo's playlist and creatives, Lumina's configuration
    // and ad packages, the counting click addresses and landing pages.
    static void Arrange(sim::Server& server);

    // The mediation host's answer to a banner / interstitial request that
    // hands the slot to `source` (or, for Mediation, is the host's own ad).
    static sim::MediationAnswer BannerAnswer(const sim::Server& server, AdSource source);
    static sim::MediationAnswer InterstitialAnswer(const sim::Server& server, AdSource source);
    // The mediation host's own movie ad for an interstitial (the scenario's
    // short clip), which the scenario serves after its other interstitials.
    static sim::MediationAnswer MovieInterstitialAnswer(const sim::Server& server);
    // An interstitial that Meridian fills with its video ad (a placement of
    // its own on the Meridian server): a video not yet cached is fetched
    // while the request fails, and a later request plays it from the cache.
    // Its pixels are Meridian's test activity pixels with these events
    // (MeridianVideoPixel): start and end of the playback, the playback's
    // seconds 0 and 1, and its two buttons.
    static sim::MediationAnswer MeridianVideoInterstitialAnswer(const sim::Server& server);
    static constexpr const char* kMeridianVideoApid = "tavio-video";
    static constexpr const char* kMeridianVideoFile = "tavio-video.mp4";  // under the server's files
    static constexpr const char* kMeridianVideoStart = "video-start";
    static constexpr const char* kMeridianVideoEnd = "video-end";
    static constexpr const char* kMeridianVideoSecond0 = "video-0s";
    static constexpr const char* kMeridianVideoSecond1 = "video-1s";
    static constexpr const char* kMeridianVideoClose = "video-close";
    static constexpr const char* kMeridianVideoMore = "video-more";
    // An interstitial that Lumina fills with its movie ad (the scenario's
    // clip, a package its host lists beside the pictures): the runtime plays
    // it from its cache, so a first run must have downloaded it.
    static sim::MediationAnswer LuminaMovieInterstitialAnswer(const sim::Server& server);
    static constexpr const char* kLuminaMovieAdID = "tavio-movie";
    // The query of the Meridian pixel request that reports `event`.
    static std::string MeridianVideoPixel(const std::string& event);
    // The video's button that opens the advertiser's page.
    static constexpr const char* kMeridianVideoMoreTitle = "More";

    // Whether the mediation request asks for an interstitial.
    static bool AsksForInterstitial(const sim::MediationState::Fields& request);

    // The flat colour of the source's banner (0xRRGGBB).
    static std::uint32_t BannerColour(AdSource source);
    // The path on the server whose requests are the source's banner clicks.
    static std::string ClickPath(AdSource source);
};

}  // namespace scenarios
