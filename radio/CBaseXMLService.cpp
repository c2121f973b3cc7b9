/*
 * Runs web requests on worker threads and brings their results back to the main run loop.
 * StartFetch starts a worker that goes through RunFetch: it sends the request, deals with cookies
 * and errors, and lets ReadAnswer turn the bytes into a function that is posted to the main loop.
 * Long results can be applied there in small steps through ApplyInTurns. For XML, StartParse makes
 * this object the parser's delegate, and the parser state decides which string receives the text.
 * A mutex guards the cookie text and the latest worker, which several threads may touch.
 */
#include "radio/CBaseXMLService.h"

#include <condition_variable>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Application.h"
#include "radio/AnswerReader.h"
#include "radio/CEventMgr.h"

namespace radio {

using platform::Data;
using platform::net::URLConnection;
using platform::net::URLRequest;
using platform::net::URLResponse;

namespace {

// Workers of every service, so tests can let them end before the next case.
struct Workers {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex; changed is notified after each decrease.
    int running = 0;
};

Workers& workers() {
    static Workers w;
    return w;
}

}  // namespace

CBaseXMLService::~CBaseXMLService() = default;

std::string CBaseXMLService::strCookie() const {
    std::lock_guard lock(mutex_);
    return strCookie_;
}

std::shared_ptr<platform::Thread> CBaseXMLService::latestUseThread() const {
    std::lock_guard lock(mutex_);
    return latestUseThread_;
}

void CBaseXMLService::setLatestUseThread(std::shared_ptr<platform::Thread> thread) {
    std::lock_guard lock(mutex_);
    latestUseThread_ = std::move(thread);
}

void CBaseXMLService::stopLatestThread() {
    // RunFetch checks isCancelled() before and after ReadAnswer, so a worker cancelled during its
    // request still finishes the request but does not post the answer. Dropping the pointer means
    // a second call finds nothing to cancel.
    std::lock_guard lock(mutex_);
    if (latestUseThread_ && latestUseThread_->isExecuting()) {
        latestUseThread_->cancel();
        latestUseThread_.reset();
    }
}

bool CBaseXMLService::WaitForWorkers(double seconds) {
    auto& w = workers();
    std::unique_lock lock(w.mutex);
    // Answers true once no worker of any service is running, or false if some still are when the
    // time is up.
    return w.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return w.running == 0; });
}

std::shared_ptr<platform::Thread> CBaseXMLService::StartWorker(std::string name,
                                                              std::function<void(platform::Thread&)> body) {
    {
        std::lock_guard lock(workers().mutex);
        // Counted before the thread exists, so that a WaitForWorkers() call made right after this
        // one cannot see 0 while the worker is still starting.
        ++workers().running;
    }
    return platform::Thread::detachNew(std::move(name), [body = std::move(body)](platform::Thread& worker) {
        body(worker);
        std::lock_guard lock(workers().mutex);
        --workers().running;
        workers().changed.notify_all();
    });
}

std::shared_ptr<platform::Thread> CBaseXMLService::StartFetch(std::string name, Fetch fetch, bool tracked) {
    // The worker holds the service only while it runs: the service keeps its
    // latest worker, which must not keep the service in turn.
    auto thread = StartWorker(std::move(name), [self = shared_from_this(), fetch](platform::Thread& worker) mutable {
        // shared_from_this() above needs a service owned by a shared_ptr and throws otherwise. The
        // reference is given up inside the body, before StartWorker lowers the count, so a
        // finished wait also means that the workers no longer hold their services.
        self->RunFetch(worker, fetch);
        self.reset();
    });
    if (tracked) setLatestUseThread(thread);
    return thread;
}

void CBaseXMLService::RunFetch(platform::Thread& worker, const Fetch& fetch) {
    platform::Logf("Call (cookie): %s", fetch.address.c_str());
    // This fetch's own share of the indicator, given back however it ends.
    auto activity = platform::ui::Application::sharedApplication().holdNetworkActivity();
    URLRequest request(fetch.address);
    // Cookies travel only when the request asks for them, and only as it asks.
    request.setHTTPShouldHandleCookies(false);
    auto& store = platform::net::HTTPCookieStorage::shared();
    if (fetch.sendCookie) {
        auto fields = platform::net::HTTPCookie::requestHeaderFieldsWithCookies(store.cookiesForURL(request.url()));
        {
            // strCookie() may be called from another thread during the fetch. The field keeps the
            // Cookie header of the latest fetch that asked to send cookies.
            std::lock_guard lock(mutex_);
            strCookie_ = fields.get("Cookie");
        }
        request.setAllHTTPHeaderFields(std::move(fields));
    }
    URLResponse response;
    platform::Error error;
    const auto answer = URLConnection::sendSynchronousRequest(request, &response, &error);
    // The exchange makes the trace a one-time request: the first fetch to get here uses it up,
    // even when it has no answer to print.
    if (traceResponse_.exchange(false) && answer) platform::Logf("\n\n%s\n\n", answer->toString().c_str());
    // Given back once the transfer is over, so the time spent reading the answer does not show as
    // network activity.
    activity.release();
    // The status counts only when the fetch requires it. With requireOK, a 404 becomes an "HTTP"
    // error with code 404 and fires the failure event; without it, the body of the same 404 goes
    // on as a normal answer.
    const bool refused = answer && fetch.requireOK && response.statusCode() != 200;
    if (refused) {
        error = platform::Error("HTTP", response.statusCode(),
                                platform::StringWithFormat("The server answered with status %d.", response.statusCode()));
    }
    if (!answer || refused) {
        platform::Logf("response error:%s", error.localizedDescription().c_str());
        CEventMgr::FireErrorEvent(this, fetch.failureEvent, error);
    } else {
        platform::Logf("DONE. Received Bytes: %d", static_cast<int>(answer->length()));
        // Done ahead of the cancellation checks, so even a cancelled fetch leaves its cookies in
        // the store for later requests.
        if (fetch.returnCookie) {
            store.setCookies(platform::net::HTTPCookie::cookiesWithResponseHeaderFields(response.allHeaderFields(),
                                                                                        request.url()),
                             request.url());
        }
        // Read here, off the main loop (a cancelled request's answer is not).
        std::function<void()> apply;
        if (!worker.isCancelled()) apply = ReadAnswer(*answer, fetch);
        // Checked again because the cancellation may have come while ReadAnswer was working.
        if (worker.isCancelled()) {
            platform::Log("InvokeService - thread cancelled EXITING");
        } else if (apply) {
            // The apply holds the service only weakly.
            std::weak_ptr<CBaseXMLService> weak = weak_from_this();
            platform::RunLoop::main().post([weak, apply = std::move(apply)] {
                // The locked pointer keeps the service alive until apply returns; if the service
                // is already gone, the result is dropped.
                if (auto self = weak.lock()) apply();
            });
        } else {
            std::weak_ptr<CBaseXMLService> weak = weak_from_this();
            platform::RunLoop::main().post([weak, bytes = *answer, type = fetch.type] {
                if (auto self = weak.lock()) self->StartParse(bytes, type);
            });
        }
    }
    parserOwner_.store(0);
}

void CBaseXMLService::InvokeService(const std::string& address, unsigned type) {
    URLRequest request(address, platform::net::URLCachePolicy::UseProtocolCachePolicy, 30.0);
    URLResponse response;
    platform::Error error;
    // The request and the parse both run on the calling thread, so this must be called off the
    // main thread, as StartParse asserts.
    const auto answer = URLConnection::sendSynchronousRequest(request, &response, &error);
    if (answer && response.statusCode() == 200) {
        StartParse(*answer, type);
    } else {
        callError_.store(0);
    }
}

void CBaseXMLService::StartParse(const Data& answer, unsigned type) {
    platform::AssertOffMainThread("parsing a web-service answer");
    parserType_ = type;
    // Clears what an earlier parse may have left, so that its collecting_ pointer receives no text
    // from this document.
    ClearParserState();
    xmlParser_ = std::make_unique<platform::net::XMLParser>(answer);
    xmlParser_->setDelegate(this);
    // Answers come from the network: no external entity is resolved and no
    // DTD is loaded (the parser is left at its safe setting on purpose).
    xmlParser_->setShouldResolveExternalEntities(false);
    xmlParser_->parse();
}

// Subclasses override this to read the answer on the worker and return the function that applies
// it on the main loop.
std::function<void()> CBaseXMLService::ReadAnswer(const Data&, const Fetch&) { return nullptr; }

void CBaseXMLService::ApplyInTurns(std::function<bool()> step) {
    turns_.push_back(std::move(step));
    // A size of 1 means that nothing else is being applied, so the first step runs at once, inside
    // this call. With more in the queue, a RunTurn is already due and will reach this one. turns_
    // has no lock, so call this on the main loop.
    if (turns_.size() == 1) RunTurn();
}

void CBaseXMLService::RunTurn() {
    // One step of the oldest apply; an apply that ends lets the next one
    // start on a later turn, so answers are applied whole, in order.
    if (turns_.empty()) return;
    // A step answers true when its apply is complete. If A needs three steps and B, queued after
    // A's first, needs one, A's other two run on the next two turns and B on the third.
    if (turns_.front()()) turns_.pop_front();
    if (turns_.empty()) return;
    std::weak_ptr<CBaseXMLService> weak = weak_from_this();
    platform::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->RunTurn();
    });
}

void CBaseXMLService::BeginApply(unsigned type) {
    parserType_ = type;
    // Lets FinishedParsing() answer true once more for this answer, as parserDidStartDocument does
    // for a parsed document.
    parsingDone_ = false;
    ClearParserState();
}

void CBaseXMLService::SetParserState(unsigned state, std::string& field) {
    parserState_ = state;
    field.clear();
    // Only the address is kept, so the field must outlive the collecting, until ClearParserState()
    // or the next SetParserState().
    collecting_ = &field;
}

void CBaseXMLService::ClearParserState() {
    parserState_ = 0;
    collecting_ = nullptr;
}

void CBaseXMLService::foundCharacters(platform::net::XMLParser&, const std::string& characters) {
    // Kept to its bound, as a reader's text is (AnswerReader.h).
    if (parserState_ != 0 && collecting_ && !AppendAnswerText(*collecting_, characters)) collecting_ = nullptr;
}

void CBaseXMLService::parserDidStartDocument(platform::net::XMLParser&) { parsingDone_ = false; }

bool CBaseXMLService::FinishedParsing() {
    // Only the first call for a document answers true, so work done at the end of parsing runs
    // once even if the end is reported twice.
    if (parsingDone_) return false;
    parsingDone_ = true;
    return true;
}

const std::string* CBaseXMLService::AttributeOf(const Attributes& attributes, const char* name) {
    auto it = attributes.find(name);
    // The pointer leads into the map and is valid only as long as the map is. Null means the
    // attribute is absent, which differs from one present with an empty value.
    return it == attributes.end() ? nullptr : &it->second;
}

void CBaseXMLService::parserDidEndDocument(platform::net::XMLParser&) {
    platform::Log("BaseService parserDidEndDocument. You must override this method");
}

void CBaseXMLService::parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) {
    platform::Log("BaseService parserErrorOccured. You must override this method");
}

}  // namespace radio
