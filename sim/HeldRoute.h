#pragma once
// A route whose answers wait until the test lets them go: it counts how many
// requests the server holds at once and the order they came in, so that a
// test sees how many fetches a client runs at once without timing any.
//
// Each request to the prefix is held on its connection's thread (every
// connection has its own) until release() lets go of those held then, or
// open() of every one from then on. The held answer is `answer`.
// Letting the route go opens it; the route stays installed on the server,
// answering at once.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Response.h"
#include "sim/Server.h"

namespace sim {

class HeldRoute {
public:
    HeldRoute(Server& server, std::string prefix, Response answer);
    ~HeldRoute();
    HeldRoute(const HeldRoute&) = delete;
    HeldRoute& operator=(const HeldRoute&) = delete;

    // Requests held now, and the most held at once so far.
    std::size_t held() const;
    std::size_t peak() const;
    // Targets ("/path?query") of every request so far, in the order they came.
    std::vector<std::string> arrivals() const;
    std::size_t arrivalCount() const;
    // Waits up to `seconds` of real time until at least `count` are held.
    bool waitForHeld(std::size_t count, double seconds) const;
    // Waits up to `seconds` until at least `count` requests have come.
    bool waitForArrivals(std::size_t count, double seconds) const;
    // Lets the requests held now answer; later ones are held again.
    void release();
    // Answers every request, held or not, from now on.
    void open();

    // Lets `count` requests through in batches, as a client that runs at most
    // `bound` at once sends them: waits (through `pump`, which runs the
    // client's main loop until its condition holds or its real seconds pass)
    // until the batch has come, lets a little more real time pass so that a
    // client running more at once shows them, then releases the batch. The
    // arrivals of the whole run, the most held at once, and whether all
    // `count` came.
    struct Drain {
        std::vector<std::string> arrivals;
        std::size_t peak = 0;
        bool complete = false;
    };
    using Pump = std::function<bool(const std::function<bool()>& done, double seconds)>;
    Drain drain(std::size_t count, std::size_t bound, const Pump& pump);
    // Whether `arrivals` are `expected`, each once, in order up to the
    // overlap of `bound` running at once (each at most bound - 1 places from
    // its own). An empty answer when they are, else what is wrong.
    static std::string checkOrder(const std::vector<std::string>& arrivals, const std::vector<std::string>& expected,
                                  std::size_t bound);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
