#pragma once
// Small factories for the screens' views.

#include <memory>

#include "platform/ui/Color.h"

namespace platform::ui {
class Label;
}

namespace radio {

class CUIUtil {
public:
    // A label with a zero frame, an opaque white background, the text in
    // `primary` (in `selected` when highlighted) and the system font of
    // `fontSize` points, bold or plain.
    static std::shared_ptr<platform::ui::Label> NewLabelWithPrimaryColor(const platform::ui::Color& primary,
                                                                         const platform::ui::Color& selected,
                                                                         double fontSize, bool bold);
};

}  // namespace radio
