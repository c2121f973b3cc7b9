#pragma once
// One queue for fire-and-forget GETs of tracking and pixel addresses: an ad
// page's impression trackers, its click trackers, a video's activity pixels.
//
// The addresses come from a server (a header, a JSON list), so their number
// is the server's choice. Each asynchronous connection has a thread and a
// socket of its own, so starting one per address in one turn let a single
// answer exhaust the process's threads and descriptors. Every such GET goes
// through here instead, and the queue bounds what it holds:
//   - at most `maximumTransfers` run at once overall, and at most
//     `maximumTransfersPerOwner` for one owner (one ad, one ad view), so one
//     owner's long list cannot hold every slot while another waits;
//   - at most `maximumQueuedPerOwner` wait for one owner, and at most
//     `maximumQueued` for all owners together; one more is refused at once
//     (its completion hears Outcome::Refused on a later turn, unless its
//     owner is cancelled or the queue let go first). What waits keeps its
//     place: the newest is refused, never an older one dropped, so a list
//     is fetched from its head. The first refusal of a run is logged once
//     (for an owner, until its pixels have all ended; for the queue, until
//     nothing waits), never one line per pixel;
//   - every transfer is bounded as a URLRequest is, tighter: the idle
//     time-out, an overall deadline (platform::Clock) and a body limit of the
//     queue's limits, whichever is smaller than the request's own. The body
//     is counted and dropped as it comes: nothing of it is kept.
// Only http(s) addresses are fetched: any other (a local file, a pipe, another
// scheme) fails on a later turn with kURLErrorUnsupportedURL, never read.
// A redirect to a scheme that is not http(s) (an application or store link)
// ends the pixel as reached (Outcome::Finished, finalURL that link); it is
// not followed.
//
// Threads: enqueue may be called from any thread (off the main thread it is
// handed to the main loop); everything else, and every completion, runs on
// the main thread. The queue holds its transfers; a completion is called at
// most once per pixel, never for one that was cancelled. The main loop does
// O(1) work per enqueue and per completion.
//
// An owner is a key; PixelOwner gives one a life: letting it go drops every
// pixel it still has waiting (never sent) and leaves those running to end
// untold. An object whose pixels are unwanted once
// it is gone (an ad view, a slot's firer) holds one. Pixels that record
// what happened whoever asked (a report at an engine's end) go under a key
// that lives for the process and is never cancelled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

class PixelQueue {
public:
    struct Limits {
        std::size_t maximumTransfers = 6;
        std::size_t maximumTransfersPerOwner = 2;
        std::size_t maximumQueuedPerOwner = 64;
        std::size_t maximumQueued = 1024;
        double timeoutInterval = 30;        // seconds idle
        double transferDeadline = 30;       // seconds overall (platform clock)
        std::size_t maximumBodyLength = 64 * 1024;
    };

    enum class Outcome {
        Finished,  // an answer came (any HTTP status), or a redirect out of the web
        Failed,    // transport failure, a passed bound
        Refused,   // the owner's queue was full: never sent
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int statusCode = 0;  // 0 without an HTTP answer
        URL finalURL;        // after redirects
        std::optional<Error> error;
    };
    using Completion = std::function<void(const Result&)>;
    using Owner = std::uint64_t;
    using Ticket = std::uint64_t;

    // The process's queue (default limits). Never destroyed.
    static PixelQueue& shared();
    explicit PixelQueue(Limits limits);
    PixelQueue() : PixelQueue(Limits{}) {}
    ~PixelQueue();
    PixelQueue(const PixelQueue&) = delete;
    PixelQueue& operator=(const PixelQueue&) = delete;

    // A key of its own for one ad or ad view (any thread).
    static Owner makeOwner();

    // Queues a GET of `request` for `owner`; `done` (may be empty) hears its
    // outcome on the main thread. Answers the pixel's ticket (0 when called
    // off the main thread: the pixel is handed over and cannot be cancelled).
    // A refused pixel's completion is called on a later turn, never inside
    // this call.
    Ticket enqueue(Owner owner, URLRequest request, Completion done = {});
    Ticket enqueue(Owner owner, const URL& url, Completion done = {});
    // Drops a queued pixel or stops a running one; its completion is not called.
    void cancel(Ticket ticket);
    // The same for every pixel of `owner`.
    void cancelOwner(Owner owner);

    const Limits& limits() const;
    std::size_t running() const;
    std::size_t queued() const;
    std::size_t running(Owner owner) const;
    std::size_t queued(Owner owner) const;
    // How many of one owner's pixels the queue keeps at once, running and
    // waiting, and how many more of `owner`'s it keeps now: a list the
    // server made as long as it liked is handed over only that far, the
    // rest neither read nor refused one by one.
    std::size_t keptPerOwner() const;
    std::size_t room(Owner owner) const;
    // The most transfers that ran at once since the last reset (tests).
    std::size_t peakRunning() const;
    void resetPeakRunning();

    struct State;

private:
    friend class PixelOwner;
    static void cancelOwnerOf(State& state, Owner owner);
    static void dropQueuedOf(State& state, Owner owner);
    std::shared_ptr<State> state_;
};

// A key of its own for one owner, with the owner's life: its destructor
// drops every pixel still waiting under it, and those running end untold. Made and
// let go on any thread: off the main thread the cancel is handed to the
// main loop, and a pixel handed over from a worker for an owner gone by the
// time it is taken in is dropped, not fetched.
class PixelOwner {
public:
    explicit PixelOwner(PixelQueue& queue = PixelQueue::shared());
    ~PixelOwner();
    PixelOwner(const PixelOwner&) = delete;
    PixelOwner& operator=(const PixelOwner&) = delete;

    PixelQueue::Owner key() const { return key_; }
    PixelQueue::Ticket enqueue(URLRequest request, PixelQueue::Completion done = {});
    PixelQueue::Ticket enqueue(const URL& url, PixelQueue::Completion done = {});
    // Drops what waits now (those running end untold); the owner stays usable.
    void dropQueued();
    std::size_t running() const;
    std::size_t queued() const;
    // PixelQueue::room for this owner (none once the queue is gone).
    std::size_t room() const;

private:
    std::weak_ptr<PixelQueue::State> queue_;
    PixelQueue::Owner key_;
    // Held while the owner lives: a pixel handed over from a worker checks it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::net
