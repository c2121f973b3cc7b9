/*
 * Collects facts about the device, screen, bundle and audio route and flattens them into the
 * dictionary built by parameters(). The OS version, machine name, language and both digests are
 * looked up once and kept in optional members, where an empty optional means "not asked yet". The
 * model, orientation, screen measures, URL checks and audio route are asked of the platform on
 * each call, since some of them change while the process runs. The phone idiom is read in the
 * constructor, so it holds for as long as the shared object does.
 */
#include "ads/kestrel/KADIdentifierUtilities.h"

#include <memory>

#include "ads/kestrel/KADNumberUtilities.h"
#include "ads/kestrel/KTKStringEncoding.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace ads::kestrel {

namespace {
// Holds the pointer in a function-local static, so it exists before its first use and both static
// methods below reach the same slot.
std::unique_ptr<KADIdentifierUtilities>& Shared() {
    static std::unique_ptr<KADIdentifierUtilities> shared;
    return shared;
}
}  // namespace

// Builds the object on the first call, and again on the first call after a reset. Plain new is
// used because the constructor is private and std::make_unique could not reach it.
KADIdentifierUtilities& KADIdentifierUtilities::sharedInstance() {
    auto& shared = Shared();
    if (!shared) shared.reset(new KADIdentifierUtilities());
    return *shared;
}

// Destroys the object, so references from sharedInstance() and the strings its getters returned by
// reference must not be used afterwards.
void KADIdentifierUtilities::resetSharedInstance() { Shared().reset(); }

KADIdentifierUtilities::KADIdentifierUtilities()
    : isPhoneIdiom_(platform::ui::Device::currentDevice().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::Phone) {}

platform::Dictionary KADIdentifierUtilities::parameters() {
    platform::Dictionary out;
    // Set only when an iPad reports the phone idiom; both conditions must hold, otherwise the key
    // is absent.
    if (deviceModel() == "iPad" && isPhoneIdiom_) out["ios_ipadc"] = "1";

    const auto& bundle = platform::Bundle::main();
    const platform::ValueString* identifier = bundle.objectForInfoDictionaryKey("CFBundleIdentifier").string();
    const platform::ValueString* version = bundle.objectForInfoDictionaryKey("CFBundleVersion").string();
    if (identifier) {
        // Version "2.1" and identifier "com.example.game" give "2.1.iphone.com.example.game";
        // without a version the result starts at "iphone.". Without an identifier there is no
        // app_name at all.
        std::string name;
        if (version && !version->empty()) name = *version + ".";
        out["app_name"] = name + "iphone." + *identifier;
    }
    if (!deviceIdentifier().empty()) out["isu"] = deviceIdentifier();
    if (!deviceModel().empty()) out["platform"] = deviceModel();
    if (!deviceSubmodel().empty()) out["submodel"] = deviceSubmodel();
    if (auto hl = locale()) out["hl"] = *hl;
    out["u_audio"] = platform::StringWithFormat("%i", audioRoute());
    out["u_so"] = isOrientationLandscape() ? "l" : "p";
    out["u_sd"] = KADNumberUtilities::stringWithFloat(screenDensity());
    auto size = screenSize();
    out["u_w"] = KADNumberUtilities::stringWithFloat(size.width);
    out["u_h"] = KADNumberUtilities::stringWithFloat(size.height);
    auto open = canOpenURLs({"itms-books://", "kindle://home"});
    // A bit for each book reader: 1 for itms-books, 2 for kindle, so 3 means both can be opened. A
    // sum of 0 leaves the key out.
    int books = (open["itms-books://"] ? 1 : 0) + (open["kindle://home"] ? 2 : 0);
    if (books != 0) out["cap_bs"] = books;
    return out;
}

// Any of the three pointers may be null and is then skipped. "7.1" gives 7, 1 and 0.
void KADIdentifierUtilities::getOSMajor(int* major, int* minor, int* bugFix) {
    auto parts = platform::Split(osVersion(), ".");
    auto part = [&](std::size_t i) { return i < parts.size() ? int(platform::ParseLeadingInt(parts[i])) : 0; };
    if (major) *major = part(0);
    if (minor) *minor = part(1);
    if (bugFix) *bugFix = part(2);
}

// Compares the most significant part first and stops at the first difference: 6.1.0 is at least
// 6.0.5 because 1 > 0 settles it before the last part is looked at. Equal versions count as "at
// least".
bool KADIdentifierUtilities::isOSAtLeast(int major, int minor, int bug) {
    int a, b, c;
    getOSMajor(&a, &b, &c);
    if (a != major) return a > major;
    if (b != minor) return b > minor;
    return c >= bug;
}

// The result is keyed by URL, so a URL listed twice is asked about twice but has one entry.
std::map<std::string, bool> KADIdentifierUtilities::canOpenURLs(const std::vector<std::string>& urls) const {
    std::map<std::string, bool> out;
    auto& app = platform::ui::Application::sharedApplication();
    for (const auto& url : urls) out[url] = app.canOpenURL(url);
    return out;
}

double KADIdentifierUtilities::screenDensity() const { return platform::ui::Screen::mainScreen().scale(); }

bool KADIdentifierUtilities::isOrientationLandscape() const {
    return platform::ui::IsLandscape(platform::ui::Application::sharedApplication().statusBarOrientation());
}

std::string KADIdentifierUtilities::deviceModel() const { return platform::ui::Device::currentDevice().model(); }

const std::string& KADIdentifierUtilities::osVersion() {
    if (!osVersion_) osVersion_ = platform::ui::Device::currentDevice().systemVersion();
    return *osVersion_;
}

// The application frame leaves out a visible status bar, so its height is added back to get the
// full height: a 320 x 460 frame with a 20 point bar gives 320 x 480.
platform::ui::Size KADIdentifierUtilities::screenSize() const {
    auto& app = platform::ui::Application::sharedApplication();
    platform::ui::Size size = platform::ui::Screen::mainScreen().applicationFrame().size;
    if (!app.isStatusBarHidden()) size.height += app.statusBarFrame().size.height;
    return size;
}

std::optional<std::string> KADIdentifierUtilities::locale() {
    // The outer optional says whether the lookup was done, the inner one whether it found a
    // language. A lookup that finds nothing is therefore kept too and not repeated.
    if (!locale_) {
        auto languages = platform::UserDefaults::standard().arrayForKey("AppleLanguages");
        if (languages && !languages->empty() && (*languages)[0].string())
            locale_ = platform::ToLower(*(*languages)[0].string());
        else
            locale_ = std::optional<std::string>();
    }
    return *locale_;
}

const std::string& KADIdentifierUtilities::deviceIdentifier() {
    if (!deviceIdentifier_) {
        auto digest = platform::crypto::Digest::md5(platform::ui::Device::currentDevice().uniqueIdentifier());
        deviceIdentifier_ = platform::ToUpper(platform::crypto::Digest::hex(digest));
    }
    return *deviceIdentifier_;
}

const std::string& KADIdentifierUtilities::deviceIdentifierBase64() {
    if (!deviceIdentifierBase64_) {
        auto digest = platform::crypto::Digest::md5(platform::ui::Device::currentDevice().uniqueIdentifier());
        // The 16 raw digest bytes are encoded, not their hex text, which gives 22 characters once
        // the two padding signs are left off.
        auto encoding = KTKStringEncoding::rfc4648Base64WebsafeStringEncoding();
        encoding.setDoPad(false);
        deviceIdentifierBase64_ = encoding.encode(platform::Data(digest.data(), digest.size()));
    }
    return *deviceIdentifierBase64_;
}

const std::string& KADIdentifierUtilities::deviceSubmodel() {
    if (!deviceSubmodel_) deviceSubmodel_ = platform::ui::Device::currentDevice().machine();
    return *deviceSubmodel_;
}

int KADIdentifierUtilities::audioRoute() {
    // The route is read without initialising the session: the session takes
    // one interruption listener, the first to ask, and that must be the
    // player's, not an ad's that happened to come first.
    auto& session = platform::media::AudioSession::shared();
    // No route at all and an empty route name are different cases: the first counts as the speaker
    // (1), the second gives 3. Names are matched whole and by case, so one that merely begins with
    // "Headphone" falls through to 5.
    auto route = session.currentRoute();
    if (!route)
        audioRoute_ = 1;
    else if (route->empty())
        audioRoute_ = 3;
    else if (*route == "Headphone" || *route == "Headset")
        audioRoute_ = 2;
    else if (*route == "Speaker")
        audioRoute_ = 1;
    else
        audioRoute_ = 5;
    // Overwritten on every call, so headphones plugged in between two requests show in the second.
    return *audioRoute_;
}

}  // namespace ads::kestrel
