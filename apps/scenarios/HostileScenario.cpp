// The "ads-hostile" scenario: the "ads" scenario's rotation, with each host
// sending what a careless or hostile server may send, at the largest size
// the player accepts, so that a run shows whether any of it lands on the
// main loop (tavio --stats prints the longest main-loop task):
//   - the guide answers every genre's station list with 15 MiB (the genre's
//     own stations first, then padding stations), whatever page was asked;
//   - Kestrel's ad page sets a one-second interval that spins, then spins
//     at load (in that order, so that stopping the load's spin does not
//     spare the interval), and names 1,000 tracking addresses in its header;
//   - Lumina's host lists 2,000 banner pictures for the runtime's store,
//     and its interstitial (declared at the slot's 320 x 480) is a 4096 x
//     4096 picture.
// The mediation host hands both slots to Kestrel and Lumina in turn
// (banners Lumina's first, so that its runtime starts and its store fills
// from the walk's first tap; interstitials Kestrel's spinning page first),
// so that a short walk meets each of them.

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "apps/scenarios/AdsScenario.h"
#include "sim/GuideService.h"
#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Scenario.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace scenarios {

namespace {

constexpr std::size_t kGuideAnswerBytes = 15u << 20;
constexpr int kTrackingAddresses = 1000;
constexpr int kStoredLuminaAds = 2000;
constexpr int kHugePictureSide = 4096;
// The interstitial slot's size in points: the screen's.
constexpr int kInterstitialWidth = 320;
constexpr int kInterstitialHeight = 480;
// The Lumina runtime's slot types ("adSlotType") of a banner and an interstitial.
constexpr int kLuminaBannerSlotType = 3;
constexpr int kLuminaInterstitialSlotType = 5;

std::string GuideStation(unsigned id, const std::string& name, const std::string& slogan) {
    return "<StationInfoLight><StationID>" + std::to_string(id) + "</StationID><StationName>" + name +
           "</StationName><StationSlogan>" + slogan + "</StationSlogan></StationInfoLight>";
}

// Every genre's answer: its own stations, then padding up to the size.
sim::Response HugeStationList(const sim::Request& request) {
    const unsigned genre = unsigned(std::stoul(request.queryValue("genreID").value_or("0")));
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfStationInfoLight xmlns=\"http://tempuri.org/\">";
    for (const auto& station : sim::GuideService::Stations())
        for (unsigned g : station.genres)
            if (g == genre) body += GuideStation(station.id, station.name, station.slogan);
    const std::string slogan(200, 'x');
    for (unsigned id = 900000; body.size() < kGuideAnswerBytes; ++id)
        body += GuideStation(id, "Padding station " + std::to_string(id), slogan);
    body += "</ArrayOfStationInfoLight>\n";
    return sim::Response::xml(body);
}

sim::Response SpinningKestrelPage(const sim::Request& request) {
    const std::string base = "http://" + request.header("Host");
    const std::string spin = "function spin(ms){var t=Date.now();while(Date.now()-t<ms){}}";
    std::string page = "<html><head><title>Kestrel hostile ad</title><script>" + spin +
                       "setInterval(function(){spin(2000);},1000);spin(5000);</script></head>"
                       "<body style=\"margin:0;background:#1d3557;color:#fff\">Kestrel spinning ad</body></html>";
    sim::Response response = sim::Response::text(page, "text/html; charset=utf-8");
    std::string trackers;
    for (int i = 0; i < kTrackingAddresses; ++i)
        trackers += (i ? "," : "") + base + "/kads/track?hostile=" + std::to_string(i);
    response.withHeader("X-Kads-Tracking-Urls", trackers);
    response.withHeader("X-Kads-Refresh-Rate", "30");
    return response;
}

sim::ScenarioRegistration hostileRegistration{
    "ads-hostile",
    "the \"ads\" rotation with hosts at their worst: a 15 MiB guide answer, a Kestrel page that spins its script "
    "and names 1,000 trackers, 2,000 Lumina banners to store and a 4096 x 4096 Lumina interstitial",
    [](sim::Server& server, const sim::Scenario::Say& say) -> std::shared_ptr<void> {
        const auto ads = sim::ScenarioRegistry::find(AdsScenario::kName);
        std::shared_ptr<void> kept = ads ? ads->apply(server, say) : nullptr;
        server.route("GET", "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight",
                     HugeStationList);
        server.route("GET", "/kads/ad", SpinningKestrelPage);
        if (auto lumina = sim::LuminaAdHost::Of(server)) {
            const std::string base = server.baseURL();
            const std::string click = base + AdsScenario::ClickPath(AdSource::Lumina);
            const std::uint32_t colour = AdsScenario::BannerColour(AdSource::Lumina);
            sim::LuminaConfiguration configuration;
            // The interstitial first, so that it is cached before the walk
            // meets it, while the banners are still coming in. Its control
            // declares the slot's size, as a server that means it to be
            // shown must (the mediation layer prepares it by id in a
            // screen-sized view, and the runtime refuses an ad by id of any
            // other size); only its picture is huge.
            configuration.ads.push_back(LuminaPictureAd(*lumina, "tavio-interstitial", kLuminaInterstitialSlotType,
                                                        kInterstitialWidth, kInterstitialHeight, colour, click, true,
                                                        kHugePictureSide));
            // The runtime refuses a configuration answer over 1 MiB, and
            // then stores nothing: 2,001 ads fit only with short ids and
            // no click-through on the banners (about 460 bytes each).
            for (int i = 0; i < kStoredLuminaAds; ++i) {
                sim::LuminaConfiguredAd banner = LuminaPictureAd(*lumina, "hb" + std::to_string(i),
                                                                 kLuminaBannerSlotType, 320, 50, colour, "", false);
                banner.control.erase("clickThroughURLString");
                configuration.ads.push_back(std::move(banner));
            }
            lumina->setConfiguration(std::move(configuration));
        }
        if (auto mediation = sim::ServiceState<sim::MediationState>::Of(server)) {
            // Turns per slot: [0] banners, [1] interstitials.
            auto turns = std::make_shared<std::array<std::atomic<unsigned>, 2>>();
            const sim::Server* at = &server;
            mediation->setChooser([turns, at, say](const sim::MediationState::Fields& request) {
                const bool interstitial = AdsScenario::AsksForInterstitial(request);
                // Lumina's runtime starts with its first slot: its first
                // banner comes at the first tap, its interstitial at the
                // third, some ten seconds on.
                const unsigned turn = (*turns)[interstitial ? 1 : 0]++;
                const AdSource source = (turn % 2 == 0) == interstitial ? AdSource::Kestrel : AdSource::Lumina;
                say(std::string("mediation: ") + (interstitial ? "interstitial" : "banner") + " to " + Name(source));
                return std::optional<sim::MediationAnswer>(interstitial ? AdsScenario::InterstitialAnswer(*at, source)
                                                                        : AdsScenario::BannerAnswer(*at, source));
            });
        }
        say("hostile: 15 MiB guide answers, a spinning Kestrel page with 1,000 trackers, 2,000 Lumina banners, "
            "a 4096 x 4096 Lumina interstitial");
        return kept;
    }};

}  // namespace

}  // namespace scenarios
