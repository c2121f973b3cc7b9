/*
 * Implements a bar button that shows a title, an image, a standard system item or a custom view,
 * and runs an action when pressed. One table ties each system item to its platform name and its
 * text label, and serves both the lookup by name and the displayed title. The setters store their
 * value and then call changed(), even when the value is the same as before.
 */
#include "platform/ui/BarButtonItem.h"

#include <utility>

namespace platform::ui {

namespace {

struct Named {
    const char* name;
    BarButtonSystemItem item;
    const char* label;
};

// Searched from the top by name or by item, so both must stay unique. The two space items have
// empty labels.
const Named kSystemItems[] = {
    {"UIBarButtonSystemItemDone", BarButtonSystemItem::Done, "Done"},
    {"UIBarButtonSystemItemCancel", BarButtonSystemItem::Cancel, "Cancel"},
    {"UIBarButtonSystemItemEdit", BarButtonSystemItem::Edit, "Edit"},
    {"UIBarButtonSystemItemSave", BarButtonSystemItem::Save, "Save"},
    {"UIBarButtonSystemItemAdd", BarButtonSystemItem::Add, "+"},
    {"UIBarButtonSystemItemFlexibleSpace", BarButtonSystemItem::FlexibleSpace, ""},
    {"UIBarButtonSystemItemFixedSpace", BarButtonSystemItem::FixedSpace, ""},
    {"UIBarButtonSystemItemCompose", BarButtonSystemItem::Compose, "\u270E"},
    {"UIBarButtonSystemItemReply", BarButtonSystemItem::Reply, "\u21A9"},
    {"UIBarButtonSystemItemAction", BarButtonSystemItem::Action, "\u2197"},
    {"UIBarButtonSystemItemOrganize", BarButtonSystemItem::Organize, "\u25A4"},
    {"UIBarButtonSystemItemBookmarks", BarButtonSystemItem::Bookmarks, "\u25AF"},
    {"UIBarButtonSystemItemSearch", BarButtonSystemItem::Search, "\u26B2"},
    {"UIBarButtonSystemItemRefresh", BarButtonSystemItem::Refresh, "\u21BB"},
    {"UIBarButtonSystemItemStop", BarButtonSystemItem::Stop, "\u2715"},
    {"UIBarButtonSystemItemCamera", BarButtonSystemItem::Camera, "\u25A3"},
    {"UIBarButtonSystemItemTrash", BarButtonSystemItem::Trash, "\u2421"},
    {"UIBarButtonSystemItemPlay", BarButtonSystemItem::Play, "\u25B6"},
    {"UIBarButtonSystemItemPause", BarButtonSystemItem::Pause, "\u2016"},
    {"UIBarButtonSystemItemRewind", BarButtonSystemItem::Rewind, "\u25C0\u25C0"},
    {"UIBarButtonSystemItemFastForward", BarButtonSystemItem::FastForward, "\u25B6\u25B6"},
    {"UIBarButtonSystemItemUndo", BarButtonSystemItem::Undo, "Undo"},
    {"UIBarButtonSystemItemRedo", BarButtonSystemItem::Redo, "Redo"},
    {"UIBarButtonSystemItemPageCurl", BarButtonSystemItem::PageCurl, "\u25E5"},
};

}  // namespace

BarButtonItem::BarButtonItem(std::string title, BarButtonItemStyle style, Action action)
    : title_(std::move(title)), style_(style), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(std::shared_ptr<Image> image, BarButtonItemStyle style, Action action)
    : image_(std::move(image)), style_(style), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(BarButtonSystemItem systemItem, Action action)
    : style_(BarButtonItemStyle::Bordered), hasSystemItem_(true), systemItem_(systemItem), action_(std::move(action)) {
    // Done is the one system item that gets its own style; the others stay Bordered.
    if (systemItem == BarButtonSystemItem::Done) style_ = BarButtonItemStyle::Done;
}

BarButtonItem::BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}

// The match is exact and needs the full name: "UIBarButtonSystemItemDone" finds Done, while "Done"
// alone finds nothing.
std::optional<BarButtonSystemItem> BarButtonItem::systemItemNamed(std::string_view name) {
    for (const Named& n : kSystemItems)
        if (name == n.name) return n.item;
    return std::nullopt;
}

void BarButtonItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}
void BarButtonItem::setImage(std::shared_ptr<Image> image) {
    image_ = std::move(image);
    changed();
}
void BarButtonItem::setStyle(BarButtonItemStyle style) {
    style_ = style;
    changed();
}
void BarButtonItem::setCustomView(std::shared_ptr<View> view) {
    customView_ = std::move(view);
    changed();
}
void BarButtonItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void BarButtonItem::setWidth(double width) {
    width_ = width;
    changed();
}

// A title that was set wins over the system label. A Save item shows "Save", shows "Send" after
// setTitle("Send"), and "Save" again once the title is emptied. Without a system item the title is
// returned even when empty.
std::string BarButtonItem::displayTitle() const {
    if (!title_.empty() || !hasSystemItem_) return title_;
    for (const Named& n : kSystemItems)
        if (n.item == systemItem_) return n.label;
    return {};
}

// Answers true when the action was run, whatever it did; a disabled item, one without an action
// and a space answer false.
bool BarButtonItem::press() {
    if (!enabled_ || !action_ || isSpace()) return false;
    // The action may drop the last outside reference to this item, so it is kept alive until the
    // call returns. For an item not owned by a shared_ptr the lock gives null and the caller must
    // keep it alive.
    auto keep = weak_from_this().lock();
    // Calling a copy keeps the running function intact even if action_ is replaced meanwhile.
    Action action = action_;
    action(*this);
    return true;
}

}  // namespace platform::ui
