// The tavio program end to end: the simulator serves every service on an
// ephemeral loopback port in this process, and tavio runs headless beside it
// with its sound written to a WAV file, driven by its command-line script.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/media/WavFile.h"
#include "platform/media/testing/AudioAnalysis.h"
#include "platform/ui/Image.h"
#include "sim/LiveStreamService.h"
#include "sim/Server.h"

extern char** environ;

namespace {

constexpr const char* kServiceKeys[] = {
    "TavioGuideServiceURL",       "TavioStreamProviderURL", "TavioRelayServiceURL",
    "TavioPlayHistoryServiceURL", "TavioConfigurationURL",  "TavioSiteIDServiceURL",
    "TavioPrerollServiceURL",     "TavioEmailRequestServiceURL", "TavioAudienceMeasurementURL",
    "TavioSupportTraceURL"};

// Generous bounds for a loaded machine: a step may wait this long, a whole
// run (start-up 2 s and the script) this long before it is killed.
constexpr const char* kStepSeconds = "40";
constexpr double kRunBoundSeconds = 100;

struct TavioRun {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out;  // everything it printed on stdout

    bool printed(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    }
};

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
                      const std::function<void(pid_t, const std::string&)>& watch = {}) {
        std::vector<std::string> args = {TAVIO_PROGRAM, "--headless", "--step-seconds", kStepSeconds};
        args.insert(args.end(), script.begin(), script.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TAVIO_AUDIO=", 0) != 0) env.push_back(entry);
        }
        env.push_back("TAVIO_AUDIO=wav:" + wav);
        for (const char* key : kServiceKeys) env.push_back(std::string(key) + "=" + server.baseURL());
        // Later entries win: getenv takes the first, so they go in front.
        env.insert(env.begin(), extraEnv.begin(), extraEnv.end());

        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        TavioRun run;
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return run;
        const std::string errPath = home + "/tavio-stderr-" + std::to_string(++runs) + ".txt";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
            close(pipeFds[0]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(pipeFds[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRunBoundSeconds);
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "tavio ran longer than " << kRunBoundSeconds << " s";
                break;
            }
            pollfd p{pipeFds[0], POLLIN, 0};
            if (poll(&p, 1, int(std::min<long long>(left.count(), 500))) <= 0) continue;
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.out.append(buffer, std::size_t(n));
            if (watch) watch(pid, run.out);
        }
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        return run;
    }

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
    EXPECT_TRUE(run.printed("tavio: failed: --tap No Such Row was not done within 2 s")) << run.out;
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

}  // namespace
