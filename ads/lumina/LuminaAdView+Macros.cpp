// The ad view's URL macros and the arguments of its links.

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEvent.h"

namespace lumina {

namespace {

// Fills the ad macros in a URL by plain text replacement. The work is split in two: urlMacros()
// gathers macro and value pairs from the host, the slot name, the ad, the device and the
// application into an ordered list, and fill() applies that list using nothing of the view. The
// order matters, since an earlier step changes the text that later ones search. The host's keys
// can be brought to the delimited macro form beforehand, and link arguments are parsed separately
// through the bridge.
constexpr std::string_view kMacroStart = "$$_";
constexpr std::string_view kMacroEnd = "_$$";

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (10xxxxxx): "é" is C3 A9, and
// only C3 counts, giving 1.
std::size_t CharacterCount(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

// Completes whichever delimiter a key lacks: "CITY", "$$_CITY" and "CITY_$$" become "$$_CITY_$$".
// Keys that end up the same share one entry, and the one visited last wins. No dictionary gives
// nullopt, an empty one an empty result.
std::optional<platform::Dictionary> LuminaAdView::prepareKeyValuePairs(const std::optional<platform::Dictionary>& pairs) {
    if (!pairs) return std::nullopt;
    platform::Dictionary prepared;
    for (const auto& [key, value] : *pairs) {
        const bool starts = key.starts_with(kMacroStart);
        const bool ends = key.size() >= kMacroEnd.size() && key.ends_with(kMacroEnd);
        std::string macro;
        if (starts && ends) {
            macro = key;
        } else if (starts) {
            macro = key + std::string(kMacroEnd);
        } else if (ends) {
            macro = std::string(kMacroStart) + key;
        } else {
            macro = platform::StringWithFormat("$$_%s_$$", key.c_str());
        }
        prepared[macro] = value;
    }
    return prepared;
}

std::string LuminaURLMacros::fill(std::string text) const {
    // Every occurrence, left to right; what is inserted is not scanned again.
    for (const auto& [macro, value] : steps) {
        // Only this step leaves its own insertions alone: a later step does search them, so a host
        // value containing "$$_ADID_$$" still gets the ad's id.
        if (text.find(macro) != std::string::npos) text = platform::ReplaceAll(text, macro, value);
    }
    return text;
}

// The host's pairs go first, so a host pair named like a built-in macro wins: by the time the
// built-in step runs, its macro is gone from the text.
LuminaURLMacros LuminaAdView::urlMacros() const {
    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    LuminaURLMacros macros;
    auto& steps = macros.steps;
    // 1. The host's pairs.
    if (adKeyValuePairs_) {
        for (const auto& [key, value] : *adKeyValuePairs_) {
            if (value.isString()) {
                steps.emplace_back(key, value.asString());
            } else if (value.isNumber() && !value.isBool()) {
                // "%g" keeps six significant digits: 0.5 gives "0.5", 1234567.5 gives
                // "1.23457e+06". Booleans and other kinds add no step, so they replace nothing.
                steps.emplace_back(key, value.isInteger() ? std::to_string(value.asInt())
                                                          : platform::StringWithFormat("%g", value.asDouble()));
            }
        }
    }
    // 2. The slot name, when it is of a length the ad server takes.
    const std::string slotName = adSlotKey_.value_or("");
    // An empty or overlong name adds no step, so this macro stays in the URL as written, unlike
    // the values below, which fall back to empty text or zeros.
    const std::size_t length = CharacterCount(slotName);
    if (length >= 1 && length <= kMaxSlotNameLength) {
        tracker.logDebug("Ad SlotName - %s ", slotName.c_str());
        steps.emplace_back("$$_SLOTNAME_$$", slotName);
    } else {
        tracker.logDebug("Invalid Ad SlotName");
    }
    // 3. The ad's, the device's and the application's values.
    const MMCachedAd* ad = adVC_ ? adVC_->ad().get() : nullptr;
    std::string agent;
    if (ad && ad->userAgent) {
        agent = *ad->userAgent;
    } else if (auto server = LuminaAdServer::shared(); server && server->userAgent()) {
        agent = *server->userAgent();
    } else {
        agent = MMAdServerLink::current().userAgent().value_or(kDefaultUserAgent);
    }
    const auto location = tracker.currentLocation();
    // Stays 0 by 0 without a shared server, so both resolution macros then read "0x0".
    platform::ui::Size resolution = platform::ui::Size{0, 0};
    if (auto server = LuminaAdServer::shared()) resolution = server->determineAppResolution();
    const std::string screen = platform::StringWithFormat("%dx%d", int(resolution.width), int(resolution.height));
    const std::pair<const char*, std::string> values[] = {
        {"$$_ADID_$$", ad && ad->adID ? *ad->adID : ""},
        {"$$_DEVICEID_$$", tracker.md5DeviceID()},
        {"$$_SDKVER_$$", tracking::LuminaAnalyticsManager::version()},
        {"$$_ADHEIGHT_$$", platform::StringWithFormat("%d", ad ? ad->height : 0)},
        {"$$_ADWIDTH_$$", platform::StringWithFormat("%d", ad ? ad->width : 0)},
        {"$$_RARIAM_$$", platform::StringWithFormat("%u", ad ? ad->randomValue : 0u)},
        {"$$_USERAGENT_$$", agent},
        {"$$_LAT_$$", platform::StringWithFormat("%f", location ? location->latitude : 0.0)},
        {"$$_LON_$$", platform::StringWithFormat("%f", location ? location->longitude : 0.0)},
        {"$$_OSVER_$$", tracker.systemVersion()},
        {"$$_SCREENRES_$$", screen},
        {"$$_APPRES_$$", screen},
        {"$$_APPVER_$$", tracker.appVersion().value_or("")},
        {"$$_APPID_$$", tracker.appIdentifier().value_or("")},
    };
    for (const auto& [macro, value] : values) steps.emplace_back(macro, value);
    return macros;
}

std::string LuminaAdView::updateURLWithKeyValuePairs(const std::string& url) const { return urlMacros().fill(url); }

std::optional<std::map<std::string, std::string>> LuminaAdView::argumentsFromBridgeString(const std::string& text) {
    const auto arguments = LuminaJSBridge::argumentsFromBridgeString(text);
    if (!arguments) return std::nullopt;
    std::map<std::string, std::string> out;
    // A repeated key would keep its last value.
    for (const auto& [key, value] : arguments->items()) out[key] = value;
    return out;
}

}  // namespace lumina
