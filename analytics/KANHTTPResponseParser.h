#pragma once
// Reads the collector's answers to pipelined requests from a byte stream that
// may be cut anywhere: status line, headers (names compared ignoring case,
// as HTTP requires), then a body of Content-Length bytes. Each complete
// answer with status 200 is reported with whether the connection persists;
// any other status is reported once and the rest is ignored until reset().
//
// Persistence is cleared for good by an "HTTP/1.0" status line or a
// "Connection: close" header; reset() starts a new answer but keeps it.
//
// Parsing is never the main loop's: parseResponse checks it runs off it
// (the dispatcher parses on its answers' worker).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace analytics {

class KANHTTPResponseParserDelegate {
public:
    virtual ~KANHTTPResponseParserDelegate() = default;
    virtual void responseParsed(bool persistentConnection) = 0;
    virtual void parseError(int statusCode) = 0;
};

class KANHTTPResponseParser {
public:
    // The most of one answer held at a time: a status or header line, or a
    // body. The collector's answers are an image of a few dozen bytes; a line
    // or a declared body past this ends the parse as an answer in error
    // (status 500, as a malformed status line), so a collector that sends
    // without end cannot grow the process.
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

    explicit KANHTTPResponseParser(KANHTTPResponseParserDelegate* delegate) : delegate_(delegate) {}

    void reset();
    void parseResponse(const std::uint8_t* bytes, std::size_t length);
    bool persistentConnection() const { return persistentConnection_; }
    // Bytes received and not yet consumed; never more than kMaxAnswerBytes
    // once parseResponse returns.
    std::size_t bytesHeld() const { return buffer_.size(); }

    // The status of a status line ("HTTP/1.1 200 OK"); 500 when it has fewer
    // than two spaces. An "HTTP/1.0" line clears persistence.
    int parseStatusLine(std::string_view line);
    // One "Name: value" line (without its line end).
    void parseHeader(std::string_view line);

private:
    enum class State { StatusLine, Headers, Body, Failed };  // Failed: until reset()

    // Ends the parse with `status` reported once.
    void fail(int status);

    KANHTTPResponseParserDelegate* delegate_;
    std::string buffer_;   // bytes not yet consumed
    std::size_t examined_ = 0;  // bytes of buffer_ already looked at
    State state_ = State::StatusLine;
    std::size_t contentLength_ = 0;
    bool persistentConnection_ = true;
};

}  // namespace analytics
