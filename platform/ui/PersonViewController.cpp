/*
 * Shows a person's name and chosen values as a column of labels, and passes a picked value to the
 * delegate. The labels are built once in loadView, so the person and the property filter must be
 * set before the view loads; later sets do not change them.
 */
#include "platform/ui/PersonViewController.h"

#include <algorithm>

#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

bool PersonViewController::selectProperty(int property, int identifier) {
    if (identifier < 0 || std::size_t(identifier) >= person_.values(property).size()) return false;
    if (!displayedProperties_.empty() &&
        std::find(displayedProperties_.begin(), displayedProperties_.end(), property) == displayedProperties_.end())
        return false;
    // Holds the controller through the delegate call, which may release its last other reference.
    // With no delegate the answer is true.
    auto keep = weak_from_this().lock();
    auto d = delegate_.lock();
    return d ? d->shouldPerformDefaultActionForPerson(*this, person_, property, identifier) : true;
}

void PersonViewController::loadView() {
    auto view = std::make_shared<View>(Screen::mainScreen().applicationFrame());
    view->setBackgroundColor(Color::whiteColor());
    // y is captured by reference and moves on 30 per label: the name sits at 10, the values at 40,
    // 70 and so on.
    double y = 10, w = view->bounds().width() - 20;
    auto add = [&](const std::string& text, const Font& font) {
        auto label = std::make_shared<Label>(Rect(10, y, w, 26));
        label->setFont(font);
        label->setText(text);
        view->addSubview(label);
        y += 30;
    };
    add(person_.compositeName(), Font::boldSystemFontOfSize(20));
    auto shows = [&](int p) {
        return displayedProperties_.empty() ||
               std::find(displayedProperties_.begin(), displayedProperties_.end(), p) != displayedProperties_.end();
    };
    if (shows(kPersonEmailProperty))
        for (auto& e : person_.emails) add("email  " + e, Font::systemFontOfSize(16));
    if (shows(kPersonPhoneProperty))
        for (auto& p : person_.phones) add("phone  " + p, Font::systemFontOfSize(16));
    setView(view);
}

}  // namespace platform::ui
