#pragma once
// The application-wide bus of named events, over the platform notification
// centre. Delivery is synchronous, on the thread that fires, in registration
// order; the bus neither queues nor moves events between threads.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace radio {

class CEventMgr {
public:
    using Callback = std::function<void(const platform::Notification&)>;

    // Adds `observer` for `event` from any sender.
    static void Register(const void* observer, Callback callback, const std::string& event);
    // Removes `observer` from every event.
    static void Unregister(const void* observer);
    // Removes `observer` from `event` only, for any sender.
    static void Unregister(const void* observer, const std::string& event);

    static void FireEvent(const void* sender, const std::string& event);
    static void FireEvent(const void* sender, const std::string& event, platform::Value moreData);
    // Posts with the user information {"error": the error}.
    static void FireErrorEvent(const void* sender, const std::string& event, const platform::Error& error);

    // An error travels in user information as a dictionary with the keys
    // "domain", "code", "description" and "userInfo".
    static platform::Value ErrorToValue(const platform::Error& error);
    // The error of an error event, or nothing when the user information holds none.
    static std::optional<platform::Error> ErrorFromNotification(const platform::Notification& n);
};

}  // namespace radio
