// The answer parsers over stored answers of every kind: what each item
// becomes, which keys are left out, and where a scan stops.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/testing/Pump.h"
#include "social/warbler/KelvoWarblerLibXMLParser.h"

using platform::Value;
using namespace social;

namespace {

// Reads the file whole into memory. The directory macro needs no trailing slash, since one is
// added here. A name that can't be opened raises nothing at this point: the stream stays empty and
// so does the returned Data, so the mistake shows up only in the checks that follow.
platform::Data fixture(const std::string& name) {
    // Appended in steps: GCC 12 warns (falsely) on literal + "/" + name here.
    std::string path = TAVIO_WARBLER_FIXTURES;
    path += '/';
    path += name;
    // Binary mode keeps line ends as stored on every platform, so the parser gets the file's exact
    // bytes.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return platform::Data::fromString(text.str());
}

// Builds the expected value for a parsed date, counted from the Unix epoch: date(10) is ten
// seconds past it.
Value date(double secondsSince1970) { return Value(platform::Date::fromTimeIntervalSince1970(secondsSince1970)); }

// Records what a parser reports. A success adds 1 to `calls` and a failure adds 100, so one number
// tells the two apart: 1 is a single success, 101 would be one of each, and 0 means neither was
// called.
struct Outcome : KelvoWarblerParserDelegate {
    int calls = 0;
    std::string identifier;
    // No test passes -1 as a response type, so this value remaining means that no success was
    // reported.
    int responseType = -1;
    platform::Array items;
    void parsingSucceededForRequest(const std::string& id, int type, const platform::Array& parsed) override {
        ++calls;
        identifier = id;
        responseType = type;
        items = parsed;
    }
    void parsingFailedForRequest(const std::string&, int, const platform::Error&) override { calls += 100; }
};

enum class Parser { Statuses, Users, Messages, Misc };

// Runs the chosen parser on the calling thread and returns its result. The two type arguments end
// up in different places: the request type appears inside parsed statuses and messages as
// `source_api_request_type`, while the response type goes back to the delegate beside the items.
bool parseHere(Parser parser, const platform::Data& xml, Outcome& outcome, int requestType, int responseType) {
    auto url = platform::net::URL::fromString("http://127.0.0.1/answer.xml").value();
    switch (parser) {
        case Parser::Statuses:
            return KelvoWarblerStatusesLibXMLParser::parserWithXML(xml, &outcome, "ID", requestType, responseType, url);
        case Parser::Users:
            return KelvoWarblerUsersLibXMLParser::parserWithXML(xml, &outcome, "ID", requestType, responseType, url);
        case Parser::Messages:
            return KelvoWarblerMessagesLibXMLParser::parserWithXML(xml, &outcome, "ID", requestType, responseType, url);
        case Parser::Misc:
            return KelvoWarblerMiscLibXMLParser::parserWithXML(xml, &outcome, "ID", requestType, responseType, url);
    }
    // Reached only if `parser` holds a value outside the enum; every named case returns above.
    return false;
}

// On a worker, as the engine parses (the parsers' check fails the test on the main thread).
bool parse(Parser parser, platform::Data xml, Outcome& outcome, int requestType, int responseType) {
    // The lambda holds references to this call's arguments and to the caller's Outcome, so it has
    // to finish before this function returns.
    return platform::testing::OnWorker([&] { return parseHere(parser, xml, outcome, requestType, responseType); });
}

// One row of the table test: a stored answer, the parser to run on it and the exact items wanted.
// The same fixture may serve several rows, as error.xml does: the Misc parser makes a dictionary
// of it, the Statuses parser an empty array.
struct ParserCase {
    const char* name;
    const char* fixture;
    Parser parser;
    int requestType;
    Value expected;  // the array of items
};

TEST(WarblerParsers, FixturesBecomeTheirItems) {
    // The large ids are picked for their size. 9007199254740993 is 2^53 + 1, which a double can't
    // hold, so an id that passed through one would come out as 9007199254740992. 4294967297 is
    // 2^32 + 1 and would shrink to 1 in 32 bits. The request type is expected even when it is 0
    // and even in an item cut short by malformed XML.
    const ParserCase cases[] = {
        {"the answer to a status post: one status, ids past 2^32, the user nested, empty elements left out, "
         "the twice-escaped < decoded",
         "status_update.xml", Parser::Statuses, 5,
         Value::array({Value::dict({
             {"created_at", date(1219842525)},
             {"id", Value(9007199254740993LL)},
             {"text", "Listening to Blue <3 on Tavio"},
             {"source", "kelvowarblerengine"},
             {"truncated", false},
             {"favorited", true},
             {"user", Value::dict({{"id", Value(4294967297LL)},
                                   {"name", "Tavio Listener"},
                                   {"screen_name", "TavioListener"},
                                   {"protected", false},
                                   {"followers_count", 12}})},
             {"source_api_request_type", 5},
         })})},
        {"a timeline: CDATA as text, an unreadable date left out",
         "statuses.xml", Parser::Statuses, 1,
         Value::array({Value::dict({{"created_at", date(10)},
                                    {"id", 2},
                                    {"text", "second & last"},
                                    {"in_reply_to_status_id", 1},
                                    {"user", Value::dict({{"id", 7}, {"screen_name", "ann"}})},
                                    {"source_api_request_type", 1}}),
                       Value::dict({{"id", 1}, {"text", "first"}, {"source_api_request_type", 1}})})},
        {"users: a nested status read with the status rules", "users.xml", Parser::Users, 11,
         Value::array({Value::dict({{"id", 7},
                                    {"screen_name", "ann"},
                                    {"protected", true},
                                    {"friends_count", 3},
                                    {"status", Value::dict({{"id", Value(4294967296LL)},
                                                            {"text", "hello"},
                                                            {"truncated", true},
                                                            {"source_api_request_type", 11}})}}),
                       Value::dict({{"id", 8}})})},
        {"direct messages: sender and recipient as users", "direct_messages.xml", Parser::Messages, 13,
         Value::array({Value::dict({{"id", Value(5000000000LL)},
                                    {"sender_id", 7},
                                    {"recipient_id", 8},
                                    {"text", "see you > there"},
                                    {"created_at", date(1797088000)},
                                    {"sender", Value::dict({{"id", 7}, {"screen_name", "ann"}})},
                                    {"recipient", Value::dict({{"id", 8}, {"screen_name", "bob"}})},
                                    {"source_api_request_type", 13}})})},
        {"rate limit: the hash's counters as numbers, other entries as text", "rate_limit.xml", Parser::Misc, 23,
         Value::array({Value::dict({{"remaining-hits", 149},
                                    {"hourly-limit", 150},
                                    {"reset-time", "2026-12-12T16:00:00+00:00"},
                                    {"reset-time-in-seconds", 1797091200}})})},
        {"an error answer read as a hash", "error.xml", Parser::Misc, 5,
         Value::array({Value::dict({{"request", "/statuses/update.xml"}, {"error", "Could not authenticate you."}})})},
        {"an error answer holds no status", "error.xml", Parser::Statuses, 5, Value(platform::Array{})},
        {"a lone element as a one-entry dictionary", "ok.xml", Parser::Misc, 20,
         Value::array({Value::dict({{"ok", "true"}})})},
        {"malformed XML: what was read before the fault, the cut item as far as it went", "truncated.xml",
         Parser::Statuses, 0,
         Value::array({Value::dict({{"id", 1}, {"text", "whole"}, {"source_api_request_type", 0}}),
                       Value::dict({{"id", 2}, {"source_api_request_type", 0}})})},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        // The response type 7 differs from every row's request type, so mixing up the two would be
        // noticed. A false result ends the whole test here, leaving later rows unrun, whereas the
        // EXPECT checks below let the loop go on.
        ASSERT_TRUE(parse(c.parser, fixture(c.fixture), outcome, c.requestType, 7));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.identifier, "ID");
        EXPECT_EQ(outcome.responseType, 7);
        // Arrays are compared whole, so an unexpected key fails a row just as a missing one does.
        EXPECT_EQ(Value(outcome.items), c.expected) << Value(outcome.items).description();
    }
}

TEST(WarblerParsers, AnEmptyAnswerIsNotReported) {
    Outcome outcome;
    // Unlike an answer without matching elements, which succeeds with an empty array, no data at
    // all gives false and neither delegate call.
    EXPECT_FALSE(parse(Parser::Statuses, platform::Data(), outcome, 5, 1));
    EXPECT_EQ(outcome.calls, 0);
}

// A list's items past the budget are passed over, nested ones and all,
// and the rest of the answer is still read to its end.
TEST(WarblerParsers, ItemsPastTheBudgetAreNotRead) {
    const std::size_t kMax = KelvoWarblerLibXMLParser::kMaximumItems;
    // Exactly at the limit, one past it, and far past it.
    for (std::size_t count : {kMax, kMax + 1, 3 * kMax}) {
        SCOPED_TRACE(count);
        std::string xml = "<statuses type=\"array\">";
        // Ids count up from 1, so an item's id is also its position. The user and the status
        // nested in each entry carry fixed ids, 7 and 9, so a nested status mistaken for a list
        // item would upset the size or the last id checked below.
        for (std::size_t i = 1; i <= count; ++i)
            xml += "<status><id>" + std::to_string(i) + "</id><user><id>7</id><status><id>9</id></status></user></status>";
        xml += "</statuses>";
        Outcome outcome;
        EXPECT_TRUE(parse(Parser::Statuses, platform::Data::fromString(xml), outcome, 5, 1));
        // Fatal on a mismatch, so that back() isn't reached with the wrong number of items. For
        // kMax + 1 statuses, kMax items must remain.
        ASSERT_EQ(outcome.items.size(), std::min(count, kMax));
        // Shows that the first items are the ones kept: with 3 * kMax statuses the last id must be
        // kMax, not 3 * kMax.
        EXPECT_EQ(outcome.items.back().find("id")->asInt(), static_cast<std::int64_t>(std::min(count, kMax)));
    }
}

}  // namespace
