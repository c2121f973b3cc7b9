#include "platform/net/PixelQueue.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <unordered_map>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"

namespace platform::net {

namespace {

std::atomic<PixelQueue::Owner> gNextOwner{1};

bool IsWebScheme(const URL& url) {
    const std::string scheme = ToLower(url.scheme());
    return scheme == "http" || scheme == "https";
}

std::size_t KeptPerOwner(const PixelQueue::Limits& limits) {
    return limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner;
}

std::size_t RoomLeft(std::size_t kept, std::size_t held) { return held < kept ? kept - held : 0; }

}  // namespace

struct PixelQueue::State : std::enable_shared_from_this<PixelQueue::State> {
    struct Pixel {
        Ticket ticket = 0;
        Owner owner = 0;
        URLRequest request;
        Completion done;
    };
    class Transfer;
    struct Running {
        Owner owner = 0;
        Completion done;
        std::shared_ptr<Transfer> delegate;
        std::shared_ptr<URLConnection> connection;
    };
    struct OwnerState {
        std::deque<Pixel> waiting;
        std::size_t running = 0;
        bool refusalLogged = false;  // until the owner is idle again
    };

    explicit State(Limits l) : limits(l) {}

    // All below: main thread only.
    Limits limits;
    Ticket nextTicket = 1;
    std::unordered_map<Owner, OwnerState> owners;
    // Owners with pixels waiting, in the order they get the next free slot.
    std::deque<Owner> turns;
    std::unordered_map<Ticket, Running> running;
    std::size_t queuedCount = 0;
    std::size_t peak = 0;
    bool refusalLogged = false;  // the queue's own bound, until nothing waits
    // Refusals not yet told (on a later turn): cancelling their owner, or
    // letting the queue go, drops them as it drops the owner's pixels.
    struct Refusal {
        Owner owner = 0;
        Completion done;
        Result result;
    };
    std::uint64_t nextRefusal = 1;
    std::unordered_map<std::uint64_t, Refusal> refusals;

    Ticket enqueue(Owner owner, URLRequest request, Completion done);
    // Tells `done` of `result` on a later turn (a pixel never sent).
    void refuse(Owner owner, Result result, Completion done);
    void start();
    void startOne(Pixel pixel);
    void end(Ticket ticket, const Result& result);
    void forgetOwnerIfIdle(Owner owner);
    void bound(URLRequest& request) const;
};

// One transfer's connection delegate: it reports to the queue while both live
// and the transfer is still the queue's.
class PixelQueue::State::Transfer : public URLConnectionDelegate {
public:
    Transfer(std::weak_ptr<State> state, Ticket ticket, URL url)
        : state_(std::move(state)), ticket_(ticket), finalURL_(std::move(url)) {}

    std::optional<URLRequest> willSendRequest(URLConnection& connection, const URLRequest& request,
                                              const URLResponse* redirect) override {
        finalURL_ = request.url();
        if (!redirect || IsWebScheme(request.url())) return request;
        // An application or store link: the pixel reached its end there.
        Result result;
        result.outcome = Outcome::Finished;
        result.statusCode = redirect->statusCode();
        result.finalURL = finalURL_;
        connection.cancel();
        report(result);
        return std::nullopt;
    }
    void didReceiveResponse(URLConnection&, const URLResponse& response) override {
        if (response.isHTTP()) status_ = response.statusCode();
    }
    // The body is not kept; the request's body limit ends an endless one.
    void didFinishLoading(URLConnection&) override {
        Result result;
        result.outcome = Outcome::Finished;
        result.statusCode = status_;
        result.finalURL = finalURL_;
        report(result);
    }
    void didFailWithError(URLConnection&, const Error& error) override {
        Result result;
        result.outcome = Outcome::Failed;
        result.statusCode = status_;
        result.finalURL = finalURL_;
        result.error = error;
        report(result);
    }

private:
    void report(const Result& result) {
        if (auto state = state_.lock()) state->end(ticket_, result);
    }
    std::weak_ptr<State> state_;
    const Ticket ticket_;
    URL finalURL_;
    int status_ = 0;
};

void PixelQueue::State::bound(URLRequest& request) const {
    const auto tighter = [](double own, double limit) { return own > 0 && own < limit ? own : limit; };
    request.setTimeoutInterval(tighter(request.timeoutInterval(), limits.timeoutInterval));
    request.setTransferDeadline(tighter(request.transferDeadline(), limits.transferDeadline));
    const std::size_t body = request.maximumBodyLength();
    request.setMaximumBodyLength(body > 0 && body < limits.maximumBodyLength ? body : limits.maximumBodyLength);
    request.setBodyPolicy(URLBodyPolicy::Bounded);
    request.setHTTPMethod("GET");
}

void PixelQueue::State::refuse(Owner owner, Result result, Completion done) {
    // Told on a later turn, so that a caller looping over a long list
    // never runs its completion inside its own loop.
    if (!done) return;
    const std::uint64_t id = nextRefusal++;
    refusals.emplace(id, Refusal{owner, std::move(done), std::move(result)});
    RunLoop::main().post([weak = weak_from_this(), id] {
        auto state = weak.lock();
        if (!state) return;
        auto it = state->refusals.find(id);
        if (it == state->refusals.end()) return;
        Refusal refusal = std::move(it->second);
        state->refusals.erase(it);
        refusal.done(refusal.result);
    });
}

PixelQueue::Ticket PixelQueue::State::enqueue(Owner owner, URLRequest request, Completion done) {
    if (!IsWebScheme(request.url())) {
        // The address is the server's: a local file or pipe is never read
        // (a pipe no one writes blocks where no bound reaches, holding its
        // slot for ever), nor is any other scheme.
        Result result;
        result.outcome = Outcome::Failed;
        result.finalURL = request.url();
        result.error = URLError::make(kURLErrorUnsupportedURL, request.url());
        refuse(owner, std::move(result), std::move(done));
        return 0;
    }
    auto& entry = owners[owner];
    const bool ownerFull = entry.waiting.size() >= limits.maximumQueuedPerOwner;
    if (ownerFull || queuedCount >= limits.maximumQueued) {
        // The newest is refused: what waits keeps its place. One line a
        // run, not one a pixel: a list is the server's, of its length.
        bool& logged = ownerFull ? entry.refusalLogged : refusalLogged;
        if (!logged) {
            logged = true;
            if (ownerFull)
                Logf("PixelQueue: an owner has %zu pixels waiting; its further pixels are refused until they end",
                     entry.waiting.size());
            else
                Logf("PixelQueue: %zu pixels wait; further pixels are refused until they end", queuedCount);
        }
        forgetOwnerIfIdle(owner);
        Result result;
        result.outcome = Outcome::Refused;
        result.finalURL = request.url();
        refuse(owner, std::move(result), std::move(done));
        return 0;
    }
    if (queuedCount == 0) refusalLogged = false;
    bound(request);
    const Ticket ticket = nextTicket++;
    if (entry.waiting.empty()) turns.push_back(owner);
    entry.waiting.push_back(Pixel{ticket, owner, std::move(request), std::move(done)});
    ++queuedCount;
    start();
    return ticket;
}

void PixelQueue::State::start() {
    // Each owner with waiting pixels gets a turn in order; one at its own cap
    // waits for its next turn. At most one pass over the owners per slot.
    std::size_t skipped = 0;
    while (running.size() < limits.maximumTransfers && !turns.empty() && skipped < turns.size()) {
        const Owner owner = turns.front();
        turns.pop_front();
        auto it = owners.find(owner);
        if (it == owners.end() || it->second.waiting.empty()) continue;
        auto& entry = it->second;
        if (entry.running >= limits.maximumTransfersPerOwner) {
            turns.push_back(owner);
            ++skipped;
            continue;
        }
        skipped = 0;
        Pixel pixel = std::move(entry.waiting.front());
        entry.waiting.pop_front();
        --queuedCount;
        if (!entry.waiting.empty()) turns.push_back(owner);
        startOne(std::move(pixel));
    }
}

void PixelQueue::State::startOne(Pixel pixel) {
    auto delegate = std::make_shared<Transfer>(weak_from_this(), pixel.ticket, pixel.request.url());
    Running entry{pixel.owner, std::move(pixel.done), delegate, nullptr};
    ++owners[pixel.owner].running;
    running.emplace(pixel.ticket, std::move(entry));
    peak = std::max(peak, running.size());
    // Callbacks come on later turns: the entry is in place before any.
    auto connection = URLConnection::connectionWithRequest(pixel.request, delegate);
    auto it = running.find(pixel.ticket);
    if (it != running.end()) it->second.connection = std::move(connection);
}

void PixelQueue::State::end(Ticket ticket, const Result& result) {
    auto it = running.find(ticket);
    if (it == running.end()) return;
    Running entry = std::move(it->second);
    running.erase(it);
    if (auto o = owners.find(entry.owner); o != owners.end() && o->second.running > 0) --o->second.running;
    forgetOwnerIfIdle(entry.owner);
    // The freed slot is taken before the report: a completion that queues
    // more finds the queue in order.
    start();
    if (entry.done) entry.done(result);
}

void PixelQueue::State::forgetOwnerIfIdle(Owner owner) {
    auto it = owners.find(owner);
    if (it != owners.end() && it->second.running == 0 && it->second.waiting.empty()) owners.erase(it);
}

PixelQueue& PixelQueue::shared() {
    // Never destroyed: pixels may still end while the process exits.
    static PixelQueue* queue = new PixelQueue();
    return *queue;
}

PixelQueue::PixelQueue(Limits limits) : state_(std::make_shared<State>(limits)) {
    state_->limits.maximumTransfers = std::max<std::size_t>(1, limits.maximumTransfers);
    state_->limits.maximumTransfersPerOwner = std::max<std::size_t>(1, limits.maximumTransfersPerOwner);
}

PixelQueue::~PixelQueue() {
    auto running = std::move(state_->running);
    state_->running.clear();
    state_->owners.clear();
    state_->turns.clear();
    state_->refusals.clear();
    for (auto& [ticket, entry] : running)
        if (entry.connection) entry.connection->cancel();
}

PixelQueue::Owner PixelQueue::makeOwner() { return gNextOwner.fetch_add(1); }

PixelQueue::Ticket PixelQueue::enqueue(Owner owner, URLRequest request, Completion done) {
    if (!RunLoop::isMainThread()) {
        RunLoop::main().post([weak = std::weak_ptr<State>(state_), owner, request = std::move(request),
                              done = std::move(done)]() mutable {
            if (auto state = weak.lock()) state->enqueue(owner, std::move(request), std::move(done));
        });
        return 0;
    }
    return state_->enqueue(owner, std::move(request), std::move(done));
}

PixelQueue::Ticket PixelQueue::enqueue(Owner owner, const URL& url, Completion done) {
    return enqueue(owner, URLRequest(url), std::move(done));
}

void PixelQueue::cancel(Ticket ticket) {
    auto& s = *state_;
    if (auto it = s.running.find(ticket); it != s.running.end()) {
        State::Running entry = std::move(it->second);
        s.running.erase(it);
        if (auto o = s.owners.find(entry.owner); o != s.owners.end() && o->second.running > 0)
            --o->second.running;
        s.forgetOwnerIfIdle(entry.owner);
        if (entry.connection) entry.connection->cancel();
        s.start();
        return;
    }
    for (auto& [owner, entry] : s.owners) {
        auto found = std::find_if(entry.waiting.begin(), entry.waiting.end(),
                                  [ticket](const State::Pixel& p) { return p.ticket == ticket; });
        if (found == entry.waiting.end()) continue;
        entry.waiting.erase(found);
        --s.queuedCount;
        const Owner key = owner;
        s.forgetOwnerIfIdle(key);
        return;
    }
}

void PixelQueue::cancelOwner(Owner owner) { cancelOwnerOf(*state_, owner); }

void PixelQueue::dropQueuedOf(State& s, Owner owner) {
    // What runs was sent: it ends as it would, untold (its completion may
    // hold the owner). At most maximumTransfers run, so this is short.
    for (auto& [ticket, entry] : s.running)
        if (entry.owner == owner) entry.done = nullptr;
    if (auto o = s.owners.find(owner); o != s.owners.end()) {
        s.queuedCount -= o->second.waiting.size();
        o->second.waiting.clear();
        s.forgetOwnerIfIdle(owner);
    }
    std::erase_if(s.refusals, [owner](const auto& entry) { return entry.second.owner == owner; });
}

void PixelQueue::cancelOwnerOf(State& s, Owner owner) {
    std::vector<std::shared_ptr<URLConnection>> stopped;
    for (auto it = s.running.begin(); it != s.running.end();) {
        if (it->second.owner != owner) {
            ++it;
            continue;
        }
        if (it->second.connection) stopped.push_back(std::move(it->second.connection));
        it = s.running.erase(it);
    }
    if (auto o = s.owners.find(owner); o != s.owners.end()) {
        s.queuedCount -= o->second.waiting.size();
        s.owners.erase(o);
    }
    std::erase_if(s.refusals, [owner](const auto& entry) { return entry.second.owner == owner; });
    for (auto& connection : stopped) connection->cancel();
    s.start();
}

PixelOwner::PixelOwner(PixelQueue& queue) : queue_(queue.state_), key_(PixelQueue::makeOwner()) {}

PixelOwner::~PixelOwner() {
    *alive_ = false;
    if (RunLoop::isMainThread()) {
        dropQueued();
        return;
    }
    RunLoop::main().post([queue = queue_, key = key_] {
        if (auto state = queue.lock()) PixelQueue::dropQueuedOf(*state, key);
    });
}

PixelQueue::Ticket PixelOwner::enqueue(URLRequest request, PixelQueue::Completion done) {
    if (!RunLoop::isMainThread()) {
        // Taken in on the main loop only while the owner still lives.
        RunLoop::main().post([queue = queue_, key = key_, alive = std::weak_ptr<bool>(alive_),
                              request = std::move(request), done = std::move(done)]() mutable {
            auto state = queue.lock();
            auto living = alive.lock();
            if (state && living && *living) state->enqueue(key, std::move(request), std::move(done));
        });
        return 0;
    }
    auto state = queue_.lock();
    return state ? state->enqueue(key_, std::move(request), std::move(done)) : 0;
}

PixelQueue::Ticket PixelOwner::enqueue(const URL& url, PixelQueue::Completion done) {
    return enqueue(URLRequest(url), std::move(done));
}

void PixelOwner::dropQueued() {
    if (auto state = queue_.lock()) PixelQueue::dropQueuedOf(*state, key_);
}

std::size_t PixelOwner::running() const {
    auto state = queue_.lock();
    if (!state) return 0;
    auto it = state->owners.find(key_);
    return it == state->owners.end() ? 0 : it->second.running;
}

std::size_t PixelOwner::queued() const {
    auto state = queue_.lock();
    if (!state) return 0;
    auto it = state->owners.find(key_);
    return it == state->owners.end() ? 0 : it->second.waiting.size();
}

std::size_t PixelOwner::room() const {
    auto state = queue_.lock();
    if (!state) return 0;
    return RoomLeft(KeptPerOwner(state->limits), running() + queued());
}

const PixelQueue::Limits& PixelQueue::limits() const { return state_->limits; }
std::size_t PixelQueue::running() const { return state_->running.size(); }
std::size_t PixelQueue::queued() const { return state_->queuedCount; }

std::size_t PixelQueue::running(Owner owner) const {
    auto it = state_->owners.find(owner);
    return it == state_->owners.end() ? 0 : it->second.running;
}

std::size_t PixelQueue::queued(Owner owner) const {
    auto it = state_->owners.find(owner);
    return it == state_->owners.end() ? 0 : it->second.waiting.size();
}

std::size_t PixelQueue::keptPerOwner() const { return KeptPerOwner(state_->limits); }

std::size_t PixelQueue::room(Owner owner) const {
    return RoomLeft(keptPerOwner(), running(owner) + queued(owner));
}

std::size_t PixelQueue::peakRunning() const { return state_->peak; }
void PixelQueue::resetPeakRunning() { state_->peak = state_->running.size(); }

}  // namespace platform::net
