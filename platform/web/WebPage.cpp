#include "platform/web/WebPage.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/web/PageRenderer.h"
#include "platform/web/PageText.h"
#include "platform/web/PageThread.h"
#include "platform/web/WebURL.h"

namespace platform::web {

namespace {

// Scripts are kept in memory whole; a page may not make us hold more.
constexpr std::size_t kMaximumScriptLength = 4u * 1024 * 1024;
// The same for a stylesheet and for an image's encoded bytes (the decoder
// bounds the bitmap).
constexpr std::size_t kMaximumStylesheetLength = 1u * 1024 * 1024;
constexpr std::size_t kMaximumImageLength = 8u * 1024 * 1024;

// The worker that takes the long scripts an owner asks to have compiled
// ahead (their text made UTF-8, hashed and copied there, not on the main
// loop): an owner's, not a page's, so it lives as long as the process. A
// page's own resources are decoded on a thread of the page's
// (performResource).
SerialThread& AheadWorker() {
    static auto* worker = new SerialThread("web compile ahead");
    return *worker;
}
// A script or stylesheet longer than this is decoded on the page's resource thread.
constexpr std::size_t kDecodeHereLength = 64u * 1024;

// Tests: what resource jobs were handed over and run, and the page whose
// job passes the gate on this thread.
std::atomic<std::size_t> gResourceJobsHanded{0};
std::atomic<std::size_t> gResourceJobsRun{0};
thread_local const std::string* tResourcePage = nullptr;

bool IsHTTPScheme(const net::URL& url) {
    std::string scheme = WebURL::scheme(url);
    return scheme == "http" || scheme == "https";
}

}  // namespace

// --- the page's thread ---

struct WebPage::Scripts final : ScriptHost, std::enable_shared_from_this<Scripts> {
    // Set on the main loop before the first job (userAgent and timeLimit in
    // prepare(), the first), never changed after.
    std::weak_ptr<WebPage> page;  // locked on the main loop only (in messages)
    std::weak_ptr<PageThread> thread;
    bool isHTML = true;
    net::URL documentURL;
    std::string userAgent;
    double timeLimit = ScriptEngine::kDefaultTimeLimit;
    // Set by the main loop whenever the view's size changes.
    std::atomic<double> viewportWidth{0};
    std::atomic<double> viewportHeight{0};

    // The page's thread only.
    net::URL baseURL;
    std::unique_ptr<ScriptEngine> engine;
    std::string title;
    std::optional<std::string> bodyOnLoad;
    std::string readyState = "loading";
    std::size_t elementCount = 0;  // elements given to the engine so far
    std::size_t links = 0;         // links and forms the main loop was given
    std::size_t forms = 0;
    std::string written;           // document.write text not yet taken in
    bool writtenTooLong = false;   // what was written since the last take went past its bound
    int parsingScripts = 0;        // >0 while a script of the document runs in order
    bool ended = false;            // past its budget: nothing runs any more
    std::deque<double> navigationsAdmitted;  // when, on Clock::monotonic(), oldest first
    bool navigationsDropped = false;
    std::size_t picturesAsked = 0;           // pictures the scripts asked for, and their addresses' bytes
    std::size_t pictureAddressBytes = 0;
    bool picturesDropped = false;

    // Whether one more navigation the scripts ask for may go (kMaximumNavigations).
    bool admitNavigation(const char* kind) {
        const double now = Clock::monotonic();
        while (!navigationsAdmitted.empty() && navigationsAdmitted.front() <= now - kNavigationWindow)
            navigationsAdmitted.pop_front();
        if (navigationsAdmitted.size() < kMaximumNavigations) {
            navigationsAdmitted.push_back(now);
            return true;
        }
        if (!std::exchange(navigationsDropped, true))
            Logf("WebView dropped a page's %s: more than %zu navigations in %g s", kind, kMaximumNavigations,
                 kNavigationWindow);
        return false;
    }

    // The markup last written for the renderer, and for which of its passes.
    std::mutex markupMutex;
    std::uint64_t markupRequest = 0;
    std::optional<ScriptEngine::Markup> markup;

    // Runs `message` with the page on the main loop, in the order told.
    void tellPage(std::function<void(WebPage&)> message) {
        auto t = thread.lock();
        if (!t) return;
        t->tell([weak = page, message = std::move(message)] {
            if (auto p = weak.lock()) message(*p);
        });
    }

    ScriptEngine& scriptEngine() {
        if (!engine) adopt(std::make_unique<ScriptEngine>(*this, timeLimit));
        return *engine;
    }

    void adopt(std::unique_ptr<ScriptEngine> made) {
        engine = std::move(made);
        engine->attach(*this);
        // Every page's scripts are on a budget: past it the page is
        // unloaded (scriptExceededBudget).
        engine->setBudget(ScriptEngine::Budget{});
        // Timers are due on the main loop, which hands them back here.
        std::weak_ptr<Scripts> weak = weak_from_this();
        engine->setTimerDispatch([weak, thread = thread](int id) {
            auto t = thread.lock();
            if (!t) return;
            t->perform([weak, id] {
                auto self = weak.lock();
                if (!self || !self->engine || self->ended) return;
                self->engine->fireTimer(id);
                self->afterJob();
            });
        });
        if (bodyOnLoad) engine->run("window.onload = function (event) {\n" + *bodyOnLoad + "\n};", "body onload");
        if (readyState != "loading") engine->setReadyState(readyState);
    }

    // Decodes, parses and builds the document; answers what the main loop takes of it.
    Intake prepare(Source source) {
        std::string html;
        if (source.kind == Source::Kind::Undecoded) {
            if (source.body)
                html = PageText::decodeDocument(
                    std::string_view(reinterpret_cast<const char*>(source.body->bytes()), source.body->length()),
                    source.charset, true);
        } else if (source.bytes) {
            html = source.kind == Source::Kind::Given ? PageText::fromString(*source.bytes) : *source.bytes;
        }
        source = Source();
        // The engine takes UTF-8 text only; a stray byte costs its character, not the page.
        html = UTF8WithReplacement(html);
        HTMLDocument doc = HTMLDocument::parse(html);
        html = std::string();
        if (auto base = doc.baseHref()) {
            if (auto resolved = WebURL::resolve(*base, documentURL)) baseURL = *resolved;
        }
        bodyOnLoad = doc.bodyOnLoad();
        return absorb(doc, HTMLDocument::kNoElement);
    }

    Intake absorb(const HTMLDocument& doc, std::size_t anchor) {
        // The engine's document is the one painted, so every HTML page has one.
        std::size_t base = elementCount;
        std::size_t built = scriptEngine().addDocument(doc, anchor);
        elementCount += built;
        Intake intake = makeIntake(doc, base, built, kMaximumLinks - std::min(links, kMaximumLinks),
                                   kMaximumLinks - std::min(forms, kMaximumLinks));
        links += intake.links.size();
        forms += intake.forms.size();
        if (title.empty() && intake.title) title = *intake.title;
        return intake;
    }

    // Runs one script of the document in its place; what it wrote comes
    // next in the document (right after the script's element), before the
    // scripts that follow.
    std::optional<Intake> runScript(const std::string& code, const std::string& sourceName, std::size_t element,
                                    bool preload) {
        if (ended) return std::nullopt;
        ++parsingScripts;
        if (preload) scriptEngine().preload(code, sourceName);
        scriptEngine().run(code, sourceName);
        --parsingScripts;
        return flushWritten(element);
    }

    std::optional<Intake> flushWritten(std::size_t anchor) {
        if (ended) written.clear();
        const bool tooLong = writtenTooLong;
        writtenTooLong = false;
        if (tooLong) {
            Logf("WebView refused what a script of %s wrote: more than %zu bytes, too long to parse on the main loop",
                 ClipForLog(documentURL.absoluteString()).c_str(), ScriptEngine::kMaximumMarkupLength);
            written.clear();
        }
        if (written.empty()) return std::nullopt;
        // Parsed only one element past what is built.
        HTMLDocument doc = HTMLDocument::parse(written, ScriptEngine::kMaximumMarkupElements);
        written.clear();
        if (doc.elements().size() > ScriptEngine::kMaximumMarkupElements) {
            Logf("WebView refused what a script of %s wrote: more than %zu elements, too many to build on the main "
                 "loop",
                 ClipForLog(documentURL.absoluteString()).c_str(), ScriptEngine::kMaximumMarkupElements);
            return std::nullopt;
        }
        return absorb(doc, anchor);
    }

    // After a run that is not one of the document's scripts in order (a
    // timer, an event, an evaluation): what it wrote joins the document.
    void afterJob() {
        if (parsingScripts > 0) return;
        auto intake = flushWritten(HTMLDocument::kNoElement);
        if (!intake) return;
        tellPage([intake = std::make_shared<Intake>(std::move(*intake))](WebPage& p) {
            p.takeIn(std::move(*intake), true);
            p.processQueue();
        });
    }

    void event(const std::string& state, const std::string& type) {
        readyState = state;
        if (!engine || ended) return;
        engine->setReadyState(readyState);
        engine->dispatchEvent(type);
        afterJob();
    }

    std::string evaluate(const std::string& script) {
        if (ended) return {};
        std::string answer = scriptEngine().evaluate(script);
        afterJob();
        return answer;
    }

    void runJavaScriptURL(const std::string& code) {
        if (ended) return;
        if (code.size() > ScriptEngine::kMaximumEvaluationLength) {
            Logf("WebView did not run a javascript: URL of %zu bytes: too long to compile on the main loop (at "
                 "most %zu)",
                 code.size(), ScriptEngine::kMaximumEvaluationLength);
            return;
        }
        scriptEngine().run(code, "javascript: URL");
        afterJob();
    }

    void writeMarkup(std::uint64_t request, std::size_t maxDepth, std::size_t maxElements, std::size_t maxText) {
        {
            std::lock_guard<std::mutex> lock(markupMutex);
            if (markupRequest == request) return;
        }
        ScriptEngine::Markup made;
        if (!ended) {
            std::optional<ScriptEngine::Markup> step;
            bool restart = true;
            while (!(step = scriptEngine().documentHTMLStep(maxDepth, maxElements, maxText,
                                                            ScriptEngine::kMarkupStep, restart))) {
                restart = false;
            }
            made = std::move(*step);
        }
        std::lock_guard<std::mutex> lock(markupMutex);
        markupRequest = request;
        markup = std::move(made);
    }

    // ScriptHost
    void scriptNavigate(const std::string& text, bool replace) override {
        if (!admitNavigation("navigation")) return;
        auto url = WebURL::resolve(text, baseURL);
        if (!url) {
            // The address may be megabytes long: its start says enough.
            Logf("WebView ignored a navigation to an address it cannot read (%zu bytes): %.200s", text.size(),
                 text.c_str());
            return;
        }
        if (WebURL::scheme(*url) == "javascript") {
            // Runs once the current script has returned, as a navigation would.
            std::string code = PercentUnescape(url->resourceSpecifier());
            if (auto t = thread.lock()) {
                t->perform([weak = weak_from_this(), code = std::move(code)] {
                    if (auto self = weak.lock()) self->runJavaScriptURL(code);
                });
            }
            return;
        }
        net::URLRequest request(*url);
        request.setValue(userAgent, "User-Agent");
        tellPage([request = std::move(request), replace](WebPage& p) mutable {
            p.whenSettled([request = std::move(request), replace](WebPage& q) mutable {
                q.client_.pageRequestsNavigation(q, std::move(request), WebViewNavigationType::Other, replace);
            });
        });
    }
    void scriptReload() override {
        if (!admitNavigation("reload")) return;
        tellPage([](WebPage& p) { p.whenSettled([](WebPage& q) { q.client_.pageRequestsReload(q); }); });
    }
    void scriptLoadFrame(const std::string& url) override {
        if (!admitNavigation("frame")) return;
        tellPage([url](WebPage& p) { p.requestFrame(url); });
    }
    void scriptLoadImage(const std::string& url) override {
        if (picturesAsked >= kMaximumScriptPictures ||
            pictureAddressBytes + url.size() > kMaximumPictureAddressBytes) {
            if (!std::exchange(picturesDropped, true))
                Logf("WebView dropped a page's pictures past %zu (or %zu bytes of their addresses) asked by its "
                     "scripts",
                     kMaximumScriptPictures, kMaximumPictureAddressBytes);
            return;
        }
        ++picturesAsked;
        pictureAddressBytes += url.size();
        tellPage([url](WebPage& p) { p.loadImage(url); });
    }
    void scriptWrite(const std::string& html) override {
        if (!isHTML) return;
        // What is written before it is taken in is bounded as what is taken in is.
        if (writtenTooLong || written.size() + html.size() > ScriptEngine::kMaximumMarkupLength) {
            writtenTooLong = true;
            written.clear();
        } else {
            written += html;
        }
    }
    std::string scriptDocumentURL() override {
        return documentURL.isEmpty() ? std::string("about:blank") : documentURL.absoluteString();
    }
    std::string scriptTitle() override { return title; }
    void scriptSetTitle(const std::string& text) override {
        if (text == title) return;
        title = text;
        tellPage([text](WebPage& p) {
            p.title_ = text;
            p.client_.pageTitleChanged(p);
        });
    }
    std::string scriptCookie() override {
        if (!IsHTTPScheme(documentURL)) return {};
        std::vector<std::string> pairs;
        for (const auto& cookie : net::HTTPCookieStorage::shared().cookiesForURL(documentURL)) {
            if (!cookie.isHTTPOnly()) pairs.push_back(cookie.name() + "=" + cookie.value());
        }
        // Cookies are a server's bytes; scripts take text.
        return UTF8WithReplacement(Join(pairs, "; "));
    }
    void scriptSetCookie(const std::string& text) override {
        if (!IsHTTPScheme(documentURL)) return;
        // A cookie goes with every request to its site and is read back by
        // every script of it: a page may not make one larger than browsers keep.
        if (text.size() > kMaximumCookieLength) {
            Logf("WebView refused a cookie of %zu bytes set by a script of %s (at most %zu)", text.size(),
                 ClipForLog(documentURL.absoluteString()).c_str(), kMaximumCookieLength);
            return;
        }
        // A script may not set, replace or delete what it could not read.
        if (auto cookie = net::HTTPCookie::parseSetCookie(text, documentURL))
            net::HTTPCookieStorage::shared().setCookieFromScript(*cookie);
    }
    std::string scriptUserAgent() override { return userAgent; }
    double scriptViewportWidth() override { return viewportWidth; }
    double scriptViewportHeight() override { return viewportHeight; }
    // One frame a run that changed what is shown; none for one that did not.
    void scriptChangedDocument() override {
        tellPage([](WebPage& p) { p.contentChanged(); });
    }
    void scriptExceededBudget(const std::string& reason) override {
        if (ended) return;
        ended = true;
        written.clear();
        tellPage([reason](WebPage& p) { p.unload("its scripts used " + reason); });
    }
};

// --- the main loop ---

WebPage::WebPage(WebPageClient& client, std::uint64_t identifier, net::URLRequest request, Source source,
                 bool isHTML)
    : client_(client), identifier_(identifier), request_(std::move(request)), isHTML_(isHTML),
      source_(std::move(source)) {
    baseURL_ = request_.url();
    const std::string address = documentURL().isEmpty() ? std::string("about:blank") : documentURL().absoluteString();
    thread_ = std::make_shared<PageThread>(address);
    scripts_ = std::make_shared<Scripts>();
    scripts_->thread = thread_;
    scripts_->isHTML = isHTML_;
    scripts_->documentURL = request_.url();
    scripts_->baseURL = request_.url();
    scripts_->viewportWidth = client_.pageViewportWidth();
    scripts_->viewportHeight = client_.pageViewportHeight();
    preparing_ = isHTML_;
}

WebPage::~WebPage() {
    stopped_ = true;
    // What waits to be decoded for it never is; the one under way ends its thread.
    if (resources_) resources_->stop();
    waitingSubresources_.clear();
    if (scriptLoad_) scriptLoad_->cancel();
    for (const auto& load : subresources_) load->cancel();
    endThread();
}

void WebPage::endThread() {
    // The engine is the page thread's: it is let go there, after the job under way.
    thread_->stop([scripts = scripts_] { scripts->engine.reset(); });
}

void WebPage::performResource(std::function<std::function<void(WebPage&)>()> job) {
    if (stopped_) return;
    if (!resources_) {
        // Made at the first need: most pages decode nothing.
        const std::string address =
            documentURL().isEmpty() ? std::string("about:blank") : documentURL().absoluteString();
        resources_ = std::make_shared<PageThread>(address + " (its resources)");
    }
    ++gResourceJobsHanded;
    std::weak_ptr<PageThread> thread = resources_;
    std::weak_ptr<WebPage> weak = weak_from_this();
    auto address = std::make_shared<const std::string>(documentURL().absoluteString());
    resources_->perform([job = std::move(job), thread, weak, address]() mutable {
        tResourcePage = address.get();
        resourceGate().pass();
        tResourcePage = nullptr;
        // Let go while it waited its turn (or was held): it never runs.
        const std::atomic<bool>* stop = PageThread::currentStopFlag();
        if (stop && stop->load()) return;
        ++gResourceJobsRun;
        std::function<void(WebPage&)> apply = job();
        job = nullptr;  // what it held (the encoded bytes) goes here
        auto t = thread.lock();
        if (!t || !apply) return;
        t->tell([weak, apply = std::move(apply)] {
            if (auto page = weak.lock()) apply(*page);
        });
    });
}

platform::TestGate& WebPage::resourceGate() {
    static auto* gate = new platform::TestGate;
    return *gate;
}

std::string WebPage::currentResourcePage() { return tResourcePage ? *tResourcePage : std::string(); }

std::size_t WebPage::resourceJobsHanded() { return gResourceJobsHanded; }

std::size_t WebPage::resourceJobsRun() { return gResourceJobsRun; }

void WebPage::setViewportSize(double width, double height) {
    scripts_->viewportWidth = width;
    scripts_->viewportHeight = height;
}

void WebPage::prepare() {
    if (prepareAsked_) return;
    prepareAsked_ = true;
    scripts_->page = weak_from_this();
    // As they are when the page's scripts start, not when it was made: a
    // view set up between its commit and its start (its delegate hears of
    // the start first) is the one its scripts see.
    scripts_->userAgent = client_.pageUserAgent();
    scripts_->timeLimit = client_.pageScriptTimeLimit();
    if (!isHTML_) return;
    // The text, its parse and the engine's document are made on the page's
    // thread; the main loop takes what it needs of them when told.
    thread_->perform([scripts = scripts_, source = std::move(source_)]() mutable {
        auto intake = std::make_shared<Intake>(scripts->prepare(std::move(source)));
        scripts->tellPage([intake, base = scripts->baseURL](WebPage& p) { p.prepared(std::move(*intake), base); });
    });
    source_ = Source();
}

void WebPage::prepared(Intake intake, const net::URL& base) {
    baseURL_ = base;
    preparing_ = false;
    takeIn(std::move(intake), false);
    if (started_) processQueue();
}

bool WebPage::mayLoad(const net::URL& url) const {
    if (IsHTTPScheme(url)) return true;
    // Local files only for a page that is itself a local file: a page from
    // the web must not read this device's files.
    return url.isFileURL() && documentURL().isFileURL();
}

WebResourceLoad::Options WebPage::loadOptions() const {
    WebResourceLoad::Options options;
    options.userAgent = client_.pageUserAgent();
    return options;
}

WebPage::Intake WebPage::makeIntake(const HTMLDocument& doc, std::size_t base, std::size_t built,
                                    std::size_t links, std::size_t forms) {
    Intake intake;
    intake.title = doc.title();
    intake.built = built;
    intake.resources = doc.resources();
    for (auto& resource : intake.resources) {
        // A script past the elements built writes at the end of the body.
        if (resource.element != HTMLDocument::kNoElement) {
            resource.element = resource.element < built ? resource.element + base : HTMLDocument::kNoElement;
        }
    }
    if (doc.links().size() > links || doc.forms().size() > forms) {
        Logf("WebView page has %zu links and %zu forms; it keeps the first %zu of each", doc.links().size(),
             doc.forms().size(), kMaximumLinks);
    }
    intake.links.assign(doc.links().begin(), doc.links().begin() + std::min(links, doc.links().size()));
    intake.forms.assign(doc.forms().begin(), doc.forms().begin() + std::min(forms, doc.forms().size()));
    return intake;
}

void WebPage::takeIn(Intake intake, bool front) {
    if (title_.empty() && intake.title) title_ = std::move(*intake.title);
    auto& resources = intake.resources;
    if (front) {
        queue_.insert(queue_.begin(), std::make_move_iterator(resources.begin()),
                      std::make_move_iterator(resources.end()));
    } else {
        queue_.insert(queue_.end(), std::make_move_iterator(resources.begin()),
                      std::make_move_iterator(resources.end()));
    }
    links_.insert(links_.end(), std::make_move_iterator(intake.links.begin()),
                  std::make_move_iterator(intake.links.end()));
    forms_.insert(forms_.end(), std::make_move_iterator(intake.forms.begin()),
                  std::make_move_iterator(intake.forms.end()));
    contentChanged();
    // What was moved out is let go here; a long document's was made on a
    // worker and is a few vectors of what is now empty.
}

void WebPage::startLoading() {
    if (started_) return;
    started_ = true;
    prepare();
    if (!preparing_) processQueue();
}

void WebPage::stopLoading() {
    if (stopped_) return;
    stopped_ = true;
    queue_.clear();
    waitingSubresources_.clear();
    // Its decodes are for loads it no longer wants: those waiting never run.
    if (resources_) resources_->stop();
    if (auto load = std::move(scriptLoad_)) load->cancel();
    auto loads = std::move(subresources_);
    subresources_.clear();
    for (const auto& load : loads) load->cancel();
    pendingFrameDecisions_ = 0;
}

void WebPage::processQueue() {
    auto self = shared_from_this();
    // A few a turn, as the page's messages are applied: a document names
    // as many pictures, frames and stylesheets as it likes (a hundred
    // thousand are a megabyte), and each is an address resolved, a load
    // asked for or a frame offered to the delegate.
    std::size_t taken = 0;
    while (started_ && !stopped_ && !preparing_ && !scriptLoad_ && !compileWait_ && !queue_.empty()) {
        if (taken++ == PageThread::kMessagesPerTurn) {
            continueNextTurn();
            break;
        }
        HTMLDocument::Resource item = std::move(queue_.front());
        queue_.pop_front();
        switch (item.kind) {
        case HTMLDocument::Resource::Kind::Script:
            if (item.hasSource) {
                auto url = WebURL::resolve(item.source, baseURL_);
                if (url && mayLoad(*url)) fetchScript(*url, item.element);
            } else {
                ++scriptCount_;
                std::string name = inlineScriptName(documentURL(), scriptCount_);
                auto code = std::make_shared<const std::string>(std::move(item.text));
                if (startScript(code, name, item.element) == ScriptStart::Run)
                    runScript(code, name, item.element, false);
            }
            break;
        case HTMLDocument::Resource::Kind::Image:
            loadImage(item.source, ui::Size{item.declaredWidth, item.declaredHeight});
            break;
        case HTMLDocument::Resource::Kind::Frame:
            requestFrame(item.source);
            break;
        case HTMLDocument::Resource::Kind::Stylesheet:
            loadStylesheet(item.source);
            break;
        }
    }
    if (!started_ || stopped_ || preparing_ || scriptLoad_ || compileWait_ || !queue_.empty()) {
        settle();
        return;
    }
    // The page's handlers of its two events are runs of their own as well.
    if (!contentLoaded_) {
        contentLoaded_ = true;
        runEvent("interactive", "DOMContentLoaded");
        return;
    }
    checkComplete();
    settle();
}

void WebPage::whenSettled(std::function<void(WebPage&)> request) {
    // Behind what is held already, in the order asked.
    if (!compileWait_ && !loadEventRunning_ && held_.empty()) {
        request(*this);
        return;
    }
    held_.push_back(std::move(request));
}

void WebPage::settle() {
    if (compileWait_ || loadEventRunning_ || held_.empty() || settling_) return;
    auto self = shared_from_this();
    // A few a turn, as the page's messages are applied: a load script's
    // hundreds of navigations are as many questions to the delegate. What
    // is asked meanwhile waits behind the rest (whenSettled).
    const std::size_t now = std::min(held_.size(), PageThread::kMessagesPerTurn);
    std::vector<std::function<void(WebPage&)>> held(std::make_move_iterator(held_.begin()),
                                                    std::make_move_iterator(held_.begin() + now));
    held_.erase(held_.begin(), held_.begin() + now);
    // One asked from inside another (its delegate calling into the page)
    // leaves the rest to this one, in order.
    settling_ = true;
    for (auto& request : held) request(*this);
    settling_ = false;
    // The rest after what these posted.
    if (!held_.empty()) {
        std::weak_ptr<WebPage> weak = weak_from_this();
        RunLoop::main().post([weak] {
            // An unloaded page asks for nothing more.
            auto page = weak.lock();
            if (page && page->unloaded_) page->held_.clear();
            if (page) page->settle();
        });
    }
}

void WebPage::continueNextTurn() {
    if (continuePosted_) return;
    continuePosted_ = true;
    std::weak_ptr<WebPage> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto page = weak.lock();
        if (!page) return;
        page->continuePosted_ = false;
        page->processQueue();
    });
}

void WebPage::runScript(std::shared_ptr<const std::string> code, const std::string& sourceName, std::size_t element,
                        bool preload) {
    compileWait_ = true;
    thread_->perform([scripts = scripts_, code = std::move(code), sourceName, element, preload] {
        auto written = scripts->runScript(*code, sourceName, element, preload);
        auto intake = written ? std::make_shared<Intake>(std::move(*written)) : nullptr;
        scripts->tellPage([intake](WebPage& p) {
            p.scriptRan(intake ? std::optional<Intake>(std::move(*intake)) : std::nullopt);
        });
    });
}

void WebPage::scriptRan(std::optional<Intake> written) {
    if (!compileWait_) return;
    compileWait_ = false;
    if (stopped_) {
        settle();
        return;
    }
    if (written) takeIn(std::move(*written), true);
    processQueue();
}

void WebPage::runEvent(std::string readyState, std::string event) {
    compileWait_ = true;
    thread_->perform([scripts = scripts_, readyState = std::move(readyState), event = std::move(event)] {
        scripts->event(readyState, event);
        scripts->tellPage([](WebPage& p) {
            if (!p.compileWait_) return;
            p.compileWait_ = false;
            p.processQueue();
        });
    });
}

std::string WebPage::inlineScriptName(const net::URL& documentURL, std::size_t position) {
    const std::string address = documentURL.isEmpty() ? std::string("about:blank") : documentURL.absoluteString();
    return StringWithFormat("%s (script %zu)", address.c_str(), position);
}

WebPage::ScriptStart WebPage::startScript(const std::shared_ptr<const std::string>& text,
                                          const std::string& sourceName, std::size_t element) {
    // The text is shared by what runs it later, not copied: a long one is
    // megabytes, and each copy cost the main loop milliseconds.
    const std::string& code = *text;
    // A long script is compiled on the worker (tens of ms for an ad SDK's
    // few hundred KB) and waited for, as an external script's fetch is, in
    // the page's order; so is one its owner asked for ahead.
    const bool isLong = code.size() >= ScriptEngine::kCompileOnWorkerLength;
    std::weak_ptr<WebPage> weak = weak_from_this();
    // Its compiled form is loaded and run on the page's thread.
    auto resume = [weak, text, sourceName, element] {
        auto page = weak.lock();
        if (!page || page->stopped_ || !page->compileWait_) return;
        page->compileWait_ = false;
        page->runScript(text, sourceName, element, true);
    };
    if (code.size() > PageText::kMainThreadLength) {
        // Asking for it hashes and copies the whole text, and finding it
        // compares it: that is done on the page's resource thread, after
        // what an owner asked ahead before (compileScriptAhead: the owners'
        // asks are only hashed and copied, never a page's decodes), and
        // the page waits for the answer.
        compileWait_ = true;
        using Ahead = ScriptEngine::CompiledAhead;
        performResource([text, sourceName, element, resume, isLong]() mutable -> std::function<void(WebPage&)> {
            AheadWorker().drain();
            if (isLong) ScriptEngine::compileAhead(*text, sourceName);
            Ahead state = ScriptEngine::whenCompiledAhead(*text, sourceName, std::move(resume))
                              ? Ahead::Compiling
                              : ScriptEngine::compiledAhead(*text, sourceName);
            return [text, sourceName, element, isLong, state](WebPage& page) {
                // Compiling: `resume` runs it once compiled.
                if (page.stopped_ || !page.compileWait_ || state == Ahead::Compiling) return;
                page.compileWait_ = false;
                if (!isLong) {
                    page.runScript(text, sourceName, element, false);
                    return;
                }
                if (state == Ahead::NotAsked) {
                    Logf("WebView left out the script %s: at %zu bytes it is too long to compile on the main "
                         "loop, and the worker could not take it",
                         ClipForLog(sourceName).c_str(), text->size());
                    page.processQueue();
                    return;
                }
                // Ready: loaded compiled; Failed: fails with the worker's error.
                page.runScript(text, sourceName, element, state == Ahead::Ready);
            };
        });
        return ScriptStart::Wait;
    }
    if (ScriptEngine::whenCompiledAhead(code, sourceName, std::move(resume))) {
        compileWait_ = true;
        return ScriptStart::Wait;
    }
    return ScriptStart::Run;
}

void WebPage::compileScriptAhead(std::string code, std::string sourceName) {
    if (code.size() <= PageText::kMainThreadLength) {
        ScriptEngine::compileAhead(PageText::fromString(code), sourceName);
        return;
    }
    AheadWorker().perform([code = std::move(code), sourceName = std::move(sourceName)] {
        ScriptEngine::compileAhead(PageText::fromString(code), sourceName);
    });
}

void WebPage::fetchScript(const net::URL& url, std::size_t element) {
    std::weak_ptr<WebPage> weak = weak_from_this();
    std::string name = url.absoluteString();
    WebResourceLoad::Options options = loadOptions();
    options.maximumBodyLength = kMaximumScriptLength;
    scriptLoad_ = WebResourceLoad::start(net::URLRequest(url), std::move(options),
                                         [weak, name, element](WebResourceLoad::Result result) {
        auto page = weak.lock();
        if (!page || page->stopped_) return;
        page->scriptLoad_.reset();
        if (result.error) {
            Logf("WebView could not load the script %s: %s", ClipForLog(name).c_str(),
                 result.error->localizedDescription().c_str());
        } else if (result.response.isHTTP() && result.response.statusCode() >= 400) {
            Logf("WebView could not load the script %s: status %d", ClipForLog(name).c_str(),
                 result.response.statusCode());
        } else if (result.body.length() > kDecodeHereLength) {
            // Decoded on the page's resource thread (megabytes through
            // iconv took tens of ms), its scripts waiting for it in their order.
            page->compileWait_ = true;
            auto body = std::make_shared<Data>(std::move(result.body));
            std::string charset = result.response.textEncodingName();
            page->performResource([body, charset, name, element]() -> std::function<void(WebPage&)> {
                auto code =
                    std::make_shared<const std::string>(PageText::decodeResource(body->toString(), charset));
                *body = Data();
                return [code, name, element](WebPage& page) {
                    if (page.stopped_ || !page.compileWait_) return;
                    page.compileWait_ = false;
                    if (page.startScript(code, name, element) == ScriptStart::Run) {
                        page.runScript(code, name, element, false);
                        return;
                    }
                    page.processQueue();
                };
            });
            return;
        } else {
            auto code = std::make_shared<const std::string>(
                PageText::decodeResource(result.body.toString(), result.response.textEncodingName()));
            if (page->startScript(code, name, element) == ScriptStart::Run) {
                page->runScript(code, name, element, false);
                return;
            }
        }
        page->processQueue();
    });
}

void WebPage::startSubresource(const net::URLRequest& request, WebResourceLoad::Options options,
                               SubresourceDone done) {
    if (stopped_) return;
    if (subresources_.size() >= kMaximumSubresourceLoads) {
        waitingSubresources_.push_back(WaitingSubresource{request, std::move(options), std::move(done)});
        return;
    }
    std::weak_ptr<WebPage> weak = weak_from_this();
    auto self = std::make_shared<std::weak_ptr<WebResourceLoad>>();
    auto load = WebResourceLoad::start(request, std::move(options),
                                       [weak, self, done = std::move(done)](WebResourceLoad::Result result) {
        auto page = weak.lock();
        if (!page) return;
        if (done) done(*page, result);
        page->subresourceEnded(self->lock());
    });
    *self = load;
    if (!load->isFinished()) {
        subresources_.insert(load);
        peakSubresources_ = std::max(peakSubresources_, subresources_.size());
    }
}

void WebPage::startWaitingSubresources() {
    while (!stopped_ && !waitingSubresources_.empty() && subresources_.size() < kMaximumSubresourceLoads) {
        WaitingSubresource next = std::move(waitingSubresources_.front());
        waitingSubresources_.pop_front();
        startSubresource(next.request, std::move(next.options), std::move(next.done));
    }
}

void WebPage::loadImage(const std::string& source, std::optional<ui::Size> declared) {
    if (stopped_) return;
    auto url = WebURL::resolve(source, baseURL_);
    if (!url || !mayLoad(*url)) return;
    const std::string address = url->absoluteString();
    // What its elements declare, while it is still to arrive: asked again
    // after, the picture is the one decoded already.
    const bool asked = fetched_->askedImage(address);
    if (!asked || pictureNeeds_.count(address)) {
        PictureNeed& need = pictureNeeds_[address];
        if (!declared || !(declared->width > 0 || declared->height > 0)) {
            need.anySize = true;
        } else {
            need.width = std::max(need.width, declared->width);
            need.height = std::max(need.height, declared->height);
        }
    }
    // One picture an address: asked again (by the document or a script),
    // it is the one fetched, being fetched or failed already.
    if (!asked) fetchImage(*url);
}

ui::Size WebPage::pictureBound(const std::string& address) const {
    // A picture is decoded when it arrives, before the layout that draws
    // it (which needs its size first), so its bound is what is known then:
    // the size its <img> elements declare, else the view's viewport. A
    // picture drawn at an undeclared size is seldom drawn larger than the
    // view that shows it, and one that is (a tall page's picture at its own
    // size) shows no more than a viewport of it at a time: decoding it at
    // the viewport keeps a few bytes that declare 4096 pixels a side from
    // becoming 64 MB on a banner of 320 x 50. Decoding it again at its laid
    // out size would need its bytes kept and a second decode; the viewport
    // is what the frames are painted from anyway.
    const double scale = std::max(1.0, ui::Screen::mainScreen().scale());
    const double side = PageRenderer::kMaximumFrameSide;
    auto pixels = [&](double points) { return std::clamp(std::ceil(points * scale), 1.0, side); };
    const auto found = pictureNeeds_.find(address);
    if (found != pictureNeeds_.end() && !found->second.anySize) {
        // A side not declared follows the other, keeping the picture's
        // shape: a bound of one pixel there is covered by any shape.
        const PictureNeed& need = found->second;
        return ui::Size{need.width > 0 ? pixels(need.width) : 1.0, need.height > 0 ? pixels(need.height) : 1.0};
    }
    const double width = client_.pageViewportWidth();
    const double height = client_.pageViewportHeight();
    // A view not laid out yet: at most the largest frame.
    if (!(width > 0) || !(height > 0)) return ui::Size{side, side};
    return ui::Size{pixels(width), pixels(height)};
}

void WebPage::fetchImage(const net::URL& url) {
    std::string address = url.absoluteString();
    fetched_->askImage(address);
    WebResourceLoad::Options options = loadOptions();
    options.maximumBodyLength = kMaximumImageLength;
    startSubresource(net::URLRequest(url), std::move(options),
                     [address](WebPage& page, WebResourceLoad::Result& result) {
        // What its elements declared counts until it arrives.
        const ui::Size bound = page.pictureBound(address);
        page.pictureNeeds_.erase(address);
        if (result.error || (result.response.isHTTP() && result.response.statusCode() >= 400)) return;
        // Decoding takes time in proportion to the picture, which the server
        // chooses (up to 32 megapixels, hundreds of ms): it is done on the
        // page's resource thread, one image at a time, and the page's load
        // waits for it (no other page's does).
        ++page.pendingDecodes_;
        auto body = std::make_shared<Data>(std::move(result.body));
        // At no more pixels than it is drawn at (covered: a picture
        // stretched to its box keeps its sharpness there).
        page.performResource([body, address, bound]() -> std::function<void(WebPage&)> {
            auto decoded = ui::Image::imageWithData(*body, bound, ui::Image::DecodeFit::Covering);
            *body = Data();  // the encoded bytes go here too
            return [decoded = std::move(decoded), address](WebPage& page) {
                --page.pendingDecodes_;
                if (page.stopped_) return;  // its loads were cancelled
                if (!decoded) {
                    Logf("WebView could not decode the image %s (or it is too large to show); it is left out",
                         ClipForLog(address).c_str());
                } else {
                    page.fetched_->setImage(address, decoded);
                    ++page.resourceVersion_;
                    page.contentChanged();
                }
                page.checkComplete();
            };
        });
    });
}

void WebPage::loadStylesheet(const std::string& source) {
    if (stopped_) return;
    auto url = WebURL::resolve(source, baseURL_);
    if (url && mayLoad(*url) && !fetched_->askedStylesheet(url->absoluteString())) fetchStylesheet(*url);
}

void WebPage::fetchStylesheet(const net::URL& url) {
    std::string address = url.absoluteString();
    fetched_->askStylesheet(address);
    WebResourceLoad::Options options = loadOptions();
    options.maximumBodyLength = kMaximumStylesheetLength;
    startSubresource(net::URLRequest(url), std::move(options),
                     [address](WebPage& page, WebResourceLoad::Result& result) {
        if (result.error) {
            Logf("WebView could not load the stylesheet %s: %s", ClipForLog(address).c_str(),
                 result.error->localizedDescription().c_str());
            return;
        }
        if (result.response.isHTTP() && result.response.statusCode() >= 400) return;
        if (result.body.length() <= kDecodeHereLength) {
            page.fetched_->setStylesheet(address, std::make_shared<const std::string>(PageText::decodeResource(
                                                        result.body.toString(), result.response.textEncodingName())));
            ++page.resourceVersion_;
            page.contentChanged();
            return;
        }
        // A long one is decoded on the page's resource thread; its load waits for it.
        ++page.pendingDecodes_;
        auto body = std::make_shared<Data>(std::move(result.body));
        std::string charset = result.response.textEncodingName();
        page.performResource([body, charset, address]() -> std::function<void(WebPage&)> {
            auto sheet = std::make_shared<const std::string>(PageText::decodeResource(body->toString(), charset));
            *body = Data();
            return [sheet, address](WebPage& page) {
                --page.pendingDecodes_;
                if (page.stopped_) return;  // its loads were cancelled
                page.fetched_->setStylesheet(address, sheet);
                ++page.resourceVersion_;
                page.contentChanged();
                page.checkComplete();
            };
        });
    });
}

std::shared_ptr<const std::string> WebPage::stylesheet(const net::URL& url) {
    const std::string address = url.absoluteString();
    if (fetched_->askedStylesheet(address)) return fetched_->stylesheet(address);
    if (!stopped_ && mayLoad(url)) fetchStylesheet(url);
    return nullptr;
}

std::shared_ptr<ui::Image> WebPage::image(const net::URL& url) {
    const std::string address = url.absoluteString();
    if (fetched_->askedImage(address)) return fetched_->image(address);
    if (!stopped_ && mayLoad(url)) {
        // Asked by the layout (a background, or an <img> the document did
        // not name): its drawn size is not known when it arrives.
        pictureNeeds_[address].anySize = true;
        fetchImage(url);
    }
    return nullptr;
}

void WebPage::contentChanged() {
    ++contentVersion_;
    client_.pageContentChanged(*this);
}

std::optional<ScriptEngine::Markup> WebPage::documentMarkupStep(std::size_t maxDepth, std::size_t maxElements,
                                                                std::size_t maxText, double, bool restart,
                                                                std::function<void()> ready) {
    // An unloaded page shows nothing; one being prepared nothing yet.
    if (!isHTML_ || preparing_ || unloaded_) return ScriptEngine::Markup{};
    if (restart || markupRequest_ == 0) ++markupRequest_;
    const std::uint64_t request = markupRequest_;
    if (markupAsked_ != request) {
        markupAsked_ = request;
        // Written on the page's thread; in manual time that is done here.
        thread_->perform([scripts = scripts_, request, maxDepth, maxElements, maxText, ready = std::move(ready)] {
            scripts->writeMarkup(request, maxDepth, maxElements, maxText);
            if (!ready) return;
            scripts->tellPage([ready, request](WebPage& p) {
                // Not when it was taken already (in manual time, at once).
                if (p.markupTaken_ != request) ready();
            });
        });
    }
    std::lock_guard<std::mutex> lock(scripts_->markupMutex);
    if (scripts_->markupRequest != request || !scripts_->markup) return std::nullopt;
    markupTaken_ = request;
    return *scripts_->markup;
}

void WebPage::requestFrame(const std::string& source) {
    if (stopped_) return;
    auto url = WebURL::resolve(source, baseURL_);
    if (!url) return;
    std::string scheme = WebURL::scheme(*url);
    if (scheme == "javascript" || url->absoluteString() == "about:blank") return;
    net::URLRequest request(*url);
    request.setValue(client_.pageUserAgent(), "User-Agent");
    ++pendingFrameDecisions_;
    whenSettled([request = std::move(request)](WebPage& page) mutable {
        page.client_.pageRequestsFrameLoad(page, std::move(request));
    });
}

void WebPage::frameDecision(const net::URLRequest& request, bool load) {
    if (pendingFrameDecisions_ > 0) --pendingFrameDecisions_;
    if (load && !stopped_ && mayLoad(request.url())) {
        // A frame's document is fetched (with its cookies) but not run.
        WebResourceLoad::Options options = loadOptions();
        options.keepBody = false;
        std::weak_ptr<WebPage> weak = weak_from_this();
        options.redirect = [weak](const net::URLRequest& next) {
            auto page = weak.lock();
            return page && !page->stopped_ && page->client_.pageShouldFollowFrameRedirect(*page, next);
        };
        startSubresource(request, std::move(options), nullptr);
    }
    checkComplete();
}

void WebPage::subresourceEnded(const std::shared_ptr<WebResourceLoad>& load) {
    if (load) subresources_.erase(load);
    startWaitingSubresources();
    checkComplete();
}

void WebPage::checkComplete() {
    if (!started_ || stopped_ || loadEventFired_ || !contentLoaded_ || compileWait_) return;
    if (!subresources_.empty() || !waitingSubresources_.empty() || pendingFrameDecisions_ > 0 ||
        pendingDecodes_ > 0 || scriptLoad_ || !queue_.empty()) {
        return;
    }
    loadEventFired_ = true;
    loadEventRunning_ = true;
    // The load handlers run on the page's thread; the client hears of the
    // finished load after them, and after what they asked for.
    thread_->perform([scripts = scripts_] {
        scripts->event("complete", "load");
        scripts->tellPage([](WebPage& p) {
            auto self = p.shared_from_this();
            p.loadEventRunning_ = false;
            if (!p.stopped_) p.client_.pageDidFinishLoading(p);
            p.settle();
        });
    });
}

std::optional<std::string> WebPage::evaluateIfAnswered(std::string_view script) {
    // Nothing runs in an unloaded page: it answers "" (it will never answer more).
    if (unloaded_ || thread_->isStopped()) return std::string();
    auto self = shared_from_this();
    prepare();
    return thread_->call([scripts = scripts_, text = std::string(script)] { return scripts->evaluate(text); },
                         "an evaluation");
}

std::string WebPage::evaluate(std::string_view script) { return evaluateIfAnswered(script).value_or(std::string()); }

void WebPage::evaluateInTurn(std::string_view script) {
    if (unloaded_) return;
    auto self = shared_from_this();
    prepare();
    thread_->perform([scripts = scripts_, text = std::string(script)] { scripts->evaluate(text); });
}

void WebPage::whenCaughtUp(std::function<void()> done) {
    if (unloaded_ || thread_->isStopped()) return;
    prepare();
    // Only a number crosses to the page's thread and back: what `done`
    // holds is let go on the main loop, whatever becomes of the page.
    const std::uint64_t number = ++nextCaughtUpWaiter_;
    caughtUpWaiters_.emplace(number, std::move(done));
    thread_->perform([scripts = scripts_, number] {
        scripts->tellPage([number](WebPage& p) {
            auto waiter = p.caughtUpWaiters_.find(number);
            if (waiter == p.caughtUpWaiters_.end()) return;
            std::function<void()> caughtUp = std::move(waiter->second);
            p.caughtUpWaiters_.erase(waiter);
            caughtUp();
        });
    });
}

bool WebPage::runJavaScriptURL(const net::URL& url) {
    if (unloaded_) return true;
    std::string code = PercentUnescape(url.resourceSpecifier());
    prepare();
    thread_->perform([scripts = scripts_, code = std::move(code)] { scripts->runJavaScriptURL(code); });
    return true;
}

std::vector<net::URL> WebPage::links() const {
    std::vector<net::URL> out;
    for (const auto& link : links_) {
        if (auto url = WebURL::resolve(link.href, baseURL_)) out.push_back(*url);
    }
    return out;
}

bool WebPage::clickLink(std::size_t index) {
    // Only as far as the link asked for: each resolves an address.
    std::size_t at = 0;
    for (const auto& link : links_) {
        auto url = WebURL::resolve(link.href, baseURL_);
        if (!url) continue;
        if (at++ == index) return followURL(*url);
    }
    return false;
}

bool WebPage::clickLink(std::string_view href) {
    std::size_t index = 0;
    for (const auto& link : links_) {
        auto url = WebURL::resolve(link.href, baseURL_);
        if (!url) continue;
        if (link.href == href || url->absoluteString() == href) return clickLink(index);
        ++index;
    }
    return false;
}

bool WebPage::followLink(std::string_view href) {
    auto url = WebURL::resolve(Trim(href), baseURL_);
    return url && followURL(*url);
}

bool WebPage::followURL(const net::URL& url) {
    // An unloaded page offers no link: its last layout may still be under
    // a tap, and its links and forms are kept, but it asks for nothing.
    if (unloaded_) return false;
    if (WebURL::scheme(url) == "javascript") return runJavaScriptURL(url);
    net::URLRequest request(url);
    request.setValue(client_.pageUserAgent(), "User-Agent");
    client_.pageRequestsNavigation(*this, std::move(request), WebViewNavigationType::LinkClicked, false);
    return true;
}

bool WebPage::submitForm(std::size_t index) {
    if (index >= forms_.size()) return false;
    const HTMLDocument::Form& form = forms_[index];
    return submit(form.action, form.method, form.fields);
}

bool WebPage::submit(std::string_view actionText, std::string_view method,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
    if (unloaded_) return false;
    std::string written = Trim(actionText);
    std::optional<net::URL> action =
        written.empty() ? std::optional<net::URL>(documentURL()) : WebURL::resolve(written, baseURL_);
    if (!action || action->isEmpty()) return false;
    net::URLRequest request;
    if (EqualsIgnoringCase(Trim(method), "post")) {
        request = net::URLRequest(*action);
        request.setHTTPMethod("POST");
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setHTTPBody(Data::fromString(net::URL::queryString(fields)));
    } else {
        std::string address = action->absoluteString();
        address = address.substr(0, address.find_first_of("?#"));
        // Its fields go in its address, which is held to the longest a page
        // may name as any other (escaping only lengthens them): one field
        // of a megabyte would be a megabyte's address, parsed here and
        // offered to the delegate.
        std::size_t least = address.size() + 1;
        for (const auto& [name, value] : fields) least += name.size() + value.size() + 1;
        std::string query = least > WebURL::kMaximumLength ? std::string() : net::URL::queryString(fields);
        if (least > WebURL::kMaximumLength || address.size() + 1 + query.size() > WebURL::kMaximumLength) {
            Logf("WebView did not send a form to an address longer than %zu bytes", WebURL::kMaximumLength);
            return false;
        }
        auto url = net::URL::fromString(address + "?" + query);
        if (!url) return false;
        request = net::URLRequest(*url);
    }
    request.setValue(client_.pageUserAgent(), "User-Agent");
    client_.pageRequestsNavigation(*this, std::move(request), WebViewNavigationType::FormSubmitted, false);
    return true;
}

void WebPage::unload(const std::string& reason) {
    if (unloaded_) return;
    auto self = shared_from_this();
    unloaded_ = true;
    stopLoading();
    endThread();
    // Its thread tells nothing more: what waited for it to catch up never runs.
    caughtUpWaiters_.clear();
    contentChanged();
    client_.pageExceededScriptBudget(*this, reason);
}

void WebPage::layoutExceededBudget(const std::string& reason) {
    if (unloaded_) return;
    Logf("WebView page %s unloaded: %s", ClipForLog(documentURL().absoluteString()).c_str(), reason.c_str());
    unload("its layout would take " + reason);
}

}  // namespace platform::web
