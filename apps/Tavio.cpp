// tavio: the player as a person uses it on Linux, in a phone-size desktop
// window, or headless with a script of taps for tests and servers.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/shell/AdNetworks.h"
#include "apps/shell/DesktopLinks.h"
#include "apps/shell/EventPrinter.h"
#include "apps/shell/MprisService.h"
#include "apps/shell/NowPlaying.h"
#include "apps/shell/RunStats.h"
#include "apps/shell/ScriptRunner.h"
#include "apps/shell/SdlWindowShell.h"
#include "apps/shell/SettingsPage.h"
#include "apps/shell/ShellOptions.h"
#include "apps/shell/TemporaryFolder.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Sanitizers.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogFile.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaveQueue.h"
#include "platform/foundation/StartupReads.h"
#include "platform/media/MpvMoviePlayer.h"
#include "platform/sqlite/StatementCheck.h"
#include "platform/ui/Application.h"
#include "platform/ui/DesktopPrograms.h"
#include "platform/ui/Font.h"
#include "platform/web/ScriptEngine.h"
#include "player/StationPlayerAppDelegate.h"

#if TAVIO_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
// The font library's caches live as long as the process (the font code lets
// them go at a normal exit, which this program does not take); the
// secure-streaming library libmpv loads keeps a global it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libsrt-gnutls.so\n"; }
#endif

namespace {

// The script runs, and input is taken where the window cannot wake the
// program itself, this often.
constexpr double kTickSeconds = 1.0 / 60;
// Otherwise the program looks at the signals and the run time this often.
constexpr double kIdleTickSeconds = 0.25;
// After termination, work the player posted on its way out still runs.
constexpr double kWindDownSeconds = 0.3;

std::atomic<bool> gStopRequested{false};
// Ctrl-Z (SIGTSTP) sends the player to the background, as the phone's home
// button does, before the process stops; SIGCONT brings it back.
std::atomic<bool> gBackgroundRequested{false};
std::atomic<bool> gForegroundRequested{false};

void RequestStop(int) { gStopRequested = true; }
void RequestBackground(int) { gBackgroundRequested = true; }
void RequestForeground(int) { gForegroundRequested = true; }

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: memory stays flat from one video to the next.
    platform::media::MpvMoviePlayer::shareOneAllocatorArena();
    std::string error;
    auto options = shell::ParseShellOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "tavio: %s\n\n%s", error.c_str(), shell::ShellUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(shell::ShellUsage().c_str(), stdout);
        return 0;
    }

    // The program's own log (configuration, analytics, pings) is for those
    // who look for it; the terminal is left to the events a person reads.
    if (!platform::SetLogFile(shell::LogFilePath()))
        std::fprintf(stderr, "tavio: cannot write the log file %s\n", shell::LogFilePath().c_str());
    platform::SetLogToStandardError(options->verbose);
    platform::sqlite::InstallStatementCheck();  // before any store opens: no statement on the main loop

    // A station link goes to the player already running, when there is one.
    if (!options->stationLink.empty()) {
        std::string why;
        switch (shell::MprisService::OpenStationLink(options->stationLink, why)) {
            case shell::MprisService::LinkAnswer::Opened:
                std::printf("tavio: handed %s to the running player\n", options->stationLink.c_str());
                return 0;
            case shell::MprisService::LinkAnswer::Ignored:
                std::fprintf(stderr, "tavio: the running player did not open %s (%s)\n", options->stationLink.c_str(),
                             why.c_str());
                return 1;
            case shell::MprisService::LinkAnswer::NoPlayer: break;
        }
    }

    // What a download left in the data folder's tmp/ when an earlier run was
    // killed or quit during it.
    shell::ClearTemporaryFolderAtStart();

    // The fonts load while the program starts, not at its first text.
    platform::ui::Font::prepareInBackground();
    // So is the script world of the next web page (each ad is one): made on
    // a worker, one ahead, not on the main loop as each web view starts.
    platform::web::ScriptEngine::prepareAhead();

    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction background {};
    background.sa_handler = RequestBackground;
    sigaction(SIGTSTP, &background, nullptr);
    struct sigaction foreground {};
    foreground.sa_handler = RequestForeground;
    sigaction(SIGCONT, &foreground, nullptr);

    std::unique_ptr<shell::SdlWindowShell> window;
    if (!options->headless) {
        window = shell::SdlWindowShell::Open(error);
        if (!window) {
            std::fprintf(stderr, "tavio: cannot open a window (%s); try --headless\n", error.c_str());
            std::fflush(stdout);
            std::fflush(stderr);
            // The workers begun above (fonts, script worlds) may be half way
            // through: the process ends as the normal exit does, without
            // tearing down what they touch.
            _exit(1);
        }
        // In the window, web and mail addresses and mail go to the desktop's own programs.
        platform::ui::DesktopPrograms::setEnabled(true);
        // xdg-open fails without a word when no browser is installed: say it.
        shell::SayWhenAddressesDoNotOpen();
    }
    // Headless, the events are what the user sees.
    shell::EventPrinter events(options->headless ? stdout : nullptr);
    shell::ScriptRunner script(options->script, options->stepSeconds, events);
    // What --stats reports: the tick below measures the main loop's stalls.
    const auto engineStarts = [&events] { return events.count("Radio_Started") + events.count("InteractiveRadio_Started"); };

    // Settings and the ad engines' stores are saved by a worker, so a save's
    // disk syncs never hold the main loop; every way out below waits for the
    // saves handed over.
    platform::SaveQueue::setInBackground(true);
    // What is read from the home and the bundle once, before the main loop
    // turns (the bundle's information, the device's identifier), so that no
    // main-loop task reads a file for it.
    platform::RunStartupReads();
    auto& app = platform::ui::Application::sharedApplication();
    // Headless, no program opens an address: the application answers so,
    // and a caller that acts on an opened link (the forced upgrade's "OK"
    // ends the player once its link has opened) hears what really happened.
    if (options->headless) app.setCanOpenURLAnswer([](const std::string&) { return false; });
    // The mediation layer's interstitial and banners, handed off to the ad
    // networks the player links for as long as it runs.
    const broker::AdNetworkRegistry::Registration networks{shell::LinkedAdNetworks()};
    platform::Log("tavio: ad networks: " + shell::NetworkNames(broker::AdNetworkRegistry::current()));
    player::StationPlayerAppDelegate::Seams seams;
    seams.ads = true;
    // The forced upgrade ends the program by the way out below, as Ctrl+Q
    // and the signals do, so the saves handed over are written first.
    seams.endProgram = [] { gStopRequested = true; };
    auto delegate = player::StationPlayerAppDelegate::Create(seams);
    // A link given at start is the player's own: it plays in place of the
    // default station once the tabs are made (its station looked up in the
    // guide first when the player has not seen it).
    const std::string launchLink = options->stationLink;
    delegate->setLaunchURL(launchLink, [&events, launchLink](bool opened) {
        events.say("station link " + launchLink + (opened ? "" : " not opened: no station it names"));
    });
    // --stats asks it whether an interstitial is on screen.
    const std::weak_ptr<player::StationPlayerAppDelegate> playerApp = delegate;
    app.setDelegate(std::move(delegate));
    app.finishLaunching();
    // The movie engine (and the codec libraries it pulls in, most of the
    // program's memory) is not loaded here: the mediation layer readies it on
    // a worker at the first interstitial answer that names a video.

    auto& loop = platform::RunLoop::main();
    // The page is read on a worker; a page that cannot be read ends the
    // program, as the loop's first turns find.
    bool settingsFailed = false;
    if (options->settings) {
        shell::SettingsWindow::Show([&settingsFailed, &loop](bool shown, const std::string& why) {
            if (shown) return;
            std::fprintf(stderr, "tavio: %s\n", why.c_str());
            settingsFailed = true;
            loop.stop();
        });
    }
    // Links from the desktop wait until the player has made its tabs, each
    // with the answer that goes back to the program that handed it over.
    std::vector<std::pair<std::string, std::function<void(bool)>>> links;
    bool launchLinkSaid = options->stationLink.empty();
    // The desktop's media keys and sound applets, when a session bus runs.
    shell::NowPlaying nowPlaying;
    shell::MprisService::Hooks hooks;
    hooks.snapshot = [&nowPlaying] { return nowPlaying.snapshot(); };
    hooks.quit = [] { gStopRequested = true; };
    hooks.openLink = [&links](const std::string& link, std::function<void(bool)> answer) {
        links.emplace_back(link, std::move(answer));
    };
    auto mpris = shell::MprisService::Start(std::move(hooks), error);
    events.say(mpris ? std::string("media keys through the session bus as ") + shell::MprisService::kBusName
                     : "no media keys: " + error);
    const double started = platform::Clock::monotonic();
    int status = 0;
    if (window) window->setCloseHandler([&loop] { loop.stop(); });
    const bool poll = options->headless || !window || window->pollsForInput();
    const double tickSeconds = poll ? kTickSeconds : kIdleTickSeconds;
    shell::RunStats stats(tickSeconds, options->stats ? shell::ThreadProcessorWaitSeconds : std::function<double()>());
    script.onStationTapped = [&] { stats.stationTapped(platform::Clock::monotonic(), engineStarts()); };
    auto tick = platform::Timer::scheduled(tickSeconds, true, [&](platform::Timer&) {
        const auto shown = playerApp.lock();
        stats.tick(platform::Clock::monotonic(), engineStarts(), shown && shown->interstitialPlaying());
        if (gStopRequested) {
            events.say("stopped");
            loop.stop();
            return;
        }
        if (gBackgroundRequested.exchange(false)) {
            // In the background the process may be ended without a word: the
            // saves the move handed over are on disk before it stops.
            app.enterBackground();
            platform::SaveQueue::wait();
            events.say("in the background");
            std::fflush(stdout);
            raise(SIGSTOP);
        }
        if (gForegroundRequested.exchange(false) &&
            app.applicationState() == platform::ui::ApplicationState::Background) {
            app.enterForeground();
            events.say("in the foreground");
        }
        if (options->runFor && platform::Clock::monotonic() - started >= *options->runFor) {
            events.say("ran for " + std::to_string(int(*options->runFor)) + " s");
            loop.stop();
            return;
        }
        if (window && !window->pump()) {
            loop.stop();
            return;
        }
        // Once the tabs are made (the now-playing screen may cover them).
        if (shown && shown->ReadyForStationLinks()) {
            if (!launchLinkSaid) {
                // The genre screen has opened it in place of the default
                // station, or opens it now; the answer says how it went.
                launchLinkSaid = true;
                shown->OpenLaunchURL();
            }
            for (auto& pending : std::exchange(links, {})) {
                // Named, not bound: a lambda may not capture a structured binding in clang 14.
                const std::string link = pending.first;
                shown->OpenStationLink(link, [&events, link, answer = std::move(pending.second)](bool opened) {
                    events.say("station link " + link + (opened ? "" : " not opened: no station it names"));
                    if (answer) answer(opened);
                });
            }
        }
        if (options->headless) {
            switch (script.tick()) {
                case shell::ScriptRunner::Status::Quit: loop.stop(); break;
                case shell::ScriptRunner::Status::Failed:
                    status = 1;
                    loop.stop();
                    break;
                default: break;
            }
        }
    });
    loop.run();
    tick->invalidate();
    if (settingsFailed) status = 1;
    if (options->stats) {
        events.say(stats.report());
        // The stall above is wall time between turns; this is the CPU one
        // piece of main-loop work used, and who queued it.
        const platform::MainLoopTask longest = platform::LongestMainLoopTask();
        char text[64];
        std::snprintf(text, sizeof text, "stats: longest main-loop task %.1f ms", longest.cpuSeconds * 1000);
        events.say(std::string(text) + (longest.where.empty() ? "" : " (" + longest.where + ")"));
    }

    mpris.reset();
    app.terminate();
    loop.runFor(kWindDownSeconds);
    window.reset();
    platform::SaveQueue::wait();
    std::fflush(stdout);
    std::fflush(stderr);
#if TAVIO_ADDRESS_SANITIZER
    // The sanitizer build looks for leaks now, as a normal exit would (the
    // exit below skips that): what the player dropped on its way out must
    // have been freed. A leak ends the program with the sanitizer's report.
    // The worker making script worlds ahead may be half way through one.
    platform::web::ScriptEngine::stopPreparingAhead();
    __lsan_do_leak_check();
#endif
    // Worker threads of the services may still be waiting on the network;
    // the process ends without tearing down what they might touch.
    _exit(status);
}
