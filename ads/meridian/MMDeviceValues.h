#pragma once
// What a Meridian request says about the device, and the escaping it uses.

#include <map>
#include <optional>
#include <string>

namespace ads::meridian {

struct MMDeviceValues {
    // The device's stable identifier.
    static std::string deviceID();
    // The platform's model name ("Phone").
    static std::string deviceType();
    // The operating-system version (named after the platform's own call).
    static std::string sdkVersion();
    // deviceType, a blank, sdkVersion; and the same percent-escaped.
    static std::string userAgent();
    static std::string encodedUserAgent();
    static std::string deviceSystemVersion();
    // The hardware machine identifier ("hw.machine"); nothing when unknown.
    static std::optional<std::string> deviceModel();
    // The hardware model ("hw.model": on this system the machine's product
    // name); the empty string when it cannot be read.
    static std::string deviceModelNumber();
    // The device described for callers (no request uses it): "device_id",
    // "device_name", "device_type" (the system's name), "device_version",
    // "device_localized_model", "device_model" (deviceModel, else the model
    // name) and "device_model_number".
    static std::map<std::string, std::string> UIDeviceValues();
    // The current locale's language and country codes ("en", "US").
    static std::string languageCode();
    static std::string countryCode();
    // Percent escapes over UTF-8: everything but the unreserved characters.
    static std::string urlEncode(const std::string& text);
};

}  // namespace ads::meridian
