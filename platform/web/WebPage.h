#pragma once
// One document shown in a web view: its HTML, its scripts (run in order,
// external ones fetched first), its images and frames, and its script
// engine with timers. The engine and its document live on the page's own
// thread (PageThread): the document is parsed there, and every script,
// timer, event and evaluation runs there. What the main loop keeps of the
// page (its title, links and forms, the resources to fetch) comes as the
// page thread tells it, in order; the renderer's markup and evaluations are
// asked for through PageThread::call, bounded. The page tells its WebPageClient (the web view) what
// the scripts and the user ask for: navigations and frame loads are offered
// to the web view's delegate there, never loaded here unasked. Scripts, images
// and frames come over http and https; "file:" ones only into a page that is
// itself a local file.

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Geometry.h"
#include "platform/web/HTMLDocument.h"
#include "platform/web/PageResources.h"
#include "platform/web/PageText.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebResourceLoad.h"
#include "platform/web/WebViewDelegate.h"

namespace platform {
class TestGate;
}

namespace platform::ui {
class Image;
}

namespace platform::web {

class WebPage;

class WebPageClient {
public:
    virtual ~WebPageClient() = default;
    // A navigation of the whole view (script or link); `replace` keeps the
    // history entry (location.replace).
    virtual void pageRequestsNavigation(WebPage& page, net::URLRequest request, WebViewNavigationType type,
                                        bool replace) = 0;
    virtual void pageRequestsReload(WebPage& page) = 0;
    // A frame wants to load: the client decides later and answers with
    // WebPage::frameDecision().
    virtual void pageRequestsFrameLoad(WebPage& page, net::URLRequest request) = 0;
    // A frame's load is redirected: load the new address? (answered at once)
    virtual bool pageShouldFollowFrameRedirect(WebPage& page, const net::URLRequest& request) = 0;
    virtual void pageTitleChanged(WebPage& page) = 0;
    // Scripts, images and frames of the page have loaded and its load event ran.
    virtual void pageDidFinishLoading(WebPage& page) = 0;
    virtual std::string pageUserAgent() = 0;
    virtual double pageViewportWidth() = 0;
    virtual double pageViewportHeight() = 0;
    virtual double pageScriptTimeLimit() = 0;
    // The document, a stylesheet or an image it shows changed: paint it again.
    virtual void pageContentChanged(WebPage& page) {}
    // The page's scripts, or its layout, went past their budget: the page
    // is unloaded (its loads stopped, its scripts and timers ended, nothing
    // shown); `reason` says what ("its scripts used ...").
    virtual void pageExceededScriptBudget(WebPage& page, const std::string& reason) {}
};

class PageThread;

class WebPage : public std::enable_shared_from_this<WebPage> {
public:
    // The document's bytes, shared (not copied) with the view's history,
    // and how they become its text: as they are (`Text`: decoded already),
    // by the HTTP charset (`Undecoded`, PageText::decodeDocument) or as an
    // application's string (`Given`, PageText::fromString). Only a document
    // longer than kPrepareOnWorkerLength comes undecoded or given: it is
    // decoded on the page's thread as the page is prepared, so the main
    // loop never walks a long one.
    // An undecoded document is the body as the load received it, handed
    // over whole (no copy on the main loop: its length is the server's).
    struct Source {
        enum class Kind { Text, Undecoded, Given };
        std::shared_ptr<const std::string> bytes;  // Text, Given; null: an empty document
        Kind kind = Kind::Text;
        std::string charset;  // Undecoded: the HTTP charset, maybe ""
        std::shared_ptr<const Data> body;  // Undecoded; null: an empty document
    };
    // `request` is the one that brought the page (its URL is the document's
    // address). A document that is not HTML (an image, plain text) has no
    // scripts or resources.
    WebPage(WebPageClient& client, std::uint64_t identifier, net::URLRequest request, Source source, bool isHTML);
    ~WebPage();

    std::uint64_t identifier() const { return identifier_; }
    const net::URLRequest& request() const { return request_; }
    const net::URL& documentURL() const { return request_.url(); }
    // The address relative references resolve against (<base href> or the document's).
    const net::URL& baseURL() const { return baseURL_; }
    const std::string& title() const { return title_; }

    // Runs the scripts and fetches the resources, as the loop turns. The
    // document is decoded, parsed and put into its script engine's
    // document on the page's thread first (its scripts wait for it).
    void startLoading();
    // Documents longer than this come undecoded (see Source).
    static constexpr std::size_t kPrepareOnWorkerLength = PageText::kMainThreadLength;
    // Has an inline script compiled ahead, as WebView::compileScriptAhead
    // does: one longer than PageText::kMainThreadLength is taken over
    // (not copied) and decoded, hashed and copied on a process worker, not
    // on the main loop; a page's lookup of its own long script (on its
    // resource thread) waits for the asks made before it.
    static void compileScriptAhead(std::string code, std::string sourceName);
    // The view's size, as the page's scripts see it (window.innerWidth).
    void setViewportSize(double width, double height);
    // A page keeps at most this many links and forms (those past it are
    // logged and left out): its document shows no more elements than this
    // (ScriptEngine::kMaximumDocumentElements), and each is looked at on the
    // main loop (taken in, resolved by links() and clickLink()).
    static constexpr std::size_t kMaximumLinks = ScriptEngine::kMaximumDocumentElements;
    // Images, stylesheets and frames: at most this many load at once; the
    // rest wait in the document's order and start as one ends. A document
    // may name thousands (a page of tracking pixels), and each load is a
    // connection with a thread of its own. A page stopped or let go drops
    // those that wait.
    static constexpr std::size_t kMaximumSubresourceLoads = 6;
    // The longest text a script's document.cookie may set (as browsers keep
    // a cookie): a longer one is refused (logged).
    static constexpr std::size_t kMaximumCookieLength = 4096;
    // A page's scripts may ask for at most this many navigations (loads,
    // an ad bridge's commands, javascript: addresses, frames, reloads) in
    // any kNavigationWindow seconds of platform time; those past it are
    // dropped (logged once a page). Each is a question the main loop answers,
    // so a script loop could otherwise ask thousands in one run, none of it
    // charged to the page's budget.
    static constexpr std::size_t kMaximumNavigations = 200;
    static constexpr double kNavigationWindow = 10.0;
    // A page's scripts may ask for at most this many pictures (new Image(),
    // an image's "src"), their addresses at most kMaximumPictureAddressBytes
    // together, in the page's life; those past either are dropped (logged
    // once a page). Each is a message the main loop applies (its address
    // resolved, up to 64 KB) and a load it keeps: a script loop asked for
    // thousands in one run, and the main loop held their addresses, far
    // outside the page's heap and its cap. The same address asked again is
    // one picture, fetched once, as the document's own are.
    static constexpr std::size_t kMaximumScriptPictures = kMaximumLinks;
    static constexpr std::size_t kMaximumPictureAddressBytes = 4u * 1024 * 1024;
    // Whether the page's scripts went past their budget and it was unloaded.
    bool isUnloaded() const { return unloaded_; }
    // Its document would cost more to lay out than a page may (the
    // renderer found it so): the page is unloaded as for its scripts, its
    // timers cancelled, `reason` told to the client.
    void layoutExceededBudget(const std::string& reason);
    // Cancels every load of the page; no load event follows. Timers go on.
    void stopLoading();
    bool isLoading() const { return started_ && !stopped_ && !loadEventFired_; }
    // Subresource loads running now and waiting for their turn, and the
    // most that ran at once.
    std::size_t subresourcesRunning() const { return subresources_.size(); }
    std::size_t subresourcesWaiting() const { return waitingSubresources_.size(); }
    std::size_t peakSubresources() const { return peakSubresources_; }

    // Runs `script` on the page's thread after what the page was given
    // before and answers its result; nothing when the page was busy past
    // PageThread::kCallBound (its script still runs in its turn). An
    // unloaded page answers "". evaluate() answers a busy page's nothing as "".
    std::optional<std::string> evaluateIfAnswered(std::string_view script);
    std::string evaluate(std::string_view script);
    // Runs `script` in the same order, and answers nothing: the main loop
    // does not wait for it (in manual time it does, see PageThread).
    void evaluateInTurn(std::string_view script);
    // Runs `done` on the main loop once the page's thread has run what the
    // page was given before (told in the page's order, so after what that
    // work told). `done` is kept here, on the main loop, and dropped with
    // the page, or when it is unloaded first.
    void whenCaughtUp(std::function<void()> done);

    // Links and forms, resolved (links that resolve to nothing are left out).
    std::vector<net::URL> links() const;
    std::size_t formCount() const { return forms_.size(); }
    // Asks for the navigation a click on the link makes (a "javascript:"
    // link runs instead). False when there is no such link.
    bool clickLink(std::size_t index);
    bool clickLink(std::string_view href);
    bool submitForm(std::size_t index);
    // Follows `href` (as written in the page) the way a tap on a link does.
    bool followLink(std::string_view href);
    // Submits fields to `action` (as written; "" is the page itself) by
    // "get" or "post", as a form's submission does.
    bool submit(std::string_view action, std::string_view method,
                const std::vector<std::pair<std::string, std::string>>& fields);

    // --- what the renderer paints ---
    bool isHTML() const { return isHTML_; }
    // Moves on whenever the document, a stylesheet or an image may have changed.
    std::uint64_t contentVersion() const { return contentVersion_; }
    // Moves on whenever a stylesheet or an image arrives.
    std::uint64_t resourceVersion() const { return resourceVersion_; }
    // The document as its scripts left it (see ScriptEngine::documentHTML),
    // written out on the page's thread, after what the page was given
    // before: nothing until it is, and `ready` runs on the main loop once
    // it is (ask again then, `restart` false; `restart` asks anew). The main
    // loop never waits for it (`seconds` is kept for callers).
    std::optional<ScriptEngine::Markup> documentMarkupStep(std::size_t maxDepth, std::size_t maxElements,
                                                           std::size_t maxText, double seconds, bool restart,
                                                           std::function<void()> ready = nullptr);
    // The stylesheets and images asked for and arrived, by resolved address
    // (a layout on a worker reads them as it goes).
    std::shared_ptr<const PageResources> fetched() const { return fetched_; }
    // A fetched stylesheet or image by its resolved address; nothing while it
    // loads or when it failed. Asking for one not yet asked for fetches it.
    std::shared_ptr<const std::string> stylesheet(const net::URL& url);
    std::shared_ptr<ui::Image> image(const net::URL& url);

    // The name an inline script of the page runs under (its `position`th,
    // from 1): what ScriptEngine::compileAhead() needs to be given for it.
    static std::string inlineScriptName(const net::URL& documentURL, std::size_t position);

    // The client's answer to pageRequestsFrameLoad().
    void frameDecision(const net::URLRequest& request, bool load);

    // Tests: every job of a page's resource thread (a picture, a long
    // script or stylesheet decoded, a long script looked up) passes this
    // gate before it runs, and currentResourcePage() names its page's
    // address there ("" elsewhere); the jobs handed over and those run (a
    // job whose page was let go before it ran is not run).
    static platform::TestGate& resourceGate();
    static std::string currentResourcePage();
    static std::size_t resourceJobsHanded();
    static std::size_t resourceJobsRun();

private:
    // What lives on the page's thread: the engine, its document, and what
    // its scripts wrote; it is the engine's host there.
    struct Scripts;
    // Hands the document to the page's thread to be parsed and built
    // (once, before anything else asks the page's thread for anything).
    void prepare();
    // What a parsed document brings the page: its resources, links and
    // forms (the first `built` of its elements, from `base` on, are in the
    // engine already), made on the page's thread so that the main loop
    // only moves them in (takeIn).
    struct Intake {
        std::optional<std::string> title;
        std::size_t built = 0;
        std::vector<HTMLDocument::Resource> resources;
        std::vector<HTMLDocument::Link> links;
        std::vector<HTMLDocument::Form> forms;
    };
    static Intake makeIntake(const HTMLDocument& doc, std::size_t base, std::size_t built, std::size_t links,
                             std::size_t forms);
    void takeIn(Intake intake, bool front);
    // The page's thread has parsed the document (`base`: its <base href>).
    void prepared(Intake intake, const net::URL& base);
    // How a script runs in order: on the page's thread, after the worker compiled it, or not at all.
    enum class ScriptStart { Run, Wait, Skip };
    ScriptStart startScript(const std::shared_ptr<const std::string>& code, const std::string& sourceName,
                            std::size_t element);
    // Runs what is next in the document.
    void processQueue();
    // processQueue() again on the next turn of the loop.
    void continueNextTurn();
    // Runs one script of the document in its place on the page's thread;
    // the queue goes on when it is told the script ran (scriptRan).
    void runScript(std::shared_ptr<const std::string> code, const std::string& sourceName, std::size_t element,
                   bool preload);
    void scriptRan(std::optional<Intake> written);
    // Runs a job on the page's thread that holds up the queue (and the
    // load event) until it has run: an event's handlers.
    void runEvent(std::string readyState, std::string event);
    void fetchScript(const net::URL& url, std::size_t element);
    // `declared`: the size, in CSS pixels, the element that shows the
    // picture declares (a side 0 where it declares none); none given for a
    // picture whose drawn size is not known before layout (a script's, a
    // background).
    void loadImage(const std::string& source, std::optional<ui::Size> declared = std::nullopt);
    void fetchImage(const net::URL& url);
    // The device pixels a picture is decoded into at most (covered, keeping
    // its shape): see pictureNeeds_.
    ui::Size pictureBound(const std::string& address) const;
    void loadStylesheet(const std::string& source);
    void fetchStylesheet(const net::URL& url);
    void contentChanged();
    // Runs `job` on the page's resource thread, in the order handed over,
    // and what it answers on the main loop with the page, in order. The
    // thread is the page's (made at the first job): one page's pictures
    // never hold another's load, and once the page is let go or stops
    // loading what still waits there never runs, nor is anything of it
    // applied; the thread ends after the job under way.
    void performResource(std::function<std::function<void(WebPage&)>()> job);
    // Starts a load of the page's own that holds up its load event, or
    // queues it behind kMaximumSubresourceLoads running ones.
    using SubresourceDone = std::function<void(WebPage&, WebResourceLoad::Result&)>;
    void startSubresource(const net::URLRequest& request, WebResourceLoad::Options options, SubresourceDone done);
    void startWaitingSubresources();
    void requestFrame(const std::string& source);
    void subresourceEnded(const std::shared_ptr<WebResourceLoad>& load);
    void checkComplete();
    bool runJavaScriptURL(const net::URL& url);
    bool followURL(const net::URL& url);
    WebResourceLoad::Options loadOptions() const;
    // Whether a script, image or frame at `url` may be fetched for this page.
    bool mayLoad(const net::URL& url) const;
    // The page is unloaded (its budget): its loads end, its thread ends
    // after letting its engine go there.
    void unload(const std::string& reason);
    void endThread();
    // What the page asked of its view while its load's steps were under way
    // on its thread (a navigation, a reload, a frame load) is asked, in
    // order, once they have
    // settled, as when they all ran within one turn: a page that finishes
    // loading in one go is told finished before its navigation is decided.
    void whenSettled(std::function<void(WebPage&)> request);
    void settle();

    WebPageClient& client_;
    std::uint64_t identifier_;
    net::URLRequest request_;
    net::URL baseURL_;
    bool isHTML_;
    std::string title_;
    std::vector<HTMLDocument::Link> links_;
    std::vector<HTMLDocument::Form> forms_;
    std::shared_ptr<PageThread> thread_;
    std::shared_ptr<PageThread> resources_;  // see performResource (null until the first job)
    std::shared_ptr<Scripts> scripts_;
    // The document until it is handed to the page's thread.
    Source source_;

    std::deque<HTMLDocument::Resource> queue_;
    std::shared_ptr<WebResourceLoad> scriptLoad_;   // the external script being fetched
    bool compileWait_ = false;  // a script waits: its decoding, its compile, or its run on the page's thread
    bool prepareAsked_ = false;
    bool preparing_ = false;    // the document is being prepared on the page's thread
    bool continuePosted_ = false;  // the queue goes on at the next turn
    bool unloaded_ = false;     // the scripts went past their budget
    // What waits for the page's thread to catch up (whenCaughtUp), by number.
    std::map<std::uint64_t, std::function<void()>> caughtUpWaiters_;
    std::uint64_t nextCaughtUpWaiter_ = 0;
    std::set<std::shared_ptr<WebResourceLoad>> subresources_;  // images and frames
    struct WaitingSubresource {
        net::URLRequest request;
        WebResourceLoad::Options options;
        SubresourceDone done;
    };
    std::deque<WaitingSubresource> waitingSubresources_;  // in the order asked
    // The most subresource loads that ran at once (tests).
    std::size_t peakSubresources_ = 0;
    int pendingFrameDecisions_ = 0;
    int pendingDecodes_ = 0;  // images and stylesheets being decoded on the page's resource thread
    // Asked for, and what arrived; shared with the page's layouts.
    std::shared_ptr<PageResources> fetched_ = std::make_shared<PageResources>();
    // What each picture is drawn at, by address, as far as it is known when
    // it arrives: the largest size its elements declare (CSS pixels, a side
    // 0 where none declares it), or `anySize` when one of its uses declares
    // none (a picture asked for by a script, by the layout for a background,
    // or by an <img> whose size only layout tells).
    struct PictureNeed {
        double width = 0;
        double height = 0;
        bool anySize = false;
    };
    std::map<std::string, PictureNeed> pictureNeeds_;
    std::uint64_t contentVersion_ = 0;
    std::uint64_t resourceVersion_ = 0;
    std::uint64_t markupRequest_ = 0;  // the renderer's pass the markup is written for
    std::uint64_t markupAsked_ = 0;    // the last pass handed to the page's thread
    std::uint64_t markupTaken_ = 0;    // the last pass whose markup was answered
    std::size_t scriptCount_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool contentLoaded_ = false;
    bool loadEventFired_ = false;
    bool loadEventRunning_ = false;  // the load handlers run on the page's thread
    std::vector<std::function<void(WebPage&)>> held_;  // see whenSettled()
    bool settling_ = false;  // settle() is asking what was held
};

}  // namespace platform::web
