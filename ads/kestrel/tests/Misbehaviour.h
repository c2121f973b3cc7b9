#pragma once
// The ways a server can hold a client that only an overall deadline or a
// body limit ends: bytes trickled in for ever, a body that never ends, a
// head and then silence, a head announcing more than any limit. Each is an
// answer of the simulator, for any route.

#include <string>

#include "sim/Response.h"

namespace ads::kestrel::testing {

enum class Misbehaviour { Trickle, EndlessBody, StallAfterHead, HugeDeclaredLength };

struct MisbehaviourCase {
    const char* name;
    Misbehaviour what;
    // Ended by the body limit as soon as it is passed, before any deadline;
    // the others only by the deadline.
    bool endsByLength;
};

inline constexpr MisbehaviourCase kMisbehaviours[] = {
    {"trickle", Misbehaviour::Trickle, false},
    {"endless body", Misbehaviour::EndlessBody, true},
    {"stall after the head", Misbehaviour::StallAfterHead, false},
    {"huge declared length", Misbehaviour::HugeDeclaredLength, true},
};

inline sim::Response MisbehavingAnswer(Misbehaviour what, const std::string& contentType) {
    switch (what) {
        case Misbehaviour::Trickle:
            return sim::Response::endless([] { return std::string("<"); }, contentType, 0.02);
        case Misbehaviour::EndlessBody:
            return sim::Response::endless([] { return std::string(64 * 1024, ' '); }, contentType);
        case Misbehaviour::StallAfterHead:
            return sim::Response::endless([] { return std::string(); }, contentType, 0.02);
        case Misbehaviour::HugeDeclaredLength: {
            auto answer = sim::Response::endless([] { return std::string(" "); }, contentType, 0.02);
            answer.withHeader("Content-Length", "1099511627776");
            return answer;
        }
    }
    return sim::Response::withStatus(500);
}

}  // namespace ads::kestrel::testing
