/*
 * Shows the player on the D-Bus session bus as an MPRIS media player, and lets a second start hand
 * a station link to the player already running. Calls arrive on a bus thread with a GLib loop of
 * its own: property reads are answered there from a snapshot kept under a mutex, while controls
 * and links are posted to the main run loop. There the state is read again through the hooks after
 * events, after controls and on a timer, and differences are announced with PropertiesChanged.
 * State is shared, so posted work can find it gone.
 */
#include "apps/shell/MprisService.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"

namespace shell {

namespace {

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The object path MPRIS reserves for "no track", since a track id has to be a valid path and
// cannot be left empty.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Changes the player makes by itself (a stream that fails, a song that
// ends) are looked for this often; the events below are seen at once.
constexpr double kRefreshSeconds = 0.5;
// Each of these only causes a refresh, which compares snapshots first, so an event that changes
// nothing sends nothing on the bus.
constexpr const char* kPlayerEvents[] = {"Radio_SongInfo",          "Radio_Started",         "Radio_Buffering",
                                         "Radio_ConnectionFailed",  "InteractiveRadio_Started",
                                         "InteractiveRadio_Finished", "PlayerViewRemoved", "Radio_AdInfo"};
// How long a second start waits for the running player to open its link (a
// player still starting opens it once its tabs are made).
constexpr int kOpenLinkTimeoutMs = 45000;
// The error a running player answers for a link it does not open.
constexpr const char* kLinkIgnoredError = "org.mpris.MediaPlayer2.tavio.Error.LinkIgnored";

// GDBus checks calls and property names against this description before the handlers run. The
// order of the two interfaces is the order in which Start registers them. A property added here
// needs its own branch in GetProperty, or it gets the fallback there: an empty string list for the
// first interface, false for the second.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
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
using Status = MprisSnapshot::Status;

// Replies once to a call of OpenUri: opened, or ignored, which is also the
// answer when the player lets go of it unanswered (it ended first).
class LinkReply {
public:
    LinkReply(GDBusMethodInvocation* call, std::string link) : call_(call), link_(std::move(link)) {}
    ~LinkReply() { send(false); }
    LinkReply(const LinkReply&) = delete;
    LinkReply& operator=(const LinkReply&) = delete;
    // Emptying call_ under the lock lets the first answer win: after send(true), the destructor's
    // send(false) finds null and returns. The destructor runs when the last holder, be it the
    // posted work or the player's callback, lets go.
    void send(bool opened) {
        std::lock_guard lock(mutex_);
        if (!call_) return;
        // The reply takes the call over.
        GDBusMethodInvocation* call = std::exchange(call_, nullptr);
        if (opened) g_dbus_method_invocation_return_value(call, nullptr);
        else g_dbus_method_invocation_return_dbus_error(call, kLinkIgnoredError,
                                                        ("the player did not open " + link_ + ": no station of that id").c_str());
    }

private:
    std::mutex mutex_;
    GDBusMethodInvocation* call_;
    std::string link_;
};

// Only the address is lowered before the comparison, so kLinkScheme itself has to be in lower
// case. The colon is part of the match, so a longer scheme that merely begins the same way is
// refused.
bool HasLinkScheme(const std::string& uri) {
    const std::string scheme = std::string(MprisService::kLinkScheme) + ":";
    return platform::ToLower(uri.substr(0, scheme.size())) == scheme;
}

// Returns null with `error` filled in, or a connection the caller owns and must give to
// Disconnect. The message-bus flag makes GDBus introduce itself to the bus, which has to happen
// before names or calls can be used.
GDBusConnection* Connect(std::string& error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return nullptr;
    }
    GError* gerror = nullptr;
    // A connection of our own (not the process's shared one), closed when done with.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    if (!connection) {
        error = gerror ? gerror->message : "the session bus cannot be reached";
        if (gerror) g_error_free(gerror);
    }
    return connection;
}

void Disconnect(GDBusConnection* connection) {
    if (!connection) return;
    // Replies still queued go out first: the one to "Quit" is sent as the
    // program leaves, and a busy machine's writer may not have sent it yet.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

}  // namespace

// These are the exact words MPRIS defines for PlaybackStatus, so they must not be translated or
// changed in case.
const char* MprisSnapshot::StatusName(Status status) {
    switch (status) {
        case Status::Playing: return "Playing";
        case Status::Paused: return "Paused";
        case Status::Stopped: break;
    }
    return "Stopped";
}

// Held by shared_ptr so that work posted to the main run loop can keep a weak pointer and do
// nothing once the service has gone. The bus thread uses a plain pointer instead, which holds
// because the service's destructor joins that thread before it lets go of the state.
struct MprisService::State : std::enable_shared_from_this<MprisService::State> {
    Hooks hooks;
    // What the bus thread answers from, taken on the main run loop.
    std::mutex mutex;
    MprisSnapshot current;
    // Guarded by the mutex like `current`: refresh() raises it on the main run loop while the bus
    // thread may be building metadata from it.
    unsigned track = 0;  // counts the songs, for their ids
    // The desktop asked Stop and the player held its station, as its own
    // stop button does an interactive station's (paused, so Play resumes the
    // song): the desktop is told what it asked for, Stopped, until the
    // station plays again or another control comes (main run loop).
    bool stopAsked = false;
    bool stopHeld = false;  // the player has held the station since

    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint objects[2] = {0, 0};
    guint owner = 0;
    std::thread thread;
    std::shared_ptr<platform::Timer> timer;

    // Callers hold the lock.
    GVariant* metadataLocked() const {
        // The result is a floating reference, taken over by the builder or by GDBus, so callers do
        // not free it. Fields that are empty are left out rather than sent as empty text. With
        // `track` at 3 the id is the path prefix followed by 3.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        if (!current.hasTrack()) {
            g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(kNoTrack));
            return g_variant_builder_end(&builder);
        }
        const std::string id = kTrackPathPrefix + std::to_string(track);
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
        if (!current.title.empty())
            g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(current.title.c_str()));
        // MPRIS defines the artist as a list of strings, so even a single name goes out as an
        // array of one.
        if (!current.artist.empty()) {
            const char* artists[] = {current.artist.c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        }
        if (!current.album.empty())
            g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(current.album.c_str()));
        if (!current.artUrl.empty())
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(current.artUrl.c_str()));
        return g_variant_builder_end(&builder);
    }

    // Main run loop.
    void refresh() {
        if (!hooks.snapshot) return;
        // The hook is called before the mutex is taken, so a slow snapshot does not keep the bus
        // thread waiting for a property.
        MprisSnapshot next = hooks.snapshot();
        // Take Stop on a playing interactive station. A refresh that still reads Playing matches
        // neither branch, since stopHeld is false, and the request stays pending. Once Paused is
        // read, it is reported as Stopped and stopHeld is set. The next Playing then meets
        // stopHeld, clears both flags and is reported as it is.
        if (stopAsked && next.status == Status::Paused) {
            // Stopped, as a stopped live station is: no song to show or skip.
            MprisSnapshot stopped;
            // The station is kept in the replaced snapshot so that CanPlay stays true and the
            // desktop still offers Play.
            stopped.hasStation = next.hasStation;
            stopped.live = next.live;
            next = stopped;
            stopHeld = true;
        } else if (stopAsked && (next.status == Status::Stopped || stopHeld)) {
            // Stopped for real, or playing again (the pause the Stop made
            // may not have shown yet: the flag waits for it).
            stopAsked = stopHeld = false;
        }
        GVariantBuilder changed;
        bool any = false;
        {
            std::lock_guard lock(mutex);
            // Leaving here needs no cleanup because the builder is not yet initialised; past this
            // point it has to be either ended or cleared.
            if (next == current) return;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
            const MprisSnapshot before = current;
            // The cover is deliberately not compared: when only artUrl changes, the metadata is
            // sent again under the same track id. The same title coming back after a spell without
            // a track does count as new and gets the next id.
            const bool newSong = next.hasTrack() && (next.title != before.title || next.artist != before.artist ||
                                                     next.album != before.album || !before.hasTrack());
            if (newSong) ++track;
            // Has to come before the metadata is built below, because metadataLocked() reads
            // `current` and `track`, not `next`.
            current = next;
            if (next.status != before.status) {
                g_variant_builder_add(&changed, "{sv}", "PlaybackStatus",
                                      g_variant_new_string(MprisSnapshot::StatusName(next.status)));
                any = true;
            }
            if (newSong || next.hasTrack() != before.hasTrack() || next.artUrl != before.artUrl) {
                g_variant_builder_add(&changed, "{sv}", "Metadata", metadataLocked());
                any = true;
            }
            if (next.canGoNext != before.canGoNext) {
                g_variant_builder_add(&changed, "{sv}", "CanGoNext", g_variant_new_boolean(next.canGoNext));
                any = true;
            }
            if (next.canPause() != before.canPause()) {
                g_variant_builder_add(&changed, "{sv}", "CanPause", g_variant_new_boolean(next.canPause()));
                any = true;
            }
            if (next.hasStation != before.hasStation) {
                g_variant_builder_add(&changed, "{sv}", "CanPlay", g_variant_new_boolean(next.hasStation));
                any = true;
            }
        }
        // The snapshots may differ only in something that is not announced; the builder then holds
        // nothing to send but must still be released.
        if (!any) {
            g_variant_builder_clear(&changed);
            return;
        }
        GVariant* changes = g_variant_builder_end(&changed);
        // Sent after the lock is released. The null destination makes it a broadcast, "@a{sv}"
        // takes over the floating dictionary, and the null for "as" stands for an empty list of
        // invalidated properties.
        g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(s@a{sv}as)", kPlayerInterface, changes, nullptr), nullptr);
    }

    // Main run loop: a control of the desktop, as the player's own keys.
    void control(const std::string& method) {
        // Asks the player afresh instead of using `current`, which may be as old as the last
        // refresh or may say Stopped for a station that is really paused.
        const MprisSnapshot now = hooks.snapshot ? hooks.snapshot() : MprisSnapshot{};
        auto send = [this](EventSubtype subtype) {
            if (hooks.remoteControl) hooks.remoteControl(subtype);
            else platform::ui::Application::sharedApplication().sendEvent(platform::ui::Event::remoteControlEvent(subtype));
        };
        const bool playing = now.status == Status::Playing;
        // Any control but Next ends an earlier Stop, so Play after Stop shows the true state
        // again. Stop on a station that is already paused sends no toggle below, yet it sets
        // stopAsked, and the refresh at the end then reports Stopped.
        if (method != "Next") {
            stopAsked = method == "Stop" && now.hasStation && now.status != Status::Stopped;
            stopHeld = false;
        }
        if (method == "PlayPause") {
            if (now.hasStation) send(EventSubtype::RemoteControlTogglePlayPause);
        } else if (method == "Play") {
            // The player is driven by a toggle, so Play and Pause send it only when it would lead
            // to the state asked for; a second Pause in a row must not start the music again.
            if (now.hasStation && !playing) send(EventSubtype::RemoteControlTogglePlayPause);
        } else if (method == "Pause" || method == "Stop") {
            if (playing) send(EventSubtype::RemoteControlTogglePlayPause);
        } else if (method == "Next") {
            if (now.canGoNext) send(EventSubtype::RemoteControlNextTrack);
        }
        // Announces what the control changed at once, where the player already shows it; a later
        // change is picked up by an event or the timer.
        refresh();
    }

    // Carries work from the bus thread to the main run loop. If the service has gone by then, the
    // work is dropped without running, and whatever it captured is released with it.
    void post(std::function<void(State&)> work) {
        std::weak_ptr<State> weak = weak_from_this();
        platform::RunLoop::main().post([weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }

    // Runs on the bus thread. Every invocation must be answered exactly once, so the branches that
    // answer themselves, or pass the invocation to a LinkReply, return early, and all others reach
    // the empty reply at the end.
    static void MethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        const std::string name = method;
        if (std::string(interface) == kRootInterface) {
            if (name == "Quit" && state->hooks.quit) {
                // Answered before the player is asked to quit, so the answer
                // is queued before the way out begins.
                g_dbus_method_invocation_return_value(invocation, nullptr);
                state->post([](State& s) { s.hooks.quit(); });
                return;
            }
            // Raise: the player cannot raise its window (CanRaise is false).
        } else if (name == "OpenUri") {
            const gchar* uri = nullptr;
            g_variant_get(parameters, "(&s)", &uri);
            // Counting stops one byte past the limit, so an overlong link is not measured to its
            // end: a link of exactly kMaximumLinkLength bytes passes, one byte more is refused.
            if (uri && strnlen(uri, kMaximumLinkLength + 1) > kMaximumLinkLength) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "Tavio opens links of at most %zu bytes", kMaximumLinkLength);
                return;
            }
            // The "&s" format only borrows the text from the call's parameters, so it is copied
            // for the work that runs later on another thread.
            const std::string link = uri ? uri : "";
            if (!HasLinkScheme(link)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                      "Tavio opens only %s: links", kLinkScheme);
                return;
            }
            // The answer waits for the player: whether it opened the link.
            auto reply = std::make_shared<LinkReply>(invocation, link);
            // The bus thread does not wait here; other calls are served while the player decides.
            // The reply is shared because std::function needs captures it can copy.
            state->post([link, reply](State& s) {
                if (s.hooks.openLink) s.hooks.openLink(link, [reply](bool opened) { reply->send(opened); });
                else reply->send(false);
            });
            return;
        } else if (name == "PlayPause" || name == "Play" || name == "Pause" || name == "Stop" || name == "Next") {
            // The caller gets its empty reply without waiting for the control to be carried out;
            // the outcome reaches it as a change of properties.
            state->post([name](State& s) { s.control(name); });
        }
        // Previous, Seek and SetPosition: nothing behind a song and no seeking
        // in a stream (CanGoPrevious and CanSeek are false).
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Runs on the bus thread. The first interface answers with constants and needs no lock; the
    // player's values are read under the mutex, so they all come from one snapshot and the player
    // itself is not touched from here.
    static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                 const gchar* property, GError**, gpointer data) {
        auto* state = static_cast<State*>(data);
        const std::string name = property;
        if (std::string(interface) == kRootInterface) {
            if (name == "Identity") return g_variant_new_string("Tavio");
            if (name == "DesktopEntry") return g_variant_new_string("tavio");
            if (name == "CanQuit") return g_variant_new_boolean(true);
            if (name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(false);
            if (name == "SupportedUriSchemes") {
                const char* schemes[] = {kLinkScheme, nullptr};
                return g_variant_new_strv(schemes, 1);
            }
            return g_variant_new_strv(nullptr, 0);  // MIME types: none
        }
        std::lock_guard lock(state->mutex);
        const MprisSnapshot& now = state->current;
        if (name == "PlaybackStatus") return g_variant_new_string(MprisSnapshot::StatusName(now.status));
        if (name == "Metadata") return state->metadataLocked();
        // A stream has no position to seek to, so zero is given throughout. Equal minimum and
        // maximum rates tell clients that the speed cannot be changed.
        if (name == "Position") return g_variant_new_int64(0);
        if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate")
            return g_variant_new_double(1.0);
        if (name == "CanGoNext") return g_variant_new_boolean(now.canGoNext);
        if (name == "CanPlay") return g_variant_new_boolean(now.hasStation);
        if (name == "CanPause") return g_variant_new_boolean(now.canPause());
        if (name == "CanControl") return g_variant_new_boolean(true);
        return g_variant_new_boolean(false);  // CanGoPrevious, CanSeek
    }
};

// Blocks until the bus thread has registered the objects and asked for the name, then returns the
// service, or null with the reason in `error`. A missing bus, a failed registration and a name
// already taken all end that way.
std::unique_ptr<MprisService> MprisService::Start(Hooks hooks, std::string& error) {
    auto state = std::make_shared<State>();
    state->hooks = std::move(hooks);
    state->connection = Connect(error);
    if (!state->connection) return nullptr;
    GError* gerror = nullptr;
    state->node = g_dbus_node_info_new_for_xml(kIntrospection, &gerror);
    if (!state->node) {
        error = gerror ? gerror->message : "bad interface description";
        if (gerror) g_error_free(gerror);
        Disconnect(state->connection);
        return nullptr;
    }
    // Filled before the bus thread exists, so the first property read already finds the player's
    // state, and no lock is needed yet.
    if (state->hooks.snapshot) state->current = state->hooks.snapshot();
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, false);

    // The objects are registered on the bus thread, so their calls arrive there.
    std::promise<std::string> registered;
    auto result = registered.get_future();
    State* raw = state.get();
    state->thread = std::thread([raw, &registered] {
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration, so this must come before the objects are registered; otherwise the calls
        // would go to the global context and not to the loop run below.
        g_main_context_push_thread_default(raw->context);
        // No setter is given, since all properties are described as read-only.
        static const GDBusInterfaceVTable vtable = {State::MethodCall, State::GetProperty, nullptr, {}};
        std::string failure;
        // Stops at the first failure; an object that was not registered keeps id 0, which the
        // destructor skips.
        for (int i = 0; i < 2 && failure.empty(); ++i) {
            GError* e = nullptr;
            raw->objects[i] = g_dbus_connection_register_object(raw->connection, kObjectPath, raw->node->interfaces[i],
                                                                &vtable, raw, nullptr, &e);
            if (!raw->objects[i]) failure = e ? e->message : "cannot register the player object";
            if (e) g_error_free(e);
        }
        // The name comes after the objects, so a client that sees it appear on the bus finds
        // something to talk to. Calls arriving in between wait in the context until the loop runs.
        if (failure.empty()) {
            // The name is asked for synchronously, so a second player learns it is one.
            GError* e = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                raw->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kBusName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            // With queueing refused, a free name gives 1 and one held by another connection gives
            // 3, so anything but 1 is treated as failure.
            if (answer == 1 /* PRIMARY_OWNER */) raw->owner = 1;
            else failure = e ? e->message : std::string(kBusName) + " is taken by another player";
            if (e) g_error_free(e);
        }
        // The outcome must be handed over before the loop starts, since g_main_loop_run returns
        // only when the service is destroyed, and Start is waiting for this value. After a failure
        // the thread simply ends.
        registered.set_value(failure);
        if (failure.empty()) g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    error = result.get();
    // Made even when registration failed, so that its destructor joins the thread and frees the
    // GLib objects on that path as well.
    std::unique_ptr<MprisService> service(new MprisService(state));
    if (!error.empty()) return nullptr;  // the destructor above has cleaned up

    std::weak_ptr<State> weak = state;
    auto& center = platform::NotificationCenter::defaultCenter();
    // All observers are registered under the state's address, the key by which the destructor
    // removes them together.
    for (const char* name : kPlayerEvents) {
        // Some are posted on workers; the player is read on the main run loop.
        center.addObserver(raw, name, nullptr, [weak](const platform::Notification&) {
            if (auto s = weak.lock()) s->post([](State& s) { s.refresh(); });
        });
    }
    // Calls refresh() directly, without post(), so it relies on the timer firing on the main run
    // loop.
    state->timer = platform::Timer::scheduled(kRefreshSeconds, true, [weak](platform::Timer&) {
        if (auto s = weak.lock()) s->refresh();
    });
    return service;
}

void MprisService::refresh() { state_->refresh(); }

// Used by a second start, over a short-lived connection of its own. It asks whether the name has
// an owner before sending the link, so that "no player" can be told from "a player that did not
// open it".
MprisService::LinkAnswer MprisService::OpenStationLink(const std::string& link, std::string& error) {
    GDBusConnection* connection = Connect(error);
    if (!connection) return LinkAnswer::NoPlayer;
    GError* gerror = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kBusName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &gerror);
    // Stays false when the question itself fails, so an error on the bus is reported as NoPlayer,
    // with the bus's own message.
    gboolean running = false;
    if (owned) {
        g_variant_get(owned, "(b)", &running);
        g_variant_unref(owned);
    }
    LinkAnswer answer = LinkAnswer::NoPlayer;
    if (!running) {
        error = gerror ? gerror->message : "no player runs on the session bus";
    } else {
        // The error pointer can be used again: this branch is reached only after the first call
        // succeeded, which leaves it null.
        GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kObjectPath, kPlayerInterface, "OpenUri",
                                                      g_variant_new("(s)", link.c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, kOpenLinkTimeoutMs, nullptr, &gerror);
        if (reply) {
            g_variant_unref(reply);
            answer = LinkAnswer::Opened;
        } else {
            // The player is there: it ignored the link, or did not answer in time.
            answer = LinkAnswer::Ignored;
            // Removes the D-Bus error name that GDBus puts in front, leaving only the sentence the
            // running player sent, such as the one from LinkReply.
            if (gerror && g_dbus_error_is_remote_error(gerror)) g_dbus_error_strip_remote_error(gerror);
            error = gerror ? gerror->message : "the running player did not open the link";
        }
    }
    if (gerror) g_error_free(gerror);
    Disconnect(connection);
    return answer;
}

// The order matters. Observers and the timer go first, so that they start no more refreshes; then
// the bus thread is stopped and joined, so no handler is still using the state; only then are the
// objects, the loop, the context and the connection released.
MprisService::~MprisService() {
    State* raw = state_.get();
    platform::NotificationCenter::defaultCenter().removeObserver(raw);
    if (raw->timer) raw->timer->invalidate();
    if (raw->thread.joinable()) {
        // The quit is passed to the loop's own context, which wakes the bus thread if it is asleep
        // waiting for messages; without it the join below would not return.
        g_main_context_invoke(raw->context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, raw->loop);
        raw->thread.join();
    }
    // Zero marks an object that was never registered, as after a failed start.
    for (guint id : raw->objects)
        if (id) g_dbus_connection_unregister_object(raw->connection, id);
    if (raw->loop) g_main_loop_unref(raw->loop);
    if (raw->context) g_main_context_unref(raw->context);
    if (raw->node) g_dbus_node_info_unref(raw->node);
    // Closing the connection gives the name back.
    Disconnect(raw->connection);
}

}  // namespace shell
