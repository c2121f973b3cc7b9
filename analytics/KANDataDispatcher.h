#pragma once
// Sends stored records to the collector as GET hits over one plain TCP
// connection, up to 30 requests pipelined in one write, and reads the answers
// with KANHTTPResponseParser. Each answered record is reported to the
// delegate (which deletes it from the store); every dispatch ends with
// exactly one dispatcherDidComplete, except when the dispatcher goes away
// with a connection open, which closes it silently.
//
// At most 5 batches go out per dispatch; records left over stay stored.
// Once an answer says the connection will not persist, pipelining stays off
// for the dispatcher's life and each record goes on its own connection.
// After a 500 or 503 the next dispatch waits a random part of the retry
// interval (2 s, doubled after each such answer up to 256 s); any other
// answer puts the interval back at 2 s.
//
// A dispatch that hears nothing from the collector for kResponseTimeout
// seconds of platform time ends as failed, so a collector that never answers
// cannot stop every later dispatch; nor can one that answers a byte at a
// time: each batch's exchange ends as failed kDispatchDeadline seconds after
// it began, however busy the connection. No answer is held past the
// parser's limit (KANHTTPResponseParser::kMaxAnswerBytes).
//
// Main run loop only: the socket's events, the delayed send and the
// time-outs all run there, and none of them waits: the socket reads only
// bytes that have come and writes only what it has room for (KANTCPSocket),
// so the time-outs fire on time however silent or slow the collector is.
// The answers' bytes are parsed on a worker ("Analytics answers", one for
// every dispatcher, in the order read), one turn's reading at a time; the
// main loop applies what they said, while the batch they answer is still
// the one under way (a late parse after the batch ended is dropped).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "analytics/KANEvent.h"
#include "analytics/KANHTTPResponseParser.h"
#include "analytics/KANHitFormat.h"
#include "analytics/KANTCPSocket.h"

namespace platform {
class TestGate;
class Timer;
}

namespace analytics {

class KANDataDispatcher;

class KANDataDispatcherDelegate {
public:
    virtual ~KANDataDispatcherDelegate() = default;
    virtual void dataDispatcherDispatched(KANDataDispatcher& dispatcher, const KANEvent& event) = 0;
    virtual void dataDispatcherDidComplete(KANDataDispatcher& dispatcher) = 0;
};

class KANDataDispatcher : public KANTCPSocketDelegate, public std::enable_shared_from_this<KANDataDispatcher> {
public:
    static constexpr std::size_t kRequestsPerBatch = 30;
    static constexpr unsigned kBatchesPerDispatch = 5;
    static constexpr double kInitialRetryInterval = 2.0;
    static constexpr double kMaxRetryInterval = 256.0;
    static constexpr double kResponseTimeout = 60.0;
    // Twice the idle time-out, as the platform's transfers have it.
    static constexpr double kDispatchDeadline = 2 * kResponseTimeout;
    // The setting (environment, user defaults, Info.plist) naming the collector
    // as a URL; the host and port are taken from it, port 80 when it has none.
    static constexpr const char* kCollectorURLKey = "TavioAnalyticsURL";

    struct Collector {
        std::string host;
        int port = 80;
    };
    static Collector CollectorFromSettings();

    // `delegate` is not owned and must outlive the dispatcher or clear it first.
    static std::shared_ptr<KANDataDispatcher> WithAccountID(std::string accountID, std::int32_t userID,
                                                            KANDataDispatcherDelegate* delegate,
                                                            Collector collector = CollectorFromSettings());
    ~KANDataDispatcher() override;

    // Starts a dispatch of `events` (oldest first); ignored while one is under way.
    void dispatchEvents(std::vector<KANEvent> events);
    // Closes the connection without a completion.
    void cancelDispatch();

    bool pipelineMode() const { return pipelineMode_; }
    int lastStatusCode() const { return lastStatusCode_; }
    double retryInterval() const { return retryInterval_; }
    bool isDispatching() const { return dispatching_; }
    // Bytes of the collector's answers received and not yet consumed by the
    // parser (as of its last parse).
    std::size_t responseBytesHeld() const;
    const std::string& userAgent() const { return userAgent_; }

    // Tests: passed on the answers' worker before each parse.
    static platform::TestGate& answerParseGate();

    // The batch text for the records pending now (for the tests of the hit text).
    std::string constructRequest() const;
    // The Host field of each request: the collector's host, and ":port" when
    // the port is not 80.
    std::string HostHeader() const;

    // KANTCPSocketDelegate
    void socketConnectDidSucceed(KANTCPSocket& socket) override;
    void socketConnectDidFail(KANTCPSocket& socket) override;
    void socketBecameReadable(KANTCPSocket& socket) override;
    // What the parser said of the answers, applied on the main loop.
    void responseParsed(bool persistentConnection);
    void parseError(int statusCode);

    KANDataDispatcher(std::string accountID, std::int32_t userID, KANDataDispatcherDelegate* delegate,
                      Collector collector);

private:
    void dispatchPendingEvents();
    void sendRequest();
    void finishDispatch();
    void closeConnection();
    void armTimeout();
    void armDeadline();
    void stopTimers();
    // Hands what was read this turn to the worker's parser; its outcomes
    // come back to applyAnswers.
    void parseOnWorker(std::string bytes);
    struct Outcome {
        bool parsed;  // an answer with status 200; otherwise a parse error
        bool persistentConnection;
        int statusCode;
    };
    void applyAnswers(std::uint64_t exchange, const std::vector<Outcome>& outcomes);
    struct AnswerReader;

    KANDataDispatcherDelegate* delegate_;
    Collector collector_;
    KANHitContext context_;
    std::shared_ptr<KANTCPSocket> socket_;  // while a connection is open
    bool pipelineMode_ = true;
    std::deque<KANEvent> pendingEvents_;
    std::string pendingRequest_;
    unsigned eventsDispatched_ = 0;
    std::shared_ptr<AnswerReader> reader_;  // used on the answers' worker only, but for its count
    std::uint64_t exchange_ = 0;  // the batch under way: bumped as each starts
    bool parsing_ = false;        // a turn's bytes are with the worker: reading waits for them
    bool endAfterParse_ = false;  // the collector closed: the dispatch ends once they are applied
    std::string userAgent_;
    unsigned sequentialRequests_ = 0;
    int lastStatusCode_ = 0;
    double retryInterval_ = kInitialRetryInterval;
    bool dispatching_ = false;  // from dispatchEvents to the end of the dispatch
    std::shared_ptr<platform::Timer> timeout_;   // idle: re-armed by every answer byte
    std::shared_ptr<platform::Timer> deadline_;  // the batch's whole exchange
};

}  // namespace analytics
