/*
 * Takes a multipart upload apart, turns its payload back into records and event IDs, and picks the
 * reply. A request goes from Route to handle, which parses before taking the mutex, then under it
 * records the upload and takes the next scripted answer. The reply is built from local copies once
 * the lock is released, so encoding does not hold up other requests. The script, the page and the
 * recorded uploads are shared between requests, so each access to them holds the mutex. The
 * collector has to be installed on the server before a request arrives, or Route answers 500.
 */
#include "tracking/sim/TrackingCollectorService.h"

#include <zlib.h>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"
#include "tracking/TNSBinaryProtocol.h"

namespace sim {

namespace {

constexpr const char* kBoundary = "0xGjYbPzGyZaLwS";
// 64 MiB, or 67,108,864 bytes. It is checked after each append, so the output can pass it by at
// most one 16,384-byte buffer.
constexpr std::size_t kMaxInflated = 64u << 20;

// Gives a result only when zlib reports the end of the stream. Empty, damaged or cut-off input,
// and a stream still unfinished past the limit, leave the loop with another code and yield
// nothing.
std::optional<std::string> Inflate(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (out.size() > kMaxInflated) break;
        // A full output buffer may mean more output is pending, so the loop goes round again even
        // with no input left; only spare room shows that nothing more can come.
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // the data ended early
    }
    // Every way out of the loop passes here, so zlib's own memory is released on failure too.
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// Appends in record order and keeps duplicates; a record without an ID adds nothing, and an absent
// list counts as empty.
template <class Record>
void CollectIDs(const std::optional<std::vector<Record>>& records, std::vector<std::string>& ids) {
    if (!records) return;
    for (const auto& r : *records) {
        if (r.eventID()) ids.push_back(*r.eventID());
    }
}

std::string Encode(const tracking::ECActionResponse& record) {
    return tracking::Encode(record).toString();
}

}  // namespace

std::shared_ptr<TrackingCollector> TrackingCollector::Of(const Server& server) {
    return ServiceState<TrackingCollector>::Of(server);
}

void TrackingCollector::script(std::vector<Answer> answers) {
    // New answers queue behind those not yet used; they do not replace them.
    std::lock_guard lock(mutex_);
    for (auto& a : answers) script_.push_back(std::move(a));
}

void TrackingCollector::setHtmlPage(std::string page) {
    std::lock_guard lock(mutex_);
    htmlPage_ = std::move(page);
}

std::vector<TrackingUpload> TrackingCollector::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

// Walks the body with `pos` resting on a delimiter at the top of each turn, gathers the parts,
// then chooses the layout from the parts found. On failure `upload` keeps what was gathered so
// far, which handle still records.
bool TrackingCollector::parseUpload(const std::string& body, TrackingUpload& upload) {
    const std::string separator = std::string("--") + kBoundary + "\r\n";
    const std::string closing = std::string("--") + kBoundary + "--\r\n";
    const std::string binaryEnd = "\r\n--" + separator + "--\r\n";
    const std::string octet = "Content-Type: application/octet-stream\r\n\r\n";
    const std::string disposition = "Content-Disposition: form-data; name=\"";
    std::string binary;
    bool haveBinary = false;
    std::size_t pos = 0;
    while (true) {
        // The closing delimiter counts only as the very end of the body; with bytes after it, the
        // separator check below refuses the upload.
        if (body.compare(pos, closing.size(), closing) == 0 && pos + closing.size() == body.size()) break;
        if (body.compare(pos, separator.size(), separator) != 0) {
            upload.error = "expected a part at byte " + std::to_string(pos);
            return false;
        }
        pos += separator.size();
        if (body.compare(pos, disposition.size(), disposition) != 0) {
            upload.error = "a part without its Content-Disposition line";
            return false;
        }
        pos += disposition.size();
        const std::size_t nameEnd = body.find("\"\r\n\r\n", pos);
        if (nameEnd == std::string::npos) {
            upload.error = "an unterminated part name";
            return false;
        }
        const std::string name = body.substr(pos, nameEnd - pos);
        // Steps over the five bytes just found: the quote and two CRLF pairs.
        pos = nameEnd + 5;
        // A "data" part without the octet-stream header is treated as text below, and so is later
        // read as Base64.
        if (name == "data" && body.compare(pos, octet.size(), octet) == 0) {
            pos += octet.size();
            const std::size_t end = body.find(binaryEnd, pos);
            if (end == std::string::npos) {
                upload.error = "binary data without its end";
                return false;
            }
            binary = body.substr(pos, end - pos);
            haveBinary = true;
            pos = end + binaryEnd.size();
            continue;
        }
        const std::size_t end = body.find("\r\n--" + std::string(kBoundary), pos);
        if (end == std::string::npos) {
            upload.error = "a part without its end";
            return false;
        }
        upload.fields[name] = body.substr(pos, end - pos);
        // Skips only the CRLF, leaving `pos` on the dashes of the next delimiter for the top of
        // the loop to match. A repeated part name keeps its last value.
        pos = end + 2;
    }

    // Either field alone selects this layout, and it wins even when a "data" part is present.
    if (upload.fields.count("eventsData") || upload.fields.count("vers")) {
        upload.layout = "v1";
        const auto events = platform::PropertyList::parseOldStyle(upload.fields["eventsData"]);
        if (!events || !events->isArray()) {
            upload.error = "eventsData is not a property-list array";
            return false;
        }
        upload.eventsData = *events;
        // Unlike CollectIDs, this adds one entry for every event, whatever its "eventID" holds.
        for (const auto& e : *events->array()) upload.eventIDs.push_back(e["eventID"].asString());
        return true;
    }
    std::string compressed;
    if (haveBinary) {
        upload.layout = "v2z";
        compressed = binary;
    } else {
        upload.layout = "v2m";
        const auto decoded = platform::Base64Decode(upload.fields["data"]);
        if (!decoded) {
            upload.error = "data is not Base64";
            return false;
        }
        compressed = decoded->toString();
    }
    const auto serialized = Inflate(compressed);
    if (!serialized) {
        upload.error = "data does not inflate";
        return false;
    }
    const platform::Data bytes = platform::Data::fromString(*serialized);
    // Only the exact text "true" selects the partial record. The lookup also adds an empty "pae"
    // entry to the recorded fields when the upload had none.
    if (upload.fields["pae"] == "true") {
        upload.partial = tracking::Decode<tracking::MMClientRequest>(bytes);
        CollectIDs(upload.partial->events(), upload.eventIDs);
        CollectIDs(upload.partial->luminaAdEvents(), upload.eventIDs);
    } else {
        upload.broadcast = tracking::Decode<tracking::BroadcastData>(bytes);
        if (upload.broadcast->runs()) {
            for (const auto& run : *upload.broadcast->runs()) {
                CollectIDs(run.events(), upload.eventIDs);
                CollectIDs(run.luminaAdEvents(), upload.eventIDs);
            }
        }
    }
    return true;
}

TrackingCollector::Reply TrackingCollector::handle(const std::string& path, const std::string& host,
                                                   const std::string& body) {
    TrackingUpload upload;
    upload.path = path;
    const bool ok = parseUpload(body, upload);
    std::optional<Answer> scripted;
    std::string page;
    {
        std::lock_guard lock(mutex_);
        // Stored as a copy because the acknowledgement below still needs `upload.eventIDs`.
        uploads_.push_back(upload);
        // Returns before the script is touched, so a refused upload does not use up a scripted
        // answer.
        if (!ok) return {400, upload.error};
        if (!script_.empty()) {
            scripted = std::move(script_.front());
            script_.pop_front();
        }
        page = htmlPage_;
    }
    const std::string own = "http://" + host + path;
    // With no script left, the default Answer has kind Acknowledge.
    const Answer answer = scripted.value_or(Answer{});
    switch (answer.kind) {
    case Kind::YoureGood:
        return {200, "You're good"};
    case Kind::Html:
        return {200, page.empty() ? "<html><body>Service Unavailable</body></html>" : page};
    case Kind::Stall: {
        Reply reply{200, "You're good"};
        reply.stall = true;
        return reply;
    }
    case Kind::Record: {
        tracking::ECActionResponse record = answer.record;
        if (!record.broadcastURLIsSet()) record.setBroadcastURL(own);
        return {200, Encode(record)};
    }
    case Kind::Acknowledge:
    case Kind::Truncated: {
        tracking::ECActionResponse record;
        record.setReceivedEvents(upload.eventIDs);
        record.setBroadcastURL(own);
        std::string bytes = Encode(record);
        // Cut inside the list: the reader keeps what came before, with no address.
        if (answer.kind == Kind::Truncated) bytes.resize(bytes.size() / 2);
        return {200, bytes};
    }
    }
    return {500, "unknown answer"};
}

namespace {

Response Route(const Server& server, const Request& request) {
    auto collector = TrackingCollector::Of(server);
    if (!collector) return Response::withStatus(500, "collector not installed");
    std::string host = request.header("Host");
    if (host.empty()) host = "127.0.0.1";
    const auto reply = collector->handle(request.path, host, request.body);
    Response response = Response::text(reply.body, "application/octet-stream", reply.status);
    if (reply.stall) response.stalled();
    return response;
}

// Constructed during static initialization, which is how the service gets registered without a
// call from elsewhere.
ServiceRegistration registration{
    "tracking", "tracking collector (POST /event, /24event): records decoded uploads, answers as scripted",
    [](Server& server) {
        ServiceState<TrackingCollector>::Install(server);
        // The handlers keep this plain pointer, so the server must stay alive, at the same
        // address, for as long as they can run.
        const Server* self = &server;
        server.route("POST", "/event", [self](const Request& r) { return Route(*self, r); });
        server.route("POST", "/24event", [self](const Request& r) { return Route(*self, r); });
    }};

}  // namespace

}  // namespace sim
