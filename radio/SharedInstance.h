#pragma once
// The process-wide instance of a manager or service: made on first use under
// a lock, and dropped by tests so that each test starts afresh.

#include <memory>
#include <mutex>

namespace radio {

template <typename T>
class SharedInstance {
public:
    static std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (!instance_) instance_ = std::make_shared<T>();
        return instance_;
    }
    static void reset() {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(mutex_);
            old.swap(instance_);
        }
    }

private:
    static inline std::mutex mutex_;
    static inline std::shared_ptr<T> instance_;
};

}  // namespace radio
