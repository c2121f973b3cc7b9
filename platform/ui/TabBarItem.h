/*
 * Holds what a tab bar draws for one tab and reports changes through a single handler. The setters
 * for the title, image, badge and enabled state store the value first and then call changed(), so
 * a bar that redraws reads the new state.
 */
#pragma once
// One tab of a tab bar: a title, an image, a tag and an optional badge.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class Image;

class TabBarItem {
public:
    TabBarItem(std::string title, std::shared_ptr<Image> image, int tag)
        : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title) {
        title_ = std::move(title);
        changed();
    }
    const std::shared_ptr<Image>& image() const { return image_; }
    void setImage(std::shared_ptr<Image> image) {
        image_ = std::move(image);
        changed();
    }
    int tag() const { return tag_; }
    // Sends no change, since the tag is not drawn.
    void setTag(int tag) { tag_ = tag; }
    const std::optional<std::string>& badgeValue() const { return badge_; }
    // Nothing and an empty text both make the bar draw no badge.
    void setBadgeValue(std::optional<std::string> badge) {
        badge_ = std::move(badge);
        changed();
    }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) {
        enabled_ = enabled;
        changed();
    }

    // --- internal: the tab bar redraws when the item changes ---
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    // The handler is empty while the item is on no bar; changes are then just stored.
    void changed() {
        if (changed_) changed_();
    }
    std::string title_;
    std::shared_ptr<Image> image_;
    int tag_ = 0;
    std::optional<std::string> badge_;
    bool enabled_ = true;
    std::function<void()> changed_;
};

}  // namespace platform::ui
