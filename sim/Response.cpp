/*
 * Builds the answers that handlers return. The static makers fill in status, headers and body; the
 * adjusters change that same object and return it, so calls chain. Delays, stalls and drops are
 * only stored here as fields, and take effect when the server sends the answer.
 */
#include "sim/Response.h"

namespace sim {

Response Response::text(std::string body, std::string contentType, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.set("Content-Type", contentType);
    return r;
}

Response Response::pixel() {
    static constexpr char kPixelGIF[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
        "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
    // The image holds zero bytes, so its length must be passed: read as a C string it would end
    // after 7 bytes. The 1 taken off is the literal's own terminator.
    return text(std::string(kPixelGIF, sizeof kPixelGIF - 1), "image/gif");
}

Response Response::xml(std::string body, int status) {
    return text(std::move(body), "text/xml; charset=utf-8", status);
}

Response Response::withStatus(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    // A bare status, such as 204 with no body, goes out without a Content-Type.
    if (!r.body.empty()) r.headers.set("Content-Type", "text/plain; charset=utf-8");
    return r;
}

Response Response::redirect(std::string location, int status) {
    Response r;
    r.status = status;
    r.headers.set("Location", location);
    r.headers.set("Content-Type", "text/html");
    r.body = "<html><body>Moved to <a href=\"" + location + "\">" + location + "</a></body></html>";
    return r;
}

Response Response::endless(std::function<std::string()> chunk, std::string contentType, double interval) {
    Response r;
    r.headers.set("Content-Type", contentType);
    // The wrapper never answers nothing, so the body has no end of its own. An empty piece sends
    // no bytes and the stream goes on.
    r.stream = [chunk = std::move(chunk)]() -> std::optional<std::string> { return chunk(); };
    r.streamInterval = interval;
    return r;
}

// Adds a field beside those of the same name instead of replacing them, so a second Content-Type
// would go out as well as the first.
Response& Response::withHeader(std::string_view name, std::string_view value) {
    headers.add(name, value);
    return *this;
}

Response& Response::withCookie(std::string_view setCookie) {
    headers.add("Set-Cookie", setCookie);
    return *this;
}

Response& Response::withDelay(double seconds) {
    delaySeconds = seconds;
    return *this;
}

Response& Response::stalled() {
    stall = true;
    return *this;
}

// The server caps the count at the body's size and closes either way: of a 10-byte body, 4 sends 4
// bytes and 50 sends all 10.
Response& Response::droppedAfter(std::size_t bytes) {
    dropAfterBytes = bytes;
    return *this;
}

Response& Response::closingConnection() {
    closeConnection = true;
    return *this;
}

// Matters only for a streamed body, and an HTTP/1.0 client still gets it unchunked.
Response& Response::chunkedEncoding() {
    chunked = true;
    return *this;
}

std::string Response::reasonFor(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

}  // namespace sim
