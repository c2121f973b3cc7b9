/*
 * Pins the exact request path that KANHitFormat builds from an event, a context and a number that
 * comes out as ktmn. Shared helpers supply a fixed context and a stored event, so whole paths can
 * be compared literally. Where only the text matters, the path is split and decoded once, as a
 * receiver would, and single parameters are compared. Event hits and page-view hits are both
 * covered, since the same custom variables are escaped differently in each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/KANConstants.h"
#include "analytics/KANHitFormat.h"
#include "platform/foundation/Text.h"

using namespace analytics;

namespace {

// These values resurface in the expected paths: the account as ktmac, the hit ID as ktmhid, and
// the user ID 42 as the second field of the __ktma cookie.
KANHitContext context() {
    KANHitContext c;
    c.accountID = "UA-1234-5";
    c.userID = 42;
    c.hitID = "777";
    return c;  // 320x480, en-US
}

// A value of -1 means no value, while 0 is a real one. The times and the visit count end the
// __ktma cookie in the order first, previous, current, visits.
KANEvent storedEvent(std::string category, std::string action, std::optional<std::string> label, int value) {
    KANEvent event = KANEvent::WithCategory(std::move(category), std::move(action), std::move(label), value);
    event.eventID = 1;
    event.timestampFirst = 1'800'000'000;
    event.timestampPrevious = 1'800'000'000;
    event.timestampCurrent = 1'800'003'600;
    event.visits = 2;
    return event;
}

// The value of `name` in the query of `path`, as a server splits it (on "&"
// and the first "="), decoded once.
std::string queryValue(const std::string& path, const std::string& name) {
    // Without a "?", find gives npos and npos + 1 wraps to 0, so the whole string is searched. A
    // pair without "=" likewise returns its own name as its value.
    for (const auto& pair : platform::Split(path.substr(path.find('?') + 1), "&")) {
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) return platform::PercentUnescape(pair.substr(equals + 1));
    }
    // A marker rather than an empty string, so that a missing parameter differs from one sent
    // empty.
    return "<absent>";
}

TEST(KANHitFormatTest, EventWithCustomVariables) {
    KANEvent event = storedEvent("Radio", "Play", "Rock FM", 7);
    KANCustomVariableBuffer variables;
    // Slot 3 goes in before slot 1, yet the expected text lists slot 1 first: the output follows
    // slot order, not insertion order.
    variables.addCustomVariable(KANCustomVariable(3, "a*b", "x y", kKANPageScope));
    variables.addCustomVariable(KANCustomVariable(1, "genre", "rock", kKANVisitorScope));
    event.customVariableBuffer = variables;

    // The label's space is escaped once (%20), the variable's twice (%2520). The star in "a*b"
    // becomes '2, whose quote is then sent as %27. Group 11 holds the scopes: 1 for visitor, 3 for
    // page.
    EXPECT_EQ(KANHitFormat::RequestPath(event, context(), 99),
              "/__ktm.gif?ktmwv=4.5mi&ktmn=99&ktmt=event"
              "&ktme=5(Radio*Play*Rock%20FM)(7)8(1!genre*3!a%272b)9(1!rock*3!x%2520y)11(1!1*3!3)"
              "&ktmcs=UTF-8&ktmsr=320x480&ktmsc=24-bit&ktmul=en-US&ktmac=UA-1234-5&ktmhid=777"
              "&ktmcc=__ktma=737325.42.1800000000.1800000000.1800003600.2");
}

TEST(KANHitFormatTest, EventTextFraming) {
    struct Case {
        const char* name;
        KANEvent event;
        std::string ktme;  // as the collector reads it after decoding the query once
    };
    const std::vector<Case> cases = {
        {"no label, no value", storedEvent("Radio", "Play", std::nullopt, -1), "5(Radio*Play)"},
        {"label and value 7", storedEvent("Radio", "Play", "FM", 7), "5(Radio*Play*FM)(7)"},
        {"value 0 is sent", storedEvent("Radio", "Play", std::nullopt, 0), "5(Radio*Play)(0)"},
        {"framing characters of the query stay in their values",
         storedEvent("a=b&c+d", "x&y=1", "1+1=2 & more", -1), "5(a=b&c+d*x&y=1*1+1=2 & more)"},
        {"empty category and action", storedEvent("", "", std::nullopt, -1), "5(*)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = KANHitFormat::RequestPath(c.event, context(), 1);
        EXPECT_EQ(queryValue(path, "ktme"), c.ktme);
        EXPECT_EQ(queryValue(path, "ktmac"), "UA-1234-5");  // nothing after ktme was cut off
        // A query decoder may read a bare "+" as a space, so spaces must go as %20 and a literal
        // plus must be escaped.
        EXPECT_EQ(path.find('+'), std::string::npos);
    }
}

TEST(KANHitFormatTest, CustomVariableValuesAreEscapedInsideTheirFraming) {
    struct Case {
        const char* name;
        std::string variableName;
        std::string variableValue;
        std::string eventPart;     // the event text after one decode
        std::string pageviewPart;  // the same in a page-view hit
    };
    const std::vector<Case> cases = {
        {"star in a name", "a*b", "v", "8(1!a'2b)9(1!v)11(1!1)", "8(1!a'2b)9(1!v)11(1!1)"},
        {"x10 characters", "f(x)!", "it's", "8(1!f(x'1'3)9(1!it'0s)11(1!1)", "8(1!f(x'1'3)9(1!it'0s)11(1!1)"},
        {"space: escaped once more inside event hits", "my name", "v", "8(1!my%20name)9(1!v)11(1!1)",
         "8(1!my name)9(1!v)11(1!1)"},
        {"query characters", "k=v&w", "1+2", "8(1!k=v&w)9(1!1+2)11(1!1)", "8(1!k=v&w)9(1!1+2)11(1!1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KANCustomVariableBuffer variables;
        variables.addCustomVariable(KANCustomVariable(1, c.variableName, c.variableValue, kKANVisitorScope));
        KANEvent event = storedEvent("C", "A", std::nullopt, -1);
        event.customVariableBuffer = variables;
        EXPECT_EQ(queryValue(KANHitFormat::RequestPath(event, context(), 1), "ktme"), "5(C*A)" + c.eventPart);

        // In a page-view hit the action is the page path, sent as ktmp, and ktme carries the
        // variables alone, without the 5(...) group.
        KANEvent page = storedEvent(kKANPageviewEventCategory, "/now?station=7&x=1", std::nullopt, -1);
        page.customVariableBuffer = variables;
        const std::string path = KANHitFormat::RequestPath(page, context(), 1);
        EXPECT_EQ(queryValue(path, "ktme"), c.pageviewPart);
        EXPECT_EQ(queryValue(path, "ktmp"), "/now?station=7&x=1");
        EXPECT_EQ(queryValue(path, "ktmt"), "<absent>");
    }
}

TEST(KANHitFormatTest, PageviewWithoutVariablesHasNoEventText) {
    const std::string path =
        KANHitFormat::RequestPath(storedEvent(kKANPageviewEventCategory, "/home", std::nullopt, -1), context(), 5);
    EXPECT_EQ(path,
              "/__ktm.gif?ktmwv=4.5mi&ktmn=5&ktmcs=UTF-8&ktmsr=320x480&ktmsc=24-bit&ktmul=en-US&ktmp=%2Fhome"
              "&ktmac=UA-1234-5&ktmhid=777&ktmcc=__ktma=737325.42.1800000000.1800000000.1800003600.2");
}

TEST(KANHitFormatTest, DomainHashAndX10Escape) {
    EXPECT_EQ(KANHitFormat::SimpleHash("-"), 737325);
    EXPECT_EQ(KANHitFormat::SimpleHash("abc"), 37651568);
    // The quote is itself escaped, as '0, so a literal "'2" in a value cannot be mistaken for an
    // escaped star.
    EXPECT_EQ(KANHitFormat::X10Escape("'a)b*c!d"), "'0a'1b'2c'3d");
}

}  // namespace
