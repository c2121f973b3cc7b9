/*
 * Rewrites a finished answer so that it goes out slowly, without end, cut short or padded, and
 * maps the modes to their names and back. Padding and a slow head keep the answer and return
 * early. The other modes move the body or generator into a shared source, clear the framing the
 * handler chose and install a new generator. A generator returns bytes, an empty string for
 * nothing yet, or no value for the end.
 */
#include "sim/Misbehaviour.h"

#include <algorithm>
#include <memory>

namespace sim {

namespace {

// Real seconds between the empty pieces of a stalled body: how soon the
// connection's thread sees that the server stops.
constexpr double kStallPoll = 0.05;
constexpr std::size_t kEndlessPiece = 16 * 1024;

}  // namespace

// Compares against nameOf, so the two can't disagree, but a new mode must also join this list or
// its name is not found. The match is exact, and an unknown name gives no value rather than None.
std::optional<Misbehaviour::Mode> Misbehaviour::modeNamed(std::string_view name) {
    for (Mode mode : {Mode::None, Mode::Trickle, Mode::EndlessBody, Mode::StallAfterHead, Mode::HugeDeclaredLength,
                      Mode::TrickleHead, Mode::PaddedBody})
        if (name == nameOf(mode)) return mode;
    return std::nullopt;
}

const char* Misbehaviour::nameOf(Mode mode) {
    switch (mode) {
    case Mode::None: return "none";
    case Mode::Trickle: return "trickle";
    case Mode::EndlessBody: return "endless";
    case Mode::StallAfterHead: return "stall-after-head";
    case Mode::HugeDeclaredLength: return "huge-length";
    case Mode::TrickleHead: return "trickle-head";
    case Mode::PaddedBody: return "padded";
    }
    return "none";
}

Response ApplyMisbehaviour(Response response, const Misbehaviour& how) {
    if (how.mode == Misbehaviour::Mode::None) return response;
    if (how.mode == Misbehaviour::Mode::TrickleHead) {
        // A zero or negative interval becomes a millisecond, so the head still goes out with
        // pauses.
        response.headInterval = std::max(how.interval, 0.001);
        return response;
    }
    if (how.mode == Misbehaviour::Mode::PaddedBody) {
        // A body of 10 bytes with declaredLength 16 gains 6 blanks. The padding is built in
        // memory, so the length must be one that can be allocated.
        if (!response.stream && response.body.size() < how.declaredLength) {
            response.body.resize(static_cast<std::size_t>(how.declaredLength), ' ');
            response.headers.remove("Content-Length");  // the server writes the padded one
        }
        return response;
    }
    // A streamed answer is drained into its body first only for the modes
    // that need a length; an endless source stays a source.
    struct Source {
        std::string body;
        std::size_t next = 0;
        Response::Generator stream;
        // The next `count` bytes of the answer, or nothing at its end.
        std::optional<std::string> take(std::size_t count) {
            // With "abcde" as the body, take(2) gives "ab", "cd" and "e", then turns to the
            // generator. Pieces are not joined, so a result may be shorter than count.
            if (next >= body.size()) {
                if (!stream) return std::nullopt;
                auto piece = stream();
                if (!piece) return std::nullopt;
                body = std::move(*piece);
                next = 0;
                if (body.empty()) return std::string();
            }
            const std::size_t n = std::min(count, body.size() - next);
            std::string out = body.substr(next, n);
            next += n;
            return out;
        }
    };
    // Shared because the generators below outlive this call, and copies of one must go on from the
    // same position.
    auto source = std::make_shared<Source>();
    source->body = std::move(response.body);
    source->stream = std::move(response.stream);
    // A streamed answer has no known length, so the modes that announce the true one send no
    // Content-Length for it.
    const bool hadLength = !source->stream;
    const std::size_t length = source->body.size();
    response.body.clear();
    response.stream = nullptr;
    response.chunked = false;
    response.dropAfterBytes.reset();
    response.stall = false;
    response.headers.remove("Content-Length");
    response.headers.remove("Transfer-Encoding");

    switch (how.mode) {
    case Misbehaviour::Mode::None: break;
    case Misbehaviour::Mode::Trickle:
        if (hadLength) response.headers.set("Content-Length", std::to_string(length));
        response.stream = [source] { return source->take(1); };
        response.streamInterval = std::max(how.interval, 0.001);
        break;
    case Misbehaviour::Mode::EndlessBody: {
        // A streamed answer isn't read here; filler takes its place. Doubling keeps whole repeats
        // of the body: 100 bytes grow to 25,600, the first doubling to reach 16,384.
        std::string piece = source->stream ? std::string() : source->body;
        if (piece.empty()) piece = std::string(kEndlessPiece, 'x');
        while (piece.size() < kEndlessPiece) piece += piece;
        response.stream = [piece] { return std::optional<std::string>(piece); };
        response.streamInterval = std::max(how.interval, 0.0);
        break;
    }
    case Misbehaviour::Mode::StallAfterHead:
        if (hadLength) response.headers.set("Content-Length", std::to_string(length));
        response.stream = [] { return std::optional<std::string>(std::string()); };
        response.streamInterval = kStallPoll;
        break;
    case Misbehaviour::Mode::HugeDeclaredLength:
        response.headers.set("Content-Length", std::to_string(how.declaredLength));
        response.stream = [source] { return source->take(kEndlessPiece); };
        // Replaces any interval the handler's own stream had set.
        response.streamInterval = 0;
        break;
    case Misbehaviour::Mode::TrickleHead:
    case Misbehaviour::Mode::PaddedBody: break;  // above
    }
    return response;
}

}  // namespace sim
