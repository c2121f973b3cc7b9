/*
 * Answers questions about the device by reading the system afresh on each call: the platform's
 * Device object, the locale variables of the environment and one file for the hardware model. It
 * also holds the free functions that give the client its server address, its folder and its ad
 * type names. Nothing is cached here.
 */
#include "ads/meridian/MMDeviceValues.h"

#include <cstdlib>

#include "ads/meridian/MMConstants.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/ui/Device.h"

namespace ads::meridian {

namespace {

// Where the system tells its hardware model.
inline constexpr const char* kMMModelNumberPath = "/sys/class/dmi/id/product_name";

// "en_US.UTF-8" -> ("en", "US"); the first locale variable that is set wins,
// and a missing or "C" locale reads as English in the United States.
std::pair<std::string, std::string> LocaleParts() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset, so the next name is tried.
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // Encoding and modifier go first, so "de_DE@euro" becomes "de_DE" and "C.UTF-8" becomes the
    // "C" tested next. With neither mark, find_first_of gives npos and the whole text stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {"en", "US"};
    const auto underscore = locale.find('_');
    // A language without a country keeps an empty country: "eo" gives ("eo", "").
    if (underscore == std::string::npos) return {locale, ""};
    return {locale.substr(0, underscore), locale.substr(underscore + 1)};
}

}  // namespace

// The configured address wins, and the built-in one serves only when that is empty. Trailing
// slashes come off because callers append paths that begin with "/", such as "/handleConversion".
std::string MMAdServerURL() {
    std::string url = platform::net::ServiceURL(kMMAdServerURLKey);
    if (url.empty()) url = kMMAdServerFallback;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string MMFolderPath() { return platform::Paths::join(platform::Paths::library(), kMMFolder); }

void MMMakeFolder(const std::string& folder) {
    // Creating folders touches the disk, which may block, so the call is checked to be off the
    // main loop before anything is made.
    platform::AssertOffMainLoop("making a folder");
    platform::FileManager::defaultManager().createDirectory(folder, true);
}

std::string MMAdTypeName(int type) {
    switch (type) {
        case 2:
            return "MMBannerAdBottom";
        case 3:
            return "MMBannerAdRectangle";
        case 4:
            return "MMFullScreenAdLaunch";
        case 5:
            return "MMFullScreenAdTransition";
        default:
            // Type 1 has no case of its own and lands here with the unknown numbers.
            return "MMBannerAdTop";
    }
}

std::string MMDeviceValues::deviceID() {
    return platform::ui::Device::currentDevice().uniqueIdentifier();
}

std::string MMDeviceValues::deviceType() {
    return platform::ui::Device::currentDevice().model();
}

std::string MMDeviceValues::sdkVersion() {
    return platform::ui::Device::currentDevice().systemVersion();
}

std::string MMDeviceValues::userAgent() {
    return deviceType() + " " + sdkVersion();
}

std::string MMDeviceValues::encodedUserAgent() {
    return urlEncode(userAgent());
}

std::string MMDeviceValues::deviceSystemVersion() {
    return platform::ui::Device::currentDevice().systemVersion();
}

std::optional<std::string> MMDeviceValues::deviceModel() {
    const std::string& machine = platform::ui::Device::currentDevice().machine();
    if (machine.empty()) return std::nullopt;
    return machine;
}

std::string MMDeviceValues::deviceModelNumber() {
    // Reads the file on each call, so UIDeviceValues pays for a disk read too. Trim takes off the
    // line end that such system files carry.
    auto product = platform::FileManager::defaultManager().contentsAtPath(kMMModelNumberPath);
    return product ? platform::Trim(product->toString()) : std::string();
}

// "device_type" is the system's name, not what deviceType() answers; the model name from
// deviceType() appears only as the fallback of "device_model".
std::map<std::string, std::string> MMDeviceValues::UIDeviceValues() {
    auto& device = platform::ui::Device::currentDevice();
    return {{"device_id", deviceID()},
            {"device_name", device.name()},
            {"device_type", device.systemName()},
            {"device_version", device.systemVersion()},
            {"device_localized_model", device.localizedModel()},
            {"device_model", deviceModel().value_or(device.model())},
            {"device_model_number", deviceModelNumber()}};
}

std::string MMDeviceValues::languageCode() {
    return LocaleParts().first;
}

std::string MMDeviceValues::countryCode() {
    return LocaleParts().second;
}

// Meant for a single query value: "a&b=c" becomes "a%26b%3Dc". A whole address would lose its ":"
// and "/" to escapes.
std::string MMDeviceValues::urlEncode(const std::string& text) {
    return platform::PercentEscape(text);
}

}  // namespace ads::meridian
