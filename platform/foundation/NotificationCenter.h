#pragma once
// Synchronous notifications: observers run on the posting thread, in the order
// they registered.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

struct Notification {
    std::string name;
    void* object = nullptr;  // the sender, or null
    Value userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Registers `callback` for `name` ("" for any name) from `sender` (null for any).
    // `observer` identifies the registration for removal.
    void addObserver(const void* observer, std::string name, const void* sender, Callback callback);
    // Removes every registration of `observer`.
    void removeObserver(const void* observer);
    // Removes the registrations of `observer` for `name` ("" any) and `sender` (null any).
    void removeObserver(const void* observer, const std::string& name, const void* sender);

    // Delivers synchronously. An observer removed by an earlier observer of the
    // same post is not called.
    void post(const Notification& notification);
    void post(const std::string& name, void* object = nullptr, Value userInfo = {});
    // Posts on the main run loop after `delay` seconds.
    void postAfterDelay(Notification notification, double delay);

    // Drops every registration (tests).
    void reset();

private:
    struct Registration {
        std::uint64_t id;
        const void* observer;
        std::string name;
        const void* sender;
        std::shared_ptr<Callback> callback;
        // Cleared on removal, so that a post already under way skips it.
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::recursive_mutex mutex_;
    std::vector<Registration> registrations_;
    std::uint64_t nextId_ = 1;
};

}  // namespace platform
