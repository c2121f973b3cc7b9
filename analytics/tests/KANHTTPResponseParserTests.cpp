/*
 * Checks what the answer parser reports for streams of collector answers. Each case's text goes
 * through a new parser in pieces, and the callbacks, kept as strings in order of arrival, must
 * equal the expected list, so a missing, extra or misplaced report fails. The same run checks how
 * many bytes the parser holds between pieces. A separate test resets a parser halfway through an
 * answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analytics/KANHTTPResponseParser.h"

using namespace analytics;

namespace {

// Records what the parser reports: "200" with "keep" or "close", or "error <status>".
class ParserRecorder : public KANHTTPResponseParserDelegate {
public:
    void responseParsed(bool persistent) override { events.push_back(persistent ? "200 keep" : "200 close"); }
    void parseError(int status) override { events.push_back("error " + std::to_string(status)); }
    std::vector<std::string> events;
};

// Feeds `text` in pieces; answers the most the parser held between pieces.
std::size_t feed(KANHTTPResponseParser& parser, const std::string& text, std::size_t piece) {
    std::size_t mostHeld = 0;
    // `piece` must be at least 1, or `at` never moves. substr shortens the last piece: 16 bytes in
    // pieces of 7 go in as 7, 7 and 2.
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        // Feeding goes on after an error report, so the 503 case also shows that the 200 behind it
        // stays unreported.
        parser.parseResponse(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
        mostHeld = std::max(mostHeld, parser.bytesHeld());
    }
    return mostHeld;
}

constexpr std::size_t kLimit = KANHTTPResponseParser::kMaxAnswerBytes;

// Must stay above kCases, whose initialiser copies it; globals in one source file are initialised
// from top to bottom.
const std::string kBody35(35, 'x');

struct ParseCase {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
};

// The declared length 1099511627776 is 2^40, whose low 32 bits are all zero: a length cut to 32
// bits would pass as an empty body and report "200 keep".
const std::vector<ParseCase> kCases = {
    {"answers without bodies",
     "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
     {"200 keep", "200 keep"}},
    {"a body of 35 bytes is consumed before the next status line",
     "HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n" + kBody35 + "HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n" +
         kBody35,
     {"200 keep", "200 keep"}},
    {"lower-case header names frame the body",
     "HTTP/1.1 200 OK\r\ncontent-type: image/gif\r\ncontent-length: 35\r\n\r\n" + kBody35 +
         "HTTP/1.1 200 OK\r\ncontent-length: 35\r\n\r\n" + kBody35,
     {"200 keep", "200 keep"}},
    {"mixed-case names and a lower-case close",
     "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 3\r\nconnection:   close\r\n\r\nabc", {"200 close"}},
    {"Connection: close clears persistence for good",
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
     {"200 close", "200 close"}},
    {"an HTTP/1.0 status line clears persistence", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
     {"200 close"}},
    {"a 503 ends the parse", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 503 Busy\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
     {"200 keep", "error 503"}},
    {"a status line without a status reads as 500", "HTTP/1.1\r\n\r\n", {"error 500"}},
    // A collector that never stops sending is cut off at the limit, whatever it sends.
    {"a line that never ends fails at the limit", std::string(kLimit + 10, 'x'), {"error 500"}},
    {"a header that never ends fails at the limit", "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(kLimit, 'x'),
     {"error 500"}},
    {"a body declared past the limit fails at the head",
     "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc", {"error 500"}},
    {"a body as long as the limit is read",
     "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\n" + std::string(kLimit, 'b'),
     {"200 keep"}},
};

// Every answer stream parses the same whole and cut at every byte (even inside "\r\n\r\n").
TEST(KANHTTPResponseParserTest, ParsesTheSameWhateverTheCuts) {
    for (const auto& c : kCases) {
        for (const std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ParserRecorder recorder;
            // A new parser for each run, since a cleared persistence would carry over into the
            // next one.
            KANHTTPResponseParser parser(&recorder);
            EXPECT_LE(feed(parser, c.stream, piece), kLimit);
            EXPECT_EQ(recorder.events, c.expected);
        }
    }
}

TEST(KANHTTPResponseParserTest, ResetStartsANewAnswerButKeepsPersistence) {
    ParserRecorder recorder;
    KANHTTPResponseParser parser(&recorder);
    // The text stops inside a header name, so nothing is reported before the reset. The later
    // "close" can come only from this HTTP/1.0 line, as the second answer is HTTP/1.1 without a
    // Connection header.
    feed(parser, "HTTP/1.0 200 OK\r\nContent-Len", 100);
    parser.reset();
    feed(parser, "HTTP/1.1 200 OK\r\n\r\n", 100);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"200 close"});
}

}  // namespace
