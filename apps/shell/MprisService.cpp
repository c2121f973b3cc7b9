#include "apps/shell/MprisService.h"

#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"

namespace shell {

namespace {

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition"><arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/></method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

using platform::ui::EventSubtype;

void PostRemoteControl(EventSubtype subtype) {
    platform::RunLoop::main().post([subtype] {
        platform::ui::Application::sharedApplication().sendEvent(platform::ui::Event::remoteControlEvent(subtype));
    });
}

}  // namespace

struct MprisService::State {
    std::function<void()> quit;
    std::mutex mutex;
    std::string title, artist, album, art;
    unsigned track = 0;
    bool playing = false;

    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint objects[2] = {0, 0};
    guint owner = 0;
    std::thread thread;

    GVariant* metadata() {
        std::lock_guard lock(mutex);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        const std::string id = "/org/mpris/MediaPlayer2/tavio/track/" + std::to_string(track);
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
        if (!title.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
        if (!artist.empty()) {
            const char* artists[] = {artist.c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        }
        if (!album.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album.c_str()));
        if (!art.empty()) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(art.c_str()));
        return g_variant_builder_end(&builder);
    }

    GVariant* status() {
        std::lock_guard lock(mutex);
        return g_variant_new_string(playing ? "Playing" : "Stopped");
    }

    void changed(const char* name, GVariant* value) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", name, value);
        g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(sa{sv}as)", kPlayerInterface, &builder, nullptr), nullptr);
    }

    static void MethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        const std::string name = method;
        if (std::string(interface) == kRootInterface) {
            if (name == "Quit" && state->quit) platform::RunLoop::main().post(state->quit);
        } else if (name == "PlayPause") PostRemoteControl(EventSubtype::RemoteControlTogglePlayPause);
        else if (name == "Play") PostRemoteControl(EventSubtype::RemoteControlPlay);
        else if (name == "Pause") PostRemoteControl(EventSubtype::RemoteControlPause);
        else if (name == "Next") PostRemoteControl(EventSubtype::RemoteControlNextTrack);
        else if (name == "Previous") PostRemoteControl(EventSubtype::RemoteControlPreviousTrack);
        else if (name == "Stop") PostRemoteControl(EventSubtype::RemoteControlStop);
        // Raise, Seek, SetPosition and OpenUri: a radio stream has nothing to do.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                 const gchar* property, GError**, gpointer data) {
        auto* state = static_cast<State*>(data);
        const std::string name = property;
        if (std::string(interface) == kRootInterface) {
            if (name == "Identity") return g_variant_new_string("Tavio");
            if (name == "CanQuit") return g_variant_new_boolean(true);
            if (name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(false);
            return g_variant_new_strv(nullptr, 0);  // supported URI schemes and MIME types: none
        }
        if (name == "PlaybackStatus") return state->status();
        if (name == "Metadata") return state->metadata();
        if (name == "Position") return g_variant_new_int64(0);
        if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate")
            return g_variant_new_double(1.0);
        if (name == "CanSeek") return g_variant_new_boolean(false);
        return g_variant_new_boolean(true);  // can go next and previous, play, pause, control
    }
};

std::unique_ptr<MprisService> MprisService::Start(std::function<void()> quit, std::string& error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->quit = std::move(quit);
    GError* gerror = nullptr;
    // A connection of our own (not the process's shared one), closed when the service ends.
    state->connection = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    if (state->connection) state->node = g_dbus_node_info_new_for_xml(kIntrospection, &gerror);
    if (!state->connection || !state->node) {
        error = gerror ? gerror->message : "the session bus cannot be reached";
        if (gerror) g_error_free(gerror);
        if (state->connection) g_object_unref(state->connection);
        return nullptr;
    }
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, false);

    // The objects are registered on the bus thread, so their calls arrive there.
    std::promise<std::string> registered;
    auto result = registered.get_future();
    State* raw = state.get();
    state->thread = std::thread([raw, &registered] {
        g_main_context_push_thread_default(raw->context);
        static const GDBusInterfaceVTable vtable = {State::MethodCall, State::GetProperty, nullptr, {}};
        std::string failure;
        for (int i = 0; i < 2 && failure.empty(); ++i) {
            GError* e = nullptr;
            raw->objects[i] = g_dbus_connection_register_object(raw->connection, kObjectPath, raw->node->interfaces[i],
                                                                &vtable, raw, nullptr, &e);
            if (!raw->objects[i]) failure = e ? e->message : "cannot register the player object";
            if (e) g_error_free(e);
        }
        if (failure.empty())
            raw->owner = g_bus_own_name_on_connection(raw->connection, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                      nullptr, nullptr, nullptr);
        registered.set_value(failure);
        if (failure.empty()) g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    error = result.get();
    std::unique_ptr<MprisService> service(new MprisService(state));
    if (!error.empty()) return nullptr;  // the destructor above has cleaned up

    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(raw, "Radio_SongInfo", nullptr, [raw](const platform::Notification& n) {
        const platform::Dictionary* info = n.userInfo.dictionary();
        auto text = [info](const char* key) {
            if (!info) return std::string();
            auto it = info->find(key);
            return it == info->end() ? std::string() : it->second.asString();
        };
        {
            std::lock_guard lock(raw->mutex);
            raw->title = text("title");
            raw->artist = text("artist");
            raw->album = text("album");
            raw->art = text("image");
            ++raw->track;
        }
        raw->changed("Metadata", raw->metadata());
    });
    for (const char* started : {"Radio_Started", "InteractiveRadio_Started"}) {
        center.addObserver(raw, started, nullptr, [raw](const platform::Notification&) {
            {
                std::lock_guard lock(raw->mutex);
                raw->playing = true;
            }
            raw->changed("PlaybackStatus", raw->status());
        });
    }
    return service;
}

MprisService::~MprisService() {
    State* raw = state_.get();
    platform::NotificationCenter::defaultCenter().removeObserver(raw);
    if (raw->thread.joinable()) {
        g_main_context_invoke(raw->context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, raw->loop);
        raw->thread.join();
    }
    if (raw->owner) g_bus_unown_name(raw->owner);
    for (guint id : raw->objects)
        if (id) g_dbus_connection_unregister_object(raw->connection, id);
    if (raw->loop) g_main_loop_unref(raw->loop);
    if (raw->context) g_main_context_unref(raw->context);
    if (raw->node) g_dbus_node_info_unref(raw->node);
    if (raw->connection) {
        g_dbus_connection_close_sync(raw->connection, nullptr, nullptr);
        g_object_unref(raw->connection);
    }
}

}  // namespace shell
