#include "analytics/KANDataDispatcher.h"

#include <atomic>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/TestGate.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"

namespace analytics {

namespace {
constexpr const char* kSendAction = "dispatchPendingEvents";
constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kChunksPerTurn = 64;
// Every dispatcher's answers are parsed here, in the order they were read.
platform::SerialThread& AnswerThread() {
    static auto* thread = new platform::SerialThread("Analytics answers");  // never destroyed
    return *thread;
}

}  // namespace

// The parser and what it said since it was last asked: on the answers'
// worker, but for the count of bytes it holds.
struct KANDataDispatcher::AnswerReader : KANHTTPResponseParserDelegate {
    KANHTTPResponseParser parser{this};
    std::vector<Outcome> outcomes;
    std::atomic<std::size_t> held{0};

    void responseParsed(bool persistentConnection) override { outcomes.push_back({true, persistentConnection, 200}); }
    void parseError(int statusCode) override { outcomes.push_back({false, false, statusCode}); }
};

KANDataDispatcher::Collector KANDataDispatcher::CollectorFromSettings() {
    Collector collector;
    if (const auto url = platform::net::URL::fromString(platform::net::ServiceURL(kCollectorURLKey))) {
        collector.host = url->host();
        collector.port = url->port().value_or(80);
    }
    return collector;
}

std::shared_ptr<KANDataDispatcher> KANDataDispatcher::WithAccountID(std::string accountID, std::int32_t userID,
                                                                    KANDataDispatcherDelegate* delegate,
                                                                    Collector collector) {
    return std::make_shared<KANDataDispatcher>(std::move(accountID), userID, delegate, std::move(collector));
}

KANDataDispatcher::KANDataDispatcher(std::string accountID, std::int32_t userID, KANDataDispatcherDelegate* delegate,
                                     Collector collector)
    : delegate_(delegate),
      collector_(std::move(collector)),
      context_(KANHitContext::Current(std::move(accountID), userID)),
      reader_(std::make_shared<AnswerReader>()),
      userAgent_(KANHitFormat::UserAgent()) {}

std::size_t KANDataDispatcher::responseBytesHeld() const { return reader_->held.load(); }

platform::TestGate& KANDataDispatcher::answerParseGate() {
    static platform::TestGate gate;
    return gate;
}

KANDataDispatcher::~KANDataDispatcher() {
    platform::RunLoop::main().cancelPerforms(this);
    stopTimers();
    if (socket_) socket_->close();
}

void KANDataDispatcher::stopTimers() {
    if (timeout_) timeout_->invalidate();
    timeout_.reset();
    if (deadline_) deadline_->invalidate();
    deadline_.reset();
}

void KANDataDispatcher::dispatchEvents(std::vector<KANEvent> events) {
    if (dispatching_) return;
    dispatching_ = true;
    for (auto& event : events) pendingEvents_.push_back(std::move(event));
    sequentialRequests_ = 0;
    eventsDispatched_ = 0;

    double delay = 0;
    if (lastStatusCode_ == 500 || lastStatusCode_ == 503) {
        // After a server error, wait a random part of an interval that doubles each time.
        delay = retryInterval_ * platform::Random::unit();
        if (retryInterval_ < kMaxRetryInterval) retryInterval_ *= 2;
    } else {
        retryInterval_ = kInitialRetryInterval;
    }
    std::weak_ptr<KANDataDispatcher> weak = weak_from_this();
    platform::RunLoop::main().performAfterDelay(this, kSendAction, {}, delay, [weak] {
        if (auto self = weak.lock()) self->dispatchPendingEvents();
    });
}

void KANDataDispatcher::cancelDispatch() {
    platform::RunLoop::main().cancelPerforms(this);
    stopTimers();
    closeConnection();
    pendingEvents_.clear();
    dispatching_ = false;
}

// The Host field names the port too unless it is HTTP's own.
std::string KANDataDispatcher::HostHeader() const {
    if (collector_.port == 80) return collector_.host;
    return collector_.host + ":" + std::to_string(collector_.port);
}

std::string KANDataDispatcher::constructRequest() const {
    std::string request;
    const std::size_t limit = pipelineMode_ ? kRequestsPerBatch : 1;
    std::size_t count = 0;
    for (const auto& event : pendingEvents_) {
        if (count++ == limit) break;
        const auto random = static_cast<std::int64_t>(platform::Random::next() & 0x7fffffffu);
        request += "GET " + KANHitFormat::RequestPath(event, context_, random) + " HTTP/1.1\r\nHost: " +
                   HostHeader() + "\r\nUser-Agent: " + userAgent_ + "\r\n\r\n";
    }
    return request;
}

void KANDataDispatcher::dispatchPendingEvents() {
    if (!dispatching_) return;
    if (pendingEvents_.empty()) {
        finishDispatch();
        return;
    }
    pendingRequest_ = constructRequest();
    // A new batch: what the worker still says of the last one is dropped.
    ++exchange_;
    parsing_ = false;
    endAfterParse_ = false;
    AnswerThread().perform([reader = reader_] {
        reader->parser.reset();
        reader->outcomes.clear();
        reader->held = 0;
    });
    ++sequentialRequests_;
    armTimeout();
    armDeadline();
    if (socket_) {
        sendRequest();
        return;
    }
    socket_ = std::make_shared<KANTCPSocket>(this);
    socket_->connect(collector_.host, collector_.port);
}

void KANDataDispatcher::sendRequest() {
    if (!socket_) return;
    const long sent = socket_->send(reinterpret_cast<const std::uint8_t*>(pendingRequest_.data()),
                                    pendingRequest_.size());
    if (sent < 0) finishDispatch();
}

void KANDataDispatcher::armTimeout() {
    if (timeout_) timeout_->invalidate();
    std::weak_ptr<KANDataDispatcher> weak = weak_from_this();
    timeout_ = platform::Timer::scheduled(kResponseTimeout, false, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (!self || !self->dispatching_) return;
        platform::Log("Analytics dispatch timed out waiting for the collector");
        self->finishDispatch();
    });
}

void KANDataDispatcher::armDeadline() {
    if (deadline_) deadline_->invalidate();
    std::weak_ptr<KANDataDispatcher> weak = weak_from_this();
    deadline_ = platform::Timer::scheduled(kDispatchDeadline, false, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (!self || !self->dispatching_) return;
        platform::Log("Analytics dispatch passed its deadline: the collector answers too slowly");
        self->finishDispatch();
    });
}

void KANDataDispatcher::socketConnectDidSucceed(KANTCPSocket&) {
    auto self = shared_from_this();
    sendRequest();
}

void KANDataDispatcher::socketConnectDidFail(KANTCPSocket&) {
    auto self = shared_from_this();
    finishDispatch();
}

void KANDataDispatcher::socketBecameReadable(KANTCPSocket& socket) {
    auto self = shared_from_this();
    // One turn's reading at a time is with the worker: the next is read
    // when its outcomes are applied (applyAnswers reads on), so that a
    // collector that sends without end holds at most a turn's bytes here.
    if (parsing_ || socket_.get() != &socket) return;
    std::uint8_t buffer[kReadChunk];
    std::string read;
    // What has arrived is read now, a chunk at a time, up to a bound per
    // turn (each read asks the streams for another event while bytes are
    // left). An event whose bytes an earlier read took finds none: the
    // next bytes bring another.
    for (std::size_t chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        const long n = socket.read(buffer, sizeof buffer);
        if (n == KANTCPSocket::kNothingYet) break;
        if (n <= 0) {
            // What came before the end is still an answer: the dispatch ends
            // once it is applied.
            if (read.empty()) {
                finishDispatch();
            } else {
                endAfterParse_ = true;
                parseOnWorker(std::move(read));
            }
            return;
        }
        armTimeout();  // the collector is answering
        read.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    if (!read.empty()) parseOnWorker(std::move(read));
}

void KANDataDispatcher::parseOnWorker(std::string bytes) {
    parsing_ = true;
    std::weak_ptr<KANDataDispatcher> weak = weak_from_this();
    AnswerThread().performThen<std::vector<Outcome>>(
        [reader = reader_, bytes = std::move(bytes)] {
            answerParseGate().pass();
            reader->parser.parseResponse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            reader->held = reader->parser.bytesHeld();
            return std::exchange(reader->outcomes, {});
        },
        [weak, exchange = exchange_](std::vector<Outcome> outcomes) {
            if (auto self = weak.lock()) self->applyAnswers(exchange, outcomes);
        });
}

void KANDataDispatcher::applyAnswers(std::uint64_t exchange, const std::vector<Outcome>& outcomes) {
    if (exchange != exchange_) return;  // a batch since ended
    auto self = shared_from_this();
    parsing_ = false;
    for (const Outcome& outcome : outcomes) {
        // An outcome may end the batch or start the next: the rest belongs
        // to the one that ended.
        if (exchange != exchange_ || !dispatching_) return;
        if (outcome.parsed)
            responseParsed(outcome.persistentConnection);
        else
            parseError(outcome.statusCode);
    }
    if (exchange != exchange_ || !dispatching_) return;
    if (endAfterParse_) {
        finishDispatch();  // the collector closed the connection after these
        return;
    }
    // Bytes that came meanwhile are read now.
    if (socket_) socketBecameReadable(*socket_);
}

void KANDataDispatcher::responseParsed(bool persistentConnection) {
    if (!dispatching_) return;
    auto self = shared_from_this();
    lastStatusCode_ = 200;
    ++eventsDispatched_;
    if (!pendingEvents_.empty()) {
        const KANEvent event = std::move(pendingEvents_.front());
        pendingEvents_.pop_front();
        if (delegate_) delegate_->dataDispatcherDispatched(*this, event);
    }
    if (!persistentConnection && pipelineMode_) pipelineMode_ = false;
    if (pendingEvents_.empty()) {
        finishDispatch();
        return;
    }
    if (!pipelineMode_) {
        closeConnection();
    } else if (eventsDispatched_ % kRequestsPerBatch != 0) {
        return;  // more answers of this batch to come
    }
    if (sequentialRequests_ < kBatchesPerDispatch)
        dispatchPendingEvents();
    else
        finishDispatch();
}

void KANDataDispatcher::parseError(int statusCode) {
    if (!dispatching_) return;
    auto self = shared_from_this();
    lastStatusCode_ = statusCode;
    finishDispatch();
}

void KANDataDispatcher::closeConnection() {
    if (socket_) socket_->close();
    socket_.reset();
    pendingRequest_.clear();
    // The connection's answers still with the worker are dropped.
    ++exchange_;
    parsing_ = false;
    endAfterParse_ = false;
}

void KANDataDispatcher::finishDispatch() {
    if (!dispatching_) return;
    dispatching_ = false;
    platform::RunLoop::main().cancelPerforms(this);
    stopTimers();
    closeConnection();
    pendingEvents_.clear();
    if (delegate_) delegate_->dataDispatcherDidComplete(*this);
}

}  // namespace analytics
