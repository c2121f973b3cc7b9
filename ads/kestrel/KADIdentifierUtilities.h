#pragma once
// The device and application facts every ad request carries. One shared
// object; the texts are worked out on first use and kept (the device does
// not change under a running process). Main thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"

namespace ads::kestrel {

class KADIdentifierUtilities {
public:
    static KADIdentifierUtilities& sharedInstance();
    // Forgets the kept facts (tests change the device between cases).
    static void resetSharedInstance();

    // "ios_ipadc", "app_name", "isu", "platform", "submodel", "hl",
    // "u_audio", "u_so", "u_sd", "u_w", "u_h", "cap_bs": each only when known.
    platform::Dictionary parameters();

    // The system version split at "."; a missing part is 0.
    void getOSMajor(int* major, int* minor, int* bugFix);
    bool isOSAtLeast(int major, int minor, int bug);
    std::map<std::string, bool> canOpenURLs(const std::vector<std::string>& urls) const;
    double screenDensity() const;
    bool isOrientationLandscape() const;
    std::string deviceModel() const;
    const std::string& osVersion();
    platform::ui::Size screenSize() const;
    // The first of the user's languages ("AppleLanguages"), lower-cased.
    std::optional<std::string> locale();
    // MD5 of the device's unique identifier, 32 upper-case hex digits.
    const std::string& deviceIdentifier();
    // The same digest in web-safe base64 without padding (kept, not sent).
    const std::string& deviceIdentifierBase64();
    // The hardware machine name.
    const std::string& deviceSubmodel();
    // 1 speaker (or no route), 2 headphones or headset, 3 no name, 5 other.
    int audioRoute();
    bool isPhoneIdiom() const { return isPhoneIdiom_; }

private:
    KADIdentifierUtilities();
    bool isPhoneIdiom_ = true;
    std::optional<std::string> osVersion_;
    std::optional<std::string> deviceIdentifier_;
    std::optional<std::string> deviceIdentifierBase64_;
    std::optional<std::string> deviceSubmodel_;
    std::optional<std::optional<std::string>> locale_;
    std::optional<int> audioRoute_;
};

}  // namespace ads::kestrel
