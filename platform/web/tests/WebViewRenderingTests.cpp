// Pages laid out and painted: looked at through pictures of the view (the
// pixels in regions where the layout puts things), tapped where they are
// painted, and pages that no layout should choke on.

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/foundation/TestGate.h"
#include "platform/testing/HeapWatch.h"
#include "platform/ui/Window.h"
#include "platform/web/PageRenderer.h"
#include "platform/web/tests/WebTestSupport.h"

namespace webtest {
namespace {

using platform::ui::PixelRGBA;
using platform::ui::Point;
using platform::ui::Rect;

// A small PNG of one colour, made the way a page's image would be.
std::string SolidPNG(int width, int height, const platform::ui::Color& color) {
    auto context = platform::ui::GraphicsContext::makeBitmap(platform::ui::Size{double(width), double(height)}, 1.0, true);
    context->setFillColor(color);
    context->fillRect(Rect(0, 0, width, height));
    auto png = context->makeImage()->pngRepresentation();
    return png ? png->toString() : std::string();
}

class WebViewRenderingTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        view->setFrame(Rect(0, 0, 320, 400));
    }
    // Loads `page` (served at /page) and waits for it to finish.
    void show(const std::string& page) {
        server.respond("GET", "/page", html(page));
        view->loadRequest(get("/page"));
        ASSERT_TRUE(waitForEnds(1));
        ASSERT_EQ(delegate->events.back(), "finish");
    }
    // The view as it paints its page once the page's layout is in.
    std::shared_ptr<platform::ui::Image> picture() {
        EXPECT_TRUE(waitForFrame());
        auto image = view->renderToImage();
        EXPECT_TRUE(image);
        return image;
    }
    // Taps the view at `point` (view coordinates) as a finger would.
    void tap(Point point) {
        EXPECT_TRUE(waitForFrame());
        if (!window) {
            window = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 400));
            window->addSubview(view);
            window->makeKeyAndVisible();
        }
        window->touch(platform::ui::TouchPhase::Began, point);
        window->touch(platform::ui::TouchPhase::Ended, point);
    }
    void TearDown() override {
        if (window) view->removeFromSuperview();
        window.reset();
        WebViewTest::TearDown();
    }
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(WebViewRenderingTest, TextBoxesTablesStylesheetsAndImagesArePaintedWhereTheLayoutPutsThem) {
    server.route("GET", "/page", [](const sim::Request&) {
        sim::Response response = sim::Response::text(
            "<html><head><link rel='stylesheet' href='/site.css'>"
            "<style>.band { height: 40px; background-color: #0000ff; }</style></head>"
            "<body style='margin:0'>"
            "<div class='band'></div>"
            "<p style='margin:0; font-size:30px; line-height:40px; color:black'>HHHHHH</p>"
            "<table cellspacing='0' cellpadding='0'><tr>"
            "<td style='width:100px; height:50px; background-color:#ff0000'></td>"
            "<td class='fromsheet'></td></tr></table>"
            "<div style='border-left: 20px solid #00ff00; height: 30px; width: 0'></div>"
            "<img src='/pic.png' width='60' height='40'></body></html>",
            "text/html");
        response.headers.set("Set-Cookie", "session=s1; path=/");
        return response;
    });
    server.route("GET", "/site.css", [](const sim::Request& request) {
        // The stylesheet is fetched with the page's cookies.
        std::string colour = request.header("Cookie").find("session=s1") != std::string::npos ? "#00ff00" : "#000000";
        return sim::Response::text(".fromsheet { width: 80px; height: 50px; background-color: " + colour + "; }",
                                   "text/css");
    });
    server.respond("GET", "/pic.png", sim::Response::text(SolidPNG(6, 4, platform::ui::Color{1, 0, 0, 1}), "image/png"));
    view->loadRequest(get("/page"));
    ASSERT_TRUE(waitForEnds(1));

    auto image = picture();
    ASSERT_TRUE(image);
    // y 0-40: the band; 40-80: the text; 80-130: the table; 130-160: the border; then the image.
    EXPECT_GT(Share(*image, Rect(0, 0, 320, 40), IsBlue), 0.95);
    EXPECT_GT(Share(*image, Rect(0, 40, 200, 40), IsDark), 0.05);
    EXPECT_EQ(Share(*image, Rect(250, 40, 70, 40), IsDark), 0);
    EXPECT_GT(Share(*image, Rect(5, 85, 90, 40), IsRed), 0.95);
    EXPECT_GT(Share(*image, Rect(105, 85, 70, 40), IsGreen), 0.95);
    EXPECT_EQ(Share(*image, Rect(200, 85, 100, 40), IsGreen), 0);
    EXPECT_GT(Share(*image, Rect(2, 135, 16, 20), IsGreen), 0.95);
    EXPECT_GT(Share(*image, Rect(5, 165, 50, 30), IsRed), 0.9);
    EXPECT_EQ(Share(*image, Rect(100, 165, 50, 30), IsRed), 0);
}

// A picture is decoded at no more than the size it can be drawn at in its
// page: a file of a few KB that declares 4096 x 4096 pixels never becomes
// the 64 MB of its whole bitmap (the heap's largest allocation, on any
// thread, stays a small part of it), whether its <img> declares a small
// size (attributes or style) or nothing is known of its drawn size before
// layout (an <img> without a size, a background: the view's viewport), and
// the picture is still there in the page's frame.
TEST_F(WebViewRenderingTest, APagesPictureIsDecodedAtNoMoreThanTheSizeItIsDrawnAt) {
    constexpr int kSide = 4096;
    const std::string large = SolidPNG(kSide, kSide, platform::ui::Color{1, 0, 0, 1});
    ASSERT_LT(large.size(), 512u * 1024) << "a picture that declares far more than its file holds";
    server.respond("GET", "/large.png", sim::Response::text(large, "image/png"));
    struct Case {
        const char* name;
        std::string body;
        bool whole;  // the picture covers the view (else only its top left 32 x 32)
    };
    const Case cases[] = {
        {"an <img> of 32 x 32 by its attributes", "<img src='/large.png' width='32' height='32'>", false},
        {"an <img> of 32 x 32 by its style", "<img src='/large.png' style='width: 32px; height: 32px'>", false},
        {"an <img> of one declared side", "<img src='/large.png' width='32px'>", false},
        {"an <img> without a size", "<img src='/large.png'>", true},
        {"a background", "<div style='width: 320px; height: 400px; background-image: url(/large.png)'></div>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->events.clear();
        std::shared_ptr<platform::ui::Image> image;
        const auto heap = platform::testing::WatchHeapDuring([&] {
            show("<body style='margin:0'>" + c.body + "</body>");
            // A background is asked for by the first layout, which is shown
            // before it arrives: turned until the frame holds it.
            runUntil([&] {
                image = picture();
                return image && Share(*image, Rect(4, 4, 24, 24), IsRed) > 0.95;
            });
        });
        ASSERT_TRUE(image);
        EXPECT_GT(Share(*image, Rect(4, 4, 24, 24), IsRed), 0.95);
        EXPECT_EQ(Share(*image, Rect(200, 200, 24, 24), IsRed) > 0.95, c.whole);
        if (heap) {
            EXPECT_LT(heap->largest, std::size_t(kSide) * kSide * 4 / 16) << "the picture was decoded whole";
        }
    }
}

// Holds every page layout on its worker until let go (and lets go at the
// end of the test, whatever it asserted). What the worker waits on is
// shared with it: a worker let go as this ends may still be waking.
class HeldLayouts {
public:
    HeldLayouts() {
        platform::web::PageRenderer::layoutGate().set([state = state_] {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->changed.wait(lock, [&state] { return state->open; });
        });
    }
    ~HeldLayouts() {
        platform::web::PageRenderer::layoutGate().set({});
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

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(WebViewRenderingTest, ADrawNeverWaitsForALayoutButPaintsTheLastOneFinishedAndIsAskedForAgain) {
    window = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 400));
    window->addSubview(view);
    window->makeKeyAndVisible();
    struct Step {
        const char* name;
        const char* script;                             // run in the page first ("" for the load)
        std::function<bool(PixelRGBA)> whileHeld, after;  // what the top band is painted
    };
    const std::function<bool(PixelRGBA)> isWhite = [](PixelRGBA p) { return p.r > 240 && p.g > 240 && p.b > 240; };
    const Step steps[] = {
        {"the first layout: the background meanwhile", "", isWhite, IsGreen},
        {"a change: the last layout meanwhile", "document.getElementById('band').style.backgroundColor = '#ff0000'",
         IsGreen, IsRed},
    };
    HeldLayouts held;
    server.respond("GET", "/page", html("<body style='margin:0'>"
                                        "<div id='band' style='height:40px; background-color:#00ff00'></div>"));
    view->loadRequest(get("/page"));
    ASSERT_TRUE(waitForEnds(1));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        held.hold();
        if (*step.script) view->stringByEvaluatingJavaScriptFromString(step.script);
        // The draw returns at once, the layout held on its worker.
        auto meanwhile = window->renderToImage();
        ASSERT_TRUE(meanwhile);
        EXPECT_GT(Share(*meanwhile, Rect(0, 0, 320, 40), step.whileHeld), 0.95);
        EXPECT_FALSE(view->isPageFrameCurrent());
        // The layout comes in on a turn of the loop and asks for a draw.
        const auto generation = platform::ui::View::displayGeneration();
        held.release();
        ASSERT_TRUE(runUntil([&] { return view->isPageFrameCurrent(); }));
        EXPECT_GT(platform::ui::View::displayGeneration(), generation);
        auto after = window->renderToImage();
        ASSERT_TRUE(after);
        EXPECT_GT(Share(*after, Rect(0, 0, 320, 40), step.after), 0.95);
    }
}

TEST_F(WebViewRenderingTest, PagesInOtherCharsetsOrWithStrayBytesAreStillPainted) {
    // A green band above the text shows that the page was painted at all.
    const std::string band = "<body style='margin:0'><div style='height:40px; background-color:#00ff00'></div>";
    struct Case {
        const char* name;
        std::string page;
        const char* type;  // Content-Type of the answer
        const char* text;  // the paragraph's text as scripts read it
    };
    const Case cases[] = {
        {"a Latin-1 byte in a paragraph", band + "<p id='t'>caf\xe9</p>", "text/html", "caf\xef\xbf\xbd"},
        {"a page served as iso-8859-1", band + "<p id='t'>caf\xe9</p>", "text/html; charset=iso-8859-1",
         "caf\xc3\xa9"},
        {"a page declaring latin1 in meta", "<meta charset='latin1'>" + band + "<p id='t'>caf\xe9</p>", "text/html",
         "caf\xc3\xa9"},
        {"a stray byte in a tag name", band + "<p\xe9 id='x'>in</p\xe9><p id='t'>after</p>", "text/html", "after"},
        {"a stray byte in a style",
         "<body style='margin:0'><div style='height:40px; background-color:#00ff00; font-family:caf\xe9'></div>"
         "<p id='t'>styled</p>",
         "text/html", "styled"},
        {"a stray byte in a script", band + "<p id='t'>x</p><script>var s = 'caf\xe9';"
         "document.getElementById('t').textContent = 'ran';</script>", "text/html", "ran"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->events.clear();
        server.respond("GET", "/page", sim::Response::text(c.page, c.type));
        view->loadRequest(get("/page"));
        ASSERT_TRUE(waitForEnds(1));
        ASSERT_EQ(delegate->events.back(), "finish");
        auto image = picture();
        ASSERT_TRUE(image);
        EXPECT_GT(Share(*image, Rect(0, 0, 320, 40), IsGreen), 0.95);
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('t').textContent"), c.text);
    }
}

TEST_F(WebViewRenderingTest, APageIsLaidOutToTheViewsWidthAndScaledToFitWhenAsked) {
    show("<body style='margin:0'><div style='background:#ff0000; height:20px'></div>"
         "<div style='width:640px; height:100px; background:#0000ff'></div></body>");
    auto image = picture();
    ASSERT_TRUE(image);
    // The block without a width is as wide as the view; the wide one runs past it.
    EXPECT_GT(Share(*image, Rect(0, 0, 320, 20), IsRed), 0.95);
    EXPECT_GT(Share(*image, Rect(0, 20, 320, 100), IsBlue), 0.95);
    EXPECT_DOUBLE_EQ(view->scrollView().contentSize().width, 640);

    view->setScalesPageToFit(true);
    auto scaled = picture();
    ASSERT_TRUE(scaled);
    EXPECT_DOUBLE_EQ(view->scrollView().contentSize().width, 320);
    // Half size: the blue block now ends 60 points down.
    EXPECT_GT(Share(*scaled, Rect(0, 12, 320, 46), IsBlue), 0.95);
    EXPECT_EQ(Share(*scaled, Rect(0, 62, 320, 60), IsBlue), 0);
}

TEST_F(WebViewRenderingTest, ATallPageScrolls) {
    show("<body style='margin:0'><div style='height:1500px'>top</div>"
         "<div style='height:100px; background:#00ff00'></div></body>");
    auto top = picture();
    ASSERT_TRUE(top);
    EXPECT_EQ(Share(*top, Rect(0, 0, 320, 400), IsGreen), 0);
    EXPECT_DOUBLE_EQ(view->scrollView().contentSize().height, 1600);

    view->scrollView().setContentOffset(Point{0, 1450});
    auto scrolled = picture();
    ASSERT_TRUE(scrolled);
    EXPECT_GT(Share(*scrolled, Rect(0, 55, 320, 90), IsGreen), 0.95);
    EXPECT_EQ(Share(*scrolled, Rect(0, 0, 320, 45), IsGreen), 0);
}

TEST_F(WebViewRenderingTest, WhatTheScriptsWroteIsPaintedAndChangesArePaintedAgain) {
    show("<body style='margin:0'><script>"
         "document.write('<div id=\"w\" style=\"height:60px; background-color:#00ff00\">Written</div>');"
         "</script><div id='after' style='height:40px; background-color:#0000ff'></div>"
         "<div id='late'></div></body>");
    auto image = picture();
    ASSERT_TRUE(image);
    // What the script wrote stands where the script was, before what follows it.
    EXPECT_GT(Share(*image, Rect(100, 0, 220, 60), IsGreen), 0.95);
    EXPECT_GT(Share(*image, Rect(0, 60, 320, 40), IsBlue), 0.95);

    view->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('w').style.backgroundColor = '#ff0000';"
        "document.getElementById('late').innerHTML = '<p style=\"margin:0;height:30px;background:#00ff00\">late</p>';");
    auto changed = picture();
    ASSERT_TRUE(changed);
    EXPECT_GT(Share(*changed, Rect(100, 0, 220, 60), IsRed), 0.95);
    EXPECT_GT(Share(*changed, Rect(100, 100, 220, 30), IsGreen), 0.95);
}

TEST_F(WebViewRenderingTest, ALinkAnImageLinkAndAnAreaTappedWhereTheyArePaintedAreOfferedAsLinkClicks) {
    server.respond("GET", "/map.png", sim::Response::text(SolidPNG(200, 40, platform::ui::Color{0, 0, 1, 1}), "image/png"));
    // First an area of 256 KB of coordinates, away from every tap: written
    // out for the layout (nothing in it to escape) within the page's slice,
    // and a tap reads its first few thousand; the areas after it are found.
    std::string endless = "190,0,200,1";
    while (endless.size() < 256u * 1024) endless += ", 7";
    show("<body style='margin:0'>"
         "<a href='/text-link' style='display:block; height:40px'>Text link</a>"
         "<a href='/image-link'><img src='/map.png' width='200' height='40' style='display:block'></a>"
         "<img src='/map.png' width='200' height='40' usemap='#m' style='display:block'>"
         "<map name='m'><area shape='rect' coords='" + endless + "' href='/endless'>"
         "<area shape='rect' coords=' 0, +0,100,40' href='/left'>"
         "<area shape='circle' coords='150,20,15' href='/right'></map>"
         "<p style='margin:0; height:40px'>plain text</p></body>");
    struct Case {
        const char* name;
        Point at;
        const char* offered;  // nothing for a tap that goes nowhere
    };
    const Case cases[] = {
        {"text link", {150, 20}, "/text-link"},
        {"image inside a link", {50, 60}, "/image-link"},
        {"rectangular area", {50, 100}, "/left"},
        {"circular area", {150, 100}, "/right"},
        {"outside every area", {190, 85}, nullptr},
        {"plain text", {50, 140}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->offers.clear();
        delegate->decide = [](const platform::net::URLRequest&, WebViewNavigationType) { return false; };
        tap(c.at);
        settle();
        if (!c.offered) {
            EXPECT_TRUE(delegate->offers.empty());
            continue;
        }
        ASSERT_EQ(delegate->offers.size(), 1u);
        EXPECT_EQ(delegate->offers[0].url, server.url(c.offered));
        EXPECT_EQ(delegate->offers[0].type, WebViewNavigationType::LinkClicked);
    }
}

TEST_F(WebViewRenderingTest, AFormsButtonTappedPostsItsFieldsAsTheServerRecordsThem) {
    server.respond("POST", "/login", html("<p>welcome</p>"));
    server.respond("GET", "/search", html("<p>results</p>"));
    show("<body style='margin:0'>"
         "<form action='/login' method='POST'><input type='text' name='user' value='ann'>"
         "<input type='hidden' name='token' value='a b&amp;c=d'><input type='checkbox' name='remember' checked>"
         "<input type='checkbox' name='spam'><select name='station'><option value='1'>One</option>"
         "<option value='2' selected>Two</option></select><textarea name='note'>hi there</textarea>"
         "<input type='submit' name='go' value='Sign in' "
         "style='display:block; width:200px; height:40px; background:#00ff00'></form>"
         "<form action='/search'><input name='q' value='jazz'>"
         "<button style='display:block; width:200px; height:40px; background:#0000ff'>Search</button></form></body>");
    // Where the layout put a button of `colour`: the middle of its painted rows.
    auto middleOf = [this](const std::function<bool(PixelRGBA)>& colour) {
        auto image = picture();
        int first = -1, last = -1;
        for (int y = 0; image && y < image->pixelHeight(); ++y) {
            if (Share(*image, Rect(150, y, 40, 1), colour) > 0.9) {
                if (first < 0) first = y;
                last = y;
            }
        }
        return Point{100, (first + last) / 2.0};
    };
    Point signIn = middleOf(IsGreen);
    ASSERT_GT(signIn.y, 0);
    // The submit button is painted with its label.
    auto image = picture();
    ASSERT_TRUE(image);
    EXPECT_GT(Share(*image, Rect(2, signIn.y - 8, 200, 16), IsDark), 0.003);
    // So is the text field's value, inside its box (the first thing on the page).
    EXPECT_GT(Share(*image, Rect(4, 4, 40, 16), IsDark), 0.02);
    EXPECT_EQ(Share(*image, Rect(100, 4, 50, 16), IsDark), 0);
    tap(signIn);
    ASSERT_TRUE(waitForEnds(2));
    auto posts = server.requestsTo("/login");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(posts[0].formValue("user"), "ann");
    EXPECT_EQ(posts[0].formValue("token"), "a b&c=d");
    EXPECT_EQ(posts[0].formValue("remember"), "on");
    EXPECT_EQ(posts[0].formValue("spam"), std::nullopt);
    EXPECT_EQ(posts[0].formValue("station"), "2");
    EXPECT_EQ(posts[0].formValue("note"), "hi there");
    EXPECT_EQ(posts[0].formValue("go"), "Sign in");
    ASSERT_FALSE(delegate->offers.empty());
    EXPECT_EQ(delegate->offers.back().type, WebViewNavigationType::FormSubmitted);
    EXPECT_EQ(delegate->offers.back().method, "POST");

    // A form without a method is sent by GET, its fields in the query.
    view->goBack();
    ASSERT_TRUE(waitForEnds(3));
    Point search = middleOf(IsBlue);
    ASSERT_GT(search.y, signIn.y);
    tap(search);
    ASSERT_TRUE(waitForEnds(4));
    auto searches = server.requestsTo("/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].method, "GET");
    EXPECT_EQ(searches[0].queryValue("q"), "jazz");
    EXPECT_EQ(delegate->offers.back().type, WebViewNavigationType::FormSubmitted);
}

TEST_F(WebViewRenderingTest, PagesNoLayoutShouldChokeOnAreShownWithinBounds) {
    auto repeat = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    struct Case {
        const char* name;
        std::string page;
        const char* logged;  // a line the page must leave in the log, if any
    };
    const Case cases[] = {
        {"unclosed tags", "<div><p><b><i><table><tr><td>cell<td>cell<tr><td><ul><li>a<li>b<span>", nullptr},
        {"deep nesting", repeat("<div>", 20000) + "deep", "nested deeper than"},
        {"a huge table", "<table>" + repeat("<tr><td>cell</td><td>cell</td><td>cell</td></tr>", 10000) + "</table>",
         "its scripts see (and it shows) the first"},
        {"a giant image", "<img src='/huge.png' width='100000' height='100000'><img src='/liar.png'>",
         "could not decode the image"},
        {"stylesheets that import each other",
         "<link rel='stylesheet' href='/a.css'><p class='x'>styled</p>", nullptr},
        {"CSS that never ends", "<style>body { color: red; " + repeat("a { b: c; @media x { ", 20000) +
                                    "</style><p style='" + repeat("color:", 50000) + "'>text",
         nullptr},
    };
    // A header that claims a picture far too large to hold.
    std::string liar = SolidPNG(2, 2, platform::ui::Color{0, 0, 0, 1});
    liar[16] = liar[20] = '\x7f';
    server.respond("GET", "/huge.png", sim::Response::text(SolidPNG(2, 2, platform::ui::Color{1, 0, 0, 1}), "image/png"));
    server.respond("GET", "/liar.png", sim::Response::text(liar, "image/png"));
    server.respond("GET", "/a.css", sim::Response::text("@import url(/b.css); .x { color: red }", "text/css"));
    server.respond("GET", "/b.css", sim::Response::text("@import '/a.css'; @import '/c.css';", "text/css"));
    server.respond("GET", "/c.css", sim::Response::text("@import '/a.css'; @import '/b.css';", "text/css"));
    // The limits under test are the layout's, not the script budget's: building
    // the elements of the huge table in the script engine can take longer than
    // a page's default budget on a busy machine with the sanitizers.
    view->setScriptTimeLimit(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        delegate->events.clear();
        server.respond("GET", "/bad", html("<body style='margin:0'>" + c.page));
        view->loadRequest(get("/bad"));
        ASSERT_TRUE(waitForEnds(1));
        EXPECT_EQ(delegate->events.back(), "finish");
        auto image = picture();
        ASSERT_TRUE(image);
        // What the first layout asked for (imported stylesheets) arrives and is laid out again.
        settle();
        // A long document is written out for its layout over several turns of the loop.
        if (c.logged) runUntil([&] { return log.contains(c.logged); });
        view->scrollView().setContentOffset(view->scrollView().maximumContentOffset());
        EXPECT_TRUE(picture());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
        }
    }
}

}  // namespace
}  // namespace webtest
