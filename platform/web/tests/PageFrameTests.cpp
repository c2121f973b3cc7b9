// A page is painted on a worker into a frame, and a draw of the main loop
// only copies the last frame finished: the page decides nothing of how
// long a draw takes. Costly pages are painted while the main loop turns (a
// paint on the main thread fails its test by kind, through
// AssertOffMainThread); the frame follows the page (a change, a scroll
// past what was painted, another scale); a page let go while it is
// painted leaves no paint and nothing delivered. Counted in turns and
// frames, never in time.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "platform/web/PageRenderer.h"
#include "platform/web/tests/WebTestSupport.h"

namespace webtest {
namespace {

using platform::web::PageRenderer;
using platform::ui::PixelRGBA;
using platform::ui::Rect;

std::string Repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// A PNG of one colour, made the way a page's picture would be.
std::string SolidPNG(int width, int height, const platform::ui::Color& color) {
    auto context =
        platform::ui::GraphicsContext::makeBitmap(platform::ui::Size{double(width), double(height)}, 1.0, true);
    context->setFillColor(color);
    context->fillRect(Rect(0, 0, width, height));
    auto png = context->makeImage()->pngRepresentation();
    return png ? png->toString() : std::string();
}

// Holds every paint at its worker's gate while held (and lets go at the
// end of the test, whatever it asserted), counting the paints that came to
// it and those that came on the main thread. What the worker waits on is
// shared with it: a worker let go as this ends may still be waking.
class HeldPaints {
public:
    HeldPaints() {
        PageRenderer::paintGate().set([state = state_] {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->reached;
            if (platform::RunLoop::isMainThread()) ++state->onMainThread;
            state->changed.wait(lock, [&state] { return state->open; });
        });
    }
    ~HeldPaints() {
        PageRenderer::paintGate().set({});
        release();
    }
    void hold() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = false;
    }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }
    int reached() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->reached;
    }
    int onMainThread() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->onMainThread;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        int reached = 0;
        int onMainThread = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Counts turns of the main loop: a task that posts itself again each time
// it runs.
class TurnCounter {
public:
    TurnCounter() { next(alive_); }
    ~TurnCounter() { *alive_ = false; }
    int turns() const { return *turns_; }

private:
    void next(const std::shared_ptr<bool>& alive) {
        platform::RunLoop::main().post([this, alive] {
            if (!*alive) return;
            ++*turns_;
            next(alive);
        });
    }
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<int> turns_ = std::make_shared<int>(0);
};

class PageFrameTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        view->setFrame(Rect(0, 0, 320, 400));
        window = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 400));
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        if (view) view->removeFromSuperview();
        window.reset();
        WebViewTest::TearDown();
        // No paint of a test outlives it.
        EXPECT_TRUE(runUntil([] { return PageRenderer::paintsUnderWay() == 0; }));
    }
    // Loads `page` (served at /page) and waits for it to finish.
    void show(const std::string& page) {
        delegate->events.clear();
        server.respond("GET", "/page", html(page));
        view->loadRequest(get("/page"));
        ASSERT_TRUE(waitForEnds(1));
        ASSERT_EQ(delegate->events.back(), "finish");
    }
    // The view as the main loop draws it once its frame is current.
    std::shared_ptr<platform::ui::Image> picture(double scale = 1) {
        EXPECT_TRUE(waitForFrame(scale));
        auto image = view->renderToImage(scale);
        EXPECT_TRUE(image);
        return image;
    }
    std::shared_ptr<platform::ui::Window> window;
};

// Pages whose paint is long (thousands of boxes, a long text, a picture
// scaled) are painted on a worker: the draw returns at once with the
// frame held at its worker's gate, the main loop turns meanwhile, and the
// frame comes in once the paint may go on. No paint runs on the main
// thread (a paint there would also fail the test by kind).
TEST_F(PageFrameTest, CostlyPagesArePaintedOnAWorkerWhileTheMainLoopTurns) {
    server.respond("GET", "/big.png",
                   sim::Response::text(SolidPNG(1200, 1200, platform::ui::Color{1, 0, 0, 1}), "image/png"));
    const std::string band = "<body style='margin:0'><div style='height:40px; background-color:#00ff00'></div>";
    struct Case {
        const char* name;
        std::string page;
        double scale;  // of the draws
    };
    const Case cases[] = {
        {"thousands of bordered boxes with shadows",
         band + Repeat("<div style='border:3px dashed #123456; box-shadow:0 0 60px 20px #000;"
                       " border-radius:9px; margin:1px; height:8px'></div>",
                       3000),
         1},
        {"a huge gradient",
         band + "<div style='height:30000px; background:linear-gradient(to bottom, #ff0000, #0000ff)'></div>", 1},
        {"a very long text run", band + "<p>" + Repeat("costly text ", 5000) + "</p>", 1},
        {"a large picture scaled", band + "<img src='/big.png' width='3000' height='3000'>", 1},
        {"a long page at scale 2", band + Repeat("<p style='border:1px solid black'>line</p>", 2000), 2},
    };
    HeldPaints held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        held.hold();
        const int reachedBefore = held.reached();
        show(c.page);
        // Drawn as the window's frames are, until a paint is at the gate;
        // the draws return meanwhile and the loop goes on turning.
        TurnCounter counter;
        platform::testing::FramePacer frames;
        ASSERT_TRUE(runUntil([&] {
            if (frames.due()) view->renderToImage(c.scale);
            return held.reached() > reachedBefore && counter.turns() >= 20;
        }));
        EXPECT_FALSE(view->isPageFrameCurrent());
        const int turnsHeld = counter.turns();
        ASSERT_TRUE(runUntil([&] { return counter.turns() >= turnsHeld + 20; }));
        held.release();
        auto image = picture(c.scale);
        ASSERT_TRUE(image);
        EXPECT_GT(Share(*image, Rect(0, 0, 320 * c.scale, 40 * c.scale), IsGreen), 0.95);
        EXPECT_EQ(held.onMainThread(), 0);
    }
}

// The frame follows the page: a change its script makes, a scroll past
// what was painted, a draw at another scale each have a frame painted
// again, and what is drawn once it is in is the page as it is now. While
// that frame is held, the draw copies the last one (the view is not
// current), and it asks for a draw once the new one is in.
TEST_F(PageFrameTest, TheFrameFollowsThePage) {
    struct Step {
        const char* name;
        std::function<void(platform::web::WebView&)> change;
        double scale;
        Rect region;  // in the view's points
        std::function<bool(PixelRGBA)> shows;
    };
    const Step steps[] = {
        {"the first frame", [](platform::web::WebView&) {}, 1, Rect(0, 0, 320, 40), IsGreen},
        {"a script changes a colour",
         [](platform::web::WebView& v) {
             v.stringByEvaluatingJavaScriptFromString(
                 "document.getElementById('band').style.backgroundColor = '#ff0000'");
         },
         1, Rect(0, 0, 320, 40), IsRed},
        {"a scroll past the painted part",
         [](platform::web::WebView& v) { v.scrollView().setContentOffset(platform::ui::Point{0, 5950}); }, 1,
         Rect(0, 50, 320, 50), IsGreen},
        {"a scroll back within it", [](platform::web::WebView& v) {
             v.scrollView().setContentOffset(platform::ui::Point{0, 5800});
         },
         1, Rect(0, 200, 320, 50), IsGreen},
        {"a draw at scale 2", [](platform::web::WebView&) {}, 2, Rect(0, 200, 320, 50), IsGreen},
    };
    HeldPaints held;
    show("<body style='margin:0'><div id='band' style='height:40px; background-color:#00ff00'></div>"
         "<div style='height:5960px'></div><div style='height:50px; background-color:#00ff00'></div>"
         "<div style='height:2000px'></div></body>");
    double scale = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (held.reached() > 0) {
            // The last frame is in; the next is held once asked for.
            held.hold();
            step.change(*view);
            const int reachedBefore = held.reached();
            platform::testing::FramePacer frames;
            const bool painted = runUntil([&] {
                if (frames.due()) view->renderToImage(step.scale);
                return held.reached() > reachedBefore || view->isPageFrameCurrent();
            });
            ASSERT_TRUE(painted);
            if (held.reached() > reachedBefore) {
                EXPECT_FALSE(view->isPageFrameCurrent());
                const auto generation = platform::ui::View::displayGeneration();
                held.release();
                ASSERT_TRUE(runUntil([&] { return view->isPageFrameCurrent(); }));
                EXPECT_GT(platform::ui::View::displayGeneration(), generation);
            } else {
                // Within what was painted: nothing to paint again.
                EXPECT_STREQ(step.name, "a scroll back within it");
                held.release();
            }
        }
        scale = step.scale;
        auto image = picture(scale);
        ASSERT_TRUE(image);
        const Rect& r = step.region;
        EXPECT_GT(Share(*image, Rect(r.minX() * scale, r.minY() * scale, r.width() * scale, r.height() * scale),
                        step.shows),
                  0.95);
    }
    EXPECT_EQ(held.onMainThread(), 0);
}

// A page let go, replaced or unloaded while its frame is painted: the
// paint stops, its frame reaches no view and its worker ends. A page whose
// layout is over its budget is never painted.
TEST_F(PageFrameTest, APaintNotWantedAnyMoreDeliversNothingAndEnds) {
    struct Case {
        const char* name;
        std::string page;
        std::function<void()> meanwhile;  // done while the paint is held
        bool painted;                                    // whether a paint came to the gate
        bool viewLeft;                                   // whether the view shows a page after
    };
    const std::string tall = "<body style='margin:0'>" +
                             Repeat("<div style='height:20px; border:2px solid #00ff00'>row</div>", 500);
    std::string nested = "<title>Nested</title>";
    for (int i = 0; i < 12; ++i) nested += "<table><tr><td>x</td><td>";
    const Case cases[] = {
        {"the view let go", tall,
         [this] {
             view->removeFromSuperview();
             view.reset();
         },
         true, false},
        {"another page shown", tall,
         [this] {
             view->loadHTMLString("<body style='margin:0'><div style='height:40px; background:#ff0000'></div>",
                                  url("/other"));
             ASSERT_TRUE(waitForEnds(2));
         },
         true, true},
        {"a layout over its budget", nested, nullptr, false, true},
    };
    HeldPaints held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!view) {
            view = std::make_shared<platform::web::WebView>(Rect(0, 0, 320, 400));
            view->setDelegate(delegate);
            window->addSubview(view);
        }
        delegate->events.clear();
        held.hold();
        const int reachedBefore = held.reached();
        view->loadHTMLString(c.page, url("/page"));
        ASSERT_TRUE(waitForEnds(1));
        platform::testing::FramePacer frames;
        if (c.painted) {
            ASSERT_TRUE(runUntil([&] {
                if (frames.due()) view->renderToImage();
                return held.reached() > reachedBefore;
            }));
            const std::uint64_t delivered = PageRenderer::framesDelivered();
            c.meanwhile();
            held.release();
            ASSERT_TRUE(runUntil([] { return PageRenderer::paintsUnderWay() == 0; }));
            settle();
            if (!c.viewLeft) {
                // Nothing of the paint let go reached the main loop.
                EXPECT_EQ(PageRenderer::framesDelivered(), delivered);
                continue;
            }
            auto image = picture();
            ASSERT_TRUE(image);
            EXPECT_GT(Share(*image, Rect(0, 0, 320, 40), IsRed), 0.95);
        } else {
            // Unloaded as over its budget once laid out; never painted.
            ASSERT_TRUE(runUntil([&] {
                if (frames.due()) view->renderToImage();
                return delegate->events.size() >= 3;
            }));
            EXPECT_EQ(delegate->events.back(), "fail WebKitErrorDomain 150");
            settle();
            EXPECT_EQ(held.reached(), reachedBefore);
            EXPECT_TRUE(view->isPageFrameCurrent());
            held.release();
        }
    }
}

}  // namespace
}  // namespace webtest
