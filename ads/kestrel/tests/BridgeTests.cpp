// The ad page's messages: how a "kmsg" or "kestrel" URL parses, what the
// web-view delegate lets load and what it does instead, and where the
// opener sends an "open" action.

#include <gtest/gtest.h>

#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNotification.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADOpener.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "ads/kestrel/KADWebViewDelegate.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;
using T = platform::web::WebViewNavigationType;

// The optional is dereferenced without a check, so the text must be one that parses as a URL.
platform::net::URL Url(std::string_view text) {
    return *platform::net::URL::fromString(text);
}

TEST(KADNotificationTest, MessageURLsParseToANameAndParameters) {
    struct Case {
        const char* url;
        // Empty when the URL is no message at all: an unknown "kestrel" host, or another scheme
        // even if its path reads like a message. The parameters are then not compared.
        std::optional<std::string> name;
        platform::Dictionary parameters;
    };
    const Case cases[] = {
        {"kmsg://kads/loadAdURL?URL=http%3A%2F%2Fa.example%2Fx&type=kestrel",
         "loadAdURL",
         {{"url", "http://a.example/x"}, {"type", "kestrel"}}},
        {"kmsg://anyhost/close", "close", {}},
        {"kestrel://launch?url=http%3A%2F%2Fb.example", "open", {{"a", "browser"}, {"u", "http://b.example"}}},
        {"kestrel://closecanvas", "close", {}},
        {"kestrel://log?string=hi", "log", {{"string", "hi"}}},
        {"kestrel://elsewhere?x=1", std::nullopt, {}},
        {"http://kads.example/loadAdURL", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto message = KADNotification::notificationFromURL(Url(c.url));
        // Both sides must agree on whether there is a message before either optional is
        // dereferenced below.
        ASSERT_EQ(message.has_value(), c.name.has_value());
        if (!message) continue;
        EXPECT_EQ(message->name(), *c.name);
        EXPECT_EQ(platform::Value(message->parameters()), platform::Value(c.parameters));
    }
}

// Sets up a window, a root controller, and a web view whose delegate is the bridge under test.
// Tests mostly call the delegate by hand through Offer, so a decision can be checked without any
// page being loaded.
class BridgeTest : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        root_ = std::make_shared<platform::ui::ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        webView_ = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
        bridge_ = std::make_shared<KADWebViewDelegate>();
        // Screens the bridge puts up appear over this controller. A test that swaps the window's
        // root must hand the new one to the bridge as well.
        bridge_->setViewController(root_);
        webView_->setDelegate(bridge_);
    }
    // The window and root go first, then the main loop runs what the test left posted while the
    // web view and bridge are still alive, all before the base fixture is torn down.
    void TearDown() override {
        window_.reset();
        root_.reset();
        platform::RunLoop::main().runPending();
        KestrelTest::TearDown();
    }
    // Asks the bridge as the web view would before a navigation. True lets the load go ahead;
    // false means the bridge refused it, whether or not it did something else instead.
    bool Offer(std::string_view url, T type = T::LinkClicked) {
        return bridge_->shouldStartLoadWithRequest(*webView_, platform::net::URLRequest(url), type);
    }

    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::ViewController> root_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<KADWebViewDelegate> bridge_;
};

// Web addresses and "about:blank" load. A file address is refused, and so are both message
// schemes, even for a "kestrel" host that names no message. "kindle" is refused as a load but
// handed to the application.
TEST_F(BridgeTest, DecidesWhatLoads) {
    struct Case {
        const char* url;
        bool loads;
    };
    const Case cases[] = {
        {"file:///etc/passwd", false},     {"about:blank", true},
        {"http://a.example/", true},       {"https://a.example/", true},
        {"kmsg://kads/touch?tx=3", false}, {"kestrel://unknown", false},
        {"kindle://book/1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Offer(c.url), c.loads);
    }
    // Outside schemes leave the application, after the current turn.
    EXPECT_TRUE(platform::ui::Application::sharedApplication().openedURLs().empty());
    // The opening is posted rather than done inside the call, so the list is empty until the loop
    // turns. The first entry must be the "kindle" address, although the file address was offered
    // before it.
    ASSERT_TRUE(PumpUntil([] { return !platform::ui::Application::sharedApplication().openedURLs().empty(); }, 10));
    EXPECT_EQ(platform::ui::Application::sharedApplication().openedURLs()[0], "kindle://book/1");
}

// Two web views share one bridge and send the same message name, the unobserved one first. Only
// the sender tells them apart, so the observer must hear the second message alone.
TEST_F(BridgeTest, UnknownActionIsPostedOneTurnLaterToObserversOfThatWebView) {
    std::vector<platform::Value> received;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "settings", webView_.get(), [&](const platform::Notification& n) { received.push_back(n.userInfo); });
    auto other = std::make_shared<platform::web::WebView>();
    EXPECT_FALSE(bridge_->shouldStartLoadWithRequest(
        *other, platform::net::URLRequest(std::string_view("kmsg://kads/settings?X=1")), T::Other));
    EXPECT_FALSE(Offer("kmsg://kads/settings?SupportedOrientations=portrait"));
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }, 10));
    // The predicate is never true, so this runs the loop for the whole 0.2 seconds and gives a
    // stray second delivery time to arrive before the count is checked.
    PumpUntil([] { return false; }, 0.2);
    ASSERT_EQ(received.size(), 1u);
    // "SupportedOrientations" in the URL is looked up in lower case, as parameter names are folded
    // when the message is parsed.
    EXPECT_EQ(received[0]["supportedorientations"], platform::Value("portrait"));
    // The observer writes to a local by reference, so it has to be gone before that local is.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// A page's message is told one turn later; a page let go meanwhile sends
// nothing, not even to observers of any sender, so a new page made at the
// old one's address never takes its message for its own.
TEST_F(BridgeTest, APageLetGoWithItsMessagesDueSendsNone) {
    // Kept only to compare addresses; one may belong to a page already destroyed, so it is never
    // dereferenced.
    std::vector<void*> senders;
    // A null sender observes every sender, so a message from the destroyed page would be counted
    // too.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "loadAdURL", nullptr, [&](const platform::Notification& n) { senders.push_back(n.object); });
    auto page = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 1, 1});
    page->setDelegate(bridge_);
    EXPECT_FALSE(bridge_->shouldStartLoadWithRequest(
        *page, platform::net::URLRequest(std::string_view("kmsg://kads/loadAdURL?u=http%3A%2F%2Fad.example%2F")),
        T::Other));
    EXPECT_FALSE(Offer("kmsg://kads/loadAdURL?u=http%3A%2F%2Fad.example%2Fkept"));
    // Drops the test's reference after the message is queued but before the loop turns. The bridge
    // lives on, so what silences the message is the end of its page, not of its delegate.
    page.reset();
    PumpUntil([] { return false; }, 0.2);
    ASSERT_EQ(senders.size(), 1u) << "only the page still alive is heard";
    EXPECT_EQ(senders[0], static_cast<void*>(webView_.get()));
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// What a page says is logged on the main loop, where only short lines may
// go: its text is clipped whatever length the page chose.
TEST_F(BridgeTest, APageMessageIsLoggedClippedFromTheMainLoop) {
    struct Case {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        {"a short line", 40},
        {"a line past the main loop's bound", 6000},
        {"a line of the longest address", 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::MainThreadViolations violations;
        platform::LogCapture log;
        // A run of one letter makes the page's own line easy to find among others in the log: the
        // check below looks for "www".
        const std::string text(c.length, 'w');
        bool offered = false;
        // Offered from inside a loop turn, so that the logging happens where the main-thread
        // limits apply. The lambda borrows locals, hence the wait for it to have run.
        platform::RunLoop::main().post([&] {
            (void)Offer("kestrel://log?string=" + text);
            offered = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return offered; }, 10));
        PumpUntil([] { return false; }, 0.1);
        EXPECT_TRUE(violations.take().empty());
        bool logged = false;
        for (const auto& line : log.lines()) {
            if (line.find("www") == std::string::npos) continue;
            logged = true;
            // The bound is on the whole logged line, including whatever is put around the page's
            // text. The 40-letter case shows that short text still gets through.
            EXPECT_LE(line.size(), 1024u);
        }
        // Without this, a message that was never logged would pass the length check.
        EXPECT_TRUE(logged);
    }
}

// The kind in "a" picks the destination. Kinds the opener has no screen for, and a missing kind,
// fall through to the application with "u" unchanged; a "webapp" with neither URL nor HTML does
// nothing.
TEST_F(BridgeTest, OpenerSendsEachActionWhereItBelongs) {
    enum class Goes { Browser, WebApp, Outside, Nowhere };
    struct Case {
        const char* name;
        platform::Dictionary parameters;
        Goes goes;
        // Follows the "o" parameter: "l" gives 3, "p" gives 2, and a missing or unknown letter
        // gives 1. It is 0, and not read, where no screen is expected.
        int orientations;
    };
    const Case cases[] = {
        {"browser", {{"a", "browser"}, {"u", "http://land.example/"}}, Goes::Browser, 1},
        {"video plays in the browser",
         {{"a", "video"}, {"u", "http://land.example/v.mp4"}, {"o", "l"}},
         Goes::Browser,
         3},
        {"webapp of a URL", {{"a", "webapp"}, {"u", "http://land.example/app"}, {"o", "p"}}, Goes::WebApp, 2},
        {"webapp of HTML", {{"a", "webapp"}, {"html", "<p>hi</p>"}, {"o", "x"}}, Goes::WebApp, 1},
        {"webapp of nothing", {{"a", "webapp"}}, Goes::Nowhere, 0},
        {"call", {{"a", "call"}, {"u", "tel:5551234"}}, Goes::Outside, 0},
        {"unknown kind", {{"a", "teleport"}, {"u", "kindle://book/2"}}, Goes::Outside, 0},
        {"no kind", {{"u", "kindle://book/3"}}, Goes::Outside, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case keeps one case's screen from being taken for the next one's.
        auto root = std::make_shared<platform::ui::ViewController>();
        window_->setRootViewController(root);
        auto& app = platform::ui::Application::sharedApplication();
        // The application is shared and its list grows across cases, so it is emptied for the
        // exact count below to hold.
        app.clearOpenedURLs();
        auto manager = KADDelegateManager::create();
        auto opener = KADOpener::create();
        opener->setDelegateManager(manager);
        opener->setViewController(root);
        opener->openNotification(KADNotification("open", c.parameters));
        // An outside opening ends the wait as soon as it is seen. The other cases wait the full
        // half second, so that an unwanted opening would have time to show in the "Nowhere" case.
        PumpUntil([&] { return c.goes == Goes::Outside ? !app.openedURLs().empty() : false; }, 0.5);

        // Null both when nothing is presented and when the screen is of another type. The root
        // owns the screen; this pointer only borrows it.
        auto* shown = dynamic_cast<KADViewController*>(root->modalViewController().get());
        switch (c.goes) {
            case Goes::Browser:
                ASSERT_NE(dynamic_cast<KADBrowserController*>(shown), nullptr);
                EXPECT_EQ(shown->supportedOrientations(), c.orientations);
                break;
            case Goes::WebApp:
                ASSERT_NE(dynamic_cast<KADWebAppViewController*>(shown), nullptr);
                EXPECT_EQ(shown->supportedOrientations(), c.orientations);
                break;
            case Goes::Outside:
                EXPECT_EQ(shown, nullptr);
                ASSERT_EQ(app.openedURLs().size(), 1u);
                EXPECT_EQ(app.openedURLs()[0], c.parameters.at("u").asString());
                break;
            case Goes::Nowhere:
                EXPECT_EQ(shown, nullptr);
                EXPECT_TRUE(app.openedURLs().empty());
                break;
        }
        // The screen is closed and its dismissal waited for before the root, the opener and the
        // manager go out of scope. With no screen up, the wait ends at once.
        if (shown) shown->relinquishScreen();
        PumpUntil([&] { return root->modalViewController() == nullptr; }, 10);
    }
}

// The address before "?" becomes the recipient, "cc" is split at commas, and a missing subject is
// an empty string. The composer is expected as soon as the call returns, with no turn of the loop
// between.
TEST_F(BridgeTest, MailtoComposesMailInPlace) {
    struct Case {
        const char* url;
        std::vector<std::string> to, cc;
        std::string subject;
    };
    const Case cases[] = {
        {"mailto:ads@example.com?cc=a@example.com,b@example.com&subject=Hello",
         {"ads@example.com"},
         {"a@example.com", "b@example.com"},
         "Hello"},
        {"mailto:ads@example.com", {"ads@example.com"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto root = std::make_shared<platform::ui::ViewController>();
        window_->setRootViewController(root);
        // The bridge still points at the previous root, so it must be given the new one or the
        // composer would not appear where the test looks.
        bridge_->setViewController(root);
        EXPECT_FALSE(Offer(c.url));
        auto composer = std::dynamic_pointer_cast<platform::ui::MailComposeViewController>(root->modalViewController());
        ASSERT_NE(composer, nullptr);
        EXPECT_EQ(composer->message().toRecipients, c.to);
        EXPECT_EQ(composer->message().ccRecipients, c.cc);
        EXPECT_EQ(composer->message().subject, c.subject);
        root->dismissModalViewControllerAnimated(false);
    }
}

// A page asks which addresses the device opens ("canOpenURLs"), naming as
// many as its message holds: each distinct address is asked of the
// application once, and no more than the bridge answers for one message,
// however many the page names (each ask may look for a program on disk, on
// the main loop). The page hears one answer for the addresses asked.
TEST_F(BridgeTest, APageAsksWhichAddressesOpenOnceEachAndForABoundedNumber) {
    const std::size_t most = KADWebViewDelegate::kMaximumOpenableQuestions;
    auto repeated = [](const std::string& address, int times) {
        std::vector<std::string> list(static_cast<std::size_t>(times), address);
        return platform::Join(list, ",");
    };
    // Builds "app0:,app1:,..." so that no two addresses are equal and only the bridge's limit can
    // cut the number asked.
    auto distinct = [](int count) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i) list.push_back("app" + std::to_string(i) + ":");
        return platform::Join(list, ",");
    };
    struct Case {
        const char* name;
        std::string urls;
        std::size_t asked;  // of the application
        std::string heard;  // by the page: how many answers, and kindle's
    };
    const Case cases[] = {
        {"three addresses", "itms-books://,kindle://home,http://a.example", 3, "openableURLs 3 true"},
        {"one address four thousand times", repeated("kindle://home", 4000), 1, "openableURLs 1 true"},
        {"four thousand addresses", distinct(4000), most,
         "openableURLs " + std::to_string(most) + " undefined"},
    };
    auto& app = platform::ui::Application::sharedApplication();
    std::size_t asked = 0;
    // Counts each question put to the application and says yes to "kindle:" addresses alone, which
    // is where the "true" in the expected text comes from.
    app.setCanOpenURLAnswer([&asked](const std::string& url) {
        ++asked;
        return url.rfind("kindle:", 0) == 0;
    });
    webView_->loadHTMLString(
        "<html><body><script>var heard = [];"
        "function KADS_ReceiveMessage(name, info) {"
        "  heard.push(name + ' ' + Object.keys(info).length + ' ' + info['kindle://home']); }"
        "</script></body></html>",
        std::nullopt);
    // The script has run once "heard" exists: typeof gives "object" for an array and "undefined"
    // before that. Offering a message earlier could find no function to receive the answer.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return !webView_->isLoading() &&
                   webView_->stringByEvaluatingJavaScriptFromString("typeof heard") == "object";
        },
        10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        webView_->evaluateJavaScript("heard = [];");
        // The list holds colons, slashes and commas, so it is encoded to travel as the single
        // value of "urls".
        EXPECT_FALSE(Offer("kmsg://kads/canOpenURLs?urls=" + KADNetworkUtilities::encodeURL(c.urls)));
        // Checked without turning the loop: the application is asked during the call itself, while
        // the page's answer is waited for below.
        EXPECT_EQ(asked, c.asked);
        ASSERT_TRUE(PumpUntil([&] { return webView_->stringByEvaluatingJavaScriptFromString("heard.length") == "1"; },
                              10));
        EXPECT_EQ(webView_->stringByEvaluatingJavaScriptFromString("heard.join(';')"), c.heard);
    }
}

// A page may define neither the turn handler nor the message function (a
// plain creative, a landing page): asking it is no script error, and a page
// that defines them hears both.
TEST_F(BridgeTest, APageWithoutHandlersIsAskedNothingItLacks) {
    struct Case {
        const char* name;
        const char* page;
        const char* heard;  // what the page recorded
    };
    // The second page's record traces all three calls: LandscapeRight arrives as 90, "onshow"
    // carries version 4, and "onhide" has no info, so its handler adds nothing after the name.
    const std::vector<Case> cases = {
        {"a page that defines neither", "<html><body><p>ad</p><script>var heard = [];</script></body></html>", ""},
        {"a page that defines both",
         "<html><body><script>var heard = [];"
         "window.onorientationchange = function() { heard.push('turn ' + window.orientation); };"
         "function KADS_ReceiveMessage(name, info) { heard.push(name + (info ? ' ' + info.version : '')); }"
         "</script></body></html>",
         "turn 90,onshow 4,onhide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
        page->loadHTMLString(c.page, std::nullopt);
        ASSERT_TRUE(PumpUntil(
            [&] { return !page->isLoading() && page->stringByEvaluatingJavaScriptFromString("typeof heard") == "object"; },
            10));
        // Capture starts once the page has loaded, so it covers just the three calls that follow.
        platform::LogCapture log;
        KADWebViewDelegate::notifyWebViewOfOrientationChange(*page, platform::ui::InterfaceOrientation::LandscapeRight);
        KADNotificationCenter::postJSNotification("onshow", platform::Value(platform::Dictionary{{"version", "4"}}),
                                                  *page);
        KADNotificationCenter::postJSNotification("onhide", std::nullopt, *page);
        EXPECT_FALSE(log.contains("script error")) << platform::Join(log.lines(), "\n");
        // Holds for the page with no handler too: the orientation is set on the window whether or
        // not there is anything to call.
        EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("window.orientation"), "90")
            << "the page learns its orientation either way";
        EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("heard.join(',')"), c.heard);
    }
}

}  // namespace
}  // namespace ads::kestrel
