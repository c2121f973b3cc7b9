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

    static gboolean onCancelled(GCancellable*, gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    // The worker: connect, report, follow changes until cancelled.
    void run(double desiredAccuracy) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        const std::string id = Bundle::main().identifier().empty() ? "org.tavio.player" : Bundle::main().identifier();
        GClueSimple* simple =
            gclue_simple_new_sync(id.c_str(), LevelFor(desiredAccuracy), cancellable, &error);
        if (!simple) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            const bool denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
            if (!cancelled) fallBack(denied, error ? error->message : "");
            g_clear_error(&error);
        } else {
            report(simple);
            const gulong handler = g_signal_connect(simple, "notify::location", G_CALLBACK(onLocation), this);
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            GSource* stopper = g_cancellable_source_new(cancellable);
            g_source_set_callback(stopper, G_SOURCE_FUNC(onCancelled), loop, nullptr);
            g_source_attach(stopper, context);
            g_main_loop_run(loop);
            g_source_destroy(stopper);
            g_source_unref(stopper);
            g_main_loop_unref(loop);
            g_signal_handler_disconnect(simple, handler);
            g_object_unref(simple);
        }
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
