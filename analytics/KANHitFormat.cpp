/*
 * Turns one stored event into the path and query of a GET request, and also builds the user agent
 * text. RequestPath picks the event or page-view form; both draw screen, locale and account from a
 * KANHitContext, the cookie from the event's own times and visits, and custom variables from a
 * shared helper. Caller text is escaped before it is joined with the framing characters, so the
 * order of escaping matters throughout. Nothing is sent or cached here.
 */
#include "analytics/KANHitFormat.h"

#include <cstdlib>

#include "analytics/KANGlobalStore.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace analytics {

namespace {

// A value the caller chose, made safe for any place in a query.
std::string escapeValue(std::string_view text) { return platform::PercentEscape(text); }

// The inner escape of custom-variable names and values in event hits:
// characters not allowed in a URL, reserved ones left.
std::string escapeForURL(std::string_view text) { return platform::PercentEscape(text, platform::charset::kURLAllowed); }

enum class HitKind { Event, Pageview };

// Writes one group over the filled slots: project 8 carries names, 11 scopes, and the remaining
// case values. Each entry states its slot number, so gaps survive: names x and y in slots 1 and 3
// give "8(1!x*3!y)".
std::string x10Project(int project, const KANCustomVariableBuffer& buffer, HitKind kind) {
    std::string text = std::to_string(project) + "(";
    bool first = true;
    for (const auto& [slot, variable] : buffer.slots()) {
        if (!first) text += "*";
        first = false;
        text += std::to_string(slot) + "!";
        if (project == 11) {
            text += std::to_string(variable.scope());
            continue;
        }
        const std::string& raw = project == 8 ? variable.name() : variable.value();
        // Escapes nest, innermost first. The name "a b" becomes "a%20b" in an event and then
        // "a%2520b" after the outer escape, while a page view sends "a%20b".
        const std::string inner = kind == HitKind::Event ? escapeForURL(raw) : raw;
        text += escapeValue(KANHitFormat::X10Escape(inner));
    }
    return text + ")";
}

std::string customVariableParams(const KANEvent& event, HitKind kind) {
    // Must precede the dereference below, because the buffer is optional.
    if (!event.hasCustomVariables()) return {};
    const auto& buffer = *event.customVariableBuffer;
    return x10Project(8, buffer, kind) + x10Project(9, buffer, kind) + x10Project(11, buffer, kind);
}

// "en_US.UTF-8" gives "en" and "US"; anything unreadable gives "en" and "US".
void localeCodes(std::string* language, std::string* country) {
    *language = "en";
    *country = "US";
    // The first variable that is set and not empty decides alone; later ones are not consulted,
    // even when it says "C".
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale == "C" || locale == "POSIX") return;
        const std::size_t underscore = locale.find('_');
        *language = locale.substr(0, underscore);
        // Without an underscore the default country stays, so "de" gives "de" and "US".
        if (underscore != std::string::npos) *country = locale.substr(underscore + 1);
        return;
    }
}

}  // namespace

KANHitContext KANHitContext::Current(std::string accountID, std::int32_t userID) {
    KANHitContext context;
    context.accountID = std::move(accountID);
    context.userID = userID;
    // The hit ID later enters the query as it stands, unlike the account ID, so it must already be
    // valid query text.
    context.hitID = KANGlobalStore::sharedGlobalStore().hitID();
    const auto& bounds = platform::ui::Screen::mainScreen().bounds();
    context.screenWidth = static_cast<int>(bounds.size.width);
    context.screenHeight = static_cast<int>(bounds.size.height);
    localeCodes(&context.language, &context.country);
    return context;
}

std::string KANHitFormat::RequestPath(const KANEvent& event, const KANHitContext& context, std::int64_t random) {
    return event.isPageview() ? PageviewRequestPath(event, context, random)
                              : EventRequestPath(event, context, random);
}

std::string KANHitFormat::EventRequestPath(const KANEvent& event, const KANHitContext& c, std::int64_t random) {
    std::string ktme = "5(" + escapeValue(event.category) + "*" + escapeValue(event.action);
    if (event.label) ktme += "*" + escapeValue(*event.label);
    ktme += ")";
    // A negative value means none and is left out, while 0 is written. Category "shop", action
    // "buy", label "hat" and value 3 give "5(shop*buy*hat)(3)".
    if (event.value >= 0) ktme += "(" + std::to_string(event.value) + ")";
    ktme += customVariableParams(event, HitKind::Event);
    // The escaped text contains percent signs, so it is passed as an argument and must not become
    // part of the format string.
    return platform::StringWithFormat(
        "%s?ktmwv=%s&ktmn=%lld&ktmt=event&ktme=%s&ktmcs=UTF-8&ktmsr=%dx%d&ktmsc=24-bit&ktmul=%s-%s&ktmac=%s"
        "&ktmhid=%s&ktmcc=%s",
        kPath, kVersion, static_cast<long long>(random), ktme.c_str(), c.screenWidth, c.screenHeight,
        escapeValue(c.language).c_str(), escapeValue(c.country).c_str(), escapeValue(c.accountID).c_str(),
        c.hitID.c_str(), EscapedCookie(event, c.userID).c_str());
}

// The page comes from the event's action; category, label and value are not sent in this form.
std::string KANHitFormat::PageviewRequestPath(const KANEvent& event, const KANHitContext& c, std::int64_t random) {
    std::string path = platform::StringWithFormat(
        "%s?ktmwv=%s&ktmn=%lld&ktmcs=UTF-8&ktmsr=%dx%d&ktmsc=24-bit&ktmul=%s-%s&ktmp=%s&ktmac=%s&ktmhid=%s"
        "&ktmcc=%s",
        kPath, kVersion, static_cast<long long>(random), c.screenWidth, c.screenHeight,
        escapeValue(c.language).c_str(), escapeValue(c.country).c_str(), escapeValue(event.action).c_str(),
        escapeValue(c.accountID).c_str(), c.hitID.c_str(), EscapedCookie(event, c.userID).c_str());
    const std::string variables = customVariableParams(event, HitKind::Pageview);
    // With no variables the parameter is dropped altogether rather than sent empty.
    if (!variables.empty()) path += "&ktme=" + variables;
    return path;
}

std::string KANHitFormat::CustomVariableParams(const KANEvent& event) {
    // Chooses the kind by the same test as RequestPath, so the text matches what that request
    // carries.
    return customVariableParams(event, event.isPageview() ? HitKind::Pageview : HitKind::Event);
}

// The quote introduces each escape, so it is escaped too. A single pass keeps inserted quotes from
// being escaped again: "it's*" becomes "it'0s'2".
std::string KANHitFormat::X10Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\'': out += "'0"; break;
            case ')': out += "'1"; break;
            case '*': out += "'2"; break;
            case '!': out += "'3"; break;
            default: out += c;
        }
    }
    return out;
}

// User 7 with times 10, 20, 30 and 2 visits gives "__ktma=737325.7.10.20.30.2" before escaping.
std::string KANHitFormat::EscapedCookie(const KANEvent& event, std::int32_t userID) {
    return escapeForURL(platform::StringWithFormat("__ktma=%d.%d.%d.%d.%d.%d", SimpleHash("-"), userID,
                                                   event.timestampFirst, event.timestampPrevious,
                                                   event.timestampCurrent, event.visits));
}

// Walks the bytes from last to first; empty text gives 0. For "-" (45) the sum is 45 + 737280 =
// 737325, with no high bits to fold.
std::int32_t KANHitFormat::SimpleHash(std::string_view text) {
    std::uint32_t h = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        // Going through unsigned char keeps bytes above 127 from being sign-extended.
        const std::uint32_t c = static_cast<unsigned char>(*it);
        // The mask holds the shifted part to 28 bits, so the sum stays below 2^29 and the final
        // cast cannot turn negative.
        h = ((h << 6) & 0x0FFFFFFF) + c + (c << 14);
        const std::uint32_t g = h & 0x0FE00000;
        // Folds bits 21 to 27 back into the lowest seven.
        if (g != 0) h ^= g >> 21;
    }
    return static_cast<std::int32_t>(h);
}

// Reads the locale afresh on each call, by the same rules as KANHitContext::Current.
std::string KANHitFormat::UserAgent() {
    const auto& device = platform::ui::Device::currentDevice();
    std::string language, country;
    localeCodes(&language, &country);
    return platform::StringWithFormat("KestrelAnalytics/1.1 (%s; U; CPU %s %s like Mac OS X; %s-%s)",
                                      device.model().c_str(), device.systemName().c_str(),
                                      device.systemVersion().c_str(), language.c_str(), country.c_str());
}

}  // namespace analytics
