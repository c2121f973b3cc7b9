#include "platform/web/WebView.h"

#include <cmath>
#include <functional>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLError.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/web/PageRenderer.h"
#include "platform/web/PageText.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebPage.h"
#include "platform/web/WebResourceLoad.h"
#include "platform/web/WebURL.h"

namespace platform::web {

namespace {

bool IsHTMLType(const net::URLResponse& response) {
    const std::string& type = response.mimeType();
    if (type.empty()) return true;
    return type.find("html") != std::string::npos || type.find("xml") != std::string::npos ||
           type == "application/javascript" || type == "text/javascript";
}

}  // namespace

// The scrolling surface the page is painted on: its bounds are the part of
// the (scaled) document in view, and a tap on it goes to the page.
class PageScrollView : public ui::ScrollView {
public:
    explicit PageScrollView(std::weak_ptr<WebView::Impl> impl) : impl_(std::move(impl)) {
        setBackgroundColor(std::nullopt);
    }
    void drawRect(ui::GraphicsContext& context, const ui::Rect& rect) override;

protected:
    void tapped(ui::Point pointInContent) override;

private:
    std::weak_ptr<WebView::Impl> impl_;
};

struct WebView::Impl : WebPageClient, std::enable_shared_from_this<Impl> {
    enum class HistoryAction { Push, Replace, Reload, Jump };

    struct Navigation {
        net::URLRequest request;
        WebViewNavigationType type = WebViewNavigationType::Other;
        HistoryAction history = HistoryAction::Push;
        int target = -1;                  // Jump: the history index to go to
        // loadHTMLString: the page itself, as given (shared with the history
        // and the page, never copied; a long one is decoded on the page's thread)
        std::shared_ptr<const std::string> html;
        std::uint64_t sourcePage = 0;     // asked for by this page (0: by the application)
    };
    struct HistoryItem {
        net::URLRequest request;
        std::shared_ptr<const std::string> html;
    };
    // The top-level load under way: from webViewDidStartLoad to its one end.
    struct Load {
        std::uint64_t id = 0;
        Navigation navigation;
        std::shared_ptr<WebResourceLoad> resource;  // while the document itself loads
        bool committed = false;                     // its page is the one shown
    };

    explicit Impl(WebView* view) : owner(view) {}

    WebView* owner;  // cleared when the view goes
    std::weak_ptr<WebViewDelegate> delegate;
    std::vector<HistoryItem> history;
    int index = -1;
    std::shared_ptr<WebPage> page;
    std::optional<Load> load;
    std::uint64_t nextLoadID = 0;
    std::uint64_t nextPageID = 0;
    std::uint64_t generation = 0;  // moves on at stopLoading(): pending offers are dropped
    std::string userAgent = WebView::defaultUserAgent();
    double scriptTimeLimit = ScriptEngine::kDefaultTimeLimit;
    net::URLRequest noRequest;
    PageRenderer renderer;
    std::shared_ptr<PageScrollView> scroller;
    double scale = 1;  // document pixels to view points
    // The device pixels of a point where the page was last drawn (the
    // screen's before the first draw): frames are painted at it, so that
    // text drawn at scale 2 stays sharp.
    double deviceScale = ui::Screen::mainScreen().scale();

    // How the view shows its page now.
    PageRenderer::Viewport viewport() const {
        PageRenderer::Viewport shown;
        if (!owner || !scroller) return shown;
        shown.size = owner->bounds().size;
        shown.offset = scroller->contentOffset();
        shown.fitWidth = owner->scalesPageToFit();
        shown.deviceScale = deviceScale;
        return shown;
    }

    // Lays the page out for the view's width (when it or the page changed)
    // and sizes the scrolling surface to the document, scaled to the view's
    // width when the view scales pages to fit.
    void layoutPage() {
        if (!owner || !scroller) return;
        ui::Rect box = owner->bounds();
        if (page) page->setViewportSize(box.width(), box.height());
        const PageRenderer::Viewport shown = viewport();
        renderer.update(page, shown);
        ui::Size size = renderer.contentSize();
        scale = PageRenderer::pageScale(size, shown);
        scroller->setContentSize(ui::Size{size.width * scale, size.height * scale});
    }

    // Copies the page's last frame: the page is painted on a worker, never
    // here, so no page sets how long a draw of the main loop takes.
    void drawPage(ui::GraphicsContext& context) {
        const ui::AffineTransform toDevice = context.getCTM();
        // To a 64th, so that the rounding of a transform does not have the
        // page painted again at a scale no pixel tells apart.
        const double pixels = std::round(std::hypot(toDevice.a, toDevice.b) * 64) / 64;
        if (pixels > 0) deviceScale = pixels;
        layoutPage();
        if (scale <= 0) return;
        context.saveGState();
        context.scaleCTM(scale, scale);
        renderer.draw(context, viewport());
        context.restoreGState();
    }

    void tap(ui::Point point) {
        if (!page || !owner) return;
        layoutPage();
        if (scale <= 0) return;
        auto keep = page;
        PageRenderer::Action action = renderer.actionAt(ui::Point{point.x / scale, point.y / scale});
        switch (action.kind) {
        case PageRenderer::Action::Kind::Link:
            keep->followLink(action.href);
            break;
        case PageRenderer::Action::Kind::Submit:
            keep->submit(action.action, action.method, action.fields);
            break;
        case PageRenderer::Action::Kind::None:
            break;
        }
    }

    void shutdown() {
        owner = nullptr;
        if (load && load->resource) load->resource->cancel();
        load.reset();
        if (page) page->stopLoading();
        page.reset();
    }

    net::URLRequest withUserAgent(net::URLRequest request) const {
        if (!request.valueForHTTPHeaderField("User-Agent")) request.setValue(userAgent, "User-Agent");
        return request;
    }

    // Keeps the view alive while its delegate runs (when it is shared-owned).
    std::shared_ptr<ui::View> retainOwner() const {
        return owner ? owner->weak_from_this().lock() : nullptr;
    }

    // The delegate's decision, asked now. False when the view went meanwhile.
    bool offer(const net::URLRequest& request, WebViewNavigationType type) {
        if (!owner) return false;
        auto d = delegate.lock();
        if (!d) return true;
        auto keepView = retainOwner();
        auto keepSelf = shared_from_this();
        bool accepted = d->shouldStartLoadWithRequest(*owner, request, type);
        return accepted && owner != nullptr;
    }

    // Tells the delegate later, on the main run loop.
    void notify(std::function<void(WebViewDelegate&, WebView&)> call) {
        std::weak_ptr<Impl> weak = shared_from_this();
        RunLoop::main().post([weak, call = std::move(call)] {
            auto self = weak.lock();
            if (!self || !self->owner) return;
            auto d = self->delegate.lock();
            if (!d) return;
            auto keepView = self->retainOwner();
            call(*d, *self->owner);
        });
    }

    // Offers the navigation to the delegate on a later turn of the loop.
    void schedule(Navigation navigation) {
        std::weak_ptr<Impl> weak = shared_from_this();
        std::uint64_t expected = generation;
        RunLoop::main().post([weak, expected, navigation = std::move(navigation)]() mutable {
            auto self = weak.lock();
            if (!self || !self->owner || self->generation != expected) return;
            self->decide(std::move(navigation));
        });
    }

    bool fromGonePage(const Navigation& navigation) const {
        return navigation.sourcePage != 0 && (!page || page->identifier() != navigation.sourcePage);
    }

    void decide(Navigation navigation) {
        // A page that has been replaced asks for nothing any more.
        if (fromGonePage(navigation)) return;
        if (!offer(navigation.request, navigation.type)) return;
        if (!owner || fromGonePage(navigation)) return;
        begin(std::move(navigation));
    }

    void begin(Navigation navigation) {
        if (load) endLoad(net::URLError::make(net::kURLErrorCancelled, load->navigation.request.url()));
        std::uint64_t id = ++nextLoadID;
        load = Load{id, std::move(navigation), nullptr, false};
        notify([](WebViewDelegate& d, WebView& view) { d.webViewDidStartLoad(view); });

        const Navigation& current = load->navigation;
        if (current.html) {
            WebPage::Source source{current.html, WebPage::Source::Kind::Given, {}, nullptr};
            if (current.html->size() <= WebPage::kPrepareOnWorkerLength) {
                source = {std::make_shared<const std::string>(PageText::fromString(*current.html)),
                          WebPage::Source::Kind::Text, {}, nullptr};
            }
            commit(current.request, std::move(source), true);
            return;
        }
        if (WebURL::scheme(current.request.url()) == "about") {
            commit(current.request, WebPage::Source{}, true);
            return;
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        WebResourceLoad::Options options;
        options.userAgent = userAgent;
        options.redirect = [weak, id](const net::URLRequest& next) {
            auto self = weak.lock();
            return self && self->followRedirect(id, next);
        };
        load->resource = WebResourceLoad::start(current.request, std::move(options),
                                                [weak, id](WebResourceLoad::Result result) {
            if (auto self = weak.lock()) self->documentLoaded(id, std::move(result));
        });
    }

    bool followRedirect(std::uint64_t id, const net::URLRequest& next) {
        if (!load || load->id != id) return false;
        bool accepted = offer(next, load->navigation.type);
        if (!owner || !load || load->id != id) return false;
        if (accepted) load->navigation.request = next;
        return accepted;
    }

    void documentLoaded(std::uint64_t id, WebResourceLoad::Result result) {
        if (!load || load->id != id) return;
        load->resource.reset();
        if (result.error) {
            endLoad(*result.error);
            return;
        }
        if (result.redirectRefused) {
            Value info = Value::dict({{kLocalizedDescriptionKey, "Frame load interrupted"}});
            info.set(net::kURLErrorFailingURLStringKey, result.request.url().absoluteString());
            endLoad(Error(kWebKitErrorDomain, kWebKitErrorFrameLoadInterrupted, "Frame load interrupted",
                          std::move(info)));
            return;
        }
        bool html = IsHTMLType(result.response);
        // The shim and the script engine work on UTF-8 text: an HTML page is
        // decoded by the charset it declares first.
        // A long one is handed to the page's thread as it came, which
        // decodes it (through iconv, megabytes took the main loop tens of
        // ms; even copying them took milliseconds). A document that is not
        // HTML is not read (a page shows none), so it is handed over too.
        WebPage::Source source;
        if (!html || result.body.length() > WebPage::kPrepareOnWorkerLength) {
            source.kind = WebPage::Source::Kind::Undecoded;
            source.charset = result.response.textEncodingName();
            source.body = std::make_shared<const Data>(std::move(result.body));
        } else {
            const Data& body = result.body;
            source.bytes = std::make_shared<const std::string>(PageText::decodeDocument(
                std::string_view(reinterpret_cast<const char*>(body.bytes()), body.length()),
                result.response.textEncodingName(), true));
        }
        commit(result.request, std::move(source), html);
    }

    void commit(const net::URLRequest& request, WebPage::Source source, bool isHTML) {
        Navigation& navigation = load->navigation;
        HistoryItem item{request, navigation.html};
        int size = static_cast<int>(history.size());
        switch (navigation.history) {
        case HistoryAction::Jump:
            if (navigation.target >= 0 && navigation.target < size) {
                index = navigation.target;
                history[index] = std::move(item);
                break;
            }
            [[fallthrough]];
        case HistoryAction::Push:
            history.resize(static_cast<std::size_t>(index + 1));
            history.push_back(std::move(item));
            index = static_cast<int>(history.size()) - 1;
            break;
        case HistoryAction::Replace:
        case HistoryAction::Reload:
            if (index >= 0 && index < size) {
                history[index] = std::move(item);
            } else {
                history.push_back(std::move(item));
                index = static_cast<int>(history.size()) - 1;
            }
            break;
        }
        if (page) page->stopLoading();
        page = std::make_shared<WebPage>(*this, ++nextPageID, request, std::move(source), isHTML);
        load->committed = true;
        if (scroller) scroller->setContentOffset(ui::Point());
        if (owner) owner->setNeedsDisplay();
        // The page's scripts run after the delegate has heard of the start.
        std::weak_ptr<WebPage> weakPage = page;
        RunLoop::main().post([weakPage] {
            if (auto p = weakPage.lock()) p->startLoading();
        });
    }

    // Ends the top-level load: finished without an error, failed with one.
    void endLoad(std::optional<Error> error) {
        if (!load) return;
        Load ended = std::move(*load);
        load.reset();
        if (ended.resource) ended.resource->cancel();
        if (error && ended.committed && page) page->stopLoading();
        if (error) {
            Error e = *error;
            notify([e](WebViewDelegate& d, WebView& view) { d.didFailLoadWithError(view, e); });
        } else {
            notify([](WebViewDelegate& d, WebView& view) { d.webViewDidFinishLoad(view); });
        }
    }

    void stop() {
        ++generation;
        if (load) endLoad(net::URLError::make(net::kURLErrorCancelled, load->navigation.request.url()));
        else if (page) page->stopLoading();
    }

    void reload() {
        if (index < 0 || index >= static_cast<int>(history.size())) return;
        const HistoryItem& item = history[index];
        Navigation navigation;
        navigation.request = item.request;
        navigation.html = item.html;
        navigation.history = HistoryAction::Reload;
        navigation.type = EqualsIgnoringCase(item.request.httpMethod(), "POST")
                              ? WebViewNavigationType::FormResubmitted
                              : WebViewNavigationType::Reload;
        schedule(std::move(navigation));
    }

    void go(int offset) {
        int target = index + offset;
        if (index < 0 || target < 0 || target >= static_cast<int>(history.size())) return;
        Navigation navigation;
        navigation.request = history[target].request;
        navigation.html = history[target].html;
        navigation.history = HistoryAction::Jump;
        navigation.target = target;
        navigation.type = WebViewNavigationType::BackForward;
        schedule(std::move(navigation));
    }

    WebPage& currentPage() {
        if (!page) {
            // An empty document for scripts run before anything was loaded.
            page = std::make_shared<WebPage>(*this, ++nextPageID, net::URLRequest(), WebPage::Source{}, true);
            page->startLoading();
        }
        return *page;
    }

    // --- WebPageClient ---
    void pageRequestsNavigation(WebPage& from, net::URLRequest request, WebViewNavigationType type,
                                bool replace) override {
        Navigation navigation;
        navigation.request = withUserAgent(std::move(request));
        navigation.type = type;
        navigation.history = replace ? HistoryAction::Replace : HistoryAction::Push;
        navigation.sourcePage = from.identifier();
        schedule(std::move(navigation));
    }

    void pageRequestsReload(WebPage& from) override {
        if (page.get() == &from) reload();
    }

    void pageRequestsFrameLoad(WebPage& from, net::URLRequest request) override {
        std::weak_ptr<Impl> weak = shared_from_this();
        std::weak_ptr<WebPage> weakPage = from.weak_from_this();
        RunLoop::main().post([weak, weakPage, request = std::move(request)] {
            auto self = weak.lock();
            auto p = weakPage.lock();
            if (!p) return;
            bool accepted = self && self->owner && self->page == p &&
                            self->offer(request, WebViewNavigationType::Other);
            p->frameDecision(request, accepted);
        });
    }

    bool pageShouldFollowFrameRedirect(WebPage& from, const net::URLRequest& request) override {
        if (page.get() != &from) return false;
        return offer(request, WebViewNavigationType::Other);
    }

    void pageTitleChanged(WebPage&) override {
        if (owner) owner->setNeedsDisplay();
    }

    void pageContentChanged(WebPage& changed) override {
        if (!owner || page.get() != &changed) return;
        owner->setNeedsDisplay();
        if (scroller) scroller->setNeedsDisplay();
    }

    void pageExceededScriptBudget(WebPage& unloaded, const std::string& reason) override {
        if (page.get() != &unloaded) return;
        const std::string description = "The page was unloaded: " + reason;
        Value info = Value::dict({{kLocalizedDescriptionKey, description}});
        info.set(net::kURLErrorFailingURLStringKey, unloaded.documentURL().absoluteString());
        Error error(kWebKitErrorDomain, kWebKitErrorPageScriptsTooBusy, description, std::move(info));
        if (owner) owner->setNeedsDisplay();
        if (load) {
            // Its own load fails with it; a load under way that will replace
            // it ends as its own.
            if (load->committed) endLoad(error);
            return;
        }
        notify([error](WebViewDelegate& d, WebView& view) { d.didFailLoadWithError(view, error); });
    }

    void pageDidFinishLoading(WebPage& finished) override {
        if (load && load->committed && page.get() == &finished) endLoad(std::nullopt);
    }

    std::string pageUserAgent() override { return userAgent; }
    double pageViewportWidth() override { return owner ? owner->bounds().width() : 0; }
    double pageViewportHeight() override { return owner ? owner->bounds().height() : 0; }
    double pageScriptTimeLimit() override { return scriptTimeLimit; }
};

WebView::WebView() : WebView(ui::Rect()) {}

WebView::WebView(const ui::Rect& frame) : ui::View(frame), impl_(std::make_shared<Impl>(this)) {
    setBackgroundColor(ui::Color::whiteColor());
    impl_->scroller = std::make_shared<PageScrollView>(impl_);
    impl_->scroller->setFrame(bounds());
    addSubview(impl_->scroller);
    // A frame comes in later, with a layout or alone: the surface takes the
    // layout's size and draws the frame.
    std::weak_ptr<Impl> weak = impl_;
    impl_->renderer.setChangedHandler([weak] {
        auto impl = weak.lock();
        if (!impl || !impl->owner) return;
        impl->layoutPage();
        impl->owner->setNeedsDisplay();
        if (impl->scroller) impl->scroller->setNeedsDisplay();
    });
}

void WebView::layoutSubviews() {
    impl_->scroller->setFrame(bounds());
    impl_->layoutPage();
}

ui::ScrollView& WebView::scrollView() const { return *impl_->scroller; }

void PageScrollView::drawRect(ui::GraphicsContext& context, const ui::Rect&) {
    if (auto impl = impl_.lock()) impl->drawPage(context);
}

void PageScrollView::tapped(ui::Point pointInContent) {
    if (auto impl = impl_.lock()) impl->tap(pointInContent);
}

WebView::~WebView() { impl_->shutdown(); }

const std::weak_ptr<WebViewDelegate>& WebView::delegate() const { return impl_->delegate; }

void WebView::setDelegate(std::weak_ptr<WebViewDelegate> delegate) { impl_->delegate = std::move(delegate); }

void WebView::loadRequest(const net::URLRequest& request) {
    Impl::Navigation navigation;
    navigation.request = impl_->withUserAgent(request);
    impl_->schedule(std::move(navigation));
}

void WebView::loadHTMLString(std::string html, const std::optional<net::URL>& baseURL) {
    loadHTMLString(std::make_shared<const std::string>(std::move(html)), baseURL);
}

void WebView::loadHTMLString(std::shared_ptr<const std::string> html, const std::optional<net::URL>& baseURL) {
    Impl::Navigation navigation;
    net::URL address = baseURL && !baseURL->isEmpty() ? *baseURL : *net::URL::fromString("about:blank");
    navigation.request = impl_->withUserAgent(net::URLRequest(address));
    navigation.html = html ? std::move(html) : std::make_shared<const std::string>();
    impl_->schedule(std::move(navigation));
}

void WebView::compileScriptAhead(std::string code, const std::optional<net::URL>& baseURL,
                                 std::size_t position) {
    // Named and decoded as loadHTMLString's page will have it.
    net::URL address = baseURL && !baseURL->isEmpty() ? *baseURL : *net::URL::fromString("about:blank");
    WebPage::compileScriptAhead(std::move(code), WebPage::inlineScriptName(address, position));
}

void WebView::stopLoading() { impl_->stop(); }

void WebView::reload() { impl_->reload(); }

void WebView::goBack() { impl_->go(-1); }

void WebView::goForward() { impl_->go(1); }

bool WebView::canGoBack() const { return impl_->index > 0; }

bool WebView::canGoForward() const {
    return impl_->index >= 0 && impl_->index + 1 < static_cast<int>(impl_->history.size());
}

bool WebView::isLoading() const { return impl_->load.has_value(); }

const net::URLRequest& WebView::request() const {
    return impl_->page ? impl_->page->request() : impl_->noRequest;
}

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
    return evaluateIfAnswered(script).value_or(std::string());
}

std::optional<std::string> WebView::evaluateIfAnswered(std::string_view script) {
    auto keep = impl_;
    return impl_->currentPage().evaluateIfAnswered(script);
}

void WebView::whenPageHasCaughtUp(std::function<void()> done) {
    auto keep = impl_;
    WebPage& page = impl_->currentPage();
    // The page is the view's: a view gone, or showing another page, is told nothing.
    page.whenCaughtUp([weak = std::weak_ptr<Impl>(impl_), asked = &page, done = std::move(done)] {
        auto impl = weak.lock();
        if (!impl || !impl->owner || impl->page.get() != asked) return;
        done();
    });
}

void WebView::evaluateJavaScript(std::string_view script) {
    auto keep = impl_;
    impl_->currentPage().evaluateInTurn(script);
}

std::string WebView::title() const { return impl_->page ? impl_->page->title() : std::string(); }

std::string WebView::defaultUserAgent() { return "Mozilla/5.0 (Linux; U; en-us) Tavio/0.1 Mobile"; }

const std::string& WebView::userAgent() const { return impl_->userAgent; }

void WebView::setUserAgent(std::string userAgent) { impl_->userAgent = std::move(userAgent); }

double WebView::scriptTimeLimit() const { return impl_->scriptTimeLimit; }

void WebView::setScriptTimeLimit(double seconds) {
    impl_->scriptTimeLimit = seconds > 0 ? seconds : ScriptEngine::kDefaultTimeLimit;
}

std::vector<net::URL> WebView::links() const { return impl_->page ? impl_->page->links() : std::vector<net::URL>(); }

bool WebView::clickLink(std::size_t index) { return impl_->page && impl_->page->clickLink(index); }

bool WebView::clickLink(std::string_view href) { return impl_->page && impl_->page->clickLink(href); }

bool WebView::submitForm(std::size_t index) { return impl_->page && impl_->page->submitForm(index); }

bool WebView::isPageFrameCurrent() const { return impl_->renderer.isCurrent(impl_->page, impl_->viewport()); }

std::uint64_t WebView::pageDrawRequests() const { return impl_->page ? impl_->page->contentVersion() : 0; }

void WebView::drawRect(ui::GraphicsContext&, const ui::Rect&) {
    // The page itself is painted by the scrolling surface; its size must be
    // known before that draws.
    impl_->scroller->setFrame(bounds());
    impl_->layoutPage();
}

}  // namespace platform::web
