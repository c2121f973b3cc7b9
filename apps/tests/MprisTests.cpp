// The player on a private session bus: the desktop's play, pause, next,
// previous and stop reach the player as remote-control events, the song
// playing is the track's metadata, and quit asks the player to end.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "apps/shell/MprisService.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"

namespace shell {
namespace {

using platform::ui::EventSubtype;

class Mpris : public ::testing::Test {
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
        platform::ui::Application::replaceSendEvent(
            [this](platform::ui::Application&, const std::shared_ptr<platform::ui::Event>& event) {
                if (event->type == platform::ui::EventType::RemoteControl) remote.push_back(event->subtype);
            });
        std::string error;
        service = MprisService::Start([this] { ++quits; }, error);
        ASSERT_TRUE(service) << error;
        GError* gerror = nullptr;
        client = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &gerror);
        ASSERT_TRUE(client) << (gerror ? gerror->message : "");
    }
    void TearDown() override {
        service.reset();
        if (client) g_object_unref(client);
        platform::ui::Application::replaceSendEvent(nullptr);
        platform::ui::Application::resetShared();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }

    // Calls a method of the player's object, retrying while the bus name is
    // still being taken; answers the reply (null on failure).
    GVariant* Call(const char* interface, const char* method, GVariant* parameters = nullptr) {
        if (parameters) g_variant_ref_sink(parameters);
        GVariant* reply = nullptr;
        for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
            GError* gerror = nullptr;
            reply = g_dbus_connection_call_sync(client, MprisService::kBusName, MprisService::kObjectPath, interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                &gerror);
            if (gerror) g_error_free(gerror);
            if (!reply) g_usleep(100'000);
        }
        if (parameters) g_variant_unref(parameters);
        return reply;
    }
    GVariant* Property(const char* name) {
        GVariant* reply = Call("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", name));
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    pid_t daemon = -1;
    std::string address;
    std::unique_ptr<MprisService> service;
    GDBusConnection* client = nullptr;
    std::vector<EventSubtype> remote;
    int quits = 0;
};

TEST_F(Mpris, TheDesktopsControlsAreRemoteControlEvents) {
    struct Case {
        const char* method;
        EventSubtype subtype;
    };
    const Case cases[] = {
        {"PlayPause", EventSubtype::RemoteControlTogglePlayPause}, {"Play", EventSubtype::RemoteControlPlay},
        {"Pause", EventSubtype::RemoteControlPause},               {"Next", EventSubtype::RemoteControlNextTrack},
        {"Previous", EventSubtype::RemoteControlPreviousTrack},    {"Stop", EventSubtype::RemoteControlStop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        remote.clear();
        GVariant* reply = Call("org.mpris.MediaPlayer2.Player", c.method);
        ASSERT_TRUE(reply);
        g_variant_unref(reply);
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !remote.empty(); }, 10));
        EXPECT_EQ(remote, std::vector<EventSubtype>{c.subtype});
    }
}

TEST_F(Mpris, TheSongPlayingIsTheTracksMetadata) {
    platform::Dictionary info;
    info["title"] = platform::Value(std::string("Song 1"));
    info["artist"] = platform::Value(std::string("Band 1"));
    info["album"] = platform::Value(std::string("Tones 1"));
    platform::NotificationCenter::defaultCenter().post("Radio_SongInfo", nullptr, platform::Value(info));
    platform::NotificationCenter::defaultCenter().post("Radio_Started");

    GVariant* metadata = Property("Metadata");
    ASSERT_TRUE(metadata);
    const gchar* title = nullptr;
    EXPECT_TRUE(g_variant_lookup(metadata, "xesam:title", "&s", &title));
    EXPECT_STREQ(title, "Song 1");
    const gchar* album = nullptr;
    EXPECT_TRUE(g_variant_lookup(metadata, "xesam:album", "&s", &album));
    EXPECT_STREQ(album, "Tones 1");
    g_variant_unref(metadata);

    GVariant* status = Property("PlaybackStatus");
    ASSERT_TRUE(status);
    EXPECT_STREQ(g_variant_get_string(status, nullptr), "Playing");
    g_variant_unref(status);
}

TEST_F(Mpris, QuitAsksThePlayerToEnd) {
    GVariant* reply = Call("org.mpris.MediaPlayer2", "Quit");
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return quits == 1; }, 10));
}

TEST(MprisWithoutABus, TheServiceIsOffWithTheReason) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keep = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string error;
    EXPECT_FALSE(MprisService::Start({}, error));
    EXPECT_EQ(error, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
}  // namespace shell
