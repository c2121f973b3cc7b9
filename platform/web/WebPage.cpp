#include "platform/web/WebPage.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/Image.h"
#include "platform/web/PageText.h"
#include "platform/web/WebURL.h"

namespace platform::web {

namespace {

// Scripts are kept in memory whole; a page may not make us hold more.
constexpr std::size_t kMaximumScriptLength = 4u * 1024 * 1024;
// The same for a stylesheet and for an image's encoded bytes (the decoder
// bounds the bitmap).
constexpr std::size_t kMaximumStylesheetLength = 1u * 1024 * 1024;
constexpr std::size_t kMaximumImageLength = 8u * 1024 * 1024;

// The worker that decodes the pages' images, and their long scripts and
// stylesheets, one at a time (it lives as long as the process).
SerialThread& ResourceWorker() {
    static auto* worker = new SerialThread("web resources");
    return *worker;
}
// A script or stylesheet longer than this is decoded on that worker.
constexpr std::size_t kDecodeHereLength = 64u * 1024;

bool IsHTTPScheme(const net::URL& url) {
    std::string scheme = WebURL::scheme(url);
    return scheme == "http" || scheme == "https";
}

}  // namespace

WebPage::WebPage(WebPageClient& client, std::uint64_t identifier, net::URLRequest request, std::string html,
                 bool isHTML, std::optional<std::string> undecodedCharset)
    : client_(client), identifier_(identifier), request_(std::move(request)), html_(std::move(html)),
      isHTML_(isHTML), undecodedCharset_(std::move(undecodedCharset)) {
    baseURL_ = request_.url();
    if (!isHTML_) return;
    if (undecodedCharset_ && html_.size() <= kPrepareOnWorkerLength) {
        html_ = PageText::decodeDocument(html_, *undecodedCharset_, true);
        undecodedCharset_.reset();
    }
    if (html_.size() > kPrepareOnWorkerLength) {
        // Decoding, parsing and building the elements of a large page takes
        // the main loop for seconds: a worker does it when the page starts.
        preparing_ = true;
        return;
    }
    // The engine takes UTF-8 text only; a stray byte costs its character, not the page.
    html_ = UTF8WithReplacement(html_);
    HTMLDocument doc = HTMLDocument::parse(html_);
    if (doc.elements().size() > ScriptEngine::kMaximumMarkupElements) {
        // Short, but dense: building its elements would hold the main loop
        // as a long page's would.
        preparing_ = true;
        return;
    }
    readDocument(doc.baseHref(), doc.bodyOnLoad());
    absorb(doc, false, HTMLDocument::kNoElement);
}

void WebPage::readDocument(const std::optional<std::string>& baseHref, const std::optional<std::string>& bodyOnLoad) {
    if (baseHref) {
        if (auto base = WebURL::resolve(*baseHref, request_.url())) baseURL_ = *base;
    }
    bodyOnLoad_ = bodyOnLoad;
}

WebPage::~WebPage() {
    stopped_ = true;
    if (scriptLoad_) scriptLoad_->cancel();
    for (const auto& load : subresources_) load->cancel();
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

ScriptEngine& WebPage::engine() {
    if (!engine_) adoptEngine(std::make_unique<ScriptEngine>(*this, client_.pageScriptTimeLimit()));
    return *engine_;
}

void WebPage::adoptEngine(std::unique_ptr<ScriptEngine> made) {
    engine_ = std::move(made);
    engine_->attach(*this);
    // Every page's scripts share the main loop on a budget: past it the
    // page is unloaded (scriptExceededBudget).
    engine_->setBudget(ScriptEngine::Budget{});
    if (bodyOnLoad_) {
        engine_->run("window.onload = function (event) {\n" + *bodyOnLoad_ + "\n};", "body onload");
    }
    if (readyState_ != "loading") engine_->setReadyState(readyState_);
}

void WebPage::absorb(const HTMLDocument& doc, bool front, std::size_t anchor) {
    // The engine's document is the one painted, so every HTML page has one.
    std::size_t base = elementCount_;
    std::size_t built = engine().addDocument(doc, anchor);
    takeIn(makeIntake(doc, base, built, kMaximumLinks - std::min(links_.size(), kMaximumLinks),
                      kMaximumLinks - std::min(forms_.size(), kMaximumLinks)),
           front);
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
    elementCount_ += intake.built;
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
    if (preparing_) {
        prepareOnWorker();
        return;
    }
    processQueue();
}

void WebPage::prepareOnWorker() {
    // The text, its parse and an engine with its elements in are made off
    // the main loop and handed over whole; the page takes them on a later
    // turn and runs its scripts from there, in order.
    struct Prepared {
        std::string html;
        HTMLDocument doc;
        std::unique_ptr<ScriptEngine> engine;
        Intake intake;
        std::optional<std::string> base;
        std::optional<std::string> bodyOnLoad;
    };
    auto prepared = std::make_shared<Prepared>();
    prepared->html = std::move(html_);
    html_.clear();
    std::weak_ptr<WebPage> weak = weak_from_this();
    const double limit = client_.pageScriptTimeLimit();
    auto charset = std::move(undecodedCharset_);
    undecodedCharset_.reset();
    platform::Thread::detachNew("web page", [weak, prepared, limit, charset](platform::Thread&) {
        if (charset) prepared->html = PageText::decodeDocument(prepared->html, *charset, true);
        prepared->html = UTF8WithReplacement(prepared->html);
        prepared->doc = HTMLDocument::parse(prepared->html);
        prepared->engine = ScriptEngine::makeDetached(limit);
        const std::size_t built = prepared->engine->addDocument(prepared->doc);
        // What the page takes of its parse is made here too (the main loop
        // took tens of ms to copy a long page's links and forms), and the
        // parse is let go here: a few hundred thousand elements take a while.
        prepared->intake = makeIntake(prepared->doc, 0, built, kMaximumLinks, kMaximumLinks);
        prepared->base = prepared->doc.baseHref();
        prepared->bodyOnLoad = prepared->doc.bodyOnLoad();
        prepared->doc = HTMLDocument();
        platform::RunLoop::main().post([weak, prepared] {
            auto page = weak.lock();
            if (!page) return;
            page->html_ = std::move(prepared->html);
            page->preparing_ = false;
            page->readDocument(prepared->base, prepared->bodyOnLoad);
            page->adoptEngine(std::move(prepared->engine));
            page->takeIn(std::move(prepared->intake), false);
            page->processQueue();
        });
    });
}

void WebPage::stopLoading() {
    if (stopped_) return;
    stopped_ = true;
    queue_.clear();
    if (auto load = std::move(scriptLoad_)) load->cancel();
    auto loads = std::move(subresources_);
    subresources_.clear();
    for (const auto& load : loads) load->cancel();
    pendingFrameDecisions_ = 0;
}

void WebPage::processQueue(double usedThisTurn) {
    auto self = shared_from_this();
    // Each script may use its slice, and a collection of the heap may come
    // on top of that: once this turn of the loop has given the page's
    // scripts a quarter of a slice, the next script waits for the next turn
    // (two scripts that each use most of a slice would take two slices).
    const double turnStart = platform::ThreadCPUSeconds() - usedThisTurn;
    const auto turnUsed = [turnStart] {
        return platform::ThreadCPUSeconds() - turnStart >= ScriptEngine::kScriptSlice / 4;
    };
    while (started_ && !stopped_ && !scriptLoad_ && !compileWait_ && !queue_.empty()) {
        if (turnUsed()) {
            continueNextTurn();
            return;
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
                if (startScript(code, name, item.element) == ScriptStart::Run) runScript(*code, name, item.element);
            }
            break;
        case HTMLDocument::Resource::Kind::Image:
            loadImage(item.source);
            break;
        case HTMLDocument::Resource::Kind::Frame:
            requestFrame(item.source);
            break;
        case HTMLDocument::Resource::Kind::Stylesheet:
            loadStylesheet(item.source);
            break;
        }
    }
    if (!started_ || stopped_ || scriptLoad_ || compileWait_ || !queue_.empty()) return;
    // The page's handlers of its two events are runs of their own as well.
    if (!contentLoaded_) {
        if (turnUsed()) {
            continueNextTurn();
            return;
        }
        contentLoaded_ = true;
        readyState_ = "interactive";
        if (engine_) {
            engine_->setReadyState(readyState_);
            engine_->dispatchEvent("DOMContentLoaded");
        }
        if (turnUsed()) {
            continueNextTurn();
            return;
        }
    }
    checkComplete();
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
    if (isLong) ScriptEngine::compileAhead(code, sourceName);
    std::weak_ptr<WebPage> weak = weak_from_this();
    // Loading a long script's compiled form and running it are two turns of
    // the loop, each well within one.
    auto run = [weak, text, sourceName, element] {
        auto page = weak.lock();
        if (!page || page->stopped_ || !page->compileWait_) return;
        page->compileWait_ = false;
        const double used = page->runScript(*text, sourceName, element);
        page->processQueue(used);
    };
    auto resume = [weak, text, sourceName, run] {
        auto page = weak.lock();
        if (!page || page->stopped_ || !page->compileWait_) return;
        if (page->engine().preload(*text, sourceName)) {
            RunLoop::main().post(run);
            return;
        }
        run();
    };
    if (ScriptEngine::whenCompiledAhead(code, sourceName, std::move(resume))) {
        compileWait_ = true;
        return ScriptStart::Wait;
    }
    if (isLong && ScriptEngine::compiledAhead(code, sourceName) == ScriptEngine::CompiledAhead::Ready &&
        engine().preload(code, sourceName)) {
        compileWait_ = true;
        RunLoop::main().post(std::move(run));
        return ScriptStart::Wait;
    }
    if (isLong && ScriptEngine::compiledAhead(code, sourceName) == ScriptEngine::CompiledAhead::NotAsked) {
        Logf("WebView left out the script %s: at %zu bytes it is too long to compile on the main loop, and the "
             "worker could not take it",
             sourceName.c_str(), code.size());
        return ScriptStart::Skip;
    }
    return ScriptStart::Run;
}

double WebPage::runScript(const std::string& code, const std::string& sourceName, std::size_t element) {
    const double start = platform::ThreadCPUSeconds();
    ++parsingScripts_;
    engine().run(code, sourceName);
    --parsingScripts_;
    // What the script wrote comes next in the document (right after the
    // script's element), before the scripts that follow.
    flushWritten(element);
    return platform::ThreadCPUSeconds() - start;
}

void WebPage::flushWritten(std::size_t anchor) {
    if (unloaded_) written_.clear();
    const bool tooLong = writtenTooLong_;
    writtenTooLong_ = false;
    if (tooLong) {
        Logf("WebView refused what a script of %s wrote: more than %zu bytes, too long to parse on the main loop",
             documentURL().absoluteString().c_str(), ScriptEngine::kMaximumMarkupLength);
        written_.clear();
    }
    if (written_.empty()) return;
    HTMLDocument doc = HTMLDocument::parse(written_);
    written_.clear();
    if (doc.elements().size() > ScriptEngine::kMaximumMarkupElements) {
        Logf("WebView refused what a script of %s wrote: %zu elements, too many to build on the main loop (at most "
             "%zu)",
             documentURL().absoluteString().c_str(), doc.elements().size(), ScriptEngine::kMaximumMarkupElements);
        return;
    }
    absorb(doc, true, anchor);
}

void WebPage::scheduleFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    std::weak_ptr<WebPage> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto page = weak.lock();
        if (!page) return;
        page->flushScheduled_ = false;
        page->flushWritten(HTMLDocument::kNoElement);
        page->processQueue();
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
        double used = 0;
        if (result.error) {
            Logf("WebView could not load the script %s: %s", name.c_str(),
                 result.error->localizedDescription().c_str());
        } else if (result.response.isHTTP() && result.response.statusCode() >= 400) {
            Logf("WebView could not load the script %s: status %d", name.c_str(), result.response.statusCode());
        } else if (result.body.length() > kDecodeHereLength) {
            // Decoded on the worker (megabytes through iconv took tens of
            // ms), the page's scripts waiting for it in their order.
            page->compileWait_ = true;
            auto body = std::make_shared<Data>(std::move(result.body));
            std::string charset = result.response.textEncodingName();
            ResourceWorker().performThen<std::shared_ptr<const std::string>>(
                [body, charset] {
                    auto code = std::make_shared<const std::string>(
                        PageText::decodeResource(body->toString(), charset));
                    *body = Data();
                    return code;
                },
                [weak, name, element](std::shared_ptr<const std::string> code) {
                    auto page = weak.lock();
                    if (!page || page->stopped_ || !page->compileWait_) return;
                    page->compileWait_ = false;
                    double used = 0;
                    if (page->startScript(code, name, element) == ScriptStart::Run)
                        used = page->runScript(*code, name, element);
                    page->processQueue(used);
                });
            return;
        } else {
            auto code = std::make_shared<const std::string>(
                PageText::decodeResource(result.body.toString(), result.response.textEncodingName()));
            if (page->startScript(code, name, element) == ScriptStart::Run) used = page->runScript(*code, name, element);
        }
        page->processQueue(used);
    });
}

void WebPage::startSubresource(const net::URLRequest& request, WebResourceLoad::Options options,
                               std::function<void(WebPage&, WebResourceLoad::Result&)> done) {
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
    if (!load->isFinished()) subresources_.insert(load);
}

void WebPage::loadImage(const std::string& source) {
    if (stopped_) return;
    auto url = WebURL::resolve(source, baseURL_);
    if (url && mayLoad(*url)) fetchImage(*url);
}

void WebPage::fetchImage(const net::URL& url) {
    std::string address = url.absoluteString();
    images_.try_emplace(address);
    WebResourceLoad::Options options = loadOptions();
    options.maximumBodyLength = kMaximumImageLength;
    startSubresource(net::URLRequest(url), std::move(options),
                     [address](WebPage& page, WebResourceLoad::Result& result) {
        if (result.error || (result.response.isHTTP() && result.response.statusCode() >= 400)) return;
        // Decoding takes time in proportion to the picture, which the server
        // chooses (up to 32 megapixels, hundreds of ms): it is done on a
        // worker, one image at a time, and the page's load waits for it.
        ++page.pendingDecodes_;
        auto body = std::make_shared<Data>(std::move(result.body));
        std::weak_ptr<WebPage> weak = page.weak_from_this();
        ResourceWorker().performThen<std::shared_ptr<ui::Image>>(
            [body] {
                auto decoded = ui::Image::imageWithData(*body);
                *body = Data();  // the encoded bytes go here too
                return decoded;
            },
            [weak, address](std::shared_ptr<ui::Image> decoded) {
                auto page = weak.lock();
                if (!page) return;
                --page->pendingDecodes_;
                if (page->stopped_) return;  // its loads were cancelled
                if (!decoded) {
                    Logf("WebView could not decode the image %s (or it is too large to show); it is left out",
                         address.c_str());
                } else {
                    page->images_[address] = std::move(decoded);
                    ++page->resourceVersion_;
                    page->contentChanged();
                }
                page->checkComplete();
            });
    });
}

void WebPage::loadStylesheet(const std::string& source) {
    if (stopped_) return;
    auto url = WebURL::resolve(source, baseURL_);
    if (url && mayLoad(*url) && !stylesheets_.count(url->absoluteString())) fetchStylesheet(*url);
}

void WebPage::fetchStylesheet(const net::URL& url) {
    std::string address = url.absoluteString();
    stylesheets_.try_emplace(address);
    WebResourceLoad::Options options = loadOptions();
    options.maximumBodyLength = kMaximumStylesheetLength;
    startSubresource(net::URLRequest(url), std::move(options),
                     [address](WebPage& page, WebResourceLoad::Result& result) {
        if (result.error) {
            Logf("WebView could not load the stylesheet %s: %s", address.c_str(),
                 result.error->localizedDescription().c_str());
            return;
        }
        if (result.response.isHTTP() && result.response.statusCode() >= 400) return;
        if (result.body.length() <= kDecodeHereLength) {
            page.stylesheets_[address] =
                PageText::decodeResource(result.body.toString(), result.response.textEncodingName());
            ++page.resourceVersion_;
            page.contentChanged();
            return;
        }
        // A long one is decoded on the worker; the page's load waits for it.
        ++page.pendingDecodes_;
        auto body = std::make_shared<Data>(std::move(result.body));
        std::string charset = result.response.textEncodingName();
        std::weak_ptr<WebPage> weak = page.weak_from_this();
        ResourceWorker().performThen<std::string>(
            [body, charset] {
                std::string sheet = PageText::decodeResource(body->toString(), charset);
                *body = Data();
                return sheet;
            },
            [weak, address](std::string sheet) {
                auto page = weak.lock();
                if (!page) return;
                --page->pendingDecodes_;
                if (page->stopped_) return;  // its loads were cancelled
                page->stylesheets_[address] = std::move(sheet);
                ++page->resourceVersion_;
                page->contentChanged();
                page->checkComplete();
            });
    });
}

std::optional<std::string> WebPage::stylesheet(const net::URL& url) {
    auto found = stylesheets_.find(url.absoluteString());
    if (found != stylesheets_.end()) return found->second;
    if (!stopped_ && mayLoad(url)) fetchStylesheet(url);
    return std::nullopt;
}

std::shared_ptr<ui::Image> WebPage::image(const net::URL& url) {
    auto found = images_.find(url.absoluteString());
    if (found != images_.end()) return found->second;
    if (!stopped_ && mayLoad(url)) fetchImage(url);
    return nullptr;
}

void WebPage::contentChanged() {
    ++contentVersion_;
    client_.pageContentChanged(*this);
}

ScriptEngine::Markup WebPage::documentMarkup(std::size_t maxDepth, std::size_t maxElements) {
    // An unloaded page shows nothing; one being prepared nothing yet.
    if (!isHTML_ || preparing_ || unloaded_) return {};
    auto self = shared_from_this();
    return engine().documentHTML(maxDepth, maxElements);
}

std::optional<ScriptEngine::Markup> WebPage::documentMarkupStep(std::size_t maxDepth, std::size_t maxElements,
                                                                std::size_t maxText, double seconds, bool restart) {
    if (!isHTML_ || preparing_ || unloaded_) return ScriptEngine::Markup{};
    auto self = shared_from_this();
    return engine().documentHTMLStep(maxDepth, maxElements, maxText, seconds, restart);
}

std::map<std::string, std::string> WebPage::loadedStylesheets() const {
    std::map<std::string, std::string> loaded;
    for (const auto& [address, sheet] : stylesheets_) {
        if (sheet) loaded.emplace(address, *sheet);
    }
    return loaded;
}

std::map<std::string, std::shared_ptr<ui::Image>> WebPage::loadedImages() const {
    std::map<std::string, std::shared_ptr<ui::Image>> loaded;
    for (const auto& [address, image] : images_) {
        if (image) loaded.emplace(address, image);
    }
    return loaded;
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
    client_.pageRequestsFrameLoad(*this, std::move(request));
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
    checkComplete();
}

void WebPage::checkComplete() {
    if (!started_ || stopped_ || loadEventFired_ || !contentLoaded_) return;
    if (!subresources_.empty() || pendingFrameDecisions_ > 0 || pendingDecodes_ > 0 || scriptLoad_ ||
        !queue_.empty()) {
        return;
    }
    auto self = shared_from_this();
    loadEventFired_ = true;
    readyState_ = "complete";
    if (engine_) {
        engine_->setReadyState(readyState_);
        engine_->dispatchEvent("load");
    }
    client_.pageDidFinishLoading(*this);
}

std::string WebPage::evaluate(std::string_view script) {
    // Nothing runs in an unloaded page, nor in one whose document is still
    // being prepared (it has no script world yet).
    if (preparing_ || unloaded_) return {};
    auto self = shared_from_this();
    return engine().evaluate(script);
}

bool WebPage::runJavaScriptURL(const net::URL& url) {
    if (preparing_ || unloaded_) return true;
    std::string code = PercentUnescape(url.resourceSpecifier());
    if (code.size() > ScriptEngine::kMaximumEvaluationLength) {
        Logf("WebView did not run a javascript: URL of %zu bytes: too long to compile on the main loop (at most %zu)",
             code.size(), ScriptEngine::kMaximumEvaluationLength);
        return true;
    }
    engine().run(code, "javascript: URL");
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
    std::string written = Trim(actionText);
    std::optional<net::URL> action =
        written.empty() ? std::optional<net::URL>(documentURL()) : WebURL::resolve(written, baseURL_);
    if (!action || action->isEmpty()) return false;
    std::string query = net::URL::queryString(fields);
    net::URLRequest request;
    if (EqualsIgnoringCase(Trim(method), "post")) {
        request = net::URLRequest(*action);
        request.setHTTPMethod("POST");
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setHTTPBody(Data::fromString(query));
    } else {
        std::string address = action->absoluteString();
        address = address.substr(0, address.find_first_of("?#"));
        auto url = net::URL::fromString(address + "?" + query);
        if (!url) return false;
        request = net::URLRequest(*url);
    }
    request.setValue(client_.pageUserAgent(), "User-Agent");
    client_.pageRequestsNavigation(*this, std::move(request), WebViewNavigationType::FormSubmitted, false);
    return true;
}

// --- ScriptHost ---

void WebPage::scriptNavigate(const std::string& text, bool replace) {
    auto url = WebURL::resolve(text, baseURL_);
    if (!url) {
        // The address may be megabytes long: its start says enough.
        Logf("WebView ignored a navigation to an address it cannot read (%zu bytes): %.200s", text.size(),
             text.c_str());
        return;
    }
    if (WebURL::scheme(*url) == "javascript") {
        // Runs once the current script has returned, as a navigation would.
        std::weak_ptr<WebPage> weak = weak_from_this();
        net::URL target = *url;
        RunLoop::main().post([weak, target] {
            if (auto page = weak.lock()) page->runJavaScriptURL(target);
        });
        return;
    }
    net::URLRequest request(*url);
    request.setValue(client_.pageUserAgent(), "User-Agent");
    client_.pageRequestsNavigation(*this, std::move(request), WebViewNavigationType::Other, replace);
}

void WebPage::scriptReload() { client_.pageRequestsReload(*this); }

void WebPage::scriptLoadFrame(const std::string& url) { requestFrame(url); }

void WebPage::scriptLoadImage(const std::string& url) { loadImage(url); }

void WebPage::scriptWrite(const std::string& html) {
    if (!isHTML_) return;
    // What is written before it is taken in is bounded as what is taken in is.
    if (writtenTooLong_ || written_.size() + html.size() > ScriptEngine::kMaximumMarkupLength) {
        writtenTooLong_ = true;
        written_.clear();
    } else {
        written_ += html;
    }
    if (parsingScripts_ == 0) scheduleFlush();
}

std::string WebPage::scriptDocumentURL() {
    return documentURL().isEmpty() ? std::string("about:blank") : documentURL().absoluteString();
}

std::string WebPage::scriptTitle() { return title_; }

void WebPage::scriptSetTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    client_.pageTitleChanged(*this);
}

std::string WebPage::scriptCookie() {
    if (!IsHTTPScheme(documentURL())) return {};
    std::vector<std::string> pairs;
    for (const auto& cookie : net::HTTPCookieStorage::shared().cookiesForURL(documentURL())) {
        if (!cookie.isHTTPOnly()) pairs.push_back(cookie.name() + "=" + cookie.value());
    }
    // Cookies are a server's bytes; scripts take text.
    return UTF8WithReplacement(Join(pairs, "; "));
}

void WebPage::scriptSetCookie(const std::string& text) {
    if (!IsHTTPScheme(documentURL())) return;
    // A cookie goes with every request to its site and is read back by
    // every script of it: a page may not make one larger than browsers keep.
    if (text.size() > kMaximumCookieLength) {
        Logf("WebView refused a cookie of %zu bytes set by a script of %s (at most %zu)", text.size(),
             documentURL().absoluteString().c_str(), kMaximumCookieLength);
        return;
    }
    // A script may not set, replace or delete what it could not read.
    if (auto cookie = net::HTTPCookie::parseSetCookie(text, documentURL()))
        net::HTTPCookieStorage::shared().setCookieFromScript(*cookie);
}

std::string WebPage::scriptUserAgent() { return client_.pageUserAgent(); }

double WebPage::scriptViewportWidth() { return client_.pageViewportWidth(); }

double WebPage::scriptViewportHeight() { return client_.pageViewportHeight(); }

void WebPage::scriptDidRun() { contentChanged(); }

void WebPage::scriptExceededBudget(const std::string& reason) {
    if (unloaded_) return;
    auto self = weak_from_this().lock();  // none yet while the page is being made
    unloaded_ = true;
    stopLoading();
    written_.clear();
    contentChanged();
    client_.pageExceededScriptBudget(*this, "its scripts used " + reason);
}

void WebPage::layoutExceededBudget(const std::string& reason) {
    if (unloaded_) return;
    auto self = shared_from_this();
    Logf("WebView page %s unloaded: %s", documentURL().absoluteString().c_str(), reason.c_str());
    if (engine_) engine_->cancelTimers();
    unloaded_ = true;
    stopLoading();
    written_.clear();
    contentChanged();
    client_.pageExceededScriptBudget(*this, "its layout would take " + reason);
}

}  // namespace platform::web
