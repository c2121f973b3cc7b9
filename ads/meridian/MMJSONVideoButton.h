#pragma once
// A button a JSON video ad lays over its movie, as the video overlay controls
// see it: when it appears, how it fades in and out, and the platform button
// it shows. This is its first, plain form: the JSON reading, images and
// tracking of the video ads build on it; until then whoever makes one gives
// it its platform button (none: the overlay leaves it out).
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/Button.h"

namespace ads::meridian {

class MMJSONVideoButton;

class MMJSONVideoButtonDelegate {
public:
    virtual ~MMJSONVideoButtonDelegate() = default;
    virtual void jsonVideoButtonWasTapped(MMJSONVideoButton& button) = 0;
};

class MMJSONVideoButton {
public:
    // Seconds and opacities.
    float appearanceDelay = 0;
    float inactivityTimeout = 0;
    float startOpacity = 1;
    float endOpacity = 1;
    float fadeDuration = 0;
    // Names the button's fade-in animation.
    std::string animationId;

    MMJSONVideoButtonDelegate* delegate() const { return delegate_; }
    void setDelegate(MMJSONVideoButtonDelegate* delegate) { delegate_ = delegate; }
    // The platform button, made once.
    const std::shared_ptr<platform::ui::Button>& button() const { return button_; }
    void setButton(std::shared_ptr<platform::ui::Button> button) { button_ = std::move(button); }
    // A tap: the delegate hears it.
    void wasTapped() {
        if (delegate_) delegate_->jsonVideoButtonWasTapped(*this);
    }

private:
    MMJSONVideoButtonDelegate* delegate_ = nullptr;
    std::shared_ptr<platform::ui::Button> button_;
};

}  // namespace ads::meridian
