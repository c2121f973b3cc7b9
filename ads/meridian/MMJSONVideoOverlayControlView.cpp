/*
 * Shows a video ad's buttons over the movie and runs their appearing and fading. Each button goes
 * through a chain: showButtons waits out its delay, fadeInButton animates it in, animationDidStop
 * starts its inactivity timeout, and timeoutButton fades it to its end opacity. Touches and taps
 * bring the buttons back and start the timeouts afresh, until videoFinishedPlaying freezes
 * everything and restart begins again. Run-loop requests name a button by its index in entries_,
 * so that list must keep its order once create has filled it.
 */
#include "ads/meridian/MMJSONVideoOverlayControlView.h"

#include "ads/meridian/MMNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Font.h"

namespace ads::meridian {

namespace {

inline constexpr const char* kFadeInButton = "fadeInButton";
inline constexpr const char* kTimeoutButton = "timeoutButton";

// Scheduling and cancelling must both build the key here, or a cancel would not match the request
// it is meant for.
platform::Value Key(std::size_t entry) {
    return platform::Value(static_cast<std::int64_t>(entry));
}

}  // namespace

// Wiring happens here and not in the constructor because delegates and observers need weak
// pointers, which exist only once a shared_ptr owns the view. Nothing is scheduled yet: the
// buttons stay out of the view until showButtons is called.
std::shared_ptr<MMJSONVideoOverlayControlView> MMJSONVideoOverlayControlView::create(
    const platform::ui::Rect& frame, std::vector<std::shared_ptr<MMJSONVideoButton>> jsonVideoButtons,
    bool showCountdownHUD, std::weak_ptr<MMJSONVideoOverlayControlViewDelegate> delegate) {
    auto view = std::make_shared<MMJSONVideoOverlayControlView>(frame);
    view->delegate_ = std::move(delegate);
    view->jsonVideoButtons_ = std::move(jsonVideoButtons);
    for (const auto& json : view->jsonVideoButtons_) {
        if (!json) continue;
        json->setDelegate(view);
        // Null buttons are skipped, so positions can differ between the two lists: from A, null, B
        // the entries are A at 0 and B at 1. Timers and keys use the position in entries_.
        if (auto button = json->button()) view->entries_.push_back({json, button});
    }
    if (showCountdownHUD) view->createAndShowCountdownLabel();
    // A tap on one of its own buttons, never on another video's.
    std::weak_ptr<platform::ui::View> weak = view;
    for (const auto& json : view->jsonVideoButtons_) {
        if (!json) continue;
        platform::NotificationCenter::defaultCenter().addObserver(
            view.get(), kMMVideoOverlayButtonWasTappedNotification, json.get(), [weak](const platform::Notification&) {
                if (auto self = std::static_pointer_cast<MMJSONVideoOverlayControlView>(weak.lock())) {
                    self->videoButtonWasTapped();
                }
            });
    }
    return view;
}

MMJSONVideoOverlayControlView::MMJSONVideoOverlayControlView(const platform::ui::Rect& frame) : View(frame) {
    setBackgroundColor(platform::ui::Color::colorWithWhite(1.0, 0.0));
}

MMJSONVideoOverlayControlView::~MMJSONVideoOverlayControlView() {
    // Observers and delayed calls are registered under this raw pointer, so they must be removed
    // before the address can belong to another object.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
    // The buttons hold this view weakly: they tell it nothing more.
}

void MMJSONVideoOverlayControlView::createAndShowCountdownLabel() {
    if (countdownLabel_) return;
    // Leaves 5 points free at the right edge: in a view 480 wide the label starts at 325 and ends
    // at 475.
    countdownLabel_ = std::make_shared<platform::ui::Label>(platform::ui::Rect(bounds().size.width - 155, 0, 150, 20));
    countdownLabel_->setTextColor(platform::ui::Color::whiteColor());
    countdownLabel_->setFont(platform::ui::Font::systemFontOfSize(14));
    countdownLabel_->setAdjustsFontSizeToFitWidth(true);
    countdownLabel_->setTextAlignment(platform::ui::TextAlignment::Right);
    countdownLabel_->setBackgroundColor(platform::ui::Color::clearColor());
    countdownLabel_->setText("Calculating time remaining...");
    addSubview(countdownLabel_);
}

// Asks the main run loop to run one step for one entry later. The action and key exist for
// cancelling; the closure itself carries the index and a flag for which step to run. It holds the
// view weakly, so a waiting request does not keep a closed overlay alive.
void MMJSONVideoOverlayControlView::perform(const char* action, std::size_t entry, double delay) {
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    const bool fadeIn = std::string(action) == kFadeInButton;
    platform::RunLoop::main().performAfterDelay(this, action, Key(entry), delay, [weak, entry, fadeIn] {
        auto self = std::static_pointer_cast<MMJSONVideoOverlayControlView>(weak.lock());
        if (!self || entry >= self->entries_.size()) return;
        if (fadeIn) {
            self->fadeInButton(entry);
        } else {
            self->timeoutButton(entry);
        }
    });
}

void MMJSONVideoOverlayControlView::cancelAll(std::size_t entry) {
    platform::RunLoop::main().cancelPerforms(this, kTimeoutButton, Key(entry));
    platform::RunLoop::main().cancelPerforms(this, kFadeInButton, Key(entry));
}

void MMJSONVideoOverlayControlView::showButtons() {
    // Each button waits for its own delay, counted from this call, so they may appear in any
    // order.
    for (std::size_t i = 0; i < entries_.size(); ++i) perform(kFadeInButton, i, entries_[i].videoButton->appearanceDelay);
}

void MMJSONVideoOverlayControlView::fadeInButton(std::size_t entry) {
    const auto& e = entries_[entry];
    // Alpha goes to 0 before the button is added, so it does not flash at full strength. A button
    // already in the view fades from the alpha it has.
    if (e.button->superview().get() != this) {
        e.button->setAlpha(0);
        addSubview(e.button);
    }
    fadeButton(*e.button, e.videoButton->startOpacity, e.videoButton->fadeDuration, e.videoButton->animationId, true);
}

// Changes made between beginAnimations and commitAnimations are animated, so the alpha must be set
// inside that pair. The stop handler is what continues the chain to the timeout, and fadeInButton
// is the caller that asks for it.
void MMJSONVideoOverlayControlView::fadeButton(platform::ui::View& button, double opacity, double duration,
                                               const std::string& animationId, bool performCallbackOnStop) {
    View::beginAnimations(animationId);
    View::setAnimationDuration(duration);
    if (performCallbackOnStop) {
        std::weak_ptr<platform::ui::View> weak = weak_from_this();
        View::setAnimationDidStopHandler([weak](const std::string& name, bool, void*) {
            if (auto self = std::static_pointer_cast<MMJSONVideoOverlayControlView>(weak.lock())) {
                self->animationDidStop(name);
            }
        });
    }
    button.setAlpha(opacity);
    View::commitAnimations();
}

void MMJSONVideoOverlayControlView::animationDidStop(const std::string& animationId) {
    // A fade-in that ends after the video did schedules no fade-out.
    if (videoFinished_) return;
    // The first entry with the id takes the timeout. It is not added to pendingTimeouts_, so
    // stopTimeouts does not cancel it; fadeInButtons and cancelAll do, by key.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].videoButton->animationId == animationId) {
            perform(kTimeoutButton, i, entries_[i].videoButton->inactivityTimeout);
            return;
        }
    }
}

void MMJSONVideoOverlayControlView::timeoutButton(std::size_t entry) {
    const auto& e = entries_[entry];
    fadeButton(*e.button, e.videoButton->endOpacity, e.videoButton->fadeDuration);
}

// Sets the start opacity at once, without an animation, and drops waiting timeouts so that none
// dims a button just brought back. Buttons still waiting for their delay are not added to the view
// here.
void MMJSONVideoOverlayControlView::fadeInButtons() {
    if (videoFinished_) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        platform::RunLoop::main().cancelPerforms(this, kTimeoutButton, Key(i));
        entries_[i].button->setAlpha(entries_[i].videoButton->startOpacity);
    }
}

// Counts every button's inactivity from now: with a timeout of 3, a touch released at second 10
// lets the fade-out begin at 13. Callers run stopTimeouts first, otherwise an earlier request
// would still fire at its old time.
void MMJSONVideoOverlayControlView::startTimeouts() {
    if (videoFinished_) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        perform(kTimeoutButton, i, entries_[i].videoButton->inactivityTimeout);
        pendingTimeouts_.push_back(i);
    }
}

void MMJSONVideoOverlayControlView::stopTimeouts() {
    for (std::size_t i : pendingTimeouts_) platform::RunLoop::main().cancelPerforms(this, kTimeoutButton, Key(i));
    pendingTimeouts_.clear();
}

void MMJSONVideoOverlayControlView::videoButtonWasTapped() {
    // The order matters: restore the buttons, clear the old requests, then schedule new ones,
    // which fadeInButtons would cancel if it came last.
    fadeInButtons();
    stopTimeouts();
    startTimeouts();
}

void MMJSONVideoOverlayControlView::jsonVideoButtonWasTapped(MMJSONVideoButton& button) {
    // Only buttons shown here reach the delegate through this view.
    for (const auto& e : entries_) {
        if (e.videoButton.get() == &button) {
            if (auto d = delegate_.lock()) d->jsonVideoButtonWasTapped(button, *this);
            return;
        }
    }
}

// No timeout is started here, so the buttons stay up while the finger rests on the view; lifting
// it starts the count.
void MMJSONVideoOverlayControlView::touchesBegan(const std::vector<platform::ui::Touch>& touches,
                                                 const platform::ui::Event& event) {
    View::touchesBegan(touches, event);
    fadeInButtons();
    stopTimeouts();
}

void MMJSONVideoOverlayControlView::touchesEnded(const std::vector<platform::ui::Touch>& touches,
                                                 const platform::ui::Event& event) {
    View::touchesEnded(touches, event);
    stopTimeouts();
    startTimeouts();
}

// Handled like a lifted finger. Without this, a touch the system takes over would leave the
// buttons shown with no timeout running.
void MMJSONVideoOverlayControlView::touchesCancelled(const std::vector<platform::ui::Touch>& touches,
                                                     const platform::ui::Event& event) {
    View::touchesCancelled(touches, event);
    stopTimeouts();
    startTimeouts();
}

void MMJSONVideoOverlayControlView::videoFinishedPlaying() {
    stopTimeouts();
    // The fade-outs that finished fade-ins scheduled, and fade-ins still
    // waiting for their delay, go too: every button stands still from here.
    for (std::size_t i = 0; i < entries_.size(); ++i) cancelAll(i);
    if (countdownLabel_) countdownLabel_->removeFromSuperview();
    countdownLabel_.reset();
    // From here fadeInButtons, startTimeouts and animationDidStop return early, so touches no
    // longer move the buttons.
    videoFinished_ = true;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& button = entries_[i].button;
        button->setAlpha(entries_[i].videoButton->startOpacity);
        if (button->superview().get() == this) continue;
        // Keeps a late button under its next neighbor: if only the middle one of three is showing,
        // the first goes below it and the third on top.
        if (i + 1 < entries_.size() && entries_[i + 1].button->superview().get() == this) {
            insertSubviewBelow(button, entries_[i + 1].button.get());
        } else {
            addSubview(button);
        }
    }
}

void MMJSONVideoOverlayControlView::restart() {
    if (!entries_.empty()) {
        // Old requests must go before showButtons schedules new ones, or a button could fade in
        // twice.
        for (std::size_t i = 0; i < entries_.size(); ++i) cancelAll(i);
        pendingTimeouts_.clear();
    }
    videoFinished_ = false;
    for (const auto& e : entries_) {
        // Taking the button out makes fadeInButton add it again from alpha 0; left in place, it
        // would already stand at its start opacity and show no fade.
        e.button->removeFromSuperview();
        e.button->setAlpha(e.videoButton->startOpacity);
    }
    showButtons();
    createAndShowCountdownLabel();
}

}  // namespace ads::meridian
