// tavio-vireo-walk: one Vireo video ad with its wipe mask and its overlay in
// the desktop window, for a person (or xdotool) to walk. The simulator's
// Vireo host runs in this process and serves one in-app ad: its video is the
// media tests' clip (or --movie ADDRESS; or, with --scripted SECONDS, a
// stand-in player that shows nothing for that long, where the clip is too
// short to rub the mask by hand), its overlay has a row of icons per
// kind, and unless --no-mask the overlay's picture covers the video from its
// first second as a mask to rub away. The engine fetches the playlist, caches
// the video and plays the ad over a plain host screen; a line is printed as
// each stage shows, for scripts to follow:
//   ready, mask shown, mask rubbed, overlay shown (with its "Continue to App"
//   point on the phone screen), ad ended (the played callback).
// After the ad the host screen stays until the window is closed or --run-for
// has passed; the engine then stops and the program says what is left
// running.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "apps/shell/SdlWindowShell.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/VireoService.h"

#ifndef TAVIO_WALK_CLIP
#define TAVIO_WALK_CLIP ""
#endif

namespace {

namespace ui = platform::ui;
using platform::Value;

std::atomic<bool> gStop{false};
void RequestStop(int) { gStop = true; }

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Printer : vireo::AnalyticsNVIRAdsDelegate {
    bool ended = false;
    void noPreApp() override {}
    void noInApp() override { Say("no ad"); ended = true; }
    void playedPreApp() override {}
    void playedInApp() override { Say("ad ended"); ended = true; }
    void bannerTapEnded() override {}
    void bannerTapStarted() override {}
    void noBanner() override {}
    void displayedBanner() override {}
    void noVIRAd() override {}
    void playedVIRAd() override {}
};

struct Options {
    bool mask = true;
    std::string movie;
    int effectTime = 1;
    double runFor = 0;
    double scripted = 0;
};

std::optional<Options> Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--no-mask") o.mask = false;
        else if (arg == "--movie" && more) o.movie = argv[++i];
        else if (arg == "--effect-time" && more) o.effectTime = std::atoi(argv[++i]);
        else if (arg == "--run-for" && more) o.runFor = std::atof(argv[++i]);
        else if (arg == "--scripted" && more) o.scripted = std::atof(argv[++i]);
        else return std::nullopt;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = Parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tavio-vireo-walk [--no-mask] [--movie ADDRESS | --scripted SECONDS] "
                             "[--effect-time S] [--run-for S]\n");
        return 2;
    }
    signal(SIGINT, RequestStop);
    signal(SIGTERM, RequestStop);
    signal(SIGPIPE, SIG_IGN);

    sim::Server server;
    std::string error;
    if (!server.start(&error) || !server.installService("vireo")) {
        std::fprintf(stderr, "tavio-vireo-walk: no simulator (%s)\n", error.c_str());
        return 1;
    }
    std::ifstream clipFile(TAVIO_WALK_CLIP, std::ios::binary);
    const std::string clip((std::istreambuf_iterator<char>(clipFile)), std::istreambuf_iterator<char>());
    server.route("GET", "/walk/clip.mp4",
                 [clip](const sim::Request&) { return sim::Response::text(clip, "video/mp4"); });
    setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
    // The loopback counts as Wi-Fi, so an uncached movie may stream.
    platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);

    auto icon = [&](const std::string& name, const std::string& url) {
        return Value::dict({{"iconURL", server.url("/files/icons/" + name)}, {"label", name}, {"url", url}});
    };
    // Every icon plays the video again (the replay path); the pictures are the simulator's white squares.
    const Value components = Value::dict(
        {{"share", Value::array({icon("share.png", "replay:")})},
         {"respond", Value::array({icon("a.png", "replay:"), icon("b.png", "replay:")})},
         {"interact", Value::array({icon("play.png", "replay:")})}});
    Value ad = Value::dict(
        {{"at", "inapp"},
         {"ci", 1},
         {"ai", 1},
         // A movie of its own streams from its address (the cached file is the clip otherwise).
         {"fu", server.url(options->movie.empty() ? "/walk/clip.mp4" : "/adserver/vireo/creative/missing.mp4")},
         {"fu_low", options->movie.empty() ? server.url("/walk/clip.mp4") : options->movie},
         {"cu", server.url("/adserver/vireo/landing")},
         {"sri", Value::dict({{"alpha", 0.8}, {"components", components}})}});
    if (options->mask)
        ad.set("maskData", Value::dict({{"effect", "wipe"}, {"effectTime", options->effectTime}, {"radius", 90}}));
    sim::VireoService::SetPlaylist(server, Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}));

    auto shell = shell::SdlWindowShell::Open(error);
    if (!shell) {
        std::fprintf(stderr, "tavio-vireo-walk: cannot open a window (%s)\n", error.c_str());
        return 1;
    }
    auto& loop = platform::RunLoop::main();
    shell->setCloseHandler([&loop] { loop.stop(); });

    // The host application: a grey screen with a line of text.
    auto host = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
    host->setBackgroundColor(ui::Color::colorWithRed(0.85, 0.85, 0.85, 1));
    auto text = std::make_shared<ui::Label>(ui::Rect{20, 200, 280, 40});
    text->setText("The host application");
    text->setTextAlignment(ui::TextAlignment::Center);
    host->addSubview(text);
    host->makeKeyAndVisible();

    std::unique_ptr<platform::media::ScriptedMoviePlayer::Factory> standIn;
    if (options->scripted > 0)
        standIn = std::make_unique<platform::media::ScriptedMoviePlayer::Factory>(options->scripted);
    auto printer = std::make_shared<Printer>();
    auto engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
    engine->setDelegate(printer);
    engine->initializeWithAppKey("walk", false, false);

    enum class Stage { Loading, Playing, Ended } stage = Stage::Loading;
    bool maskShown = false, maskRubbed = false, overlayShown = false;
    std::shared_ptr<platform::media::ScriptedMoviePlayer> loadedStandIn;
    const double started = platform::Clock::monotonic();
    // As the player's shell: input wakes the window itself where it can, so
    // the program only looks in now and then.
    const double every = shell->pollsForInput() ? 1.0 / 60 : 0.1;
    auto tick = platform::Timer::scheduled(every, true, [&](platform::Timer&) {
        if (gStop || !shell->pump()) {
            loop.stop();
            return;
        }
        const double now = platform::Clock::monotonic();
        if (options->runFor > 0 && now - started >= options->runFor) {
            loop.stop();
            return;
        }
        switch (stage) {
            case Stage::Loading:
                if (engine->loaded() && engine->cachingPasses() > 0 && !engine->cachingThreadRunning()) {
                    Say("ready");
                    stage = Stage::Playing;
                    engine->playInApp();
                }
                break;
            case Stage::Playing: {
                // The stand-in is ready as soon as it is made.
                if (standIn && standIn->last() && standIn->last() != loadedStandIn) {
                    loadedStandIn = standIn->last();
                    loadedStandIn->finishLoading();
                }
                const auto& mask = engine->imageMask();
                if (mask && mask->shown() && !maskShown) {
                    maskShown = true;
                    Say("mask shown");
                }
                if (maskShown && !maskRubbed && (engine->wipeDone() || !mask)) {
                    maskRubbed = true;
                    Say("mask rubbed");
                }
                const auto& overlay = engine->ttm();
                if (overlay && overlay->panel() && overlay->completeTimer() && !overlayShown) {
                    overlayShown = true;
                    const auto& b = overlay->backToApp();
                    const auto p = b->convertPoint({b->bounds().midX(), b->bounds().midY()}, nullptr);
                    Say("overlay shown; Continue to App at " + std::to_string(int(p.x)) + "," +
                        std::to_string(int(p.y)));
                }
                if (printer->ended) stage = Stage::Ended;
                break;
            }
            case Stage::Ended:
                break;
        }
    });
    loop.run();
    tick->invalidate();

    engine->uninit(true);
    Say(std::string("stopped; overlay ") + (engine->ttm() ? "left" : "gone") + ", mask " +
        (engine->imageMask() ? "left" : "gone") + ", erase timer " + (engine->eraseTimer() ? "left" : "gone") +
        ", workers " + std::to_string(engine->workerCount()));
    engine.reset();
    shell.reset();
    std::fflush(stdout);
    _exit(0);
}
