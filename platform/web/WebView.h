#pragma once
// A view that shows web pages: it loads a request (through the platform's
// URL loading and cookies) or an HTML string, runs the page's scripts, fetches
// its images and stylesheets, keeps a back/forward history and offers every
// navigation to its delegate first. The page is laid out to the view's width
// and painted as its scripts left it (PageRenderer), both on a worker: a draw
// of the view copies the last frame painted, and the view is drawn again
// when the next is in;
// a tall page scrolls, a tap on a link or a form's button offers that
// navigation to the delegate like a click.
//
// The view runs on the main run loop; each page's scripts and document run
// on a thread of the page's own (see WebPage), which tells the view what it
// asks for in order. Delegate callbacks are asynchronous
// (never inside the call that caused them); each top-level load gets one
// webViewDidStartLoad and then one webViewDidFinishLoad or one
// didFailLoadWithError. A load that another load replaces, or that
// stopLoading() ends, fails with "NSURLErrorDomain" -999; one whose redirect
// the delegate refuses fails with "WebKitErrorDomain" 102.
//
// Make web views with std::make_shared.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/web/WebViewDelegate.h"

namespace platform::web {

// The web-kit error domain and the code of a load ended by a refused redirect.
inline constexpr const char* kWebKitErrorDomain = "WebKitErrorDomain";
inline constexpr int kWebKitErrorFrameLoadInterrupted = 102;
// The code of a page unloaded because its scripts went past their budget
// (see ScriptEngine::Budget), or its layout past its own.
inline constexpr int kWebKitErrorPageScriptsTooBusy = 150;

// What the page's text is scanned for (kept for callers that set it; pages
// are not laid out, so nothing is detected).
enum DataDetectorTypes : unsigned {
    kDataDetectorTypeNone = 0,
    kDataDetectorTypePhoneNumber = 1u << 0,
    kDataDetectorTypeLink = 1u << 1,
    kDataDetectorTypeAll = ~0u,
};

class WebView : public ui::View {
public:
    WebView();
    explicit WebView(const ui::Rect& frame);
    ~WebView() override;

    std::string className() const override { return "UIWebView"; }

    const std::weak_ptr<WebViewDelegate>& delegate() const;
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate);

    // --- loading ---
    // GET, or any method with its body; offered to the delegate as "other".
    void loadRequest(const net::URLRequest& request);
    // The page's address is `baseURL` ("about:blank" without one); relative
    // script, image and link addresses resolve against it. The text is
    // taken over, not copied: hand a long one over with std::move, or
    // shared (the page keeps it as it is, and decodes a long one on its
    // own thread), since copying a server's page of any length on the main
    // loop costs in proportion to it.
    void loadHTMLString(std::string html, const std::optional<net::URL>& baseURL);
    void loadHTMLString(std::shared_ptr<const std::string> html, const std::optional<net::URL>& baseURL);
    // Has the `position`th inline script (from 1) of an HTML string to be
    // loaded with this base URL compiled ahead on a worker, as soon as the
    // caller knows its text: the page then loads it compiled instead of
    // compiling it on the main loop, or waits for the worker (in the page's
    // order) while it still compiles. See ScriptEngine::compileAhead().
    // The text is taken over, not copied: hand it over with std::move (a
    // core script is the server's, of any length, and copying megabytes on
    // the main loop costs it milliseconds).
    static void compileScriptAhead(std::string code, const std::optional<net::URL>& baseURL,
                                   std::size_t position = 1);
    void stopLoading();
    // Loads the current page again (a page that came by POST is resubmitted).
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    // The request of the page shown (after redirects); an empty URL before any.
    const net::URLRequest& request() const;

    // Two kinds of call run a script in the page, both on the page's thread
    // after what the page was given before (so in the order they were made,
    // with navigations and each other). Before any page, they run in an
    // empty one. A script longer than ScriptEngine::kMaximumEvaluationLength
    // (32 KB) is not run (logged).
    //
    // A call that needs no answer (a sensor's sample, a bridge's reply, a
    // notice to the page) is handed over and the main loop goes on: the
    // page runs it when it comes to it, and what it does (a title, a
    // navigation) reaches the view on a later turn. In manual time it is
    // waited for, as every job handed to a page is (see PageThread).
    void evaluateJavaScript(std::string_view script);
    // A call that needs the answer waits for it, at most
    // PageThread::kCallBound of the page's CPU: the result as text ("" for
    // undefined, null or an error; numbers as JavaScript prints them;
    // "true" or "false"), or nothing when the page was busy past the bound
    // (logged once a page; the script still runs in its turn, its answer
    // dropped). Until the page has done the work it was found busy with,
    // later calls answer nothing at once, without waiting (their scripts
    // too run in their turn). What the page told while it answered has
    // reached the view when it returns. An unloaded page answers "".
    std::optional<std::string> evaluateIfAnswered(std::string_view script);
    // The same, a busy page's nothing answered as "".
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script);
    // Runs `done` in a later task of the main loop (never inside this call)
    // once the page's thread has run everything handed to it before this
    // call, and after what that work told the view. For a caller that found
    // the page busy (evaluateIfAnswered answered nothing) and means to ask
    // again: asked when `done` runs, the page has finished the work it was
    // found busy with, so the call waits its bound again instead of
    // answering nothing at once, and nothing turns the loop meanwhile.
    // `done` is kept on the main loop, and dropped, never run, if the view
    // goes, or the page goes first (another load replaces it, or it is
    // unloaded for its budget). In manual time the job is waited for, as
    // every job handed to a page is; `done` still comes on a later turn.
    void whenPageHasCaughtUp(std::function<void()> done);

    // The page's title ("" without one); scripts may change it.
    std::string title() const;

    // A page wider than the view is shown scaled down to the view's width
    // (otherwise it scrolls sideways).
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool v) {
        scalesPageToFit_ = v;
        setNeedsDisplay();
    }
    // The surface the page scrolls on (its content size is the page's).
    ui::ScrollView& scrollView() const;

    // --- settings kept for the page (media is not played, text not scanned) ---
    bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
    void setAllowsInlineMediaPlayback(bool v) { allowsInlineMediaPlayback_ = v; }
    bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
    void setMediaPlaybackRequiresUserAction(bool v) { mediaPlaybackRequiresUserAction_ = v; }
    unsigned dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(unsigned types) { dataDetectorTypes_ = types; }

    // The User-Agent of every request the view makes (and navigator.userAgent).
    static std::string defaultUserAgent();
    const std::string& userAgent() const;
    void setUserAgent(std::string userAgent);
    // The longest one script may run (real seconds) before it is stopped;
    // pages whose scripts start afterwards keep to it. Page scripts are
    // stopped sooner by their slice of CPU (ScriptEngine::kScriptSlice).
    double scriptTimeLimit() const;
    void setScriptTimeLimit(double seconds);

    // --- what a user does on the page (tests and the window shell) ---
    // The page's links, resolved.
    std::vector<net::URL> links() const;
    // Follows a link by its position among links(), or by its address as
    // written or resolved; a "javascript:" link runs. False when absent.
    bool clickLink(std::size_t index);
    bool clickLink(std::string_view href);
    // Submits the page's form at `index` with its fields' values.
    bool submitForm(std::size_t index);

    // Whether what the view shows is its page as it is now. A draw never
    // waits for the page's layout or its paint (both run on a worker): it
    // copies the last frame finished (nothing before the first), asks for
    // the next when the part in view was not painted or was painted at
    // another scale, and the view is drawn again when the next is in. True
    // once the frame is of the last layout, at the scale of the last draw,
    // and holds the part in view. Tests draw and turn the loop until it is.
    bool isPageFrameCurrent() const;
    // How many times the page shown has asked to be drawn again (a change
    // its scripts made to what it shows, what they wrote taken in, a
    // picture or a stylesheet come in): a run that changed nothing asks
    // nothing. Tests count the frames a page asks for by it.
    std::uint64_t pageDrawRequests() const;

    void drawRect(ui::GraphicsContext& context, const ui::Rect& rect) override;
    void layoutSubviews() override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    bool scalesPageToFit_ = false;
    bool allowsInlineMediaPlayback_ = false;
    bool mediaPlaybackRequiresUserAction_ = true;
    unsigned dataDetectorTypes_ = kDataDetectorTypePhoneNumber;
};

}  // namespace platform::web
