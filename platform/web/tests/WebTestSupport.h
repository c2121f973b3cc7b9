#pragma once
// Shared pieces of the web view tests: a simulator per test, a web view, and
// a delegate that records what it is asked and told.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/web/WebView.h"
#include "sim/Server.h"

namespace webtest {

using platform::web::WebViewNavigationType;

// Draws as the window's frames do (`draw`, paced as the shell paces them)
// and turns the loop until what `view` copies is its page as the page is
// now, or 60 seconds of platform time: the layout and the frame painted of
// it come from a worker, and a draw never waits for them (it copies the
// last frame finished, and asks for the next when what is in view was not
// painted). Every test that reads a web view's pixels waits through this.
inline bool WaitForPageFrame(const platform::web::WebView& view, const std::function<void()>& draw,
                             double seconds = 60) {
    platform::testing::FramePacer frames;
    return platform::RunLoop::main().runUntil(
        [&] {
            if (frames.due()) draw();
            return view.isPageFrameCurrent();
        },
        seconds);
}

struct RecordingDelegate : platform::web::WebViewDelegate {
    struct Offer {
        std::string url;
        WebViewNavigationType type;
        std::string method;
        std::string userAgent;
    };
    std::vector<Offer> offers;
    // "start", "finish", "fail <domain> <code>", in order.
    std::vector<std::string> events;
    std::vector<platform::Error> errors;
    // Decides each offer (default: load everything).
    std::function<bool(const platform::net::URLRequest&, WebViewNavigationType)> decide;
    std::function<void(platform::web::WebView&)> onFinish;
    std::function<void(platform::web::WebView&)> onStart;

    bool shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                    WebViewNavigationType type) override {
        offers.push_back({request.url().absoluteString(), type, request.httpMethod(),
                          request.valueForHTTPHeaderField("User-Agent").value_or("")});
        return decide ? decide(request, type) : true;
    }
    void webViewDidStartLoad(platform::web::WebView& view) override {
        events.push_back("start");
        if (onStart) onStart(view);
    }
    void webViewDidFinishLoad(platform::web::WebView& view) override {
        events.push_back("finish");
        if (onFinish) onFinish(view);
    }
    void didFailLoadWithError(platform::web::WebView&, const platform::Error& error) override {
        events.push_back("fail " + error.domain + " " + std::to_string(error.code));
        errors.push_back(error);
    }

    int count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events) n += e == event ? 1 : 0;
        return n;
    }
    // Ended loads: finishes and failures.
    std::size_t ends() const {
        std::size_t n = 0;
        for (const auto& e : events) n += e != "start" ? 1 : 0;
        return n;
    }
    std::vector<std::string> offeredURLs() const {
        std::vector<std::string> urls;
        for (const auto& o : offers) urls.push_back(o.url);
        return urls;
    }
};

class WebViewTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
    }
    void TearDown() override {
        view.reset();
        platform::RunLoop::main().runPending();
        server.stop();
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
    }

    // Runs the main loop until `done`, or 60 seconds of platform time (a
    // run ends at its bound even while work keeps coming, and laying out a
    // huge page on a loaded machine takes a while).
    static bool runUntil(const std::function<bool()>& done, double seconds = 60) {
        return platform::RunLoop::main().runUntil(done, seconds);
    }
    // Runs until `n` loads have ended (finished or failed).
    bool waitForEnds(std::size_t n) {
        return runUntil([&] { return delegate->ends() >= n; });
    }
    // Draws the view (at `scale` pixels a point) until its frame is its
    // page as it is now (WaitForPageFrame).
    bool waitForFrame(double scale = 1) {
        return WaitForPageFrame(*view, [&] { view->renderToImage(scale); });
    }
    // Lets every posted callback run (anything still to come would show up).
    static void settle() { platform::RunLoop::main().runFor(0.2); }

    platform::net::URLRequest get(const std::string& path) const {
        return platform::net::URLRequest(server.url(path));
    }
    std::optional<platform::net::URL> url(const std::string& path) const {
        return platform::net::URL::fromString(server.url(path));
    }
    static sim::Response html(std::string body) { return sim::Response::text(std::move(body), "text/html; charset=utf-8"); }

    sim::Server server;
    std::shared_ptr<platform::web::WebView> view;
    std::shared_ptr<RecordingDelegate> delegate;
};

// Colours a page's frame is checked for, and the share (0 to 1) of the
// pixels in `region` (pixels of `image`) that `test` accepts.
inline bool IsRed(platform::ui::PixelRGBA p) { return p.r > 200 && p.g < 60 && p.b < 60; }
inline bool IsGreen(platform::ui::PixelRGBA p) { return p.g > 200 && p.r < 60 && p.b < 60; }
inline bool IsBlue(platform::ui::PixelRGBA p) { return p.b > 200 && p.r < 60 && p.g < 60; }
inline bool IsDark(platform::ui::PixelRGBA p) { return p.a > 200 && p.r < 100 && p.g < 100 && p.b < 100; }
inline double Share(const platform::ui::Image& image, const platform::ui::Rect& region,
                    const std::function<bool(platform::ui::PixelRGBA)>& test) {
    int hits = 0, all = 0;
    for (int y = static_cast<int>(region.minY()); y < static_cast<int>(region.maxY()); ++y) {
        for (int x = static_cast<int>(region.minX()); x < static_cast<int>(region.maxX()); ++x) {
            if (x < 0 || y < 0 || x >= image.pixelWidth() || y >= image.pixelHeight()) continue;
            ++all;
            hits += test(image.pixelAt(x, y)) ? 1 : 0;
        }
    }
    return all ? static_cast<double>(hits) / all : 0;
}

}  // namespace webtest
