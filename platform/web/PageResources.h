#pragma once
// The stylesheets and pictures one page has asked for, by resolved address.
// The page writes it on the main loop (asked, then arrived or failed); its
// layouts and paints read it on their workers, a lookup at a time under its
// lock, and so share it rather than take a copy each: a page holds as many
// pictures as its elements name and any number of stylesheets of up to a
// megabyte, and a layout comes in after each of them arrives (a copy of
// them all in each layout's main-loop turn was 280 ms for 48 sheets).
//
// A layout reads what has arrived when it looks: one that arrives while a
// layout is under way may be in it or not, and the page is laid out again
// after it either way.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::ui {
class Image;
}

namespace platform::web {

class PageResources {
public:
    // Whether it was asked for (it loads, arrived or failed).
    bool askedStylesheet(const std::string& address) const { return asked(stylesheets_, address); }
    bool askedImage(const std::string& address) const { return asked(images_, address); }
    // Marks it asked for; false when it was already.
    bool askStylesheet(const std::string& address) { return ask(stylesheets_, address); }
    bool askImage(const std::string& address) { return ask(images_, address); }
    // It arrived.
    void setStylesheet(const std::string& address, std::shared_ptr<const std::string> text) {
        set(stylesheets_, address, std::move(text));
    }
    void setImage(const std::string& address, std::shared_ptr<ui::Image> image) {
        set(images_, address, std::move(image));
    }
    // What arrived; null while it loads, when it failed or was not asked for.
    std::shared_ptr<const std::string> stylesheet(const std::string& address) const {
        return find(stylesheets_, address);
    }
    std::shared_ptr<ui::Image> image(const std::string& address) const { return find(images_, address); }

private:
    template <typename T>
    using ByAddress = std::map<std::string, std::shared_ptr<T>, std::less<>>;

    template <typename T>
    bool asked(const ByAddress<T>& map, const std::string& address) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return map.count(address) > 0;
    }
    template <typename T>
    bool ask(ByAddress<T>& map, const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return map.try_emplace(address).second;
    }
    template <typename T>
    void set(ByAddress<T>& map, const std::string& address, std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> lock(mutex_);
        map[address] = std::move(value);
    }
    template <typename T>
    std::shared_ptr<T> find(const ByAddress<T>& map, const std::string& address) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = map.find(address);
        return found == map.end() ? nullptr : found->second;
    }

    mutable std::mutex mutex_;
    ByAddress<const std::string> stylesheets_;
    ByAddress<ui::Image> images_;
};

}  // namespace platform::web
