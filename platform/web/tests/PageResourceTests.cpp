// A page's resource work (its pictures decoded, its long scripts and
// stylesheets decoded, its long scripts looked up) is the page's own: it
// runs on a thread of the page's, so one page's pictures never hold
// another page's load, and a page let go (or stopped) drops what it still
// has waiting there, its thread ending after the job under way. A test gate
// holds one page's work, so nothing here depends on how long a decode takes.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/TestGate.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/web/PageThread.h"
#include "platform/web/WebPage.h"
#include "platform/web/tests/WebTestSupport.h"

namespace webtest {
namespace {

using platform::web::PageThread;
using platform::web::WebPage;

std::string SmallPNG() {
    auto context = platform::ui::GraphicsContext::makeBitmap(platform::ui::Size{4, 4}, 1.0, true);
    context->setFillColor(platform::ui::Color::whiteColor());
    context->fillRect(platform::ui::Rect(0, 0, 4, 4));
    auto png = context->makeImage()->pngRepresentation();
    return png ? png->toString() : std::string();
}

// Holds the resource jobs of the pages whose address has `part` in it at
// the gate until opened (or let go, whatever was asserted).
class HeldResources {
public:
    explicit HeldResources(std::string part) : state_(std::make_shared<State>()) {
        WebPage::resourceGate().set([state = state_, part = std::move(part)] {
            if (WebPage::currentResourcePage().find(part) == std::string::npos) return;
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->held;
            state->changed.wait(lock, [&] { return state->open; });
        });
    }
    ~HeldResources() { open(); }
    void open() {
        WebPage::resourceGate().set({});
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }
    int held() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->held;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int held = 0;
    };
    // Shared with the thread held, which may still be waking when this is gone.
    std::shared_ptr<State> state_;
};

class PageResourceTest : public WebViewTest {
protected:
    static constexpr int kFloodPictures = 6;

    void SetUp() override {
        WebViewTest::SetUp();
        // A held page's work is another thread's: manual time would wait for it.
        platform::Clock::useRealTime();
        const std::string png = SmallPNG();
        std::string flood = "<body>";
        for (int i = 0; i < kFloodPictures; ++i) {
            const std::string path = "/flood/pic" + std::to_string(i) + ".png";
            server.respond("GET", path, sim::Response::text(png, "image/png"));
            flood += "<img src='" + path + "'>";
        }
        server.respond("GET", "/flood/page", html(flood + "</body>"));
        server.respond("GET", "/other/pic.png", sim::Response::text(png, "image/png"));
    }
    // Loads the flooding page in the fixture's view and waits until all its
    // pictures are handed to its resource thread, the first held at the gate.
    void startFlood(const HeldResources& held, std::size_t handedBefore) {
        view->loadRequest(get("/flood/page"));
        ASSERT_TRUE(runUntil([&] {
            return held.held() == 1 && WebPage::resourceJobsHanded() - handedBefore >= kFloodPictures;
        }));
    }
};

// A page's load waits for its own resource work only: another page's
// flood of pictures, held, delays none of it, whatever kind it is.
TEST_F(PageResourceTest, OnePagesPicturesNeverHoldAnotherPagesLoad) {
    std::string longSheet = "p { color: #010203; }\n";
    while (longSheet.size() < 80 * 1024) longSheet += "p.rule" + std::to_string(longSheet.size()) + " { margin: 0; }\n";
    std::string longScript = "var made = 0;\n";
    while (longScript.size() < 80 * 1024) longScript += "made += 1; // a line of a long script\n";
    std::string inlineScript = "var lines = 0;\n";
    while (inlineScript.size() < 24 * 1024) inlineScript += "lines += 1; // an inline script's line\n";
    server.respond("GET", "/other/long.css", sim::Response::text(longSheet, "text/css"));
    server.respond("GET", "/other/long.js", sim::Response::text(longScript, "application/javascript"));
    struct Case {
        const char* name;
        std::string page;  // served at /other/<n>
        const char* check;  // evaluated once it has loaded
        const char* expected;
    };
    const Case cases[] = {
        {"a picture decoded", "<body><img src='/other/pic.png'><script>var made = 1;</script></body>", "made", "1"},
        {"a long stylesheet decoded", "<head><link rel='stylesheet' href='/other/long.css'></head><body>"
                                      "<script>var made = 2;</script></body>",
         "made", "2"},
        {"a long script decoded", "<body><script src='/other/long.js'></script></body>", "made > 2000", "true"},
        {"a long inline script looked up", "<body><script>" + inlineScript + "</script></body>", "lines > 500",
         "true"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/other/" + std::to_string(++number);
        server.respond("GET", path, html(c.page));
        HeldResources held("/flood/");
        startFlood(held, WebPage::resourceJobsHanded());

        auto other = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        auto otherDelegate = std::make_shared<RecordingDelegate>();
        other->setDelegate(otherDelegate);
        other->loadRequest(get(path));
        ASSERT_TRUE(runUntil([&] { return otherDelegate->ends() >= 1; }));
        EXPECT_EQ(otherDelegate->events, (std::vector<std::string>{"start", "finish"}));
        EXPECT_EQ(other->stringByEvaluatingJavaScriptFromString(c.check), c.expected);
        EXPECT_EQ(delegate->ends(), 0u) << "the flooding page still waits for its pictures";
        EXPECT_EQ(held.held(), 1);

        held.open();
        ASSERT_TRUE(waitForEnds(1));
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
        delegate->events.clear();
        view->loadHTMLString("<p>between</p>", std::nullopt);
        ASSERT_TRUE(waitForEnds(1));
        delegate->events.clear();
    }
}

// A page let go, stopped or navigated away from while its pictures wait to
// be decoded: none of them is decoded (the one held at the gate included),
// and its resource thread ends.
TEST_F(PageResourceTest, APageLetGoOrStoppedDropsItsWaitingDecodesAndItsThreadEnds) {
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::size_t threadsLeft;  // page threads still running afterwards
        int finishes;             // loads the view saw finish (the page it went to)
    };
    const Case cases[] = {
        {"its view let go", [this] { view.reset(); }, 0, 0},
        {"its load stopped", [this] { view->stopLoading(); }, 1, 0},
        {"navigated away from",
         [this] {
             view->loadHTMLString("<p>next</p>", std::nullopt);
             EXPECT_TRUE(runUntil([&] { return delegate->count("finish") >= 1; }));
         },
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!view) {
            view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
            delegate = std::make_shared<RecordingDelegate>();
            view->setDelegate(delegate);
        }
        ASSERT_TRUE(runUntil([] { return PageThread::running() == 0; }));
        const std::size_t handed = WebPage::resourceJobsHanded();
        const std::size_t run = WebPage::resourceJobsRun();
        {
            HeldResources held("/flood/");
            startFlood(held, handed);
            c.leave();
        }  // opened: the job held at the gate goes on
        ASSERT_TRUE(runUntil([&] { return PageThread::running() == c.threadsLeft; }));
        settle();
        EXPECT_EQ(WebPage::resourceJobsRun() - run, 0u) << "no picture of the page was decoded";
        EXPECT_EQ(delegate->count("finish"), c.finishes);
        view.reset();
        ASSERT_TRUE(runUntil([] { return PageThread::running() == 0; }));
    }
}

}  // namespace
}  // namespace webtest
