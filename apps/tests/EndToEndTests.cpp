// The tavio program end to end: the simulator serves every service on an
// ephemeral loopback port in this process, and tavio runs headless beside it
// with its sound written to a WAV file, driven by its command-line script.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/WavFile.h"
#include "platform/media/testing/AudioAnalysis.h"
#include "platform/ui/Image.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/meridian/sim/MeridianAdServerService.h"
#include "apps/scenarios/AdsScenario.h"
#include "apps/tests/TavioRunner.h"
#include "sim/AnalyticsCollector.h"
#include "sim/LiveStreamService.h"
#include "sim/ConfigService.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoService.h"
#ifdef TAVIO_APPS_TESTS_HAVE_TRACKING
#include "tracking/Run.h"
#include "tracking/sim/TrackingCollectorService.h"
#endif

namespace {

using apptest::kServiceKeys;
using apptest::TavioRun;
using apptest::kRunBoundSeconds;
using apptest::kStepSeconds;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        server.installAllServices();
        ASSERT_TRUE(server.start());
        home = platform::Paths::home();
        wav = home + "/heard.wav";
    }
    void TearDown() override { server.stop(); }

    // Runs tavio --headless with `script`; stderr goes to a file beside its
    // home. `env` adds to (or overrides) the environment; `watch` sees the
    // output so far each time more arrives, with the program's pid.
    TavioRun RunTavio(std::vector<std::string> script, std::vector<std::string> extraEnv = {},
                      const std::function<void(pid_t, const std::string&)>& watch = {},
                      double runBoundSeconds = kRunBoundSeconds) {
        std::vector<std::string> args = {TAVIO_PROGRAM, "--headless", "--step-seconds", kStepSeconds};
        args.insert(args.end(), script.begin(), script.end());
        std::vector<std::string> env = apptest::InheritedEnvironment({"TAVIO_AUDIO="});
        env.push_back("TAVIO_AUDIO=wav:" + wav);
        for (const char* key : kServiceKeys) env.push_back(std::string(key) + "=" + server.baseURL());
        // Later entries win: getenv takes the first, so they go in front.
        env.insert(env.begin(), extraEnv.begin(), extraEnv.end());
        const std::string errPath = home + "/tavio-stderr-" + std::to_string(++runs) + ".txt";
        return apptest::RunChild(std::move(args), std::move(env), errPath, watch, runBoundSeconds);
    }

    // The player's log from `offset` on (the program always writes it).
    static std::string LogSince(std::uintmax_t offset) {
        std::string text;
        if (std::FILE* file = std::fopen(LogPath().c_str(), "rb")) {
            std::fseek(file, long(offset), SEEK_SET);
            char buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    }
    static std::uintmax_t LogSize() {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(LogPath(), ignored);
        return ignored ? 0 : size;
    }
    static std::string LogPath() { return platform::Paths::library() + "/Logs/tavio.log"; }

    sim::Server server{0};
    std::string home, wav;
    int runs = 0;
};

TEST_F(EndToEnd, StartUpReachesTheTabBarAndTheScreenshotShowsIt) {
    const std::string shot = home + "/screen.png";
    const TavioRun run = RunTavio({"--screenshot", shot, "--quit"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.printed("event UIApplicationDidFinishLaunchingNotification")) << run.out;
    EXPECT_TRUE(run.printed("event Version_InfoComplete")) << run.out;
    EXPECT_TRUE(run.printed("tavio: tab bar: Stations, Favorites, History, Locals")) << run.out;
    EXPECT_TRUE(run.printed("tavio: screenshot " + shot)) << run.out;

    auto image = platform::ui::Image::imageWithContentsOfFile(shot);
    ASSERT_TRUE(image) << "not a PNG";
    ASSERT_EQ(image->pixelWidth(), 320);
    ASSERT_EQ(image->pixelHeight(), 480);
    // The tab bar: a dark band along the bottom with the tab titles drawn in it.
    int dark = 0, bright = 0;
    for (int y = 480 - 49; y < 480; ++y)
        for (int x = 0; x < 320; ++x) {
            const auto p = image->pixelAt(x, y);
            const int level = (p.r + p.g + p.b) / 3;
            if (level < 80) ++dark;
            if (level > 150) ++bright;
        }
    EXPECT_GT(dark, 320 * 49 / 2) << "the tab bar's background";
    EXPECT_GT(bright, 50) << "the tab titles";
}

TEST_F(EndToEnd, AStepThatCannotBeDoneEndsTheRunWithTheReason) {
    const TavioRun run = RunTavio({"--step-seconds", "2", "--tap", "No Such Row", "--quit"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.printed("tavio: failed: --tap No Such Row was not done within 2 s: no row or button shows \"No Such Row\""))
        << run.out;
    EXPECT_FALSE(run.printed("tavio: quit")) << run.out;
}

TEST_F(EndToEnd, AStationOfAnOpenedGenreIsTappedAndTakesThePrerollPath) {
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait",
                              "StationGuideService_StationInfoPrerollByIDComplete", "--quit"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.printed("event StationGuideService_StationsByGenreComplete")) << run.out;
    // The station's row on the genre's list, tapped where it is drawn.
    EXPECT_TRUE(run.printed("tavio: tap \"Hits 101\"")) << run.out;
    EXPECT_TRUE(run.printed("tavio: saw StationGuideService_StationInfoPrerollByIDComplete")) << run.out;
    EXPECT_EQ(run.out.find("through the guide"), std::string::npos) << run.out;
}

TEST_F(EndToEnd, AGenreBelowTheFirstScreenIsOpenedThroughTheGuideAndSaysSo) {
    // The player puts Holiday last in its list, below the rows the phone's screen shows.
    const TavioRun run = RunTavio({"--tap-genre", "13451", "--tap-station", "1031", "--wait",
                                   "StationGuideService_StationInfoPrerollByIDComplete", "--quit"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.printed("tavio: open genre 13451 through the guide (its row is not on the first screen)")) << run.out;
    EXPECT_TRUE(run.printed("tavio: play station 1031 \"Holiday Favorites\" (its genre was opened through the guide)"))
        << run.out;
    EXPECT_TRUE(run.printed("tavio: saw StationGuideService_StationInfoPrerollByIDComplete")) << run.out;
}

TEST_F(EndToEnd, AStationStepWaitsForItsRowAndFailsWithTheReason) {
    // No list of the guide holds station 9999: the step waits for it, then fails
    // with the reason, and plays nothing in its place.
    const TavioRun run = RunTavio({"--step-seconds", "3", "--tap-station", "9999", "--quit"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.printed("tavio: failed: --tap-station 9999 was not done within 3 s: the guide has not listed station 9999"))
        << run.out;
    EXPECT_EQ(run.out.find("play station"), std::string::npos) << run.out;
}

// The genre list fails (the guide answers 404), so the player shows its
// alert, which used to keep the main loop busy for ever.
std::vector<std::string> FailingGuide(const sim::Server& server) {
    return {"TavioGuideServiceURL=" + server.baseURL() + "/no-such-guide"};
}

TEST_F(EndToEnd, AlertButtonsAreReadAndPressedByTheScript) {
    const TavioRun run = RunTavio({"--wait", "GenreGuide_GenresByDistributionFailed", "--print-texts", "--tap", "Yes",
                                   "--wait", "GenreGuide_GenresByDistributionFailed", "--tap", "NO", "--print-texts",
                                   "--quit"},
                                  FailingGuide(server));
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* text : {"Error", "Error retrieving genre listing.  Please try another menu.", "NO", "Yes"})
        EXPECT_TRUE(run.printed(std::string("tavio: text \"") + text + "\"")) << text << "\n" << run.out;
    // "Yes" asks the guide again; "NO" takes the alert away, so the second
    // reading of the screen has no alert in it.
    EXPECT_TRUE(run.printed("tavio: tap \"Yes\"")) << run.out;
    EXPECT_TRUE(run.printed("tavio: tap \"NO\"")) << run.out;
    EXPECT_EQ(run.count("tavio: text \"Yes\""), 1u) << run.out;
}

TEST_F(EndToEnd, TheProgramEndsOnSigtermAndSigintWithAnAlertUp) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        bool sent = false;
        const TavioRun run = RunTavio({"--wait", "GenreGuide_GenresByDistributionFailed", "--print-texts"},
                                      FailingGuide(server), [&](pid_t pid, const std::string& out) {
                                          if (sent || out.find("tavio: text \"Yes\"") == std::string::npos) return;
                                          sent = true;
                                          kill(pid, signal);
                                      });
        ASSERT_TRUE(sent) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(run.printed("tavio: stopped")) << run.out;
    }
}

// "OK" on the forced upgrade's alert: headless, no program opens its link,
// so the player does not end as if it had: it asks again (the alert is
// tapped a second time) and ends by its way out, status 0, with what was
// saved before it (the first start's mark among the user defaults, its save
// still waiting on the autosave) on disk.
TEST_F(EndToEnd, HeadlessTheForcedUpgradesLinkDoesNotOpenAndThePlayerAsksAgain) {
    server.respond("GET", sim::ConfigService::kProductionPath,
                   sim::Response::xml(sim::ConfigService::ProductionFile("99.0", true)));
    const std::string defaults = home + "/Library/Preferences/defaults.plist";
    std::remove(defaults.c_str());
    const TavioRun run = RunTavio({"--tap", "OK", "--tap", "OK", "--quit"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.printed("tavio: forced upgrade: no tab bar")) << run.out;
    EXPECT_EQ(run.count("tavio: tap \"OK\"\n"), 2u) << run.out;
    EXPECT_TRUE(run.printed("tavio: quit")) << run.out;
    auto saved = platform::FileManager::defaultManager().contentsAtPath(defaults);
    ASSERT_TRUE(saved) << "no user defaults on disk";
    EXPECT_NE(saved->toString().find("IsFirstUsage"), std::string::npos) << saved->toString();
}

// The listener's whole path needs the browse screens and the now-playing
// screen, which start playback; the placeholders stand in until they land.
#if TAVIO_HAVE_PLAYER_SCREEN
constexpr bool kScreensLanded = true;
#else
constexpr bool kScreensLanded = false;
#endif
constexpr const char* kScreensMissing =
    "the now-playing and browse screens are placeholders in this build: nothing starts playback";
// The now-playing screen's control that keeps the station as a favourite (an
// image button, found by its accessibility label).
constexpr const char* kAddFavoriteText = "Favorite";

double HeardLevel(const std::string& path) {
    auto heard = platform::media::WavFile::read(path);
    return heard ? mediatest::Rms(heard->samples()) : 0;
}

TEST_F(EndToEnd, ALiveStationPlaysShowsItsSongAndIsRememberedAfterARestart) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const TavioRun first = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started",
                                     "--tap", kAddFavoriteText, "--wait", "Radio_SongInfo", "--print-texts",
                                     // Audio plays in real time: seconds of it reach the file.
                                     "--run-for", "25"});
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_GT(HeardLevel(wav), 1000) << "the station's tone reached the WAV sink";
    // The song the stream announced last before the screen was read is the
    // one the screen shows, and it is one of the simulator's songs.
    const std::size_t texts = first.out.find("tavio: text ");
    ASSERT_NE(texts, std::string::npos) << first.out;
    const std::size_t info = first.out.rfind("event Radio_SongInfo", texts);
    ASSERT_NE(info, std::string::npos) << first.out;
    const std::size_t at = first.out.find("title=\"", info) + 7;
    const std::string title = first.out.substr(at, first.out.find('"', at) - at);
    EXPECT_TRUE(title.rfind("Song ", 0) == 0) << first.out;
    EXPECT_TRUE(first.printed("tavio: text \"" + title + "\"")) << first.out;
    EXPECT_TRUE(first.printed("tavio: tap \"" + std::string(kAddFavoriteText) + "\"")) << first.out;

    // A new process on the same home: the station is in the history and the favourites.
    for (const char* tab : {"History", "Favorites"}) {
        SCOPED_TRACE(tab);
        // The station's row is tapped once the tab shows it (a step waits for its text).
        const TavioRun again = RunTavio({"--tap", tab, "--tap", "Hits 101", "--quit"});
        ASSERT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(again.printed("tavio: tap \"Hits 101\"")) << again.out;
    }
}

TEST_F(EndToEnd, AnInteractiveStationPlaysTwoSongsAndSkips) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1026", "--wait", "InteractiveRadio_Started",
                              "--remote", "next", "--wait", "InteractiveRadio_Started",
                              // The next song plays in real time for a few seconds into the file.
                              "--run-for", "12"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_GE(run.count("event InteractiveRadio_Started"), 2u) << run.out;
    EXPECT_TRUE(run.printed("tavio: remote next")) << run.out;
    EXPECT_GT(HeardLevel(wav), 1000) << "the songs reached the WAV sink";
}

// --- the listener's walk ---

// Whether a screenshot shows something: not one flat colour (a blank or
// black screen), but a fair share of pixels away from the commonest colour
// and a spread of colours.
struct Shown {
    bool ok = false;
    std::string why;
};
Shown ShowsSomething(const std::string& path) {
    auto image = platform::ui::Image::imageWithContentsOfFile(path);
    if (!image) return {false, "no PNG at " + path};
    std::map<std::uint32_t, int> colours;
    const int w = image->pixelWidth(), h = image->pixelHeight();
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const auto p = image->pixelAt(x, y);
            ++colours[(std::uint32_t(p.r / 8) << 10) | (std::uint32_t(p.g / 8) << 5) | std::uint32_t(p.b / 8)];
        }
    int commonest = 0, total = 0;
    for (const auto& [colour, count] : colours) {
        commonest = std::max(commonest, count);
        total += count;
    }
    const double away = 1.0 - double(commonest) / total;
    if (colours.size() < 8 || away < 0.05)
        return {false, path + ": " + std::to_string(colours.size()) + " colours, " +
                           std::to_string(int(away * 100)) + "% away from the commonest"};
    return {true, {}};
}

// The texts a --print-texts step printed right after the `nth` (from 0)
// line `after` of the output.
std::set<std::string> TextsAfter(const std::string& out, const std::string& after, int nth = 0) {
    std::size_t at = std::string::npos;
    for (int i = 0, from = 0; i <= nth; ++i) {
        at = out.find(after + "\n", std::size_t(from));
        if (at == std::string::npos) return {};
        from = int(at + 1);
    }
    std::set<std::string> texts;
    std::size_t line = out.find('\n', at) + 1;
    // Past the screenshot line, the block of texts.
    const std::string prefix = "tavio: text \"";
    for (bool inBlock = false; line < out.size();) {
        const std::size_t end = out.find('\n', line);
        const std::string text = out.substr(line, end - line);
        line = end == std::string::npos ? out.size() : end + 1;
        if (text.rfind(prefix, 0) == 0) {
            inBlock = true;
            texts.insert(text.substr(prefix.size(), text.size() - prefix.size() - 1));
        } else if (inBlock && text.rfind("tavio: ", 0) == 0) {
            break;
        }
    }
    return texts;
}

// From the tab bar, every screen, sheet, form and dialog a listener can
// reach: each shows something, and each is left by its own on-screen way
// back, landing where it came from (the texts shown afterwards are the
// origin's, and the left screen's are gone). A screen without a way back
// ends the run: the next step cannot be done within its time.
TEST_F(EndToEnd, TheListenersWalkOpensEveryScreenAndLeavesEachByItsWayBack) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    struct Stop {
        const char* name;  // the screenshot's file name
        std::vector<std::string> steps;  // how it is reached (before the screenshot)
    };
    const std::string shots = home + "/walk";
    platform::FileManager::defaultManager().createDirectory(shots, true);
    const auto shot = [&](const std::string& name) { return shots + "/" + name + ".png"; };
    // Each way back waits until the left screen's `left` text is gone (a
    // screen that stays fails the run), then a screenshot and the texts shown.
    const auto back = [&](const std::string& tap, const std::string& left, const std::string& name) {
        return std::vector<std::string>{"--tap", tap, "--gone", left, "--screenshot", shot(name), "--print-texts"};
    };
    const std::vector<Stop> walk = {
        {"genres", {"--see", "Top 40 & Pop"}},
        {"station-list", {"--tap", "Top 40 & Pop", "--see", "Hits 101"}},
        {"genres-again", back("Back", "Hits 101", "genres-again")},
        {"now-playing", {"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started", "--see", "Menu",
                         "--tap", "Favorite"}},
        {"menu-sheet", {"--tap", "Menu", "--see", "Share This Station"}},
        {"menu-left", back("Cancel", "Share This Station", "menu-left")},
        {"share-sheet", {"--tap", "Menu", "--tap", "Share This Station", "--see", "Share on Warbler"}},
        {"warbler-form", {"--tap", "Share on Warbler", "--see", "Warbler Login"}},
        {"warbler-left", back("Cancel", "Warbler Login", "warbler-left")},
        // The dialog's title is "Connect to Plaza" only until its page has
        // loaded and named it; its close button stands throughout.
        {"plaza-dialog", {"--tap", "Menu", "--tap", "Share This Station", "--tap", "Share on Plaza", "--see",
                          "Close"}},
        {"plaza-left", back("Close", "Close", "plaza-left")},
        {"email-form", {"--tap", "Share", "--see", "Send"}},
        {"email-left", back("Cancel", "Send", "email-left")},
        {"now-playing-left", back("Back", "Menu", "now-playing-left")},
        {"favorites", {"--tap", "Favorites", "--see", "Hits 101"}},
        {"favorites-songs", {"--tap", "Songs"}},
        {"history", {"--tap", "History", "--see", "Clear"}},
        {"history-songs", {"--tap", "Songs"}},
        {"locals", {"--tap", "Locals", "--see", "Locate", "--see", "Seattle, WA"}},
        // The settings page belongs to the window (Ctrl+, or --settings), not
        // to the headless player: SettingsPageTests open it and leave it by Done.
        {"stations-tab", {"--tap", "Stations", "--see", "Top 40 & Pop"}},
    };
    std::vector<std::string> script;
    for (const auto& stop : walk) {
        script.insert(script.end(), stop.steps.begin(), stop.steps.end());
        if (std::find(stop.steps.begin(), stop.steps.end(), "--screenshot") == stop.steps.end())
            script.insert(script.end(), {"--screenshot", shot(stop.name)});
    }
    script.push_back("--quit");
    const TavioRun run = RunTavio(script, {}, {}, 240);
    ASSERT_EQ(run.status, 0) << run.out;

    for (const auto& stop : walk) {
        SCOPED_TRACE(stop.name);
        const Shown shown = ShowsSomething(shot(stop.name));
        EXPECT_TRUE(shown.ok) << shown.why;
    }
    // Landed where each came from.
    struct Landing {
        const char* tapped;
        int nth;  // which tap of that text
        const char* origin;  // shown on the screen it came from
        const char* left;    // shown only on the screen it left
    };
    const Landing landings[] = {
        {"Back", 0, "Top 40 & Pop", "Hits 101"},
        {"Cancel", 0, "Menu", "Share This Station"},
        {"Cancel", 1, "Menu", "Warbler Login"},
        {"Close", 0, "Menu", "Close"},
        {"Cancel", 2, "Menu", "Send"},
        {"Back", 1, "Hits 101", "Menu"},
    };
    for (const auto& landing : landings) {
        SCOPED_TRACE(std::string(landing.tapped) + " #" + std::to_string(landing.nth));
        const auto texts = TextsAfter(run.out, "tavio: tap \"" + std::string(landing.tapped) + "\"", landing.nth);
        EXPECT_TRUE(texts.count(landing.origin)) << run.out;
        EXPECT_FALSE(texts.count(landing.left)) << run.out;
    }
}

// A station link on a fresh data folder (a link in a mail opened on another
// machine): the guide is asked for the station by its id and it plays; a
// link to a station that does not exist is said in the window, whose OK is
// its way back, and nothing plays.
TEST_F(EndToEnd, AStationLinkToAStationNotYetSeenIsLookedUpAndPlays) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const TavioRun found = RunTavio({"tavio://1001", "--wait", "Radio_Started", "--see", "Hits 101", "--quit"});
    ASSERT_EQ(found.status, 0) << found.out;
    EXPECT_TRUE(found.printed("tavio: station link tavio://1001")) << found.out;
    EXPECT_TRUE(found.printed("event StationGuideService_StationLookupComplete")) << found.out;

    const char* kNone = "This link is to station 4711, which does not exist.";
    const TavioRun none = RunTavio({"tavio://4711", "--see", kNone, "--print-texts", "--tap", "OK", "--gone", kNone,
                                    "--quit"});
    ASSERT_EQ(none.status, 0) << none.out;
    EXPECT_TRUE(none.printed("tavio: station link tavio://4711 not opened: no station it names")) << none.out;
    EXPECT_EQ(none.out.find("event Radio_Started"), std::string::npos) << none.out;
}

// A listener's walk over several starts of the program on one home: a
// station made the default, then a link given at start plays its station in
// place of the default one and Back leaves it; a favourite deleted with the
// red minus and Delete stays deleted at the next start. The movie engine is
// not loaded while no video ad has come.
TEST_F(EndToEnd, TheListenersWalkWithADefaultStationALinkAndADeletedFavourite) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    // Z Hits is heard once (the player then knows it), Hits 101 becomes a
    // favourite and the default station.
    const TavioRun first = RunTavio({"--tap-genre", "12201", "--tap-station", "1006", "--wait", "Radio_Started",
                                     "--tap", "Back", "--gone", "Menu", "--tap-station", "1001", "--see", "Menu",
                                     "--tap", kAddFavoriteText, "--tap", "Menu", "--tap", "Set as Default Station",
                                     "--tap", "Yes", "--quit"});
    ASSERT_EQ(first.status, 0) << first.out;
    // The walk goes on from the default station stored: the first run's "Yes"
    // set it, and keeping settings past a run is the user defaults' matter.
    platform::UserDefaults::resetStandard();
    platform::UserDefaults::standard().setBool("Default_Station", true);
    ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
    platform::UserDefaults::standard().waitForSaves();

    // The link wins over the default station; Back leaves its screen at once.
    bool movieEngine = false, looked = false;
    const TavioRun linked = RunTavio(
        {"tavio://1006", "--wait", "Radio_Started", "--see", "Z Hits", "--print-texts", "--tap", "Back", "--gone",
         "Menu", "--print-texts", "--quit"},
        {}, [&](pid_t pid, const std::string& out) {
            if (looked || out.find("event Radio_Started") == std::string::npos) return;
            looked = true;
            auto maps = platform::FileManager::defaultManager().contentsAtPath("/proc/" + std::to_string(pid) + "/maps");
            movieEngine = maps && maps->toString().find("libmpv") != std::string::npos;
        });
    ASSERT_EQ(linked.status, 0) << linked.out;
    EXPECT_TRUE(linked.printed("tavio: station link tavio://1006")) << linked.out;
    const auto playing = TextsAfter(linked.out, "tavio: see \"Z Hits\"");
    EXPECT_TRUE(playing.count("Z Hits")) << linked.out;
    EXPECT_FALSE(playing.count("Hits 101")) << "the default station did not start" << linked.out;
    const auto left = TextsAfter(linked.out, "tavio: tap \"Back\"");
    EXPECT_FALSE(left.count("Menu")) << "Back left the now-playing screen" << linked.out;
    EXPECT_TRUE(left.count("Top 40 & Pop")) << linked.out;
    EXPECT_TRUE(looked);
    EXPECT_FALSE(movieEngine) << "the movie engine was loaded though no video ad came";

    // The default station starts; Back, then Favourites: its row is deleted
    // with the minus (row 1 of the list, under the bars) and Delete.
    const TavioRun deleted = RunTavio({"--wait", "Radio_Started", "--see", "Hits 101", "--tap", "Back", "--gone",
                                       "Menu", "--tap", "Favorites", "--see", "Hits 101", "--tap", "Edit", "--tap-at",
                                       "16,84", "--tap-at", "280,84", "--gone", "Hits 101", "--quit"});
    ASSERT_EQ(deleted.status, 0) << deleted.out;

    // Still deleted after a restart.
    const TavioRun again = RunTavio({"--wait", "Radio_Started", "--tap", "Back", "--gone", "Menu", "--tap",
                                     "Favorites", "--see", "Stations", "--print-texts", "--quit"});
    ASSERT_EQ(again.status, 0) << again.out;
    const auto favourites = TextsAfter(again.out, "tavio: see \"Stations\"");
    EXPECT_FALSE(favourites.empty()) << again.out;
    EXPECT_FALSE(favourites.count("Hits 101")) << again.out;
}

}  // namespace

// --- the ad networks behind the mediation layer ---

namespace ads_e2e {

using scenarios::AdSource;
using scenarios::AdsScenario;

// The banner area of the now-playing screen, on the screen (points): the
// screen's last row.
constexpr int kBannerTop = 428;
constexpr int kBannerHeight = 50;
// Where the banner is looked at and tapped: its first line, where every
// network's ad draws its colour and its link.
constexpr const char* kBannerLook = "300,434";
constexpr const char* kBannerTap = "40,437";

std::string Hex(std::uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", unsigned(colour & 0xffffff));
    return text;
}

// The share of the pixels of rows [top, top + height) within a few levels of `colour`.
double ShareOfColour(const std::string& path, int top, int height, std::uint32_t colour) {
    auto image = platform::ui::Image::imageWithContentsOfFile(path);
    if (!image) return 0;
    int near = 0, total = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = 0; x < image->pixelWidth(); ++x) {
            const auto p = image->pixelAt(x, y);
            ++total;
            if (std::abs(int(p.r) - int((colour >> 16) & 0xff)) <= 24 &&
                std::abs(int(p.g) - int((colour >> 8) & 0xff)) <= 24 && std::abs(int(p.b) - int(colour & 0xff)) <= 24)
                ++near;
        }
    return total ? double(near) / total : 0;
}

// A warm-up run's setting: Lumina's runtime logs what it stores.
constexpr const char* kLuminaWarmUpEnv = "LuminaLogLevel=DEBUG";

class AdsEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        AdsScenario::Arrange(server);
        mediation = sim::ServiceState<sim::MediationState>::Of(server);
        ASSERT_TRUE(mediation);
        ASSERT_TRUE(analytics.start());
    }
    void TearDown() override {
        analytics.stop();
        EndToEnd::TearDown();
    }

    // The mediation host hands banners to `banner` and interstitials to
    // `interstitial`; nothing: it has no ad of that kind.
    void Serve(std::optional<AdSource> banner, std::optional<AdSource> interstitial) {
        const sim::Server* at = &server;
        mediation->setChooser([at, banner, interstitial](const sim::MediationState::Fields& request) {
            const bool asksForInterstitial = AdsScenario::AsksForInterstitial(request);
            const auto source = asksForInterstitial ? interstitial : banner;
            if (!source) return std::optional<sim::MediationAnswer>();
            return std::optional<sim::MediationAnswer>(asksForInterstitial
                                                           ? AdsScenario::InterstitialAnswer(*at, *source)
                                                           : AdsScenario::BannerAnswer(*at, *source));
        });
    }
    std::vector<std::string> Env() const { return {"TavioAnalyticsURL=" + analytics.baseURL()}; }
    // A run before, in the same home, that fills a network's cache (kLuminaWarmUp).
    int WarmUp(const std::vector<std::string>& script) {
        std::vector<std::string> env = Env();
        env.push_back(kLuminaWarmUpEnv);
        const TavioRun run = RunTavio(script, env);
        EXPECT_EQ(run.status, 0) << run.out;
        return run.status;
    }

    std::shared_ptr<sim::MediationState> mediation;
    sim::AnalyticsCollector analytics;
};

// A network's banner in the banner area, and its click-through in the
// in-app browser, left by the browser's own way back.
struct BannerCase {
    AdSource source;
    std::vector<std::string> browser;  // steps: the browser is up (after the tap)
    std::vector<std::string> back;     // steps: its way back, and gone
    // A run before, in the same home, that the network needs first.
    std::vector<std::string> warmUp = {};
    // Where the banner is tapped.
    const char* tapAt = kBannerTap;
};

// Lumina's runtime starts at its first hand-off, which finds its ad cache
// empty and fails; the ads it then downloads serve the slots of later runs.
// The run ends once the cache holds what those runs show: the ads, and the
// interstitial's close button, whose package comes on its own. An
// interstitial asked for by its id is shown whether its close button is
// stored or not; without it the button has no size, and a tap meant for it
// lands on the ad. The runtime says it stored the button at its debug log
// level (kLuminaWarmUpEnv).
const std::vector<std::string> kLuminaWarmUp = {"--tap-genre", "12201", "--tap-station", "1001", "--wait",
                                                "MMNewAdDidDownloadNotification", "--wait-log",
                                                "inserted close button with id: ", "--quit"};
// Where the Lumina browser's toolbar has its close button, and a point its
// white page covers that the now-playing screen shows dark (between the
// menu row and the banner).
constexpr const char* kLuminaBrowserClose = "280,465";
constexpr const char* kLuminaPageWhite = "160,420,ffffff";
constexpr const char* kNowPlayingDark = "160,420,000000";

TEST_F(AdsEndToEnd, EachNetworksBannerShowsItsAdAndATapOpensItsPageInTheInAppBrowserOnce) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const BannerCase cases[] = {
        {AdSource::Kestrel, {"--wait", "KADViewControllerWillPresentFullScreen", "--see", "✕"},
         {"--tap", "✕", "--gone", "✕"}},
        // Meridian's overlay.
        // Tapped in the middle, away from its text: the whole banner answers.
        {AdSource::Meridian, {"--see", "✕"}, {"--tap", "✕", "--gone", "✕"}, {}, "160,453"},
        // Vireo's action browser.
        {AdSource::Vireo, {"--see", "Done"}, {"--tap", "Done", "--gone", "Done"}},
        // The mediation layer's own full-screen browser.
        {AdSource::Mediation, {"--see", "↻"}, {"--tap", "✕", "--gone", "↻"}},
        // Lumina's embedded browser.
        {AdSource::Lumina, {"--see-colour", kLuminaPageWhite},
         {"--tap-at", kLuminaBrowserClose, "--see-colour", kNowPlayingDark}, kLuminaWarmUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(scenarios::Name(c.source));
        Serve(c.source, std::nullopt);
        if (!c.warmUp.empty()) {
            ASSERT_EQ(WarmUp(c.warmUp), 0);
        }
        server.clearRequests();
        const std::uint32_t colour = AdsScenario::BannerColour(c.source);
        const std::string banner = home + "/banner-" + scenarios::Name(c.source) + ".png";
        const std::string browser = home + "/browser-" + scenarios::Name(c.source) + ".png";
        const std::string back = home + "/back-" + scenarios::Name(c.source) + ".png";
        std::vector<std::string> script = {"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started",
                                           "--see-colour", std::string(kBannerLook) + "," + Hex(colour),
                                           "--screenshot", banner, "--tap-at", c.tapAt};
        script.insert(script.end(), c.browser.begin(), c.browser.end());
        script.insert(script.end(), {"--screenshot", browser});
        script.insert(script.end(), c.back.begin(), c.back.end());
        script.insert(script.end(), {"--see", "Menu", "--screenshot", back, "--quit"});
        const TavioRun run = RunTavio(script, Env());
        ASSERT_EQ(run.status, 0) << run.out;
        // The banner's own colour fills most of its first rows (its text is drawn over it).
        EXPECT_GT(ShareOfColour(banner, kBannerTop, 12, colour), 0.6) << banner;
        // The browser covers the banner area with the advertiser's page.
        EXPECT_LT(ShareOfColour(browser, kBannerTop, kBannerHeight, colour), 0.2) << browser;
        // The simulator counted the click once.
        EXPECT_EQ(server.requestsTo(AdsScenario::ClickPath(c.source)).size(), 1u) << run.out;
    }
}

// The listener's walk with a banner on screen: every control of the
// now-playing screen answers a tap (the banner has a row of its own and
// covers none of them), and the ad's close button takes the banner away.
TEST_F(AdsEndToEnd, WhileABannerShowsEveryTransportControlAnswersATapAndTheAdsCloseButtonWorks) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    Serve(AdSource::Mediation, std::nullopt);
    const std::uint32_t colour = AdsScenario::BannerColour(AdSource::Mediation);
    // The controls' centres on the screen (points; the status bar is 20 high).
    const char* buy = "88,332";
    const char* playOrStop = "160,332";
    const char* skip = "232,332";
    const char* menu = "40,378";
    const char* closeAd = "305,415";
    const std::string playing = home + "/walk-playing.png";
    const std::string paused = home + "/walk-paused.png";
    const TavioRun run = RunTavio(
        {"--tap-genre", "12201", "--tap-station", "1026", "--wait", "InteractiveRadio_Started",
         "--see-colour", std::string(kBannerLook) + "," + Hex(colour), "--screenshot", playing,
         // Buy asks first.
         "--tap-at", buy, "--see", "Buy Song", "--tap", "NO", "--gone", "Buy Song",
         // Skip starts the next song.
         "--tap-at", skip, "--wait", "InteractiveRadio_Started",
         // Pause and play again.
         "--tap-at", playOrStop, "--screenshot", paused, "--tap-at", playOrStop,
         // The menu's sheet.
         "--tap-at", menu, "--see", "Cancel", "--tap", "Cancel", "--gone", "Cancel",
         // The banner is still there; its close button takes it away.
         "--see-colour", std::string(kBannerLook) + "," + Hex(colour), "--tap-at", closeAd,
         "--see-colour", std::string(kBannerLook) + ",000000", "--quit"},
        Env());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_GE(run.count("event InteractiveRadio_Started"), 2u) << run.out;
    // The pause reached the button under the finger: its picture changed.
    auto before = platform::ui::Image::imageWithContentsOfFile(playing);
    auto after = platform::ui::Image::imageWithContentsOfFile(paused);
    ASSERT_TRUE(before && after);
    int changed = 0;
    for (int y = 312; y < 352; ++y)
        for (int x = 140; x < 180; ++x) {
            const auto a = before->pixelAt(x * before->pixelWidth() / 320, y * before->pixelHeight() / 480);
            const auto b = after->pixelAt(x * after->pixelWidth() / 320, y * after->pixelHeight() / 480);
            changed += (a.r != b.r || a.g != b.g || a.b != b.b) ? 1 : 0;
        }
    EXPECT_GT(changed, 40) << "the pause button became a play button";
}

}  // namespace ads_e2e

namespace ads_e2e {

// An interstitial before a station starts: it covers the screen with its
// ad, its own close button takes it away, and the station plays.
TEST_F(AdsEndToEnd, AnInterstitialBeforeAStationIsShownDismissedAndTheStationPlays) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    struct Case {
        AdSource source;
        std::vector<std::string> close;  // steps: its close button tapped
        std::vector<std::string> warmUp = {};
    };
    const Case cases[] = {
        {AdSource::Kestrel, {"--tap", "✕"}},
        // Its full-screen HTML ad, in the mediation layer's frame.
        {AdSource::Meridian, {"--tap", "✕"}},
        {AdSource::Mediation, {"--tap", "✕"}},
        // Lumina's close button is a picture of its close-button package.
        {AdSource::Lumina, {"--print-texts", "--tap-at", "299,459"}, kLuminaWarmUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(scenarios::Name(c.source));
        Serve(std::nullopt, c.source);
        if (!c.warmUp.empty()) {
            ASSERT_EQ(WarmUp(c.warmUp), 0);
        }
        const std::uint32_t colour = AdsScenario::BannerColour(c.source);
        const std::string shot = home + "/interstitial-" + scenarios::Name(c.source) + ".png";
        // The ad's colour is looked for at the top, clear of the close
        // buttons in the corners.
        std::vector<std::string> script = {"--tap-genre", "12201", "--tap-station", "1001", "--see-colour",
                                           "250,8," + Hex(colour), "--screenshot", shot, "--print-texts"};
        script.insert(script.end(), c.close.begin(), c.close.end());
        script.insert(script.end(), {"--wait", "Radio_Started", "--quit"});
        const TavioRun run = RunTavio(script, Env());
        ASSERT_EQ(run.status, 0) << run.out;
        // The ad covers the top of the screen, and the station had not started under it.
        EXPECT_GT(ShareOfColour(shot, 0, 12, colour), 0.6) << shot;
        const std::size_t shown = run.out.find("tavio: screenshot " + shot);
        ASSERT_NE(shown, std::string::npos);
        EXPECT_EQ(run.out.rfind("event Radio_Started", shown), std::string::npos) << run.out;
        EXPECT_TRUE(run.printed("tavio: saw Radio_Started")) << run.out;
    }
}

}  // namespace ads_e2e

namespace ads_e2e {

// A Kestrel core script that arrives whole (a 200 answer) but is no script
// that runs: the interstitial fails at once, so the station starts without
// waiting out the mediation layer's 10 s, and the broken copy is not kept:
// the next run asks for the script again.
TEST_F(AdsEndToEnd, APoisonedKestrelScriptCostsTheListenerNoWaitAndIsFetchedAgain) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    Serve(std::nullopt, AdSource::Kestrel);
    server.respond("GET", "/kads/sdk-core-v40.js",
                   sim::Response::text("function KADS_buildAdURL(p) { var q = [\n  for (var k in", "application/javascript"));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        const std::uintmax_t logFrom = LogSize();
        const TavioRun run =
            RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started", "--quit"}, Env());
        ASSERT_EQ(run.status, 0) << run.out;
        // What ended the interstitial: the script's own failure, seen as
        // its page loaded (Kestrel logs it as it fails the interstitial),
        // not a bound that ran out however long the machine took. A script
        // left unseen waits out the mediation layer's 10 s instead, and the
        // bounds on the hand-off and on building the ad's address log
        // theirs when they run out.
        const std::string log = LogSince(logFrom);
        EXPECT_NE(log.find("<Kestrel> The core script did not run; it will be fetched again."), std::string::npos)
            << log;
        EXPECT_EQ(log.find("did not report on its hand-off in time"), std::string::npos) << log;
        EXPECT_EQ(log.find("<Kestrel> The core script did not build the ad URL in time."), std::string::npos) << log;
        EXPECT_EQ(server.requestsTo("/kads/sdk-core-v40.js").size(), std::size_t(round)) << run.out;
        EXPECT_EQ(server.requestsTo("/kads/ad").size(), 0u) << run.out;
    }
}

#ifdef TAVIO_APPS_TESTS_HAVE_TRACKING
// The Lumina runtime's tracking events (its runs, the banner's view and
// click) reach the tracking collector at the one tracking address.
TEST_F(AdsEndToEnd, LuminasTrackingEventsReachTheTrackingCollector) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    auto collector = sim::TrackingCollector::Of(server);
    ASSERT_TRUE(collector);
    Serve(AdSource::Lumina, std::nullopt);
    ASSERT_EQ(WarmUp(kLuminaWarmUp), 0);
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--see-colour",
                                   std::string(kBannerLook) + "," + Hex(AdsScenario::BannerColour(AdSource::Lumina)),
                                   "--quit"},
                                  Env());
    ASSERT_EQ(run.status, 0) << run.out;
    // The runtime sends a run's events when a later run ends: the first
    // run's reached the collector, under the application id the mediation
    // host gave, with the inventory of the slots it was asked to fill.
    const auto uploads = collector->uploads();
    ASSERT_FALSE(uploads.empty()) << run.out;
    std::set<std::string> keys;
    for (const auto& upload : uploads) {
        SCOPED_TRACE(upload.path + " " + upload.layout);
        EXPECT_EQ(upload.error, "");
        EXPECT_EQ(upload.path, "/event");
        const auto app = upload.fields.find("app");
        EXPECT_EQ(app != upload.fields.end() ? app->second : "", "tavio");
        std::optional<tracking::BroadcastData> data = upload.broadcast;
        if (upload.partial && upload.partial->broadcastData()) data = upload.partial->broadcastData();
        if (!data || !data->runs()) continue;
        for (const auto& r : *data->runs()) {
            if (!r.events()) continue;
            for (const auto& e : *r.events()) keys.insert(e.key().value_or(""));
        }
    }
    EXPECT_TRUE(keys.count("UIApplicationWillTerminateNotification")) << ::testing::PrintToString(keys);
    EXPECT_TRUE(keys.count("MMInventoryTrackingForSession")) << ::testing::PrintToString(keys) << "\n" << run.out;
}
#endif

// The usage events of a listening session (start-up, the station change,
// the interstitial, the play and pause keys) reach the analytics collector as hits,
// while ads are shown. The tracker sends a batch every sixth event.
TEST_F(AdsEndToEnd, UsageEventsReachTheAnalyticsCollectorWhileAdsShow) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    Serve(AdSource::Mediation, AdSource::Mediation);
    const std::string toggled = "tavio: remote toggle";
    bool stopped = false;
    const TavioRun run = RunTavio(
        {"--tap-genre", "12201", "--tap-station", "1001", "--see-colour",
         "250,8," + Hex(AdsScenario::BannerColour(AdSource::Mediation)), "--tap", "✕", "--wait", "Radio_Started",
         "--remote", "toggle", "--remote", "toggle", "--remote", "toggle", "--remote", "toggle"},
        Env(), [&](pid_t pid, const std::string& out) {
            std::size_t toggles = 0;
            for (auto at = out.find(toggled); at != std::string::npos; at = out.find(toggled, at + 1)) ++toggles;
            if (stopped || toggles < 4) return;
            // The hits travel on the main loop after the events: the program
            // runs until they came (or long enough to say they never did).
            analytics.waitForRequestCount(1, 60);
            stopped = true;
            kill(pid, SIGTERM);
        });
    EXPECT_TRUE(stopped) << run.out;
    const auto hits = analytics.requests();
    ASSERT_FALSE(hits.empty()) << run.out;
    bool stationChange = false;
    for (const auto& hit : hits) {
        EXPECT_EQ(hit.path(), "/__ktm.gif") << hit.target;
        if (hit.target.find("Station") != std::string::npos) stationChange = true;
    }
    EXPECT_TRUE(stationChange) << hits.front().target;
}

}  // namespace ads_e2e

namespace ads_e2e {

// Vireo's in-app interstitial is a video: it plays to its end on its own
// (the network's host hears the view and the end with the seconds watched),
// and the station plays after it.
TEST_F(AdsEndToEnd, AVideoInterstitialPlaysToItsEndBeforeTheStation) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    Serve(std::nullopt, AdSource::Vireo);
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started", "--quit"},
                                  Env());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_GE(server.requestsTo("/scenario/video/clip.mp4").size(), 1u) << run.out;
    // The movie started before the station did.
    const std::size_t started = run.out.find("event Radio_Started");
    const std::size_t movie = run.out.find("event MPMoviePlayerContentPreloadDidFinishNotification");
    ASSERT_NE(movie, std::string::npos) << run.out;
    EXPECT_LT(movie, started) << run.out;
    // The in-app ad (creative 3 of the playlist) was viewed, then ended after a second or more.
    std::vector<std::string> measures;
    auto vireo = sim::ServiceState<sim::VireoState>::Of(server);
    ASSERT_TRUE(vireo);
    {
        std::lock_guard lock(vireo->mutex);
        for (const auto& tracker : vireo->trackers)
            if (tracker.find("ci=3&") != std::string::npos) measures.push_back(tracker);
    }
    ASSERT_EQ(measures.size(), 2u) << run.out;
    EXPECT_NE(measures[0].find("m=vi&"), std::string::npos) << measures[0];
    const std::size_t ended = measures[1].find("m=ae&du=");
    ASSERT_NE(ended, std::string::npos) << measures[1];
    EXPECT_GE(std::atoi(measures[1].c_str() + ended + 8), 1) << measures[1];
}

// A Vireo ad server that never answers holds neither the main loop nor the
// station: the banner and the interstitial are handed to Vireo, whose
// playlist request stalls; the banner waits for it on the main loop (not in
// it), the availability question on a worker, and the station plays.
// Which thread waited is what is checked here, through the real pieces: the
// program logs each call that can wait on the network (or a file, or a
// store) made on the main thread as "Main thread: ... must run on a worker".
// That each of the two waits lets the loop turn meanwhile is checked where
// they are made, by counting turns: the mediation layer's tests for the
// question (asked off the main thread), Vireo's for the banner (a timer).
TEST_F(AdsEndToEnd, AStalledVireoServerHoldsNeitherTheMainLoopNorTheStation) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    Serve(AdSource::Vireo, AdSource::Vireo);
    server.respond("GET", "/adserver/iphone.php", sim::Response::text("x").stalled());
    const std::uintmax_t logFrom = LogSize();
    const TavioRun run =
        RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started", "--quit"}, Env());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.printed("tavio: saw Radio_Started")) << run.out;
    EXPECT_GE(server.requestsTo("/adserver/iphone.php").size(), 1u) << "Vireo was asked";
    const std::string log = LogSince(logFrom);
    EXPECT_EQ(log.find("Main thread: "), std::string::npos) << log;
}

// The mediation layer's own movie ad as the interstitial: the scenario's
// clip plays to its end and the station plays after it.
TEST_F(AdsEndToEnd, TheMediationLayersMovieInterstitialPlaysToItsEndBeforeTheStation) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const sim::Server* at = &server;
    mediation->setChooser([at](const sim::MediationState::Fields& request) {
        return AdsScenario::AsksForInterstitial(request) ? std::optional(AdsScenario::MovieInterstitialAnswer(*at))
                                                         : std::nullopt;
    });
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait",
                                   "MPMoviePlayerPlaybackDidFinishNotification", "--wait", "Radio_Started", "--quit"},
                                  Env());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_GE(server.requestsTo("/scenario/video/clip.mp4").size(), 1u) << run.out;
    // It ended (the script touches nothing) before the station started.
    const std::size_t finished = run.out.find("event MPMoviePlayerPlaybackDidFinishNotification");
    ASSERT_NE(finished, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("event Radio_Started", finished), std::string::npos) << run.out;
}

// Meridian's video ad as the interstitial: the first request finds the
// video not cached, so it is fetched while the station plays at once; in the
// next run the request plays it from the cache (nothing is fetched again),
// full screen with its buttons, to its end (the pixels of its start, its
// timed log and its end reach the server), and the station follows by itself:
// no black screen waits for a tap on the interstitial's close button.
TEST_F(AdsEndToEnd, AMeridianVideoIsCachedByOneRequestAndPlayedToItsEndByTheNext) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const sim::Server* at = &server;
    mediation->setChooser([at](const sim::MediationState::Fields& request) {
        return AdsScenario::AsksForInterstitial(request)
                   ? std::optional(AdsScenario::MeridianVideoInterstitialAnswer(*at))
                   : std::nullopt;
    });
    const std::string file = std::string(sim::MeridianAdServer::kFilesPrefix) + AdsScenario::kMeridianVideoFile;
    const auto pixels = [&](const char* event) {
        std::size_t n = 0;
        for (const auto& request : server.requestsTo(sim::MeridianAdServer::kTestPixelPath))
            if (request.query == AdsScenario::MeridianVideoPixel(event)) ++n;
        return n;
    };

    const TavioRun caching = RunTavio(
        {"--tap-genre", "12201", "--tap-station", "1001", "--wait", "MMCachingEndedNotification", "--quit"}, Env());
    ASSERT_EQ(caching.status, 0) << caching.out;
    EXPECT_TRUE(caching.printed("event MMCachingBeganNotification")) << caching.out;
    EXPECT_EQ(server.requestsTo(file).size(), 1u) << caching.out;
    EXPECT_EQ(caching.out.find("event MPMoviePlayer"), std::string::npos) << "nothing played yet\n" << caching.out;
    EXPECT_EQ(pixels(AdsScenario::kMeridianVideoStart), 0u);

    server.clearRequests();
    const std::string shot = home + "/meridian-video.png";
    const std::uintmax_t logFrom = LogSize();
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--see",
                                   AdsScenario::kMeridianVideoMoreTitle, "--screenshot", shot, "--wait",
                                   "Radio_Started", "--quit"},
                                  Env());
    // The script taps nothing: a black screen left waiting for a tap on the
    // close button would hold the station past the --wait step, and the run
    // would fail.
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(server.requestsTo(file).empty()) << "played from the cache\n" << run.out;
    // The video ran out by itself: its end was logged (a close button logs
    // no end), then the station started.
    const std::size_t finished = run.out.find("event MPMoviePlayerPlaybackDidFinishNotification");
    ASSERT_NE(finished, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("event Radio_Started", finished), std::string::npos) << run.out;
    // And what led to the station was the interstitial's close, which the
    // video's end brings, not a bound that ran out and failed it.
    const std::string log = LogSince(logFrom);
    EXPECT_NE(log.find("interstitialClosed!"), std::string::npos) << log;
    EXPECT_EQ(log.find("getInterstitialAdFailed!"), std::string::npos) << log;
    EXPECT_EQ(pixels(AdsScenario::kMeridianVideoStart), 1u);
    EXPECT_EQ(pixels(AdsScenario::kMeridianVideoEnd), 1u);
    EXPECT_GE(pixels(AdsScenario::kMeridianVideoSecond0) + pixels(AdsScenario::kMeridianVideoSecond1), 1u);
    EXPECT_EQ(pixels(AdsScenario::kMeridianVideoClose), 0u);
    // The movie covers the screen, its "More" button (the network's colour)
    // along its top left.
    const Shown shown = ShowsSomething(shot);
    EXPECT_TRUE(shown.ok) << shown.why;
    EXPECT_GT(ShareOfColour(shot, 20, 60, AdsScenario::BannerColour(AdSource::Meridian)), 0.05) << shot;
}

// The movie engine (libmpv and the codecs it pulls in, most of the program's
// memory) loads only for a video that plays: an interstitial handed to a
// network that could have filled it with a video but showed a page, a
// picture, or only cached its video for a later run leaves it unloaded; a
// video that plays loads it.
TEST_F(AdsEndToEnd, TheMovieEngineLoadsOnlyForAVideoThatPlays) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const sim::Server* at = &server;
    struct Case {
        const char* name;
        std::function<std::optional<sim::MediationAnswer>()> interstitial;
        std::vector<std::string> script;  // up to the interstitial's end
        bool loads;
        std::vector<std::string> warmUp = {};
        // The video's caching and the station's start run side by side and
        // end in either order on a loaded machine, while the script takes the
        // caching's end first: the station's stream is then held until the
        // caching has ended.
        bool streamAfterCaching = false;
    };
    const std::vector<std::string> tapStation = {"--tap-genre", "12201", "--tap-station", "1001"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> script = tapStation;
        script.insert(script.end(), more.begin(), more.end());
        return script;
    };
    const Case cases[] = {
        {"Meridian's page", [at] { return std::optional(AdsScenario::InterstitialAnswer(*at, AdSource::Meridian)); },
         with({"--see-colour", "250,8," + Hex(AdsScenario::BannerColour(AdSource::Meridian)), "--tap", "✕"}), false},
        {"Lumina's picture", [at] { return std::optional(AdsScenario::InterstitialAnswer(*at, AdSource::Lumina)); },
         with({"--see-colour", "250,8," + Hex(AdsScenario::BannerColour(AdSource::Lumina)), "--tap-at", "299,459"}),
         false, kLuminaWarmUp},
        {"Meridian's video, only cached",
         [at] { return std::optional(AdsScenario::MeridianVideoInterstitialAnswer(*at)); },
         with({"--wait", "MMCachingEndedNotification"}), false, {}, true},
        {"the mediation layer's movie, played",
         [at] { return std::optional(AdsScenario::MovieInterstitialAnswer(*at)); },
         with({"--wait", "MPMoviePlayerPlaybackDidFinishNotification"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = c.interstitial;
        mediation->setChooser([answer](const sim::MediationState::Fields& request) {
            return AdsScenario::AsksForInterstitial(request) ? answer() : std::nullopt;
        });
        if (!c.warmUp.empty()) {
            ASSERT_EQ(WarmUp(c.warmUp), 0);
        }
        std::vector<std::string> script = c.script;
        script.insert(script.end(), {"--wait", "Radio_Started", "--quit"});
        struct Hold {
            std::mutex mutex;
            std::condition_variable changed;
            bool released = false;
            void release() {
                {
                    std::lock_guard lock(mutex);
                    released = true;
                }
                changed.notify_all();
            }
        };
        auto hold = std::make_shared<Hold>();
        if (c.streamAfterCaching) {
            // On the stream's own connection thread; bounded, so that a
            // caching that never ends fails the script's step, not the run.
            server.setRequestObserver([hold](const sim::Request& request) {
                if (!request.path.starts_with("/stream/")) return;
                std::unique_lock lock(hold->mutex);
                hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
            });
        }
        bool looked = false, mapped = false;
        const TavioRun run = RunTavio(script, Env(), [&](pid_t pid, const std::string& out) {
            if (out.find("event MMCachingEndedNotification") != std::string::npos) hold->release();
            if (looked || out.find("tavio: saw Radio_Started") == std::string::npos) return;
            looked = true;
            auto maps = platform::FileManager::defaultManager().contentsAtPath("/proc/" + std::to_string(pid) + "/maps");
            mapped = maps && maps->toString().find("libmpv") != std::string::npos;
        });
        hold->release();
        server.setRequestObserver({});
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_TRUE(looked) << run.out;
        EXPECT_EQ(mapped, c.loads) << run.out;
    }
}

// Lumina's movie ad as the interstitial: a first run fills the runtime's
// cache (the movie's package among its ads); in the next the movie plays
// from the cache, full screen under its "Advertisement" bar, to its end by
// itself (the script touches nothing), the showing ends once, and then the
// station plays.
// A Lumina package with two entries of one name is refused whole: its ad is
// never stored and never shown, while the other ads of the host come.
TEST_F(AdsEndToEnd, ALuminaPackageWithADuplicateEntryNameIsRefused) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    Serve(AdSource::Lumina, std::nullopt);
    auto host = sim::LuminaAdHost::Of(server);
    ASSERT_TRUE(host);
    sim::LuminaPackage duplicate = sim::LuminaAdHost::DefaultAdPackage("tavio-banner");
    duplicate.entries.push_back({"tavio-banner/index.html", "<html>the second of that name</html>",
                                 sim::LuminaZipEntry::Kind::File, std::nullopt});
    host->setAdPackage("tavio-banner", duplicate);
    const auto served = [&](const std::string& id) {
        int n = 0;
        for (const auto& [path, count] : host->served())
            if (path.find(id + ".zip") != std::string::npos) n += count;
        return n;
    };
    // The warm-up ends once the other two ads are in the cache.
    const std::string downloaded = "event MMNewAdDidDownloadNotification";
    bool cached = false;
    RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "MMNewAdDidDownloadNotification"}, Env(),
             [&](pid_t pid, const std::string& out) {
                 std::size_t n = 0;
                 for (auto i = out.find(downloaded); i != std::string::npos; i = out.find(downloaded, i + 1)) ++n;
                 if (cached || n < 2 || served("tavio-banner") < 1) return;
                 cached = true;
                 kill(pid, SIGTERM);
             });
    ASSERT_TRUE(cached) << "the other ads were not downloaded";
    EXPECT_GE(served("tavio-banner"), 1);
    bool bannerStored = false, interstitialStored = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().filename() == "tavio-banner") bannerStored = true;
        if (entry.path().filename() == "tavio-interstitial") interstitialStored = true;
    }
    EXPECT_FALSE(bannerStored);
    EXPECT_TRUE(interstitialStored);
    // The banner area stays without Lumina's banner.
    const std::string shot = home + "/lumina-refused.png";
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started",
                                   "--screenshot", shot, "--quit"},
                                  Env());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_LT(ShareOfColour(shot, kBannerTop, kBannerHeight, AdsScenario::BannerColour(AdSource::Lumina)), 0.5);
}

TEST_F(AdsEndToEnd, ALuminaMovieIsPlayedFromTheCacheToItsEndBeforeTheStation) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const sim::Server* at = &server;
    mediation->setChooser([at](const sim::MediationState::Fields& request) {
        return AdsScenario::AsksForInterstitial(request) ? std::optional(AdsScenario::LuminaMovieInterstitialAnswer(*at))
                                                         : std::nullopt;
    });
    auto host = sim::LuminaAdHost::Of(server);
    ASSERT_TRUE(host);
    // How often the host sent the movie's package.
    const auto served = [&] {
        int n = 0;
        for (const auto& [path, count] : host->served())
            if (path.find(AdsScenario::kLuminaMovieAdID) != std::string::npos) n += count;
        return n;
    };

    // The warm-up ends once every ad the host lists is in the cache.
    const std::string downloaded = "event MMNewAdDidDownloadNotification";
    bool cached = false;
    RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait", "MMNewAdDidDownloadNotification"}, Env(),
             [&](pid_t pid, const std::string& out) {
                 std::size_t n = 0;
                 for (auto i = out.find(downloaded); i != std::string::npos; i = out.find(downloaded, i + 1)) ++n;
                 if (cached || n < 3) return;
                 cached = true;
                 kill(pid, SIGTERM);
             });
    ASSERT_TRUE(cached) << "the three ads were not downloaded";
    EXPECT_EQ(served(), 1);

    const std::string shot = home + "/lumina-movie.png";
    // The screenshot once the movie's first frame is decoded.
    const TavioRun run = RunTavio({"--tap-genre", "12201", "--tap-station", "1001", "--wait",
                                   "MPMoviePlayerContentPreloadDidFinishNotification", "--see", "Advertisement",
                                   "--screenshot", shot, "--wait", "Radio_Started", "--quit"},
                                  Env());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(served(), 1) << "played from the cache\n" << run.out;
    // The movie was on screen when the screenshot was taken, then ran out
    // by itself; its showing ended once (the viewed event), then the
    // station started.
    const std::size_t loaded = run.out.find("event MMADDidLoad");
    const std::size_t pictured = run.out.find("tavio: screenshot " + shot);
    const std::size_t finished = run.out.find("event MPMoviePlayerPlaybackDidFinishNotification");
    const std::size_t viewed = run.out.find("event MMADAdViewedNotification");
    const std::size_t started = run.out.find("event Radio_Started");
    ASSERT_NE(loaded, std::string::npos) << run.out;
    ASSERT_NE(finished, std::string::npos) << run.out;
    ASSERT_NE(viewed, std::string::npos) << run.out;
    ASSERT_NE(started, std::string::npos) << run.out;
    EXPECT_LT(loaded, pictured) << run.out;
    EXPECT_LT(pictured, finished) << run.out;
    EXPECT_LT(finished, viewed) << run.out;
    EXPECT_LT(viewed, started) << run.out;
    EXPECT_EQ(run.count("event MMADAdViewedNotification"), 1u) << run.out;
    const Shown shown = ShowsSomething(shot);
    EXPECT_TRUE(shown.ok) << shown.why << run.out;
}

}  // namespace ads_e2e

namespace scenarios {
// The rows' names in the test's messages.
void PrintTo(AdSource source, std::ostream* out) { *out << Name(source); }
}  // namespace scenarios

namespace ads_e2e {

// --- every network the simulator serves x every way its ad can misbehave ---
//
// The real player, mediation layer and network clients against the
// simulator: for each ad request the player makes, exactly one answer
// (getAdSucceeded or getAdFailed; for an interstitial its succeeded or
// failed notice) within the bound, one close per interstitial that came up,
// no impression counted at the simulator for an ad not on screen, and the
// next request made. The player's log says what it asked and heard.
//
// The program runs in real time (it is a child process; the platform's
// manual time cannot reach it), so the rows whose answer never comes wait
// out the layer's own bound on the hand-off (10 s) for real: each row is a
// test of its own, which ctest runs beside the others.

// A refused presentation has no row: the player asks for an interstitial
// only when a station starts from its lists or from a link at start-up, when
// no other screen is up. The layer's own tests refuse it with doubles.
enum class AdMisbehaviour { StallAfterHead, Trickle, ErrorAnswer, LandingPage };

const char* Name(AdMisbehaviour m) {
    switch (m) {
        case AdMisbehaviour::StallAfterHead: return "StallAfterHead";
        case AdMisbehaviour::Trickle: return "Trickle";
        case AdMisbehaviour::ErrorAnswer: return "ErrorAnswer";
        case AdMisbehaviour::LandingPage: return "LandingPage";
    }
    return "?";
}

// The route on which the network's client asks its own server for an ad.
const char* AdRoute(AdSource source) {
    switch (source) {
        case AdSource::Kestrel: return "/kads/ad";
        case AdSource::Meridian: return sim::MeridianAdServer::kAdPath;
        case AdSource::Vireo: return "/adserver/iphone.php";
        case AdSource::Lumina: return "/ad";  // its configuration, which lists its ads
        case AdSource::Mediation: break;
    }
    return "/";
}

// A banner's way through its landing page: where it is tapped, the page up,
// the page's own close and the page gone (as the banner test above walks it).
struct LandingWalk {
    AdSource source;
    const char* tapAt;
    std::vector<std::string> page, close;
    // The interstitial before the station, closed by its own close (Vireo's
    // is a video that plays to its end by itself).
    std::vector<std::string> interstitialClose;
};
const LandingWalk& LandingWalkOf(AdSource source) {
    static const LandingWalk walks[] = {
        {AdSource::Kestrel, kBannerTap, {"--wait", "KADViewControllerWillPresentFullScreen", "--see", "✕"},
         {"--tap", "✕", "--gone", "✕"}, {"--tap", "✕"}},
        {AdSource::Meridian, "160,453", {"--see", "✕"}, {"--tap", "✕", "--gone", "✕"}, {"--tap", "✕"}},
        {AdSource::Vireo, kBannerTap, {"--see", "Done"}, {"--tap", "Done", "--gone", "Done"}, {}},
        {AdSource::Lumina, kBannerTap, {"--see-colour", kLuminaPageWhite},
         {"--tap-at", kLuminaBrowserClose, "--see-colour", kNowPlayingDark}, {"--tap-at", "299,459"}},
    };
    for (const auto& walk : walks)
        if (walk.source == source) return walk;
    return walks[0];
}

// The lines of the player's log that hold `text`.
std::size_t LinesWith(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

void PrintTo(AdMisbehaviour m, std::ostream* out) { *out << Name(m); }

using AdMisbehaviourRow = std::tuple<AdSource, AdMisbehaviour>;

class AdsMisbehaving : public AdsEndToEnd, public ::testing::WithParamInterface<AdMisbehaviourRow> {
protected:
    // Serves `source` for the banners, and for the interstitials when
    // `interstitials`; counts the mediation requests of each kind.
    void ServeCounting(AdSource source, bool interstitials) {
        const sim::Server* at = &server;
        auto counts = requestCounts;
        mediation->setChooser([at, source, interstitials, counts](const sim::MediationState::Fields& request) {
            const bool asksForInterstitial = AdsScenario::AsksForInterstitial(request);
            {
                std::lock_guard lock(counts->mutex);
                ++(asksForInterstitial ? counts->interstitials : counts->banners);
            }
            if (asksForInterstitial && !interstitials) return std::optional<sim::MediationAnswer>();
            return std::optional<sim::MediationAnswer>(asksForInterstitial
                                                           ? AdsScenario::InterstitialAnswer(*at, source)
                                                           : AdsScenario::BannerAnswer(*at, source));
        });
    }
    std::size_t Shown(AdSource source, bool interstitial) const {
        std::size_t n = 0;
        for (const auto& request : server.requestsTo(std::string("/scenario/shown/") + scenarios::Name(source)))
            if ((request.query.find("slot=interstitial") != std::string::npos) == interstitial) ++n;
        return n;
    }

    struct Counts {
        std::mutex mutex;
        int banners = 0, interstitials = 0;
    };
    std::shared_ptr<Counts> requestCounts = std::make_shared<Counts>();
};

// The bound a request's answer must come within, counted from the step
// that waits for it: the layer's 10 s on a hand-off, with room for a loaded
// machine.
constexpr const char* kAnswerBoundSeconds = "30";

TEST_P(AdsMisbehaving, EveryRequestEndsOnceNothingUnseenIsCountedAndTheNextRequestIsMade) {
    if (!kScreensLanded) GTEST_SKIP() << kScreensMissing;
    const auto [source, mode] = GetParam();
    const bool landing = mode == AdMisbehaviour::LandingPage;
    // Lumina's runtime shows the ads of its cache whatever its server does
    // now: its interstitial comes up in every row, and the misbehaving
    // route only keeps new ads from arriving.
    const bool fromCache = source == AdSource::Lumina;
    const bool interstitialShows = landing || fromCache;
    // A Lumina ad is served from its runtime's cache, which a first run fills.
    if (source == AdSource::Lumina) {
        ServeCounting(source, true);
        ASSERT_EQ(WarmUp(kLuminaWarmUp), 0);
    }
    // Both slots go to the network.
    ServeCounting(source, true);
    {
        std::lock_guard lock(requestCounts->mutex);
        requestCounts->banners = requestCounts->interstitials = 0;
    }
    server.clearRequests();
    switch (mode) {
        case AdMisbehaviour::StallAfterHead:
            server.setMisbehaviour(AdRoute(source), sim::Misbehaviour::stallAfterHead());
            break;
        case AdMisbehaviour::Trickle:
            server.setMisbehaviour(AdRoute(source), sim::Misbehaviour::trickle(2.0));
            break;
        case AdMisbehaviour::ErrorAnswer:
            server.respond("GET", AdRoute(source), sim::Response::withStatus(500, "no ad"));
            break;
        default: break;
    }

    // Twice: a station started (its interstitial asked for and ended), its
    // banner asked for and answered within the bound, Back answers.
    std::vector<std::string> script = {"--step-seconds", kAnswerBoundSeconds};
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            script.insert(script.end(), {"--tap-genre", "12201", "--tap-station", "1001"});
            if (interstitialShows) {
                // The interstitial the first station takes comes up and is closed.
                const LandingWalk& walk = LandingWalkOf(source);
                if (source != AdSource::Vireo)
                    script.insert(script.end(), {"--see-colour", "250,8," + Hex(AdsScenario::BannerColour(source))});
                script.insert(script.end(), walk.interstitialClose.begin(), walk.interstitialClose.end());
            }
        } else {
            // Another station of the list (the same one again would only show its screen).
            script.insert(script.end(), {"--tap-station", "1006"});
        }
        script.insert(script.end(), {"--wait", "Radio_Started", "--wait-log", "Banner answered"});
        if (landing && round == 0) {
            // The banner's landing page opened and closed by its own close.
            const LandingWalk& walk = LandingWalkOf(source);
            script.insert(script.end(), {"--see-colour",
                                         std::string(kBannerLook) + "," + Hex(AdsScenario::BannerColour(source)),
                                         "--tap-at", walk.tapAt});
            script.insert(script.end(), walk.page.begin(), walk.page.end());
            // While the page is up, the play key twice (the first after a
            // banner's click asks for nothing): a new banner is asked for,
            // and its answer waits for the page to close.
            script.insert(script.end(), {"--remote", "toggle", "--remote", "toggle"});
            script.insert(script.end(), walk.close.begin(), walk.close.end());
            script.insert(script.end(), {"--see", "Menu", "--wait-log", "Banner answered"});
        }
        script.insert(script.end(), {"--tap", "Back", "--gone", "Menu"});
    }
    script.push_back("--quit");

    const std::uintmax_t logStart = LogSize();
    const TavioRun run = RunTavio(script, Env());
    const std::string log = LogSince(logStart);
    // The station always starts and Back always answers, within the bound.
    ASSERT_EQ(run.status, 0) << run.out << "\n" << log;

    // Nothing waited on the network or the disk on the main loop (the
    // program logs each kind of such wait once).
    EXPECT_EQ(LinesWith(log, "Main thread: "), 0u) << log;

    // Each request ended exactly once.
    const std::size_t bannerAsks = LinesWith(log, "Banner asked for");
    const std::size_t bannerAnswers = LinesWith(log, "Banner answered: ");
    EXPECT_GE(bannerAsks, 2u) << log;
    EXPECT_EQ(bannerAnswers, bannerAsks) << log;
    const std::size_t interstitialAsks = LinesWith(log, "getInterstitialAd!");
    const std::size_t interstitialAnswers =
        LinesWith(log, "getInterstitialAdSucceeded!") + LinesWith(log, "getInterstitialAdFailed!");
    EXPECT_EQ(interstitialAnswers, interstitialAsks) << log;
    // One close for each interstitial that came up.
    EXPECT_EQ(LinesWith(log, "interstitialClosed!"), LinesWith(log, "interstitialActivated!")) << log;

    // Nothing counted that was not on screen: a banner is counted at most
    // once for each time one came into the area, the interstitial once when
    // it came up, and a network whose server misbehaves showed nothing.
    const std::size_t bannersShown = Shown(source, false);
    const std::size_t bannersCame = LinesWith(log, "Banner answered: getAdSucceeded");
    EXPECT_LE(bannersShown, bannersCame) << log;
    EXPECT_EQ(Shown(source, true), interstitialShows ? 1u : 0u) << log;
    if (landing) {
        EXPECT_GE(bannersShown, 1u) << log;
    } else if (!fromCache) {
        EXPECT_EQ(bannersCame, 0u) << log;
    }

    // The next request was made: each station start asked the mediation
    // host again.
    // (The player asks for an interstitial before a station only as often
    // as its preroll gate says.)
    std::lock_guard lock(requestCounts->mutex);
    EXPECT_GE(requestCounts->banners, 2) << log;
    EXPECT_GE(interstitialAsks, 1u) << log;
    EXPECT_GE(std::size_t(requestCounts->interstitials), interstitialAsks) << log;
}

INSTANTIATE_TEST_SUITE_P(
    EveryNetworkEveryMisbehaviour, AdsMisbehaving,
    ::testing::Combine(::testing::Values(AdSource::Kestrel, AdSource::Meridian, AdSource::Vireo, AdSource::Lumina),
                       ::testing::Values(AdMisbehaviour::StallAfterHead, AdMisbehaviour::Trickle,
                                         AdMisbehaviour::ErrorAnswer, AdMisbehaviour::LandingPage)),
    [](const ::testing::TestParamInfo<AdMisbehaviourRow>& info) {
        std::string name = scenarios::Name(std::get<0>(info.param));
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        return name + "_" + Name(std::get<1>(info.param));
    });

}  // namespace ads_e2e
