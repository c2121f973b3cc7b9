#pragma once
// What the application tells its delegate about its life.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform::ui {

class Application;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    // Sent in place of applicationDidFinishLaunching when it answers a value.
    virtual std::optional<bool> didFinishLaunchingWithOptions(Application& app, const Value& options) {
        return std::nullopt;
    }
    virtual void applicationDidFinishLaunching(Application& app) {}
    virtual void applicationWillResignActive(Application& app) {}
    virtual void applicationDidBecomeActive(Application& app) {}
    virtual void applicationDidEnterBackground(Application& app) {}
    virtual void applicationWillEnterForeground(Application& app) {}
    virtual void applicationWillTerminate(Application& app) {}
    virtual void applicationDidReceiveMemoryWarning(Application& app) {}
    // A URL handed to the application; nothing when not implemented.
    virtual std::optional<bool> handleOpenURL(Application& app, const std::string& url) { return std::nullopt; }
};

}  // namespace platform::ui
