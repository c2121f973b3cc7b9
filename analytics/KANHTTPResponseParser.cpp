/*
 * Runs a state machine over buffered bytes: status line, headers, then a body if one was declared,
 * and back to the status line for the next pipelined answer. One call may therefore report several
 * answers or none, and an unfinished line or body stays buffered for the next call. Body bytes are
 * only counted and dropped. After a failure further input is ignored until reset().
 */
#include "analytics/KANHTTPResponseParser.h"

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"

namespace analytics {

void KANHTTPResponseParser::reset() {
    buffer_.clear();
    examined_ = 0;
    state_ = State::StatusLine;
    contentLength_ = 0;
}

void KANHTTPResponseParser::parseResponse(const std::uint8_t* bytes, std::size_t length) {
    platform::AssertOffMainLoop("parsing the collector's answers");
    if (state_ == State::Failed) return;
    buffer_.append(reinterpret_cast<const char*>(bytes), length);
    // What the lines and bodies of this call took is cut from the front once,
    // at the end: a cut per line would move everything after it each time,
    // and a turn's bytes may hold thousands of short lines.
    std::size_t at = 0;
    while (state_ != State::Failed) {
        if (state_ == State::Body) {
            // A body is taken only once it is whole, so a partial one just waits for more bytes.
            if (buffer_.size() - at < contentLength_) break;  // bounded: the length was checked at the head
            at += contentLength_;
            examined_ = 0;
            state_ = State::StatusLine;
            contentLength_ = 0;
            if (delegate_) delegate_->responseParsed(persistentConnection_);
            continue;
        }
        // Starts one byte before the unexamined part, since a line end may be split between calls:
        // with "HTTP/1.1 200 OK\r" held, examined_ is 16 and the search from 15 finds the pair
        // when "\n" arrives.
        const std::size_t lineEnd = buffer_.find("\r\n", at + (examined_ > 0 ? examined_ - 1 : 0));
        if (lineEnd == std::string::npos) {
            if (buffer_.size() - at > kMaxAnswerBytes) {
                fail(500);  // a line without end
                return;
            }
            examined_ = buffer_.size() - at;
            break;
        }
        const std::string_view line(buffer_.data() + at, lineEnd - at);
        at = lineEnd + 2;
        examined_ = 0;
        if (state_ == State::StatusLine) {
            const int status = parseStatusLine(line);
            if (status != 200) {
                fail(status);
                return;
            }
            state_ = State::Headers;
        } else if (!line.empty()) {
            // An empty line ends the headers, so the branches below act on the final
            // contentLength_.
            parseHeader(line);
        } else if (contentLength_ > kMaxAnswerBytes) {
            fail(500);  // a body longer than any answer of the collector's
            return;
        } else if (contentLength_ == 0) {
            state_ = State::StatusLine;
            if (delegate_) delegate_->responseParsed(persistentConnection_);
        } else {
            state_ = State::Body;
        }
    }
    if (state_ != State::Failed) buffer_.erase(0, at);
}

void KANHTTPResponseParser::fail(int status) {
    // The state is set before the delegate hears of it, and the caller returns at once, as its
    // offset no longer fits the emptied buffer.
    state_ = State::Failed;
    buffer_.clear();
    buffer_.shrink_to_fit();
    examined_ = 0;
    if (delegate_) delegate_->parseError(status);
}

int KANHTTPResponseParser::parseStatusLine(std::string_view line) {
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return 500;
    if (line.substr(0, firstSpace) == "HTTP/1.0") persistentConnection_ = false;
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return 500;
    // Reads at most three characters after the first space: "HTTP/1.1 503 Busy" gives 503.
    return static_cast<int>(platform::ParseLeadingInt(line.substr(firstSpace + 1, 3)));
}

void KANHTTPResponseParser::parseHeader(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string value = platform::Trim(line.substr(colon + 1));
    if (platform::EqualsIgnoringCase(name, "Content-Length")) {
        const std::int64_t length = platform::ParseLeadingInt(value);
        // A negative length counts as no body; cast unchecked, it would become a huge size.
        contentLength_ = length > 0 ? static_cast<std::size_t>(length) : 0;
    } else if (platform::EqualsIgnoringCase(name, "Connection")) {
        if (platform::EqualsIgnoringCase(value, "close")) persistentConnection_ = false;
    }
}

}  // namespace analytics
