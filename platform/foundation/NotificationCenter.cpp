/*
 * Keeps a list of registrations and calls the matching callbacks on the thread that posts. A post
 * collects shared pointers to each callback and its alive flag under the lock, then makes the
 * calls unlocked. Removal clears the flag, takes the entry off the list and leaves the callback to
 * be destroyed after the unlock, because destroying what it captured may run other code.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be removed by objects destroyed at exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::addObserver(const void* observer, std::string name, const void* sender,
                                     Callback callback) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(Registration{nextId_++, observer, std::move(name), sender,
                                          std::make_shared<Callback>(std::move(callback)),
                                          std::make_shared<std::atomic<bool>>(true)});
}

void NotificationCenter::removeObserver(const void* observer) {
    std::vector<Registration> removed;  // callbacks are destroyed after the lock is released
    std::unique_lock lock(mutex_);
    // The stable form keeps the remaining registrations in their order, which is the order of
    // delivery.
    auto it = std::stable_partition(registrations_.begin(), registrations_.end(),
                                    [&](const Registration& r) { return r.observer != observer; });
    for (auto r = it; r != registrations_.end(); ++r) {
        *r->alive = false;
        removed.push_back(std::move(*r));
    }
    registrations_.erase(it, registrations_.end());
    lock.unlock();
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* sender) {
    std::vector<Registration> removed;
    std::unique_lock lock(mutex_);
    auto it = std::stable_partition(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        // An empty name or a null sender widens the match: removing for "A" with a null sender
        // also takes a registration made for "A" from one particular sender.
        bool match = r.observer == observer && (name.empty() || r.name == name) &&
                     (sender == nullptr || r.sender == sender);
        return !match;
    });
    for (auto r = it; r != registrations_.end(); ++r) {
        *r->alive = false;
        removed.push_back(std::move(*r));
    }
    registrations_.erase(it, registrations_.end());
    lock.unlock();
}

void NotificationCenter::post(const Notification& notification) {
    // The matching registrations are taken first and called without the lock,
    // so observers may add, remove and post from inside a callback. Those
    // added meanwhile wait for the next post; those removed are skipped.
    struct Delivery {
        // Shared ownership keeps the callback's captures in existence while it runs, even if it
        // removes its own registration.
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        for (const Registration& r : registrations_) {
            if (!r.name.empty() && r.name != notification.name) continue;
            if (r.sender != nullptr && r.sender != notification.object) continue;
            deliveries.push_back(Delivery{r.callback, r.alive});
        }
    }
    for (const Delivery& d : deliveries) {
        // The flag is read right before the call, so a removal made by an earlier callback of this
        // post counts. An empty callback is passed over, since calling it would throw
        // std::bad_function_call.
        if (*d.alive && *d.callback) (*d.callback)(notification);
    }
}

void NotificationCenter::post(const std::string& name, void* object, Value userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::postAfterDelay(Notification notification, double delay) {
    RunLoop::main().performAfterDelay(this, "postNotification", Value(notification.name), delay,
                                      [this, notification = std::move(notification)] { post(notification); });
}

void NotificationCenter::reset() {
    std::vector<Registration> removed;
    std::unique_lock lock(mutex_);
    for (Registration& r : registrations_) *r.alive = false;
    // The flags are cleared before the list is emptied, so a post already under way skips its
    // remaining deliveries. The swapped-out entries are destroyed after the unlock.
    removed.swap(registrations_);
    lock.unlock();
}

}  // namespace platform
