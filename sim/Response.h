#pragma once
// What the simulator answers to one request, with the misbehaviours a test
// can script: a delay, a stall, a connection dropped in the middle of the
// body, an endless streamed body, a forced close.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HTTPHeaderFields.h"

namespace sim {

struct Response {
    // Gives the next piece of a streamed body; nothing ends the body.
    using Generator = std::function<std::optional<std::string>()>;

    int status = 200;
    std::string reason;  // "" gives the usual text for the status
    platform::net::HTTPHeaderFields headers;
    std::string body;

    // Real seconds to wait before answering (keep them short in tests).
    double delaySeconds = 0;
    // Never answer, until the test calls Server::releaseStalls() (then the
    // answer goes out) or the server stops (then the connection just closes).
    // The delay, if any, comes first.
    bool stall = false;
    // Send the head and this many bytes of the body, then close the
    // connection. Content-Length still announces the whole body.
    std::optional<std::size_t> dropAfterBytes;
    // Close the connection after this answer ("Connection: close").
    bool closeConnection = false;
    // A streamed body: pieces from the generator until it answers nothing or
    // the client goes away, `streamInterval` real seconds apart. Without
    // chunked encoding the end of the body is the end of the connection.
    Generator stream;
    double streamInterval = 0;
    bool chunked = false;
    // When above 0: the head goes out one byte every this many real seconds.
    double headInterval = 0;

    // --- making answers ---
    static Response text(std::string body, std::string contentType = "text/plain; charset=utf-8",
                         int status = 200);
    static Response xml(std::string body, int status = 200);
    // A 1 x 1 transparent GIF, what tracking-pixel servers answer.
    static Response pixel();
    static Response withStatus(int status, std::string body = {});
    // A redirect with the Location field (relative or absolute).
    static Response redirect(std::string location, int status = 302);
    // An endless body: `chunk` gives each piece (called until the client leaves).
    static Response endless(std::function<std::string()> chunk, std::string contentType,
                            double interval = 0);

    // --- adjusting them (each answers this answer, for chaining) ---
    Response& withHeader(std::string_view name, std::string_view value);
    // One Set-Cookie field ("name=value; Path=/").
    Response& withCookie(std::string_view setCookie);
    Response& withDelay(double seconds);
    Response& stalled();
    Response& droppedAfter(std::size_t bytes);
    Response& closingConnection();
    Response& chunkedEncoding();

    static std::string reasonFor(int status);
};

}  // namespace sim
