#include "apps/scenarios/AdsScenario.h"

#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/meridian/sim/MeridianAdServerService.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Image.h"
#include "sim/AnalyticsCollector.h"
#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Scenario.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoService.h"

namespace scenarios {

namespace {

// The scenario's own addresses on the server (apart from every service's).
constexpr const char* kClickPrefix = "/scenario/click/";
// The impression pixel each answer carries: the mediation layer fires it
// when it shows the ad ("/scenario/shown/NAME?slot=banner|interstitial").
constexpr const char* kShownPrefix = "/scenario/shown/";
constexpr const char* kLandingPrefix = "/scenario/landing/";
constexpr const char* kVireoBannerPath = "/scenario/vireo/banner.png";
// A short movie (the media tests' clip) for the video ads.
constexpr const char* kVideoPath = "/scenario/video/clip.mp4";
// Vireo's banners are 320 x 48 in its playlist.
constexpr int kVireoBannerWidth = 320;
constexpr int kVireoBannerHeight = 48;
// The player's banner area.
constexpr int kBannerHeight = 50;
// The Lumina runtime's picture ads ("adType" 1) and the slot types they fill.
constexpr int kLuminaImageAd = 1;
constexpr int kLuminaBannerSlot = 3;        // LuminaBanner320x50
constexpr int kLuminaInterstitialSlot = 5;  // LuminaInterstitial320x480
// Its movie ads ("adType" 10) and the landscape movie slot they fill.
constexpr int kLuminaMovieAd = 10;
constexpr int kLuminaMovieSlot = 7;  // LuminaMovie480x320
// The close-button package the interstitial picture names.
constexpr const char* kLuminaCloseButton = "tavio-close";

std::string Hex(std::uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", unsigned(colour & 0xffffff));
    return text;
}

std::string LandingPage(const std::string& name) {
    return "<html><head><title>" + name + " landing page</title></head><body><h1>The " + name +
           " advertiser's page</h1></body></html>";
}

}  // namespace

std::string FlatPNG(std::uint32_t colour, int width, int height) {
    auto pixels = platform::ui::Image::Pixels::make(width, height);
    const std::uint32_t argb = 0xff000000u | (colour & 0xffffff);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels->row(y)[x] = argb;
    const platform::ui::Image image(std::move(pixels));
    const auto png = image.pngRepresentation();
    return png ? std::string(reinterpret_cast<const char*>(png->bytes()), png->length()) : std::string();
}

namespace {

// A close button's picture, `side` pixels square: a white cross on a dark
// disc (light rim), as a close control looks, whatever lies under it.
std::string CloseMarkPNG(int side) {
    auto pixels = platform::ui::Image::Pixels::make(side, side);
    const double centre = (side - 1) / 2.0, radius = side / 2.0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = x - centre, dy = y - centre, d = std::hypot(dx, dy);
            std::uint32_t argb = 0x00000000u;  // clear outside the disc
            if (d <= radius) argb = d >= radius - side / 16.0 ? 0xffffffffu : 0xff303030u;
            // The cross: two bars along the diagonals, inside the disc.
            const double bar = side / 12.0, reach = radius * 0.5;
            if ((std::abs(dx - dy) <= bar || std::abs(dx + dy) <= bar) && std::abs(dx) <= reach && std::abs(dy) <= reach)
                argb = 0xffffffffu;
            pixels->row(y)[x] = argb;
        }
    const platform::ui::Image image(std::move(pixels));
    const auto png = image.pngRepresentation();
    return png ? std::string(reinterpret_cast<const char*>(png->bytes()), png->length()) : std::string();
}

std::string Base(const sim::Server& server) { return server.baseURL(); }

// The impression pixel of an ad of `name` ("kestrel", ..., "house") in a slot.
std::string ShownPixel(const sim::Server& server, const std::string& name, bool interstitial) {
    return Base(server) + kShownPrefix + name + (interstitial ? "?slot=interstitial" : "?slot=banner");
}

sim::MediationAnswer SdkCall(sim::MediationState::Attributes attributes, std::string pixel) {
    return sim::MediationAnswer::With(sim::MediationState::SdkCallAd(attributes, {std::move(pixel)}));
}

// What the simulator counts of an advertiser's view: per network, the ads
// shown (their impression pixels) and the clicks on them (the counting
// addresses), printed as one line at every change.
struct Tally {
    struct Counts {
        int banners = 0, interstitials = 0, clicks = 0;
    };
    std::mutex mutex;
    std::vector<std::pair<std::string, Counts>> counts;  // in the rotation's order

    Tally() {
        for (const auto& info : AdSources()) counts.push_back({Label(info.source), {}});
    }
    static std::string Label(AdSource source) { return source == AdSource::Mediation ? "house" : Name(source); }

    // The line to print when `request` changes a count, or nothing.
    std::optional<std::string> take(const sim::Request& request) {
        std::string name;
        int Counts::*field = nullptr;
        const std::string_view path = request.path;
        if (path.starts_with(kShownPrefix)) {
            name = path.substr(std::string_view(kShownPrefix).size());
            field = request.query.find("slot=interstitial") != std::string::npos ? &Counts::interstitials
                                                                                  : &Counts::banners;
        } else if (path == "/kads/click") {
            name = "kestrel";
            field = &Counts::clicks;
        } else if (path.starts_with("/fam/click/")) {
            name = "house";
            field = &Counts::clicks;
        } else if (path.starts_with(kClickPrefix)) {
            name = path.substr(std::string_view(kClickPrefix).size());
            if (name.rfind("meridian", 0) == 0) name = "meridian";  // its video's "More" too
            field = &Counts::clicks;
        } else {
            return std::nullopt;
        }
        std::lock_guard lock(mutex);
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == name; });
        if (it == counts.end()) return std::nullopt;
        ++(it->second.*field);
        std::string line = "tally:";
        const auto counted = [](int n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const auto& [label, c] = counts[i];
            line += (i ? " | " : " ") + label + " shown " + counted(c.banners, "banner", "banners") + " + " +
                    counted(c.interstitials, "interstitial", "interstitials") + ", " +
                    counted(c.clicks, "click", "clicks");
        }
        return line;
    }
};

// The mediation host's rotation: banners and interstitials each go round the
// sources in turn; a source that cannot fill (a network the player does not
// link) is skipped by the player's retry, which takes the next one.
struct Rotation {
    std::mutex mutex;
    std::size_t banners = 0;
    std::size_t interstitials = 0;
};


}  // namespace

sim::LuminaConfiguredAd LuminaPictureAd(sim::LuminaAdHost& host, const std::string& adID, int slotType, int width,
                                        int height, std::uint32_t colour, const std::string& clickThrough,
                                        bool closeButton, int pictureSide) {
    sim::LuminaPackage package;
    package.entries.push_back({adID + "/", "", sim::LuminaZipEntry::Kind::Folder, std::nullopt});
    const std::string picture = pictureSide > 0 ? FlatPNG(colour, pictureSide, pictureSide) : FlatPNG(colour, width, height);
    package.entries.push_back({adID + "/ad.png", picture, sim::LuminaZipEntry::Kind::File, std::nullopt});
    host.setAdPackage(adID, std::move(package));
    using platform::Value;
    Value control = Value::dict({{"adID", Value(adID)},
                                 {"adVersion", Value(1)},
                                 {"adType", Value(kLuminaImageAd)},
                                 {"adSlotType", Value(slotType)},
                                 {"width", Value(width)},
                                 {"height", Value(height)},
                                 {"mainFile", Value("ad.png")},
                                 {"clickThroughURLString", Value(clickThrough)}});
    if (closeButton) {
        control.set("displaysCloseButton", Value(true));
        control.set("closeButtonLibID", Value(kLuminaCloseButton));
    }
    return {adID, 1, control, ""};
}

namespace {

// The Lumina host's movie ad: its package holds the scenario's clip as the
// ad's main file, which the runtime plays from its cache.
sim::LuminaConfiguredAd LuminaMovieAd(sim::LuminaAdHost& host, const std::string& clip) {
    const std::string adID = AdsScenario::kLuminaMovieAdID;
    sim::LuminaPackage package;
    package.entries.push_back({adID + "/", "", sim::LuminaZipEntry::Kind::Folder, std::nullopt});
    package.entries.push_back({adID + "/clip.mp4", clip, sim::LuminaZipEntry::Kind::File, std::nullopt});
    host.setAdPackage(adID, std::move(package));
    using platform::Value;
    Value control = Value::dict({{"adID", Value(adID)},
                                 {"adVersion", Value(1)},
                                 {"adType", Value(kLuminaMovieAd)},
                                 {"adSlotType", Value(kLuminaMovieSlot)},
                                 {"width", Value(480)},
                                 {"height", Value(320)},
                                 {"mainFile", Value("clip.mp4")}});
    return {adID, 1, control, ""};
}

// Meridian's video ad: the scenario's clip, cached before it plays; a close
// button (a white square) and a "More" button to the advertiser's page over
// it, its countdown, and pixels at its start, its seconds 0 and 1, its end
// and on each button.
constexpr const char* kMeridianVideoCloseImage = "tavio-video-close.png";
constexpr const char* kMeridianVideoLanding = "meridian-video";

std::string MeridianVideoAd(const std::string& base) {
    const auto pixel = [&](const char* event) {
        return "\"" + base + sim::MeridianAdServer::kTestPixelPath + "?" + AdsScenario::MeridianVideoPixel(event) +
               "\"";
    };
    const std::string files = base + sim::MeridianAdServer::kFilesPrefix;
    return std::string("{\"type\":\"video\",\"meta-data\":{\"acid\":\"tavio\"},\"video\":{") +
           "\"id\":\"" + AdsScenario::kMeridianVideoApid + "\"," +
           "\"content-url\":\"" + files + AdsScenario::kMeridianVideoFile + "\"," +
           "\"expiration\":\"2099-12-31 23:59:59 +0000\"," +
           "\"buttons\":[{\"image\":\"" + files + kMeridianVideoCloseImage +
           "\",\"url\":\"mmsdk://endVideo\",\"x-location\":440,\"y-location\":10,\"activity\":[" +
           pixel(AdsScenario::kMeridianVideoClose) + "]}," +
           "{\"title\":\"" + AdsScenario::kMeridianVideoMoreTitle + "\",\"url\":\"" + base + kClickPrefix +
           kMeridianVideoLanding + "\",\"x-location\":10,\"y-location\":280,\"width\":90,\"height\":30," +
           "\"fontSize\":15,\"buttonColor\":\"" + Hex(AdsScenario::BannerColour(AdSource::Meridian)) +
           "\",\"textColor\":\"#ffffff\",\"activity\":[" + pixel(AdsScenario::kMeridianVideoMore) + "]}]," +
           "\"showVideoPlayerControls\":false,\"showCountdownHUD\":true,\"height\":320,\"width\":480," +
           "\"startActivity\":[" + pixel(AdsScenario::kMeridianVideoStart) + "]," +
           "\"endActivity\":[" + pixel(AdsScenario::kMeridianVideoEnd) + "]," +
           "\"log\":[{\"time\":\"0\",\"urls\":[" + pixel(AdsScenario::kMeridianVideoSecond0) + "]}," +
           "{\"time\":\"1\",\"urls\":[" + pixel(AdsScenario::kMeridianVideoSecond1) + "]}]," +
           // The clip's length, rounded up.
           "\"duration\":2}}";
}

}  // namespace

const std::vector<AdSourceInfo>& AdSources() {
    static const std::vector<AdSourceInfo> sources = {
        {AdSource::Kestrel, "kestrel"}, {AdSource::Meridian, "meridian"}, {AdSource::Vireo, "vireo"},
        {AdSource::Lumina, "lumina"},   {AdSource::Mediation, "mediation"},
    };
    return sources;
}

const char* Name(AdSource source) {
    for (const auto& info : AdSources())
        if (info.source == source) return info.name;
    return "?";
}

std::uint32_t AdsScenario::BannerColour(AdSource source) {
    switch (source) {
        case AdSource::Kestrel: return 0x1d3557;  // the Kestrel host's own ad page
        case AdSource::Meridian: return 0x6a4c93;
        case AdSource::Vireo: return 0xe76f51;
        case AdSource::Lumina: return 0xe9c46a;
        case AdSource::Mediation: return 0x2a9d8f;
    }
    return 0;
}

std::string AdsScenario::ClickPath(AdSource source) {
    switch (source) {
        case AdSource::Kestrel: return "/kads/click";
        case AdSource::Mediation: return "/fam/click/house";
        default: return std::string(kClickPrefix) + Name(source);
    }
}

void AdsScenario::Arrange(sim::Server& server) {
    const std::string base = Base(server);
    // Counting click addresses that land on the advertiser's page, as real
    // ones do.
    server.routePrefix("GET", kClickPrefix, [](const sim::Request& request) {
        return sim::Response::redirect(kLandingPrefix + request.path.substr(std::string_view(kClickPrefix).size()));
    });
    server.routePrefix("GET", kShownPrefix, [](const sim::Request&) { return sim::Response::pixel(); });
    server.routePrefix("GET", kLandingPrefix, [](const sim::Request& request) {
        return sim::Response::text(LandingPage(request.path.substr(std::string_view(kLandingPrefix).size())),
                                   "text/html; charset=utf-8");
    });

    std::string clip;
    if (std::ifstream in{TAVIO_SCENARIO_CLIP, std::ios::binary}) clip.assign(std::istreambuf_iterator<char>(in), {});
    if (auto meridian = sim::MeridianAdServer::Of(server)) {
        meridian->setAds({sim::Response::text(
            sim::MeridianAdServer::BannerPage(Hex(BannerColour(AdSource::Meridian)), kBannerHeight, "Meridian test ad",
                                              base + ClickPath(AdSource::Meridian)),
            "text/html")});
        meridian->setAdsFor(kMeridianVideoApid, {sim::MeridianAdServer::JSONAd(MeridianVideoAd(base))});
        meridian->setFile(kMeridianVideoFile, clip, "video/mp4");
        meridian->setFile(kMeridianVideoCloseImage, FlatPNG(0xffffff, 30, 30), "image/png");
    }

    const std::string vireoBanner = FlatPNG(BannerColour(AdSource::Vireo), kVireoBannerWidth, kVireoBannerHeight);
    server.route("GET", kVireoBannerPath,
                 [vireoBanner](const sim::Request&) { return sim::Response::text(vireoBanner, "image/png"); });
    server.route("GET", kVideoPath, [clip](const sim::Request&) {
        return clip.empty() ? sim::Response::withStatus(404, "no clip") : sim::Response::text(clip, "video/mp4");
    });
    platform::Value playlist = sim::VireoService::DefaultPlaylist(base);
    // The default playlist's banner creative, replaced by a picture.
    platform::Value ads = platform::Value::array({});
    if (const auto* list = playlist["ads"].array()) {
        for (const auto& ad : *list) {
            platform::Value copy = ad;
            if (ad["at"].asString() == "banner") {
                copy.set("fu", base + kVireoBannerPath);
                copy.set("cu", base + ClickPath(AdSource::Vireo));
            } else if (ad["at"].asString() == "inapp" || ad["at"].asString() == "preapp") {
                copy.set("fu", base + kVideoPath);
                if (!ad["fu_low"].isNull()) copy.set("fu_low", base + kVideoPath);
            }
            ads.push_back(std::move(copy));
        }
    }
    playlist.set("ads", ads);
    sim::VireoService::SetPlaylist(server, playlist);

    // Lumina's host lists a banner and an interstitial for the runtime's
    // cache, both pictures of the network's colour (the banner's tap goes
    // through the counting address), and a movie ad of the scenario's clip.
    if (auto lumina = sim::LuminaAdHost::Of(server)) {
        sim::LuminaConfiguration configuration;
        configuration.ads = {
            LuminaPictureAd(*lumina, "tavio-banner", kLuminaBannerSlot, 320, kBannerHeight,
                            BannerColour(AdSource::Lumina), base + ClickPath(AdSource::Lumina), false),
            LuminaPictureAd(*lumina, "tavio-interstitial", kLuminaInterstitialSlot, 320, 480,
                            BannerColour(AdSource::Lumina), base + ClickPath(AdSource::Lumina), true)};
        if (!clip.empty()) configuration.ads.push_back(LuminaMovieAd(*lumina, clip));
        lumina->setConfiguration(std::move(configuration));
        // The interstitial's close button looks like one: the host's own
        // package with a cross for its pictures (at twice the descriptor's
        // 30 points, for a large window).
        sim::LuminaPackage close = sim::LuminaAdHost::DefaultCloseButtonPackage(kLuminaCloseButton);
        for (auto& entry : close.entries)
            if (entry.name.ends_with(".png")) entry.content = CloseMarkPNG(60);
        lumina->setCloseButtonPackage(kLuminaCloseButton, std::move(close));
    }
}

sim::MediationAnswer AdsScenario::BannerAnswer(const sim::Server& server, AdSource source) {
    switch (source) {
        case AdSource::Kestrel:
            return SdkCall({{"network", "kestrel"}, {"pubid", "tavio-banner"}}, ShownPixel(server, "kestrel", false));
        case AdSource::Meridian:
            return SdkCall({{"network", "meridian"}, {"apid", "tavio-banner"}, {"adtype", "MMBannerAdTop"}},
                           ShownPixel(server, "meridian", false));
        case AdSource::Vireo:
            return SdkCall({{"network", "didided"}, {"appid", "tavio-banner"}}, ShownPixel(server, "vireo", false));
        case AdSource::Lumina:
            return SdkCall({{"network", "lumina"}, {"appid", "tavio"}, {"slotname", "banner"},
                            {"slottype", "LuminaBanner320x50"}},
                           ShownPixel(server, "lumina", false));
        case AdSource::Mediation: {
            const std::string page = "<div style=\"width:320px;height:50px;background:" +
                                     Hex(BannerColour(source)) + ";color:#fff\">Tavio house ad</div>";
            return sim::MediationAnswer::With(sim::MediationState::HtmlAd(
                page, Base(server) + ClickPath(source), {ShownPixel(server, "house", false)}));
        }
    }
    return sim::MediationAnswer::With(sim::MediationState::ErrorAd());
}

sim::MediationAnswer AdsScenario::InterstitialAnswer(const sim::Server& server, AdSource source) {
    switch (source) {
        case AdSource::Kestrel:
            return SdkCall({{"network", "kestrelinterstitial"}, {"pubid", "tavio-interstitial"}},
                           ShownPixel(server, "kestrel", true));
        case AdSource::Meridian:
            return SdkCall({{"network", "meridianinterstitial"}, {"apid", "tavio-interstitial"},
                            {"adtype", "MMFullScreenAdTransition"}},
                           ShownPixel(server, "meridian", true));
        case AdSource::Vireo:
            return SdkCall({{"network", "ivireointerstitial"}, {"appid", "tavio-interstitial"}, {"inttype", "inapp"}},
                           ShownPixel(server, "vireo", true));
        case AdSource::Lumina:
            // Named by its id: the runtime's interstitial slot also takes its
            // movie ads, and would pick between the picture and the movie at
            // random.
            return SdkCall({{"network", "lumina"}, {"appid", "tavio"}, {"slotname", "interstitial"},
                            {"slottype", "LuminaInterstitial320x480"}, {"adid", "tavio-interstitial"}},
                           ShownPixel(server, "lumina", true));
        case AdSource::Mediation: {
            const std::string page = "<div style=\"width:320px;height:480px;background:" +
                                     Hex(BannerColour(source)) + ";color:#fff\">Tavio house interstitial</div>";
            return sim::MediationAnswer::With(sim::MediationState::HtmlAd(
                page, Base(server) + ClickPath(source), {ShownPixel(server, "house", true)}));
        }
    }
    return sim::MediationAnswer::With(sim::MediationState::ErrorAd());
}

sim::MediationAnswer AdsScenario::MovieInterstitialAnswer(const sim::Server& server) {
    const std::string markup = "<customad type=\"video\"><video>" + Base(server) + kVideoPath + "</video></customad>";
    return sim::MediationAnswer::With(sim::MediationState::Ad("custom")
                                          .withXhtml(markup)
                                          .withPixels({ShownPixel(server, "house", true)})
                                          .document());
}

sim::MediationAnswer AdsScenario::MeridianVideoInterstitialAnswer(const sim::Server& server) {
    return SdkCall({{"network", "meridianinterstitial"}, {"apid", kMeridianVideoApid},
                    {"adtype", "MMFullScreenAdTransition"}},
                   ShownPixel(server, "meridian", true));
}

sim::MediationAnswer AdsScenario::LuminaMovieInterstitialAnswer(const sim::Server& server) {
    return SdkCall({{"network", "lumina"}, {"appid", "tavio"}, {"slotname", "movie"},
                    {"slottype", "LuminaMovie480x320"}},
                   ShownPixel(server, "lumina", true));
}

std::string AdsScenario::MeridianVideoPixel(const std::string& event) { return "event=" + event; }

bool AdsScenario::AsksForInterstitial(const sim::MediationState::Fields& request) {
    // The interstitial's targeting says which kind it is; the banner's has none.
    for (const auto& [name, value] : request)
        if (name == "target_params" && value.find("INT_TYPE") != std::string::npos) return true;
    return false;
}

namespace {

sim::ScenarioRegistration adsRegistration{
    AdsScenario::kName,
    "the mediation host hands banners and interstitials to Kestrel, Meridian, Vireo, Lumina and its own ads in "
    "turn (interstitials also to its own movie, twice to Meridian's video, which the first caches, and to Lumina's "
    "movie); analytics "
    "hits go to a collector of their own (its address is printed)",
    [](sim::Server& server, const sim::Scenario::Say& say) -> std::shared_ptr<void> {
        AdsScenario::Arrange(server);
        auto rotation = std::make_shared<Rotation>();
        const sim::Server* at = &server;
        if (auto mediation = sim::ServiceState<sim::MediationState>::Of(server)) {
            mediation->setChooser([rotation, at, say](const sim::MediationState::Fields& request) {
                const auto& sources = AdSources();
                std::lock_guard lock(rotation->mutex);
                const bool interstitial = AdsScenario::AsksForInterstitial(request);
                if (!interstitial) {
                    const AdSource source = sources[rotation->banners++ % sources.size()].source;
                    say(std::string("mediation: banner to ") + Name(source));
                    return std::optional<sim::MediationAnswer>(AdsScenario::BannerAnswer(*at, source));
                }
                // Interstitials: each source, then the host's own movie, then
                // Meridian's video twice (cached by the first, played by the
                // next), then Lumina's movie.
                const std::size_t turn = rotation->interstitials++ % (sources.size() + 4);
                if (turn == sources.size() + 3) {
                    say("mediation: interstitial to Lumina's movie");
                    return std::optional<sim::MediationAnswer>(AdsScenario::LuminaMovieInterstitialAnswer(*at));
                }
                if (turn == sources.size()) {
                    say("mediation: interstitial to its own movie");
                    return std::optional<sim::MediationAnswer>(AdsScenario::MovieInterstitialAnswer(*at));
                }
                if (turn > sources.size()) {
                    say(turn == sources.size() + 1
                            ? "mediation: interstitial to Meridian's video (not cached yet: it is fetched, the "
                              "station plays at once)"
                            : "mediation: interstitial to Meridian's video (cached: it plays)");
                    return std::optional<sim::MediationAnswer>(AdsScenario::MeridianVideoInterstitialAnswer(*at));
                }
                say(std::string("mediation: interstitial to ") + Name(sources[turn].source));
                return std::optional<sim::MediationAnswer>(AdsScenario::InterstitialAnswer(*at, sources[turn].source));
            });
        }
        // Meridian's video says how far it played through its pixels.
        server.route("GET", sim::MeridianAdServer::kTestPixelPath, [say](const sim::Request& request) {
            if (request.query.rfind("event=video-", 0) == 0) say("meridian: video pixel " + request.query.substr(6));
            return sim::MeridianAdServer::PixelAnswer();
        });
        // The analytics tracker speaks to a collector of its own.
        auto analytics = std::make_shared<sim::AnalyticsCollector>();
        analytics->setScript([say](const sim::AnalyticsCollector::Request& request, std::size_t) {
            say("analytics: " + request.target);
            return sim::AnalyticsCollector::Reply::Ok();
        });
        std::string error;
        if (analytics->start(&error)) {
            say("analytics collector " + analytics->baseURL() + " (point TavioAnalyticsURL at it)");
        } else {
            say("no analytics collector: " + error);
        }
        say("ad clicks: " + std::string(kClickPrefix) + "NAME, /kads/click, /fam/click/NAME; tracking uploads: /event");
        // The advertiser's view: ads shown and clicked per network, a line
        // at every change.
        auto tally = std::make_shared<Tally>();
        server.setRequestObserver([weak = std::weak_ptr<Tally>(tally), say](const sim::Request& request) {
            if (auto kept = weak.lock())
                if (auto line = kept->take(request)) say(*line);
        });
        say("tally: each ad shown (its impression pixel, " + std::string(kShownPrefix) +
            "NAME) and each click, per network");
        struct Kept {
            std::shared_ptr<sim::AnalyticsCollector> analytics;
            std::shared_ptr<Tally> tally;
        };
        return std::make_shared<Kept>(Kept{analytics, tally});
    }};

}  // namespace

}  // namespace scenarios
