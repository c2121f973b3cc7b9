#pragma once
// The text of one hit: a GET of "/__ktm.gif" whose query carries the record.
//
// Every value the caller chose (category, action, label, page URL, custom
// variable names and values) is percent-escaped down to the unreserved
// characters before it is framed, so "=", "&", "+" and the framing
// characters of the event text ("(", ")", "*", "!", "'") can only come from
// the framing itself. After the collector has decoded the query once, the
// event text reads as it always has: names and values of custom variables
// x10-escaped, and in event hits percent-escaped once more inside.

#include <cstdint>
#include <string>
#include <string_view>

#include "analytics/KANEvent.h"

namespace analytics {

struct KANHitContext {
    std::string accountID;
    std::int32_t userID = 0;  // the store id
    std::string hitID;
    int screenWidth = 320;
    int screenHeight = 480;
    std::string language = "en";
    std::string country = "US";

    // Screen, language and country of this device, the process hit id.
    static KANHitContext Current(std::string accountID, std::int32_t userID);
};

class KANHitFormat {
public:
    static constexpr const char* kPath = "/__ktm.gif";
    static constexpr const char* kVersion = "4.5mi";

    // "/__ktm.gif?ktmwv=...": the event or page-view form by the category.
    // `random` is the cache-busting number sent as ktmn.
    static std::string RequestPath(const KANEvent& event, const KANHitContext& context, std::int64_t random);
    static std::string EventRequestPath(const KANEvent& event, const KANHitContext& context, std::int64_t random);
    static std::string PageviewRequestPath(const KANEvent& event, const KANHitContext& context,
                                           std::int64_t random);

    // "8(1!name)9(1!value)11(1!scope)" over the filled slots, values escaped
    // for the hit kind; empty without variables.
    static std::string CustomVariableParams(const KANEvent& event);
    // "'" -> "'0", ")" -> "'1", "*" -> "'2", "!" -> "'3".
    static std::string X10Escape(std::string_view text);
    // "__ktma=<hash of "-">.<user id>.<first>.<previous>.<current>.<visits>", escaped.
    static std::string EscapedCookie(const KANEvent& event, std::int32_t userID);
    static std::int32_t SimpleHash(std::string_view text);
    // The user agent of every hit from this device.
    static std::string UserAgent();
};

}  // namespace analytics
