/*
 * Builds a ready-styled label in one call, so that callers share one look and choose just the two
 * text colours, the size and the weight.
 */
#include "radio/CUIUtil.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

namespace radio {

using platform::ui::Font;
using platform::ui::Label;

std::shared_ptr<Label> CUIUtil::NewLabelWithPrimaryColor(const platform::ui::Color& primary,
                                                         const platform::ui::Color& selected, double fontSize,
                                                         bool bold) {
    // The frame is empty, so the caller has to size and place the label before it can show.
    auto label = std::make_shared<Label>(platform::ui::Rect{});
    label->setBackgroundColor(platform::ui::Color::whiteColor());
    label->setOpaque(true);
    label->setTextColor(primary);
    label->setHighlightedTextColor(selected);
    label->setFont(bold ? Font::boldSystemFontOfSize(fontSize) : Font::systemFontOfSize(fontSize));
    return label;
}

}  // namespace radio
