/*
 * Builds the dimming layer behind modal panels, black at 40% opacity.
 */
#include "platform/ui/ModalButtonPanel.h"

namespace platform::ui {

namespace {

class Backdrop : public View {
public:
    using View::View;
    // Both overrides are empty, so a touch that lands here goes no further.
    void touchesBegan(const std::vector<Touch>&, const Event&) override {}
    void touchesEnded(const std::vector<Touch>&, const Event&) override {}
};

}  // namespace

std::shared_ptr<View> makeModalBackdrop(const Rect& frame) {
    auto backdrop = std::make_shared<Backdrop>(frame);
    backdrop->setBackgroundColor(Color::colorWithWhite(0, 0.4));
    return backdrop;
}

}  // namespace platform::ui
