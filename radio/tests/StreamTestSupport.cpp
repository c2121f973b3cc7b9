/*
 * Records engine notifications so that tests can question them afterwards, and supplies tone bytes
 * and single-channel samples for audio checks. The recorder registers one handler per event name,
 * all under its own address, and each handler appends to one shared list. The query methods filter
 * that list and keep its order. The destructor withdraws the handlers, which hold a pointer to the
 * recorder.
 */
#include "radio/tests/StreamTestSupport.h"

#include <chrono>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "radio/CEventMgr.h"
#include "radio/RadioEvents.h"
#include "sim/LiveStreamService.h"

namespace radio::testing {

namespace {

const char* const kEngineEvents[] = {kRadioConnectionFailedEvent, kRadioBufferingEvent, kRadioStartedEvent,
                                     kRadioSongInfoEvent, kRadioAdInfoEvent};

}  // namespace

EngineEvents::EngineEvents() {
    for (const char* name : kEngineEvents) {
        CEventMgr::Register(
            this,
            [this](const platform::Notification& n) {
                const auto error = CEventMgr::ErrorFromNotification(n);
                // A code of 0 alone can't tell a missing error from an error whose code is 0, so
                // the presence is stored separately.
                records_.push_back({n.name, n.object, n.userInfo, error.has_value(), error ? error->code : 0});
            },
            name);
    }
}

EngineEvents::~EngineEvents() { CEventMgr::Unregister(this); }

std::vector<std::string> EngineEvents::names() const {
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.name);
    return out;
}

int EngineEvents::count(const std::string& name) const {
    int n = 0;
    for (const auto& r : records_) n += r.name == name;
    return n;
}

std::vector<platform::Value> EngineEvents::songInfos() const {
    std::vector<platform::Value> out;
    for (const auto& r : records_)
        if (r.name == kRadioSongInfoEvent) out.push_back(r.userInfo);
    return out;
}

std::string ToneBytes(int bitRate, double frequency, std::size_t count) {
    std::string out;
    for (const auto& frame : sim::LiveStreamService::ToneFrames(bitRate, frequency, count)) out += frame;
    return out;
}

std::vector<std::int16_t> FirstChannel(const std::vector<std::int16_t>& interleaved, int channels,
                                       std::size_t first, std::size_t count) {
    std::vector<std::int16_t> out;
    for (std::size_t f = first; f < first + count; ++f) {
        // Frame f starts at f * channels. In stereo, first = 2 and count = 3 pick the samples at
        // 4, 6 and 8.
        const std::size_t i = f * std::size_t(channels);
        // A range that runs past the end gives a shorter result, so callers should check its size.
        if (i >= interleaved.size()) break;
        out.push_back(interleaved[i]);
    }
    return out;
}

}  // namespace radio::testing
