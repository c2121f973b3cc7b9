// The player on a private session bus (dbus-daemon), as the desktop's media
// keys and sound applets meet it: first the service alone with a player
// stand-in, then the real tavio program beside the simulator, whose sound
// goes to a WAV file that must stop growing when the desktop pauses it.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apps/shell/MprisService.h"
#include "apps/tests/TavioRunner.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "sim/Server.h"

extern char** environ;

namespace shell {
namespace {

using platform::ui::EventSubtype;
using Status = MprisSnapshot::Status;

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// A station no guide lists.
constexpr const char* kUnknownStationLink = "tavio://4711";

// A session bus of the test's own, and a client connection to it.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        daemon = fork();
        if (daemon == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[512];
        std::string line;
        ssize_t n;
        while (line.find('\n') == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0)
            line.append(buffer, std::size_t(n));
        close(fds[0]);
        address = line.substr(0, line.find('\n'));
        if (address.empty()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        GError* gerror = nullptr;
        client = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &gerror);
        ASSERT_TRUE(client) << (gerror ? gerror->message : "");
        changes = g_dbus_connection_signal_subscribe(
            client, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", MprisService::kObjectPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* self = static_cast<PrivateBus*>(data);
                GVariant* changed = g_variant_get_child_value(parameters, 1);
                const gchar* status = nullptr;
                if (g_variant_lookup(changed, "PlaybackStatus", "&s", &status)) self->statuses.push_back(status);
                if (GVariant* metadata = g_variant_lookup_value(changed, "Metadata", G_VARIANT_TYPE("a{sv}"))) {
                    ++self->metadataChanges;
                    g_variant_unref(metadata);
                }
                g_variant_unref(changed);
            },
            this, nullptr);
    }
    void TearDown() override {
        if (client) {
            g_dbus_connection_signal_unsubscribe(client, changes);
            g_object_unref(client);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }

    // Lets the client connection deliver the signals that have arrived.
    static void Deliver() {
        while (g_main_context_iteration(nullptr, false)) {
        }
    }
    // Runs the main run loop and the client's signals until `done`.
    static bool Until(const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            Deliver();
            platform::RunLoop::main().runFor(0.02);
            if (done()) return true;
        }
        Deliver();
        return done();
    }

    // Calls a method of the player's object (retrying while the bus name is
    // still being taken); the reply, or null with `error` set.
    GVariant* Call(const char* interface, const char* method, GVariant* parameters = nullptr,
                   std::string* error = nullptr, int attempts = 100) {
        if (parameters) g_variant_ref_sink(parameters);
        GVariant* reply = nullptr;
        for (int attempt = 0; attempt < attempts && !reply; ++attempt) {
            GError* gerror = nullptr;
            reply = g_dbus_connection_call_sync(client, MprisService::kBusName, MprisService::kObjectPath, interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                &gerror);
            if (gerror) {
                if (error) *error = gerror->message;
                g_error_free(gerror);
            }
            if (!reply && attempt + 1 < attempts) Until([] { return false; }, 0.1);
        }
        if (parameters) g_variant_unref(parameters);
        return reply;
    }
    bool Control(const char* method) {
        GVariant* reply = Call(kPlayerInterface, method);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    // A property of the player's interface (a new reference), or null.
    GVariant* Property(const char* name, const char* interface = kPlayerInterface) {
        GVariant* reply =
            Call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), nullptr, 20);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string Text(const char* name) {
        GVariant* value = Property(name);
        std::string text = value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        if (value) g_variant_unref(value);
        return text;
    }
    bool Flag(const char* name) {
        GVariant* value = Property(name);
        const bool on = value && g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        return on;
    }
    // An entry of the track's metadata as text (an object path or a string).
    std::string Metadata(const char* key) {
        GVariant* metadata = Property("Metadata");
        std::string text;
        if (metadata) {
            if (GVariant* v = g_variant_lookup_value(metadata, key, nullptr)) {
                if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
                    text = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
            }
            g_variant_unref(metadata);
        }
        return text;
    }

    pid_t daemon = -1;
    std::string address;
    GDBusConnection* client = nullptr;
    guint changes = 0;
    std::vector<std::string> statuses;
    int metadataChanges = 0;
};

// --- the service with a stand-in player ---

class Mpris : public PrivateBus {
protected:
    void SetUp() override {
        PrivateBus::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        MprisService::Hooks hooks;
        hooks.snapshot = [this] { return player; };
        hooks.quit = [this] { ++quits; };
        hooks.openLink = [this](const std::string& link, std::function<void(bool)> answer) {
            links.push_back(link);
            answer(link != kUnknownStationLink);
        };
        hooks.remoteControl = [this](EventSubtype subtype) { remote.push_back(subtype); };
        std::string error;
        service = MprisService::Start(std::move(hooks), error);
        ASSERT_TRUE(service) << error;
    }
    void TearDown() override {
        service.reset();
        platform::RunLoop::main().reset();
        PrivateBus::TearDown();
    }

    MprisSnapshot player;
    std::unique_ptr<MprisService> service;
    std::vector<EventSubtype> remote;
    std::vector<std::string> links;
    int quits = 0;
};

TEST_F(Mpris, ControlsActOnlyWhereTheyChangeSomething) {
    const auto toggle = EventSubtype::RemoteControlTogglePlayPause;
    const auto next = EventSubtype::RemoteControlNextTrack;
    struct Case {
        const char* name;
        Status status;
        bool hasStation, canGoNext;
        const char* method;
        std::vector<EventSubtype> sent;
    };
    const Case cases[] = {
        {"pause while playing", Status::Playing, true, false, "Pause", {toggle}},
        {"pause while paused", Status::Paused, true, false, "Pause", {}},
        {"play while paused", Status::Paused, true, false, "Play", {toggle}},
        {"play while playing", Status::Playing, true, false, "Play", {}},
        {"play with no station", Status::Stopped, false, false, "Play", {}},
        {"play a stopped station", Status::Stopped, true, false, "Play", {toggle}},
        {"stop while playing", Status::Playing, true, false, "Stop", {toggle}},
        {"stop while stopped", Status::Stopped, true, false, "Stop", {}},
        {"play-pause", Status::Paused, true, false, "PlayPause", {toggle}},
        {"next with a song to skip", Status::Playing, true, true, "Next", {next}},
        {"next on a live stream", Status::Playing, true, false, "Next", {}},
        {"previous: nothing is behind", Status::Playing, true, true, "Previous", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player.status = c.status;
        player.hasStation = c.hasStation;
        player.canGoNext = c.canGoNext;
        remote.clear();
        ASSERT_TRUE(Control(c.method));
        // Quit, which the service always passes on, follows: once it arrives the control is done.
        const int before = quits;
        GVariant* reply = Call("org.mpris.MediaPlayer2", "Quit");
        ASSERT_TRUE(reply);
        g_variant_unref(reply);
        ASSERT_TRUE(Until([&] { return quits > before; }, 10));
        EXPECT_EQ(remote, c.sent);
    }
}

// Stop holds an interactive station as the player's own stop button does (the
// engine pauses, so Play resumes the song); the desktop hears what it asked
// for, Stopped, until the station plays again. Pause stays Paused.
TEST_F(Mpris, StopReportsStoppedWhenThePlayerHoldsTheStation) {
    struct Case {
        const char* name;
        const char* method;
        const char* reported;  // once the player has held the station
    };
    const Case cases[] = {
        {"stop", "Stop", "Stopped"},
        {"pause", "Pause", "Paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player = {Status::Playing, true, true, "Song 1", "Band 1", "", ""};
        service->refresh();
        ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Playing"; }, 10));
        ASSERT_TRUE(Control(c.method));
        const int before = quits;
        GVariant* reply = Call("org.mpris.MediaPlayer2", "Quit");
        ASSERT_TRUE(reply);
        g_variant_unref(reply);
        ASSERT_TRUE(Until([&] { return quits > before; }, 10));
        // The engine pauses (an interactive station's stop), a moment later.
        player.status = Status::Paused;
        service->refresh();
        ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == c.reported; }, 10));
        if (std::string(c.reported) == "Stopped") {
            EXPECT_EQ(Metadata("mpris:trackid"), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
            EXPECT_FALSE(Flag("CanGoNext"));
            EXPECT_TRUE(Flag("CanPlay"));
        }
        // The snapshot taken again every half second changes nothing.
        service->refresh();
        Deliver();
        EXPECT_EQ(Text("PlaybackStatus"), c.reported);
        // Play resumes: Playing again, with the song.
        ASSERT_TRUE(Control("Play"));
        player.status = Status::Playing;
        service->refresh();
        ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Playing" && Metadata("xesam:title") == "Song 1"; },
                          10));
        player = MprisSnapshot{};
        service->refresh();
        ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Stopped"; }, 10));
    }
}

// A live stream stops when paused (as its stop button does): it says it
// cannot pause, and says so again when an interactive station follows it.
TEST_F(Mpris, ALiveStreamSaysItCannotPauseAndAnInteractiveStationThatItCan) {
    struct Case {
        const char* name;
        bool hasStation, live, canPause;
    };
    for (const Case& c : {Case{"a live stream", true, true, false}, Case{"an interactive station", true, false, true},
                          Case{"no station", false, false, false}, Case{"a live stream again", true, true, false}}) {
        SCOPED_TRACE(c.name);
        player = {};
        player.status = c.hasStation ? Status::Playing : Status::Stopped;
        player.hasStation = c.hasStation;
        player.live = c.live;
        service->refresh();
        ASSERT_TRUE(Until([&] { return Flag("CanPause") == c.canPause; }, 10));
        EXPECT_EQ(Flag("CanPlay"), c.hasStation);
    }
}

TEST_F(Mpris, StatusAndSongChangesAreAnnouncedAndRead) {
    EXPECT_EQ(Text("PlaybackStatus"), "Stopped");
    EXPECT_EQ(Metadata("mpris:trackid"), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(Flag("CanPlay"));

    player = {Status::Playing, true, true, "Song 1", "Band 1", "Tones 1", "http://127.0.0.1/art/1.jpg"};
    service->refresh();
    ASSERT_TRUE(Until([&] { return !statuses.empty() && metadataChanges == 1; }, 10));
    EXPECT_EQ(statuses, std::vector<std::string>{"Playing"});
    EXPECT_EQ(Metadata("xesam:title"), "Song 1");
    EXPECT_EQ(Metadata("xesam:album"), "Tones 1");
    EXPECT_EQ(Metadata("mpris:artUrl"), "http://127.0.0.1/art/1.jpg");
    const std::string first = Metadata("mpris:trackid");
    EXPECT_EQ(first.rfind(MprisService::kTrackPathPrefix, 0), 0u) << first;
    EXPECT_TRUE(Flag("CanPlay"));
    EXPECT_TRUE(Flag("CanPause"));
    EXPECT_TRUE(Flag("CanGoNext"));
    EXPECT_FALSE(Flag("CanGoPrevious"));
    EXPECT_FALSE(Flag("CanSeek"));
    EXPECT_TRUE(Flag("CanControl"));

    // Paused on the same song: only the status changes.
    player.status = Status::Paused;
    service->refresh();
    ASSERT_TRUE(Until([&] { return statuses.size() == 2; }, 10));
    EXPECT_EQ(statuses.back(), "Paused");
    EXPECT_EQ(metadataChanges, 1);
    EXPECT_EQ(Metadata("mpris:trackid"), first);

    // The next song is a new track.
    player.status = Status::Playing;
    player.title = "Song 2";
    service->refresh();
    ASSERT_TRUE(Until([&] { return metadataChanges == 2; }, 10));
    EXPECT_EQ(Metadata("xesam:title"), "Song 2");
    EXPECT_NE(Metadata("mpris:trackid"), first);
}

TEST_F(Mpris, StationLinksAreTakenAndOtherAddressesRefused) {
    GVariant* schemes = Property("SupportedUriSchemes", "org.mpris.MediaPlayer2");
    ASSERT_TRUE(schemes);
    gsize count = 0;
    const gchar** list = g_variant_get_strv(schemes, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0], "tavio");
    g_free(list);
    g_variant_unref(schemes);

    std::string error;
    GVariant* reply = Call(kPlayerInterface, "OpenUri", g_variant_new("(s)", "http://example.org/"), &error, 1);
    EXPECT_FALSE(reply);
    EXPECT_NE(error.find("NotSupported"), std::string::npos) << error;
    // A station link longer than any station's is refused before the player hears of it.
    const std::string endless = "tavio://" + std::string(64 * 1024, '7');
    error.clear();
    reply = Call(kPlayerInterface, "OpenUri", g_variant_new("(s)", endless.c_str()), &error, 1);
    EXPECT_FALSE(reply);
    EXPECT_NE(error.find("InvalidArgs"), std::string::npos) << error;

    // What a second start of the program does with its link.
    std::thread second([&] {
        std::string why;
        EXPECT_EQ(MprisService::OpenStationLink("tavio://1001", why), MprisService::LinkAnswer::Opened) << why;
    });
    EXPECT_TRUE(Until([&] { return !links.empty(); }, 20));
    second.join();
    EXPECT_EQ(links, std::vector<std::string>{"tavio://1001"});
    // A link the player does not open comes back as ignored, with its reason.
    std::thread third([&] {
        std::string why;
        EXPECT_EQ(MprisService::OpenStationLink(kUnknownStationLink, why), MprisService::LinkAnswer::Ignored);
        EXPECT_NE(why.find("did not open " + std::string(kUnknownStationLink)), std::string::npos) << why;
    });
    EXPECT_TRUE(Until([&] { return links.size() == 2; }, 20));
    third.join();
}

TEST_F(Mpris, QuitAsksThePlayerToEnd) {
    GVariant* reply = Call("org.mpris.MediaPlayer2", "Quit");
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_TRUE(Until([&] { return quits == 1; }, 10));
}

TEST_F(Mpris, ASecondPlayerDoesNotTakeTheName) {
    std::string error;
    EXPECT_FALSE(MprisService::Start({}, error));
    EXPECT_NE(error.find("taken"), std::string::npos) << error;
}

TEST(MprisWithoutABus, TheServiceIsOffAndLinksHaveNoPlayer) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keep = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string error;
    EXPECT_FALSE(MprisService::Start({}, error));
    EXPECT_EQ(error, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    EXPECT_EQ(MprisService::OpenStationLink("tavio://1001", error), MprisService::LinkAnswer::NoPlayer);
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

// --- the real player ---

// Every service the player asks, the ad networks included, is the test's
// own simulator: none falls back to the default address, where a developer's
// own simulator (with ads) may be listening.
using apptest::kServiceKeys;
// Generous bounds for a loaded machine.
constexpr double kWaitSeconds = 60;

class MprisPlayer : public PrivateBus {
protected:
    void SetUp() override {
        PrivateBus::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server.installAllServices();
        ASSERT_TRUE(server.start());
        home = platform::Paths::home();
        wav = home + "/heard.wav";
    }
    void TearDown() override {
        for (pid_t pid : players)
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        server.stop();
        PrivateBus::TearDown();
    }

    // Starts tavio headless with `args`, its output in <home>/tavio-N.out.
    pid_t Start(std::vector<std::string> args) {
        args.insert(args.begin(), {TAVIO_PROGRAM, "--headless", "--step-seconds", "40"});
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("TAVIO_AUDIO=", 0) != 0) env.push_back(*e);
        env.push_back("TAVIO_AUDIO=wav:" + wav);
        for (const char* key : kServiceKeys) env.push_back(std::string(key) + "=" + server.baseURL());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = home + "/tavio-" + std::to_string(players.size() + 1) + ".out";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        players.push_back(pid);
        outputs.push_back(out);
        return pid;
    }
    std::string Output(std::size_t index = 0) const {
        auto data = platform::FileManager::defaultManager().contentsAtPath(outputs.at(index));
        return data ? data->toString() : "";
    }
    // Waits for a player to end; its exit status, or -1.
    int Wait(pid_t pid) {
        int status = 0;
        if (!Until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kWaitSeconds)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    long long WavSize() const {
        struct stat st {};
        return stat(wav.c_str(), &st) == 0 ? st.st_size : -1;
    }
    // Whether the sound has stopped: the file does not grow over a while.
    bool SoundStopped() {
        // What was already queued may still be written once.
        Until([] { return false; }, 1.0);
        const long long before = WavSize();
        Until([] { return false; }, 2.0);
        return WavSize() == before;
    }
    bool SoundGrows() {
        const long long before = WavSize();
        return Until([&] { return WavSize() > before + 44100; }, kWaitSeconds);
    }

    sim::Server server{0};
    std::string home, wav;
    std::vector<pid_t> players;
    std::vector<std::string> outputs;
};

TEST_F(MprisPlayer, TheDesktopPausesAndResumesALiveStationAndReadsItsSong) {
    const pid_t player = Start({"--tap-genre", "12201", "--tap-station", "1001", "--run-for", "150"});
    ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Playing" && !Metadata("xesam:title").empty(); },
                      kWaitSeconds))
        << Output();
    EXPECT_EQ(Metadata("xesam:title").rfind("Song ", 0), 0u);
    EXPECT_EQ(Metadata("mpris:trackid").rfind(MprisService::kTrackPathPrefix, 0), 0u);
    EXPECT_FALSE(Flag("CanGoPrevious"));
    EXPECT_FALSE(Flag("CanGoNext")) << "a live stream has no next song";
    EXPECT_FALSE(Flag("CanPause")) << "a live stream stops rather than pauses";
    EXPECT_TRUE(Flag("CanPlay"));
    ASSERT_TRUE(SoundGrows()) << Output();

    statuses.clear();
    ASSERT_TRUE(Control("Pause"));
    // A live stream stops rather than pauses.
    ASSERT_TRUE(Until([&] { return !statuses.empty() && statuses.back() == "Stopped"; }, kWaitSeconds)) << Output();
    EXPECT_EQ(Text("PlaybackStatus"), "Stopped");
    EXPECT_TRUE(SoundStopped());
    // Pausing again changes nothing.
    ASSERT_TRUE(Control("Pause"));
    EXPECT_TRUE(SoundStopped());
    EXPECT_EQ(Text("PlaybackStatus"), "Stopped");

    ASSERT_TRUE(Control("Play"));
    ASSERT_TRUE(Until([&] { return statuses.back() == "Playing"; }, kWaitSeconds)) << Output();
    EXPECT_TRUE(SoundGrows()) << Output();

    ASSERT_TRUE(Control("Stop"));
    ASSERT_TRUE(Until([&] { return statuses.back() == "Stopped"; }, kWaitSeconds)) << Output();
    EXPECT_TRUE(SoundStopped());

    GVariant* reply = Call("org.mpris.MediaPlayer2", "Quit");
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_EQ(Wait(player), 0) << Output();
}

TEST_F(MprisPlayer, AnInteractiveStationsSongsAreTheTracksAndPauseForReal) {
    // The genre lists the station; the desktop opens it by its link once the
    // player's own listener login at start-up has been answered (a station
    // started before that answer could lose its relay session to it).
    const pid_t player = Start({"--tap-genre", "12201", "--run-for", "150"});
    ASSERT_TRUE(Until(
        [&] {
            const std::string out = Output();
            return out.find("event InteractiveRadio_UserAuthCompleteEvent") != std::string::npos &&
                   out.find("event StationGuideService_StationsByGenreComplete") != std::string::npos;
        },
        kWaitSeconds))
        << Output();
    std::string why;
    ASSERT_EQ(MprisService::OpenStationLink("tavio://1026", why), MprisService::LinkAnswer::Opened) << why;
    ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Playing" && !Metadata("xesam:title").empty(); },
                      kWaitSeconds))
        << Output();
    EXPECT_TRUE(Flag("CanGoNext"));
    EXPECT_TRUE(Flag("CanPause")) << "an interactive station pauses";
    ASSERT_TRUE(SoundGrows()) << Output();

    ASSERT_TRUE(Control("Pause"));
    ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Paused"; }, kWaitSeconds)) << Output();
    // Paused, the song neither sounds nor moves on (the songs are seconds long).
    const std::string paused = Metadata("mpris:trackid");
    EXPECT_EQ(paused.rfind(MprisService::kTrackPathPrefix, 0), 0u) << paused;
    EXPECT_TRUE(SoundStopped());
    EXPECT_EQ(Metadata("mpris:trackid"), paused);
    ASSERT_TRUE(Control("Play"));
    ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Playing"; }, kWaitSeconds)) << Output();
    EXPECT_TRUE(SoundGrows()) << Output();

    // Stop holds the station as the stop button does (the sound stops) and
    // says Stopped, not Paused; Play brings the song back.
    ASSERT_TRUE(Control("Stop"));
    ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Stopped"; }, kWaitSeconds)) << Output();
    EXPECT_TRUE(SoundStopped());
    EXPECT_EQ(Text("PlaybackStatus"), "Stopped");
    ASSERT_TRUE(Control("Play"));
    ASSERT_TRUE(Until([&] { return Text("PlaybackStatus") == "Playing"; }, kWaitSeconds)) << Output();
    EXPECT_TRUE(SoundGrows()) << Output();

    // Songs end and the next ones start (they are seconds long): the status
    // says Playing throughout, never Stopped between two of them.
    statuses.clear();
    const auto starts = [&] {
        std::size_t count = 0;
        const std::string out = Output();
        for (auto at = out.find("event InteractiveRadio_Started"); at != std::string::npos;
             at = out.find("event InteractiveRadio_Started", at + 1))
            ++count;
        return count;
    };
    const std::size_t startedBefore = starts();
    ASSERT_TRUE(Until([&] { return starts() >= startedBefore + 2; }, kWaitSeconds)) << Output();
    Deliver();
    for (const auto& status : statuses) EXPECT_EQ(status, "Playing") << "at an item change";

    // The desktop's next key skips to the next song, a new track.
    statuses.clear();
    const std::string first = Metadata("mpris:trackid");
    ASSERT_TRUE(Control("Next"));
    ASSERT_TRUE(Until([&] { return !Metadata("mpris:trackid").empty() && Metadata("mpris:trackid") != first &&
                                   Metadata("mpris:trackid") != "/org/mpris/MediaPlayer2/TrackList/NoTrack"; },
                      kWaitSeconds))
        << Output();
    for (const auto& status : statuses) EXPECT_EQ(status, "Playing") << "at a skip";

    // A station link from a second start of the program reaches this player.
    const pid_t second = Start({"tavio://1001"});
    EXPECT_EQ(Wait(second), 0) << Output(1);
    EXPECT_NE(Output(1).find("tavio: handed tavio://1001 to the running player"), std::string::npos) << Output(1);
    ASSERT_TRUE(Until([&] { return Output().find("event Radio_Started") != std::string::npos; }, kWaitSeconds))
        << Output();
    EXPECT_NE(Output().find("tavio: station link tavio://1001"), std::string::npos);
    // One the player does not know: the second start says so and fails.
    const pid_t third = Start({kUnknownStationLink});
    EXPECT_EQ(Wait(third), 1) << Output(2);
    EXPECT_NE(Output(2).find(std::string("tavio: the running player did not open ") + kUnknownStationLink),
              std::string::npos)
        << Output(2);
    EXPECT_EQ(Output(2).find("handed"), std::string::npos) << Output(2);

    kill(player, SIGTERM);
    EXPECT_EQ(Wait(player), 0) << Output();
}

}  // namespace
}  // namespace shell
