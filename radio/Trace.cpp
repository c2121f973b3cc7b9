/*
 * Keeps recent diagnostic records in a ring of strings and turns them into a support document on
 * request. trace() filters by scope and stores a formatted record; create() joins the ring with a
 * fresh snapshot of device, application and player into data_. createFile() and attachTo() each
 * build that document, hand it on and drop it again, so data_ is filled only briefly there. open()
 * has to give a size above 0 before records are kept.
 */
#include "radio/Trace.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/ui/Device.h"
#include "platform/ui/MailComposeViewController.h"
#include "radio/CBaseRadio.h"
#include "radio/CUtil.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

namespace {

using platform::StringWithFormat;

// Holds the instance where both shared() and ResetShared() can reach it. After a reset, references
// obtained earlier from shared() dangle.
std::unique_ptr<Trace>& traceSlot() {
    static std::unique_ptr<Trace> instance;
    return instance;
}

// A date as the platform describes it: "2027-01-15 08:00:00 +0000".
std::string DateDescription(platform::Date date) {
    // Rounds down rather than towards zero, so half a second before 1970 becomes -1 and not 0.
    const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm utc{};
    // Broken down as UTC, which is what the fixed "+0000" in the format promises.
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

const char* BatteryStateName(platform::ui::BatteryState state) {
    switch (state) {
        case platform::ui::BatteryState::Unknown: return "unknown";
        case platform::ui::BatteryState::Unplugged: return "unplugged";
        case platform::ui::BatteryState::Charging: return "charging";
        case platform::ui::BatteryState::Full: return "full";
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // warn when a new state is not handled above.
    return "unsupported value";
}

const char* EngineKindName(unsigned playStyle) {
    switch (playStyle) {
        case CBaseRadio::kPlayStyleNone: return "base";
        case CBaseRadio::kPlayStyleLive: return "ota";
        case CBaseRadio::kPlayStyleInteractive: return "interactive";
        default: return "unknown";
    }
}

const char* EngineStateName(int state) {
    // Indexed by the state number, so the order must follow the engine's state values; numbers
    // outside 0 to 6 read "unknown".
    static const char* const names[] = {"none", "buffering", "ready", "open", "playing", "paused", "closed"};
    return state >= 0 && state < 7 ? names[state] : "unknown";
}

const char* NetworkName() {
    // Wi-Fi is asked first, because any other connection found afterwards is reported as "cell".
    if (CUtil::HasWifiConnection()) return "wifi";
    if (CUtil::HasNetworkConnection()) return "cell";
    return "none";
}

}  // namespace

Trace& Trace::shared() {
    auto& slot = traceSlot();
    if (!slot) slot = std::make_unique<Trace>();
    return *slot;
}

void Trace::ResetShared() { traceSlot().reset(); }

// The stored records and a document already built survive; only the next slot to overwrite goes
// back to 0.
void Trace::open(bool active, int bufferSize, int scope) {
    iteration_ = 0;
    index_ = 0;
    bActive_ = active;
    bufferSize_ = bufferSize;
    eventScope_ = scope;
}

bool Trace::inScope(int type) const {
    switch (eventScope_) {
        case 0: return type == 1;
        case 1: return type == 2;
        case 2: return type == 3;
        case 3: return type == 1 || type == 2;
        case 4: return type == 1 || type == 3;
        case 5: return type == 2 || type == 3;
        case 6: return type >= 1 && type <= 3;
        default: return false;
    }
}

void Trace::trace(int type, const std::string& source, const std::string& description) {
    // Logged ahead of the filter, so a memory warning shows in the log even when the ring does not
    // keep it.
    if (type == kTypeMemoryWarning)
        platform::Log("\n\n >>>>>>>>>>>>>>>>>>> MEMORY WARNING RECEIVED <<<<<<<<<<<<<<<<<<<<<<\n\n");
    if (!inScope(type) || bufferSize_ <= 0) return;
    std::string record = RecordText(type, source, description);
    const auto size = static_cast<std::size_t>(bufferSize_);
    // With size 3 the first three records are appended and index_ wraps to 0, so the fourth
    // replaces slot 0, the oldest. The size was checked to be above 0, so items_ is not empty when
    // the modulo is taken.
    if (items_.size() < size) {
        items_.push_back(std::move(record));
    } else {
        // A smaller size given by a later open() leaves slots beyond it as they are.
        items_[static_cast<std::size_t>(index_) % items_.size()] = std::move(record);
    }
    if (++index_ >= bufferSize_) index_ = 0;
}

std::string Trace::RecordText(int type, const std::string& source, const std::string& description) {
    return "time=" + DateDescription(platform::Date::now()) + " type=" + std::to_string(type) + " src=" + source +
           " desc=" + description;
}

std::string Trace::DocumentText(const std::vector<std::string>& records) {
    auto& device = platform::ui::Device::currentDevice();
    // May be null, so every use below has a fallback: an empty version, location "OFF", no engine
    // and a running time of 0.
    const StationPlayerAppDelegate* hub = StationPlayerAppDelegate::Instance();

    std::string text = StringWithFormat(
        "udid=%s\nOSver=%s\nsysname=%s\nmodel=%s\ndistrib=%s\nappver=%s\nlocation=%s\nbatterystate=%s\n"
        "batterylevel=%f\n",
        device.uniqueIdentifier().c_str(), device.systemVersion().c_str(), device.systemName().c_str(),
        device.model().c_str(), kDistribution, hub ? hub->getVersion().c_str() : "",
        hub && hub->getCurrentLocation() ? "ON" : "OFF", BatteryStateName(device.batteryState()),
        static_cast<double>(device.batteryLevel()));

    // The shared pointer keeps the engine alive while its station, kind, rate and state are read.
    const std::shared_ptr<CBaseRadio> engine = hub ? hub->radio() : nullptr;
    // Without a hub the running time counts from nothing, as without a launch time.
    const double running = hub ? platform::Date::now().timeIntervalSince(hub->startUpTime()) : 0;
    // A start time later than now, as after the clock was set back, counts as 0. 3725 seconds
    // print as 1:2:5, without leading zeros.
    const long total = running > 0 ? static_cast<long>(running) : 0;
    text += StringWithFormat("stationid=%lld\nstream=%s\ndatarate=%d bytes per/sec\nplayerstate=%s\nconnect=%s\n"
                             "duration=%ld:%ld:%ld\n",
                             engine ? engine->getCurrentStation() : -1LL,
                             EngineKindName(engine ? engine->playStyle() : CBaseRadio::kPlayStyleNone),
                             engine ? engine->getDataRate() : 0,
                             EngineStateName(engine ? engine->state() : CBaseRadio::kStateNone), NetworkName(),
                             total / 3600, total / 60 % 60, total % 60);

    text += "events:\n";
    // Slot order is not time order once the ring has wrapped: a newer record can stand before
    // older ones, and its "time=" field tells.
    for (const auto& record : records) text += record + "\n";
    return text;
}

bool Trace::create() {
    data_ = platform::Data::fromString(DocumentText(items_));
    return true;
}

bool Trace::createFile(const std::string& path) {
    platform::AssertOffMainThread("writing the support trace");
    if (!create()) return false;
    bool written = false;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        // A short count, as on a full disk, marks the write as failed.
        written = std::fwrite(data_->bytes(), 1, data_->length(), file) == data_->length();
        // fclose() flushes what is still buffered and can fail as well, so its result counts. It
        // stands on the left of && so that the file is closed even after a short write.
        written = std::fclose(file) == 0 && written;
    }
    if (!written) platform::Logf("Trace.createFile - could not write %s", path.c_str());
    // Dropped on failure too; a later attempt builds a new document with current values.
    destroy();
    return written;
}

bool Trace::attachTo(platform::ui::MailComposeViewController& composer) {
    if (!create()) return false;
    // create() has just filled data_, so the dereference is valid.
    composer.addAttachmentData(*data_, kAttachmentMimeType, kAttachmentFileName);
    destroy();
    return true;
}

}  // namespace radio
