#pragma once
// The base of every web service of the radio core (guide, relay,
// configuration, site ids, banners, e-mail request).
//
// A public request operation of a subclass starts a worker thread
// (StartFetch) that makes one synchronous HTTP GET. A transport failure fires
// the request's failure event, with {"error": ...}, on that worker thread.
// An answer (any HTTP status) is read on that worker into the subclass's
// typed result (ReadAnswer, see AnswerReader.h), which the main loop applies
// (a long list over several turns, ApplyInTurns); only a service that reads
// nothing of its answer has its StartParse called on the main loop. The
// simple form parses on the calling thread, a worker. Parsing asserts that it
// runs off the main thread, whatever the answer's size. The subclass fires
// its completion event at the end of the document, or its failure event,
// without user information, when the answer does not parse.
//
// Each request carries its own type, and its answer is parsed under that
// type (parserType()), so overlapping requests of one service each complete
// under their own events.
//
// Answers come from the network: the parser never resolves external entities
// and never loads a DTD.
//
// A tracked request becomes latestUseThread(); stopLatestThread() cancels
// it: its transfer still finishes, but a successful answer is then dropped
// before parsing, while a failure still fires its failure event.
//
// Services are singletons made with std::make_shared (workers hold them
// alive; answers reach them through weak references).

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Thread.h"
#include "platform/net/XMLParser.h"

namespace radio {

class CBaseXMLService : public platform::net::XMLParserDelegate,
                        public std::enable_shared_from_this<CBaseXMLService> {
public:
    ~CBaseXMLService() override;
    CBaseXMLService(const CBaseXMLService&) = delete;
    CBaseXMLService& operator=(const CBaseXMLService&) = delete;

    // The simple request form: a GET on the calling thread (30 s time-out);
    // a 200 answer is parsed at once on this thread under `type`; any other
    // answer or a failure clears m_callerror and fires nothing.
    void InvokeService(const std::string& address, unsigned type = 0);
    int m_callerror() const { return callError_.load(); }
    void setM_callerror(int v) { callError_.store(v); }

    // The type of the answer being parsed (main thread, during a parse).
    unsigned parserType() const { return parserType_; }
    bool parsingDone() const { return parsingDone_; }

    // The "Cookie" header value sent with the last cookie-carrying request.
    std::string strCookie() const;
    int nTrackId() const { return nTrackId_.load(); }
    void setNTrackId(int v) { nTrackId_.store(v); }
    int parserOwner() const { return parserOwner_.load(); }
    void setParserOwner(int v) { parserOwner_.store(v); }
    // When set, the next answer body is logged once.
    void setBTraceResponse(bool on) { traceResponse_.store(on); }

    // Cancels the latest tracked request while it runs (main thread).
    void stopLatestThread();
    std::shared_ptr<platform::Thread> latestUseThread() const;
    void setLatestUseThread(std::shared_ptr<platform::Thread> thread);

    // Tests: waits (real time) until no worker of any service runs.
    static bool WaitForWorkers(double seconds);

    // --- parser callbacks every subclass overrides ---
    void parserDidStartDocument(platform::net::XMLParser& parser) override;
    void parserDidEndDocument(platform::net::XMLParser& parser) override;
    void parseErrorOccurred(platform::net::XMLParser& parser, const platform::Error& error) override;

protected:
    CBaseXMLService() = default;

    struct Fetch {
        unsigned type = 0;
        std::string address;
        std::string failureEvent;
        bool sendCookie = false;
        bool returnCookie = false;
        // A status other than 200 fails like a transport failure (error
        // domain "HTTP", the status as code) instead of being parsed.
        bool requireOK = false;
        // The entries asked for (a list's page size): an answer's further
        // entries are not read. 0: no limit.
        std::size_t keep = 0;
    };
    // Starts a worker named `name` on `fetch`. A tracked worker replaces
    // latestUseThread() (main thread only); an untracked one is never cancelled.
    std::shared_ptr<platform::Thread> StartFetch(std::string name, Fetch fetch, bool tracked);
    // Any other worker of a service (counted for WaitForWorkers).
    static std::shared_ptr<platform::Thread> StartWorker(std::string name, std::function<void(platform::Thread&)> body);

    // Parses `answer` under `type`, off the main thread (the simple form's
    // worker). Subclasses may log the answer first and then call this.
    virtual void StartParse(const platform::Data& answer, unsigned type);
    // On the worker that fetched it: reads `answer` into the work that
    // applies it on the main loop. Null (the default): StartParse on the
    // main loop.
    virtual std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch);
    // Main thread, before a read answer is applied: its type, and a new
    // document for FinishedParsing.
    void BeginApply(unsigned type);
    // Main thread: applies a long read answer over several turns of the main
    // loop, so the loop goes on turning while a list of any length goes in.
    // `step` does a bounded part of the work and answers true once it has
    // done the last (events included). Applies queue behind one another: a
    // later answer starts only after the earlier one ended, whole, in order.
    void ApplyInTurns(std::function<bool()> step);

    // Collects the text of the element that starts now into `field`, from empty.
    void SetParserState(unsigned state, std::string& field);
    // Any other element start: collect nothing.
    void ClearParserState();
    // Character runs append to the field of the current state.
    void foundCharacters(platform::net::XMLParser& parser, const std::string& characters) override;
    // YES the first time after a document start, NO afterwards.
    bool FinishedParsing();
    // The attribute's value, or nothing when the element has no such attribute.
    static const std::string* AttributeOf(const Attributes& attributes, const char* name);

    unsigned parserState_ = 0;

private:
    void RunFetch(platform::Thread& worker, const Fetch& fetch);
    void RunTurn();

    std::unique_ptr<platform::net::XMLParser> xmlParser_;
    std::string* collecting_ = nullptr;  // the field of parserState_ (parse thread)
    unsigned parserType_ = 0;
    bool parsingDone_ = false;
    std::atomic<int> nTrackId_{0};
    std::atomic<int> parserOwner_{0};
    std::atomic<int> callError_{1};
    std::atomic<bool> traceResponse_{false};
    mutable std::mutex mutex_;  // guards strCookie_ and latestUseThread_
    std::string strCookie_;
    std::shared_ptr<platform::Thread> latestUseThread_;
    std::deque<std::function<bool()>> turns_;  // applies in order, the first running (main thread)
};

}  // namespace radio
