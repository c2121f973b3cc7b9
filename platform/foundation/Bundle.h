#pragma once
// The application bundle: the resources folder and its Info.plist.
// The folder is TAVIO_RESOURCES, else "resources" next to the executable.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

class Bundle {
public:
    static Bundle& main();
    // Re-reads TAVIO_RESOURCES and Info.plist (tests).
    static void resetMain();

    const std::string& resourcePath() const { return resourcePath_; }
    // "<resources>/<name>.<type>" when that file exists (searched also one level
    // deep, in sub-folders), else nothing. `type` may be empty when `name` has it.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    const Value& infoDictionary() const { return info_; }
    const Value& objectForInfoDictionaryKey(std::string_view key) const { return info_[key]; }
    // "CFBundleShortVersionString", "CFBundleVersion", "CFBundleIdentifier".
    std::string shortVersion() const;
    std::string bundleVersion() const;
    std::string identifier() const;

private:
    Bundle();
    std::string resourcePath_;
    Value info_;
};

}  // namespace platform
