/*
 * Walks a multipart body from delimiter to delimiter and copies out the content of each named part
 * undecoded. Where the body stops fitting the format, the parts read so far are returned.
 */
#include "sim/Multipart.h"

#include <string_view>

#include "sim/Request.h"

namespace sim {

// The parts of a multipart/form-data body. Both endings are accepted: the
// closing "--B--" and a last "--B" line with nothing after it.
std::vector<std::pair<std::string, std::string>> MultipartFields(const Request& request) {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string type = request.header("Content-Type");
    const std::size_t at = type.find("boundary=");
    if (at == std::string::npos) return fields;
    std::string boundary = type.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    const std::string delimiter = "--" + boundary;
    std::string_view body = request.body;
    // Text before the first delimiter isn't skipped: such a body gives no fields.
    if (!body.starts_with(delimiter)) return fields;
    std::size_t pos = delimiter.size();
    // After a delimiter, a line break means that another part follows; the closing "--" ends the
    // loop.
    while (body.substr(pos, 2) == "\r\n") {
        pos += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string_view::npos) break;
        const std::string_view headers = body.substr(pos, headersEnd - pos);
        const std::size_t contentStart = headersEnd + 4;
        const std::size_t next = body.find("\r\n" + delimiter, contentStart);
        // A part with no delimiter after it is dropped as incomplete.
        if (next == std::string_view::npos) break;
        std::string name;
        // A part with only a filename is listed under that: filename="a.png" gives a.png.
        for (const char* key : {"name=\"", "filename=\""}) {
            if (std::size_t n = headers.find(key); n != std::string_view::npos) {
                const std::size_t start = n + std::string_view(key).size();
                name = std::string(headers.substr(start, headers.find('"', start) - start));
                break;
            }
        }
        if (!name.empty()) fields.emplace_back(name, std::string(body.substr(contentStart, next - contentStart)));
        // The 2 is the line break before the delimiter, which is not part of the content.
        pos = next + 2 + delimiter.size();
        if (pos >= body.size()) break;  // the client's last part: no closing "--"
    }
    return fields;
}

}  // namespace sim
