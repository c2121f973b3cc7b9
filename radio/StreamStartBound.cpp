/*
 * Turns two deadlines, for the head and for the first audio, into one one-shot timer set to the
 * earlier one still awaited. Start(), AwaitAudio() and HeadEnded() change the deadlines and
 * reschedule; Fire() disarms the object and then reports the stage that ran out.
 */
#include "radio/StreamStartBound.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace radio {

// Clearing the shared slot first makes a timer callback that still gets through find null instead
// of a destroyed object.
StreamStartBound::~StreamStartBound() {
    *self_ = nullptr;
    if (timer_) timer_->invalidate();
}

void StreamStartBound::Start(double headSeconds, double audioSeconds, Expired expired) {
    const double now = platform::Clock::monotonic();
    expired_ = std::move(expired);
    awaitingHead_ = true;
    headDue_ = now + headSeconds;
    audioDue_ = now + audioSeconds;
    Schedule();
}

void StreamStartBound::AwaitAudio(double audioSeconds, Expired expired) {
    expired_ = std::move(expired);
    awaitingHead_ = false;
    audioDue_ = platform::Clock::monotonic() + audioSeconds;
    Schedule();
}

void StreamStartBound::HeadEnded() {
    if (!awaitingHead_) return;
    awaitingHead_ = false;
    if (IsArmed()) Schedule();
}

void StreamStartBound::Cancel() {
    awaitingHead_ = false;
    expired_ = nullptr;
    if (timer_) timer_->invalidate();
    timer_.reset();
}

bool StreamStartBound::IsArmed() const { return expired_ != nullptr; }

void StreamStartBound::Schedule() {
    if (timer_) timer_->invalidate();
    // With Start(15, 30, ...) the timer is set for 15 s; if the head ends after 4 s, it is set
    // again for the audio, 26 s away.
    const double due = awaitingHead_ ? std::min(headDue_, audioDue_) : audioDue_;
    const double in = std::max(0.0, due - platform::Clock::monotonic());
    std::weak_ptr<StreamStartBound*> weak = self_;
    timer_ = platform::Timer::scheduled(in, false, [weak](platform::Timer&) {
        if (auto self = weak.lock(); self && *self) (*self)->Fire();
    });
}

void StreamStartBound::Fire() {
    timer_.reset();
    if (!expired_) return;
    // When both are due at the same moment, the head is named.
    const Stage stage = awaitingHead_ && headDue_ <= audioDue_ ? Stage::Head : Stage::FirstAudio;
    // Moved out and disarmed before the call, so the callback may arm a new bound or destroy this
    // object; no member is touched afterwards.
    auto expired = std::move(expired_);
    expired_ = nullptr;
    awaitingHead_ = false;
    expired(stage);
}

}  // namespace radio
