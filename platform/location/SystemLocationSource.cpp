// The desktop's position through GeoClue2, read on a worker thread that runs
// its own GLib main context, so the main run loop never waits on D-Bus.

#include <gio/gio.h>
#include <geoclue.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationSource.h"

namespace platform::location {

namespace {

constexpr const char* kPositionKey = "TAVIO_LOCATION";
// Seconds the location service has to answer the connection.
constexpr unsigned kConnectSeconds = 10;

GClueAccuracyLevel LevelFor(double desiredAccuracy) {
    if (desiredAccuracy < 0 || desiredAccuracy <= kLocationAccuracyNearestTenMeters) return GCLUE_ACCURACY_LEVEL_EXACT;
    if (desiredAccuracy <= kLocationAccuracyHundredMeters) return GCLUE_ACCURACY_LEVEL_STREET;
    if (desiredAccuracy <= kLocationAccuracyKilometer) return GCLUE_ACCURACY_LEVEL_NEIGHBORHOOD;
    if (desiredAccuracy <= 10 * kLocationAccuracyKilometer) return GCLUE_ACCURACY_LEVEL_CITY;
    return GCLUE_ACCURACY_LEVEL_COUNTRY;
}

// The configured position, when there is a readable one.
std::optional<FixedPosition> Configured(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    auto position = ParseFixedPosition(*text);
    if (!position) Logf("Location: ignoring %s \"%s\" (expected LAT,LON or denied)", kPositionKey, text->c_str());
    return position;
}

}  // namespace

struct SystemLocationSource::GeoClue {
    std::mutex mutex;
    LocationSink sink;         // cleared by stop()
    GCancellable* cancellable = g_cancellable_new();
    ~GeoClue() { g_object_unref(cancellable); }

    LocationSink currentSink() {
        std::lock_guard lock(mutex);
        return sink;
    }

    void report(GClueSimple* simple) {
        GClueLocation* where = gclue_simple_get_location(simple);
        if (!where) return;
        Location fix;
        fix.latitude = gclue_location_get_latitude(where);
        fix.longitude = gclue_location_get_longitude(where);
        fix.horizontalAccuracy = gclue_location_get_accuracy(where);
        fix.timestamp = Clock::now();
        if (auto s = currentSink(); s.fix) s.fix(fix);
    }

    static void onLocation(GObject* object, GParamSpec*, gpointer self) {
        static_cast<GeoClue*>(self)->report(GCLUE_SIMPLE(object));
    }

    // Worker thread only, while run() runs.
    GMainLoop* loop = nullptr;
    GClueSimple* simple = nullptr;
    GSource* deadline = nullptr;
    bool connecting = true;  // the connection's callback has not run yet
    bool timedOut = false;

    static gboolean onCancelled(GCancellable*, gpointer self) {
        g_main_loop_quit(static_cast<GeoClue*>(self)->loop);
        return G_SOURCE_REMOVE;
    }

    // A service that never answers (no agent, a stuck bus) must not keep the
    // client waiting: give up, as if there were no service.
    static gboolean onDeadline(gpointer self) {
        auto* g = static_cast<GeoClue*>(self);
        g->deadline = nullptr;
        g->timedOut = true;
        g_cancellable_cancel(g->cancellable);
        return G_SOURCE_REMOVE;
    }

    static void onConnected(GObject*, GAsyncResult* result, gpointer self) {
        auto* g = static_cast<GeoClue*>(self);
        g->connecting = false;
        if (g->deadline) {
            g_source_destroy(g->deadline);
            g->deadline = nullptr;
        }
        GError* error = nullptr;
        g->simple = gclue_simple_new_finish(result, &error);
        if (g->simple) {
            g->report(g->simple);
            g_signal_connect(g->simple, "notify::location", G_CALLBACK(onLocation), g);
            return;
        }
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        const bool denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
        if (!cancelled) g->fallBack(denied, error ? error->message : "");
        g_clear_error(&error);
        g_main_loop_quit(g->loop);
    }

    // The worker: connect, report, follow changes until cancelled.
    void run(double desiredAccuracy) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop = g_main_loop_new(context, FALSE);
        GSource* stopper = g_cancellable_source_new(cancellable);
        g_source_set_callback(stopper, G_SOURCE_FUNC(onCancelled), this, nullptr);
        g_source_attach(stopper, context);
        deadline = g_timeout_source_new_seconds(kConnectSeconds);
        g_source_set_callback(deadline, onDeadline, this, nullptr);
        g_source_attach(deadline, context);
        g_source_unref(deadline);  // the context holds it until it fires or is destroyed

        const std::string id = Bundle::main().identifier().empty() ? "org.tavio.player" : Bundle::main().identifier();
        gclue_simple_new(id.c_str(), LevelFor(desiredAccuracy), cancellable, onConnected, this);
        g_main_loop_run(loop);

        if (timedOut && !simple) fallBack(false, "no answer");
        // Let a cancelled connection finish before its context goes.
        while (connecting) g_main_context_iteration(context, TRUE);
        if (simple) {
            g_signal_handlers_disconnect_by_data(simple, this);
            g_object_unref(simple);
        }
        if (deadline) g_source_destroy(deadline);
        g_source_destroy(stopper);
        g_source_unref(stopper);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // The service cannot be had: the configured position, else denial.
    void fallBack(bool denied, const std::string& why) {
        auto s = currentSink();
        if (denied) {
            Log("Location: the location service refused access");
            if (s.failure) s.failure(DeniedError());
            return;
        }
        static std::once_flag once;
        std::call_once(once, [&] { Logf("Location: no location service (%s)", why.c_str()); });
        auto position = Configured(Settings::string(kPositionKey)).value_or(FixedPosition{});
        FixedLocationSource(position).start(0, s);
    }
};

SystemLocationSource::SystemLocationSource() = default;

SystemLocationSource::~SystemLocationSource() { stop(); }

void SystemLocationSource::start(double desiredAccuracy, LocationSink sink) {
    // An explicit position in the environment wins, so a run is reproducible.
    if (const char* env = std::getenv(kPositionKey); env && *env) {
        if (auto position = Configured(std::string(env))) {
            FixedLocationSource(*position).start(desiredAccuracy, std::move(sink));
            return;
        }
    }
    if (geoclue_) return;
    geoclue_ = std::make_shared<GeoClue>();
    geoclue_->sink = std::move(sink);
    // The thread keeps the state alive; stop() cancels it and it ends on its own.
    std::thread([state = geoclue_, desiredAccuracy] { state->run(desiredAccuracy); }).detach();
}

void SystemLocationSource::stop() {
    if (!geoclue_) return;
    {
        std::lock_guard lock(geoclue_->mutex);
        geoclue_->sink = {};
    }
    g_cancellable_cancel(geoclue_->cancellable);
    geoclue_.reset();
}

}  // namespace platform::location
