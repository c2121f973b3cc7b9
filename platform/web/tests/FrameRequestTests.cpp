// A page asks for frames only when what it shows changed: a change its
// scripts make, what they wrote taken in, a picture come in. A page that
// stands still (an ad's idle animation loop, a poll, a sensor's samples it
// ignores) asks for none, however long it runs; its view's own changes (a
// resize, a scroll) still draw. Counted in frames and platform-clock ticks
// (manual time), never in time.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/testing/HangGuard.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/web/tests/WebTestSupport.h"

namespace webtest {
namespace {

using platform::ui::Rect;

std::string SmallPNG() {
    auto context = platform::ui::GraphicsContext::makeBitmap(platform::ui::Size{4, 4}, 1.0, true);
    context->setFillColor(platform::ui::Color::whiteColor());
    context->fillRect(Rect(0, 0, 4, 4));
    auto png = context->makeImage()->pngRepresentation();
    return png ? png->toString() : std::string();
}

class FrameRequestTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        platform::Clock::useManualTime();
        server.respond("GET", "/pic.png", sim::Response::text(SmallPNG(), "image/png"));
        window = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 400));
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        view->removeFromSuperview();
        window.reset();
        WebViewTest::TearDown();
    }
    // Loads `page`, draws it until current and lets what is still due settle.
    void show(const std::string& page) {
        delegate->events.clear();
        view->loadHTMLString(page, url("/"));
        ASSERT_TRUE(waitForEnds(1));
        ASSERT_EQ(delegate->events.back(), "finish");
        ASSERT_TRUE(inRealTime([&] {
            view->renderToImage();
            return view->isPageFrameCurrent();
        }));
        settle();
        window->renderToImage();
    }
    // What another thread does in real time (a layout, a fetch) is waited
    // for with the platform clock standing still: manual time would jump
    // past it, and the page's timers stay where they are.
    static bool inRealTime(const std::function<bool()>& done) {
        platform::testing::HangGuard guard;
        for (;;) {
            platform::RunLoop::main().runPending();
            if (done()) return true;
            if (guard.expired()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Draws the window as the shell does, only when something asked for it.
    bool drawIfAsked() {
        if (platform::ui::View::displayGeneration() == drawn) return false;
        window->renderToImage();
        drawn = platform::ui::View::displayGeneration();
        return true;
    }
    std::shared_ptr<platform::ui::Window> window;
    std::uint64_t drawn = 0;
};

// The page's own changes: each run (a script, an evaluation, a timer) or
// arrival that changes what it shows asks for exactly one frame; one that
// changes nothing asks for none.
TEST_F(FrameRequestTest, EachChangeOfThePageAsksOneFrameAndNothingElseAsksAny) {
    struct Case {
        const char* name;
        const char* evaluate;  // handed to the page (none: nothing)
        double waitSeconds;    // then the platform clock moved on this far (timers set before fire)
        std::uint64_t frames;  // that the page asks for
    };
    const Case cases[] = {
        {"an evaluation that moves a box", "box.style.left = '10px'", 0, 1},
        {"an evaluation that changes several things", "box.className = 'b'; box.textContent = 'new'; box.style.top = '2px'",
         0, 1},
        {"what an evaluation wrote, taken in", "document.write('<p>written</p>')", 0, 1},
        {"a timer that changes the page", "setTimeout(function () { box.id = 'moved'; }, 500)", 1, 1},
        {"a picture that comes in", "new Image().src = '/pic.png'", 0, 1},
        {"a sensor's sample handed to a handler that ignores it",
         "if (typeof didAccelerate === 'function') didAccelerate(0.1, 0.2, 0.9)", 0, 0},
        {"an evaluation that reads the page", "box.innerHTML + box.style.left + document.title", 0, 0},
        {"a timer that changes nothing", "setTimeout(function () { var x = 1; }, 500)", 1, 0},
        {"a value set to what it is", "box.className = 'a'; box.textContent = 'ad'", 0, 0},
        {"nothing at all", nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show("<body><div id='box' class='a'>ad</div>"
             "<script>var box = document.getElementById('box'); function didAccelerate(x, y, z) {}</script></body>");
        const std::uint64_t before = view->pageDrawRequests();
        if (c.evaluate) view->evaluateJavaScript(c.evaluate);
        platform::RunLoop::main().runFor(c.waitSeconds);
        // What the picture's fetch or the page's message still has on its way.
        ASSERT_TRUE(inRealTime([&] { return view->pageDrawRequests() - before >= c.frames; }));
        settle();
        EXPECT_EQ(view->pageDrawRequests() - before, c.frames);
    }
}

// Over many ticks of the platform clock, a page that stands still is never
// drawn again; one whose interval moves a box is drawn at every tick; the
// view's own changes (its size, its scroll) draw though its page asks nothing.
TEST_F(FrameRequestTest, AStillPageIsNotDrawnAgainOverManyTicksAndAMovingOneIsDrawnEachTick) {
    const int kTicks = 100;
    const double kTick = 0.02;
    struct Case {
        const char* name;
        const char* page;
        const char* sample;  // evaluated at every tick (none: nothing)
        std::function<void(platform::web::WebView&)> atFirstTick;
        bool drawnEachTick;
        int leastFrames;       // frames drawn over the ticks, at least
        int mostFrames;        // and at most
        bool pageAsks;         // whether the page asked for any of them
    };
    const Case cases[] = {
        {"an interval that changes nothing",
         "<body><p>ad</p><script>setInterval(function () { var x = 1; }, 10);</script></body>", nullptr, nullptr,
         false, 0, 0, false},
        {"an animation loop that stands still",
         "<body><div id='b'>ad</div><script>var b = document.getElementById('b'), at = 0;"
         "b.style.left = at + 'px'; setInterval(function () { b.style.left = at + 'px'; }, 10);</script></body>",
         nullptr, nullptr, false, 0, 0, false},
        {"a sensor's samples handed to a handler that ignores them",
         "<body><p>ad</p><script>function didAccelerate(x, y, z) {}</script></body>",
         "if (typeof didAccelerate === 'function') didAccelerate(0.1, 0.2, 0.9)", nullptr, false, 0, 0, false},
        {"an interval that moves a box",
         "<body><div id='b' style='position:relative'>ad</div><script>var b = document.getElementById('b'), at = 0;"
         "setInterval(function () { b.style.left = (++at) + 'px'; }, 10);</script></body>",
         nullptr, nullptr, true, kTicks, 2 * kTicks, true},
        {"the view resized", "<body><p>ad</p></body>", nullptr,
         [](platform::web::WebView& view) { view.setFrame(Rect(0, 0, 300, 60)); }, false, 1, 4, false},
        {"the view scrolled", "<body><div style='height:2000px'>tall</div></body>", nullptr,
         [](platform::web::WebView& view) { view.scrollView().setContentOffset(platform::ui::Point{0, 100}); },
         false, 1, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setFrame(Rect(0, 0, 320, 50));
        show(c.page);
        drawn = platform::ui::View::displayGeneration();
        const std::uint64_t asked = view->pageDrawRequests();
        int frames = 0;
        int ticksDrawn = 0;
        for (int tick = 0; tick < kTicks; ++tick) {
            if (tick == 0 && c.atFirstTick) c.atFirstTick(*view);
            if (c.sample) view->evaluateJavaScript(c.sample);
            platform::RunLoop::main().runFor(kTick);
            if (drawIfAsked()) {
                ++frames;
                ++ticksDrawn;
            }
        }
        EXPECT_GE(frames, c.leastFrames);
        EXPECT_LE(frames, c.mostFrames);
        if (c.drawnEachTick) EXPECT_EQ(ticksDrawn, kTicks);
        EXPECT_EQ(view->pageDrawRequests() != asked, c.pageAsks);
    }
}

}  // namespace
}  // namespace webtest
