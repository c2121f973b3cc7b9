#pragma once
// An item of a toolbar or navigation bar: a title, an image, a system item,
// a space or a custom view, with one action.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

class Image;
class View;

enum class BarButtonSystemItem {
    Done = 0,
    Cancel,
    Edit,
    Save,
    Add,
    FlexibleSpace,
    FixedSpace,
    Compose,
    Reply,
    Action,
    Organize,
    Bookmarks,
    Search,
    Refresh,
    Stop,
    Camera,
    Trash,
    Play,
    Pause,
    Rewind,
    FastForward,
    Undo,
    Redo,
    PageCurl
};

enum class BarButtonItemStyle { Plain = 0, Bordered, Done };

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem& item)>;

    BarButtonItem(std::string title, BarButtonItemStyle style, Action action = {});
    BarButtonItem(std::shared_ptr<Image> image, BarButtonItemStyle style, Action action = {});
    BarButtonItem(BarButtonSystemItem systemItem, Action action = {});
    explicit BarButtonItem(std::shared_ptr<View> customView);

    // The system item a platform constant name stands for
    // ("UIBarButtonSystemItemDone" -> Done); nothing for other names.
    static std::optional<BarButtonSystemItem> systemItemNamed(std::string_view name);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::shared_ptr<Image>& image() const { return image_; }
    void setImage(std::shared_ptr<Image> image);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style);
    std::optional<BarButtonSystemItem> systemItem() const {
        return hasSystemItem_ ? std::optional(systemItem_) : std::nullopt;
    }
    // Whether this is the system item `item`.
    bool isSystemItem(BarButtonSystemItem item) const { return hasSystemItem_ && systemItem_ == item; }
    bool isSpace() const {
        return isSystemItem(BarButtonSystemItem::FlexibleSpace) || isSystemItem(BarButtonSystemItem::FixedSpace);
    }
    const std::shared_ptr<View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> view);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // Width of a fixed space or of the item (0: as wide as its content).
    double width() const { return width_; }
    void setWidth(double width);
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }

    // What the item shows: its title, or the words of the system items that
    // are words ("Done", "Cancel", "Edit", "Save"), else a symbol.
    std::string displayTitle() const;

    // The user (or a test) presses the item: its action runs when it is enabled.
    bool press();

    // --- internal: the bar showing the item redraws when it changes ---
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void changed() {
        if (changed_) changed_();
    }
    std::string title_;
    std::shared_ptr<Image> image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    // A flag and a value rather than an optional: the bars compare it at
    // every layout, and an optimised comparison with an empty optional reads
    // its value's bytes, which were never written.
    bool hasSystemItem_ = false;
    BarButtonSystemItem systemItem_ = BarButtonSystemItem::Done;  // meaningful only with hasSystemItem_
    std::shared_ptr<View> customView_;
    bool enabled_ = true;
    int tag_ = 0;
    double width_ = 0;
    Action action_;
    std::function<void()> changed_;
};

}  // namespace platform::ui
