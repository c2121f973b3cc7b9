#pragma once
// A misbehaving mode any route of the simulator can be put in, to show that a
// client bounds every exchange: the route's handler still runs (so a
// service's records stay true), then its answer goes out the bad way.
//
//   Trickle       the head (with the answer's true Content-Length), then the
//                 body one byte every `interval` real seconds.
//   EndlessBody   the head without a length, then the body (or filler, when
//                 it is empty) repeated for as long as the client reads, one
//                 piece every `interval` seconds (0: as fast as it goes).
//   StallAfterHead  the head (true Content-Length), then nothing until the
//                 client leaves or the server stops.
//   HugeDeclaredLength  Content-Length `declaredLength`, then the true body,
//                 then the connection closes.
//   TrickleHead   the head one byte every `interval` real seconds, then the
//                 answer as it stands.
//   PaddedBody    the answer as it stands, followed by blanks until its body
//                 is `declaredLength` bytes, with its true Content-Length:
//                 the largest answer a client takes, still well formed in
//                 every text format (blanks may follow an XML document, a
//                 JSON value or a page). A body already that long, or a
//                 streamed one, goes out unchanged.
//
// Set from a test with Server::setMisbehaviour (by path prefix, "" for every
// route but the simulator's own "/sim/" routes), or from outside (tavio-sim)
// with the control route "GET /sim/misbehave?path=P&mode=M[&interval=S]
// [&length=N]", modes "trickle", "endless", "stall-after-head",
// "huge-length", "trickle-head", "padded" and "none" (mode=none without a
// path clears them all; "padded" takes its length from `length`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/Response.h"

namespace sim {

struct Misbehaviour {
    enum class Mode { None, Trickle, EndlessBody, StallAfterHead, HugeDeclaredLength, TrickleHead, PaddedBody };
    Mode mode = Mode::None;
    // Real seconds between the bytes of a trickle (between the pieces of an
    // endless body).
    double interval = 1.0;
    // The Content-Length a HugeDeclaredLength head announces: 1 TiB. For
    // PaddedBody, the length the body is padded to.
    std::uint64_t declaredLength = std::uint64_t(1) << 40;

    static Misbehaviour trickle(double interval) { return {Mode::Trickle, interval}; }
    static Misbehaviour endlessBody(double interval = 0) { return {Mode::EndlessBody, interval}; }
    static Misbehaviour stallAfterHead() { return {Mode::StallAfterHead}; }
    static Misbehaviour trickleHead(double interval) { return {Mode::TrickleHead, interval}; }
    static Misbehaviour hugeDeclaredLength(std::uint64_t length = std::uint64_t(1) << 40) {
        return {Mode::HugeDeclaredLength, 1.0, length};
    }
    static Misbehaviour paddedBody(std::uint64_t length) { return {Mode::PaddedBody, 1.0, length}; }

    // "trickle", "endless", "stall-after-head", "huge-length", "trickle-head", "padded", "none".
    static std::optional<Mode> modeNamed(std::string_view name);
    static const char* nameOf(Mode mode);
};

// `response` made to misbehave as `how` says.
Response ApplyMisbehaviour(Response response, const Misbehaviour& how);

}  // namespace sim
