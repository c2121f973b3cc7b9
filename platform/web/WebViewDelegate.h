#pragma once
// What a web view tells its delegate, and what it asks: every navigation is
// offered first (answer false to refuse it: nothing loads); a top-level load
// then starts, and ends once, by finishing or failing. The callbacks come
// on the main run loop, never from inside the call that caused them.

#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

namespace platform::web {

class WebView;

// How a navigation came about (the platform's values).
enum class WebViewNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5,
};

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked before each navigation of the page or of one of its frames:
    // loads, link clicks, form submissions, back and forward, reloads,
    // script navigations (location, frame sources) and each redirect (with
    // the type of the navigation that led to it). The default loads.
    virtual bool shouldStartLoadWithRequest(WebView& webView, const net::URLRequest& request,
                                            WebViewNavigationType navigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView& webView) {}
    // The page, its scripts and its images have loaded.
    virtual void webViewDidFinishLoad(WebView& webView) {}
    // The load failed or was stopped ("NSURLErrorDomain" -999 when stopped or
    // replaced by another load; "WebKitErrorDomain" 102 when a redirect was
    // refused; otherwise the URL loading error).
    virtual void didFailLoadWithError(WebView& webView, const Error& error) {}
};

}  // namespace platform::web
