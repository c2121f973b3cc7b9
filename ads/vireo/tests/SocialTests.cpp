// The ads' own Plaza client: XML answers, signing, the burst limit, saved
// logins, and the social actions end to end against the simulator (login,
// fan and post dialogs, the fan check), with their failures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "ads/vireo/ActionHandler.h"
#include "ads/vireo/VIRPZDialog.h"
#include "ads/vireo/VIRPZSession.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/crypto/Digest.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoPlazaService.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::ActionHandler;
using vireo::VIRPZRequest;
using vireo::VIRPZSession;

constexpr const char* kKey = kPlazaKey;
constexpr const char* kSecret = kPlazaSecret;

platform::Data Bytes(const std::string& text) { return platform::Data(text.data(), text.size()); }

TEST(VIRPZXMLTest, AnswersBecomeValues) {
    struct Case {
        const char* name;
        std::string xml;
        std::string rootName;
        Value want;
    };
    const Case cases[] = {
        {"a root with only text is that text", "<pages_isFan_response>1</pages_isFan_response>",
         "pages_isFan_response", Value("1")},
        {"children make a dictionary", "<r><a>1</a><b> two </b><a>3</a></r>", "r",
         Value::dict({{"a", "3"}, {"b", " two "}})},
        {"a list of one element holding text", "<users list=\"true\"><user><name>Ann</name></user></users>", "users",
         Value::array({Value::dict({{"name", "Ann"}})})},
        {"a list of text elements", "<ids list=\"true\"><id>1</id><id>2</id></ids>", "ids",
         Value::array({Value::dict({{"id", "1"}}), Value::dict({{"id", "2"}})})},
        {"an empty element is null", "<r><a/></r>", "r", Value::dict({{"a", Value()}})},
        {"text before a child gives way to it", "<r>x<a>1</a></r>", "r", Value::dict({{"a", "1"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vireo::VIRPZXMLHandler handler;
        ASSERT_TRUE(OffMain([&] { return handler.parse(Bytes(c.xml)); }));
        EXPECT_EQ(handler.rootName(), c.rootName);
        EXPECT_EQ(handler.rootObject(), c.want) << handler.rootObject().description();
    }
    vireo::VIRPZXMLHandler broken;
    EXPECT_FALSE(OffMain([&] { return broken.parse(Bytes("<r><a></r>")); }));
    EXPECT_TRUE(broken.parseError());
}

// An answer's value goes to the main loop, where the fan check keeps a copy,
// compares it and lets it go: what a parse makes is bounded by a count of
// the elements it keeps, whatever the answer's bytes hold (a few bytes make
// an element; a name repeated under one element keeps one, as the largest
// answer below shows).
TEST(VIRPZXMLTest, ElementsPastTheBudgetRefuseTheAnswer) {
    struct Case {
        const char* name;
        std::size_t elements;
        bool read;
    };
    const Case cases[] = {
        {"a list of a thousand", 1000, true},
        {"a list of two hundred thousand", 200000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = "<users list=\"true\">";
        for (std::size_t i = 0; i < c.elements; ++i) xml += "<u/>";
        xml += "</users>";
        platform::Error error;
        const auto value = OffMain([&] { return VIRPZRequest::parseXMLResponse(Bytes(xml), &error); });
        EXPECT_EQ(value.has_value(), c.read);
        if (c.read) {
            ASSERT_TRUE(value->isArray());
            EXPECT_EQ(value->array()->size(), c.elements);
        } else {
            EXPECT_EQ(error.domain, platform::net::kXMLParserErrorDomain);
        }
    }
}

TEST(VIRPZXMLTest, ServerErrorsAndNonXMLFail) {
    platform::Error error;
    EXPECT_FALSE(OffMain([&] {
        return VIRPZRequest::parseXMLResponse(
                   Bytes("<error_response><error_code>104</error_code><error_msg>Incorrect signature</error_msg>"
                         "<request_args list=\"true\"><arg><key>v</key></arg></request_args></error_response>"),
                   &error)
            .has_value();
    }));
    EXPECT_EQ(error.code, 104);
    EXPECT_EQ(error.description, "Incorrect signature");
    EXPECT_TRUE(error.userInfo["request_args"].isArray());
    EXPECT_FALSE(OffMain([&] { return VIRPZRequest::parseXMLResponse(Bytes("not xml"), &error).has_value(); }));
    EXPECT_EQ(error.domain, platform::net::kXMLParserErrorDomain);
    // An answer nobody waits for any more is not read on.
    const std::atomic<bool> unwanted{false};
    error = {};
    EXPECT_FALSE(OffMain(
        [&] { return VIRPZRequest::parseXMLResponse(Bytes("<r><a>1</a></r>"), &error, &unwanted).has_value(); }));
    EXPECT_EQ(error.domain, platform::net::kXMLParserErrorDomain);
}

class SocialTest : public ServedPlazaTest {};

struct Logins : vireo::VIRPZSessionDelegate {
    std::vector<std::string> got;
    void sessionDidLogin(VIRPZSession&, std::uint64_t uid) override { got.push_back("login " + std::to_string(uid)); }
    void sessionDidNotLogin(VIRPZSession&) override { got.push_back("no login"); }
    void sessionWillLogout(VIRPZSession&, std::uint64_t) override { got.push_back("will logout"); }
    void sessionDidLogout(VIRPZSession&) override { got.push_back("logout"); }
};

struct Answers : vireo::VIRPZRequestDelegate {
    std::vector<Value> loaded;
    std::vector<platform::Error> failed;
    void requestDidLoad(VIRPZRequest&, const Value& result) override { loaded.push_back(result); }
    void requestDidFailWithError(VIRPZRequest&, const platform::Error& error) override { failed.push_back(error); }
};

TEST_F(SocialTest, CallsAreSignedWithTheRightSecret) {
    auto logins = std::make_shared<Logins>();
    auto session = VIRPZSession::sessionForApplication(kKey, kSecret, logins);
    auto answers = std::make_shared<Answers>();

    // The session exchange: the application secret, no session key or call id.
    auto exchange = VIRPZRequest::requestWithSession(session, answers);
    exchange->call("plaza.auth.getSession", {{"auth_token", "t"}, {"count", 3}});
    const auto& p = exchange->params();
    EXPECT_FALSE(p.count("session_key"));
    EXPECT_FALSE(p.count("call_id"));
    EXPECT_EQ(p.at("v").asString(), "1.0");
    EXPECT_EQ(p.at("format").asString(), "XML");
    EXPECT_EQ(p.at("sig").asString(),
              platform::crypto::Digest::md5Hex(std::string("api_key=") + kKey +
                                               "auth_token=tformat=XMLmethod=plaza.auth.getSessionv=1.0" + kSecret))
        << "the number is sent but not signed";

    // After a login: the session key, a call id, "ss" and the session secret.
    session->begin(5, "skey", "ssecret", std::nullopt);
    auto call = VIRPZRequest::requestWithSession(session, answers);
    call->call("plaza.pages.isFan", {{"page_id", "7"}});
    const auto& q = call->params();
    EXPECT_EQ(q.at("ss").asString(), "1");
    EXPECT_EQ(q.at("session_key").asString(), "skey");
    const std::string withSessionSecret = call->generateSig();
    EXPECT_EQ(q.at("sig").asString(), withSessionSecret);
    session->begin(5, "skey", "", std::nullopt);
    EXPECT_NE(call->generateSig(), withSessionSecret) << "without a session secret the application secret signs";

    // The simulator checks the first signature and refuses the unknown token.
    // The same exchange without the number, which the server signs as sent.
    auto plain = VIRPZRequest::requestWithSession(session, answers);
    session->begin(0, "", "", std::nullopt);
    plain->call("plaza.auth.getSession", {{"auth_token", "t"}});
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return answers->failed.size() + answers->loaded.size() >= 3; }, 30));
    std::set<std::int64_t> codes;
    for (const auto& e : answers->failed) codes.insert(e.code);
    EXPECT_EQ(codes, (std::set<std::int64_t>{100, 102, 104}))
        << "a well-signed exchange of an unknown token (100), a session the server never issued (102), and the "
           "exchange whose number the server signs but the client does not (104)";
}

TEST_F(SocialTest, AFourthCallWithinTwoSecondsWaitsForTheWindow) {
    platform::Clock::useManualTime(kStart);
    auto session = VIRPZSession::sessionForApplication(kKey, kSecret, {});
    session->begin(5, "skey", "ssecret", std::nullopt);
    auto answers = std::make_shared<Answers>();
    std::vector<std::shared_ptr<VIRPZRequest>> requests;
    for (int i = 0; i < 4; ++i) {
        requests.push_back(VIRPZRequest::requestWithSession(session, answers));
        requests.back()->call("plaza.pages.isFan", {{"page_id", std::to_string(i)}});
        platform::Clock::advance(0.3);
    }
    EXPECT_TRUE(requests[2]->loading());
    EXPECT_FALSE(requests[3]->loading());
    EXPECT_EQ(session->queuedRequests(), 1u);
    platform::Clock::advance(1.2);  // past the two-second window
    platform::RunLoop::main().runPending();
    EXPECT_EQ(session->queuedRequests(), 0u);
    EXPECT_TRUE(requests[3]->loading() || !answers->failed.empty() || !answers->loaded.empty());
}

TEST_F(SocialTest, SavedLoginsResumeUntilTheyExpire) {
    platform::Clock::useManualTime(kStart);
    auto logins = std::make_shared<Logins>();
    auto session = VIRPZSession::sessionForApplication(kKey, kSecret, logins);
    session->logout();
    EXPECT_TRUE(logins->got.empty()) << "no session: only the saved values go";
    EXPECT_FALSE(session->resume());

    session->begin(42, "k", "s", kStart - 10);
    EXPECT_FALSE(session->resume()) << "expired";
    EXPECT_TRUE(logins->got.empty());

    session->begin(42, "k", "s", std::nullopt);
    auto again = VIRPZSession::sessionForApplication(kKey, kSecret, logins);
    EXPECT_TRUE(again->resume()) << "no expiry saved";
    EXPECT_EQ(logins->got, std::vector<std::string>{"login 42"});
    EXPECT_EQ(again->sessionKey(), "k");
    again->logout();
    EXPECT_EQ(logins->got, (std::vector<std::string>{"login 42", "will logout", "logout"}));
    EXPECT_FALSE(VIRPZSession::sessionForApplication(kKey, kSecret, logins)->resume());
}

// The Plaza server chooses the size of its answer, up to the largest body a
// load takes: that answer is read off the main loop and still ends its call
// once; a call let go or cancelled while its answer is read hears nothing more
// (and its worker stops reading, so the cases do not pile up reads of 16 MiB
// on a busy machine).
TEST_F(SocialTest, TheLargestAnswerIsReadOffTheMainLoopAndEndsItsCallOnce) {
    // Just under the largest body a load holds, as many small elements.
    std::string xml = "<r>";
    const std::string element = "<a>0123456789abcdef</a>";
    while (xml.size() + element.size() + 4 < platform::net::URLRequest::kDefaultMaximumBodyLength - 1024)
        xml += element;
    xml += "</r>";
    server.respond("POST", "/restserver.php", sim::Response::xml(xml));

    struct Case {
        const char* name;
        bool cancel;  // cancelled while its answer is read
        bool letGo;   // let go while its answer is read
    };
    const Case cases[] = {
        {"answered", false, false},
        {"cancelled while its answer is read", true, false},
        {"let go while its answer is read", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Told : Answers {
            int cancelled = 0;
            void requestWasCancelled(VIRPZRequest&) override { ++cancelled; }
        };
        auto answers = std::make_shared<Told>();
        auto session = VIRPZSession::sessionForApplication(kKey, kSecret, {});
        session->begin(5, "skey", "ssecret", std::nullopt);
        const bool ends = !c.cancel && !c.letGo;
        // The read is held, where a case acts meanwhile, at most 10 s.
        auto held = std::make_shared<std::atomic<bool>>(false);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        if (!ends) {
            VIRPZRequest::SetAnswerReadGateForTesting([held, released] {
                *held = true;
                (void)released.wait_for(std::chrono::seconds(10));
            });
        }
        auto request = VIRPZRequest::requestWithSession(session, answers);
        request->call("plaza.pages.isFan", {{"page_id", "7"}});
        if (ends) {
            EXPECT_TRUE(platform::testing::PumpUntil(
                [&] { return answers->loaded.size() + answers->failed.size() > 0; }, 60));
        } else {
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return held->load(); }, 60));
            EXPECT_TRUE(request->loading()) << "the call has not ended while its answer is read";
            if (c.cancel) request->cancel();
            if (c.letGo) request.reset();
            release.set_value();
        }
        VIRPZRequest::SetAnswerReadGateForTesting({});
        // Whatever was due has had its turns.
        (void)platform::testing::PumpUntil([] { return false; }, 1.0);
        EXPECT_EQ(answers->loaded.size() + answers->failed.size(), ends ? 1u : 0u);
        EXPECT_EQ(answers->cancelled, c.cancel ? 1 : 0);
        if (ends) {
            ASSERT_EQ(answers->loaded.size(), 1u);
            EXPECT_EQ(answers->loaded[0]["a"].asString(), "0123456789abcdef");
            EXPECT_FALSE(request->loading());
        }
    }
}

TEST(VIRPZDialogTest, TheLoginTokenIsReadFromTheQuery) {
    struct Case {
        const char* url;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"pzconnect://success?auth_token=abc", "abc"},
        {"pzconnect://success?session=1&auth_token=abc&x=2", "abc"},
        {"pzconnect://success?session=1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(vireo::VIRPZLoginDialog::authToken(c.url), c.token);
    }
}

class SocialActionTest : public ServedActionTest {
protected:
    // Waits for the dialog's page (its title comes from the page).
    void waitForPage(ActionHandler& h, const std::string& title) {
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return h.dialog() && h.dialog()->title() == title && !h.dialog()->webView()->isLoading(); }, 30))
            << title;
    }
    void logIn(ActionHandler& h) {
        waitForPage(h, "Log in to Plaza");
        EXPECT_EQ(h.dialog()->superview().get(), window.get()) << "over the application";
        ASSERT_TRUE(h.dialog()->webView()->submitForm(0));
    }
};

TEST_F(SocialActionTest, BecomingAFanLogsInShowsTheFanPageAndFiresTheTrackerOnce) {
    auto h = make("plaza:becomefan?pageid=77");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->action(), ActionHandler::Action::Social);
    logIn(*h);
    waitForPage(*h, "Become a Fan");
    EXPECT_TRUE(h->socialSession()->isConnected());
    EXPECT_EQ(h->socialSession()->uid(), 100001u);
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] {
            std::lock_guard lock(state()->mutex);
            return state()->methods.size() >= 2;
        },
        30));
    ASSERT_TRUE(h->dialog()->webView()->submitForm(0));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 30));
    EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()});
    EXPECT_FALSE(h->superview());
    EXPECT_FALSE(h->dialog()->superview()) << "the dialog takes itself off";
    {
        std::lock_guard lock(state()->mutex);
        EXPECT_EQ(state()->fans.count("77"), 1u);
        EXPECT_EQ(state()->methods, (std::vector<std::string>{"plaza.auth.getSession", "plaza.pages.isFan"}));
    }
    EXPECT_TRUE(PumpForRequest(server, "/adserver/vireo/track", 30));
    EXPECT_EQ(trackerHits(), 1u);
}

// A dialog goes up in the window of the action it serves: over a video
// that is the video's own backdrop, which hosts no other attempt's screen
// (the application's window under it is held hidden), but does this one's.
TEST_F(SocialActionTest, TheLoginPageGoesUpInItsActionsWindowEvenOverAVideosBackdrop) {
    for (const bool overVideo : {false, true}) {
        SCOPED_TRACE(overVideo ? "over a video's backdrop" : "over the application");
        ends->ends.clear();
        std::shared_ptr<ui::Window> backdrop;
        std::shared_ptr<ui::View> host;
        ui::WindowHiddenHold covered;
        if (overVideo) {
            backdrop = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
            backdrop->setHostsOtherScreens(false);
            host = std::make_shared<ui::View>(backdrop->bounds());
            backdrop->addSubview(host);
            backdrop->makeKeyAndVisible();
            covered = window->holdHidden();
        }
        auto h = make("plaza:becomefan?pageid=77", host);
        ASSERT_TRUE(h);
        waitForPage(*h, "Log in to Plaza");
        EXPECT_EQ(h->dialog()->window(), overVideo ? backdrop.get() : window.get());
        h->dialog()->removeFromSuperview();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 30)) << "taken down, it ends";
        covered.release();
        if (backdrop) backdrop->setHidden(true);
        window->makeKeyAndVisible();
    }
}

TEST_F(SocialActionTest, APostShowsThePromptAndPublishes) {
    auto h = make("plaza:post?message=Listen%20with%20me&attachment=%7B%22name%22%3A%22Radio%22%7D");
    logIn(*h);
    waitForPage(*h, "Publish Story");
    ASSERT_TRUE(h->dialog()->webView()->submitForm(0));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 30));
    std::lock_guard lock(state()->mutex);
    ASSERT_EQ(state()->posts.size(), 1u);
    EXPECT_EQ(state()->posts[0]["user_message_prompt"], "Listen with me");
    EXPECT_EQ(state()->posts[0]["attachment"], "{\"name\":\"Radio\"}");
}

TEST_F(SocialActionTest, TheFanCheckIsEachHandlersOwn) {
    // A first handler stores "not a fan" and is aborted.
    auto first = make("plaza:becomefan?pageid=9");
    logIn(*first);
    waitForPage(*first, "Become a Fan");
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] {
            std::lock_guard lock(state()->mutex);
            return state()->methods.size() >= 2;
        },
        30));
    platform::testing::PumpUntil([] { return false; }, 0.3);
    first->forceAndAbortActiveAction();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return ends->ends.size() == 1; }, 10));
    {
        std::lock_guard lock(state()->mutex);
        state()->fans.insert("9");
    }
    // A second one, already a fan, that cancels: the same answer twice, no tracker.
    auto second = make("plaza:becomefan?pageid=9");
    logIn(*second);
    waitForPage(*second, "Become a Fan");
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] {
            std::lock_guard lock(state()->mutex);
            return state()->methods.size() >= 3;
        },
        30));
    platform::testing::PumpUntil([] { return false; }, 0.3);
    second->dialog()->cancel();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return ends->ends.size() == 2; }, 30));
    platform::testing::PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(trackerHits(), 0u) << "not compared with the first handler's answer";
}

TEST_F(SocialActionTest, ALoginClosedOrFailedEndsTheActionAndLeavesNothingOnScreen) {
    auto h = make("plaza:post?message=x");
    waitForPage(*h, "Log in to Plaza");
    h->dialog()->closeButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 10));
    EXPECT_FALSE(h->superview());

    // A dialog that fails: the handler leaves the screen too.
    ends->ends.clear();
    platform::UserDefaults::standard().removeObjectForKey("PZUserId");
    auto failing = make("plaza:post?message=x");
    waitForPage(*failing, "Log in to Plaza");
    failing->dialog()->didFailLoadWithError(*failing->dialog()->webView(), platform::Error("NSURLErrorDomain", -1004));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 10));
    EXPECT_FALSE(failing->superview()) << "not left covering the screen";
    EXPECT_FALSE(failing->dialog()->superview());
}

// The dialogs are plain views in the key window: taken down by someone
// else (out of the window, the window hidden and freed), the login page or
// the page after it ends the action once, as its own close does, and
// leaves nothing over the application.
TEST_F(SocialActionTest, ADialogTakenDownBySomeoneElseEndsTheActionOnce) {
    struct Way {
        const char* name;
        std::function<void(ActionHandler&)> end;
    };
    const std::vector<Way> ways = {
        {"the dialog taken out of the window", [](ActionHandler& h) { h.dialog()->removeFromSuperview(); }},
        {"the window hidden, then freed",
         [this](ActionHandler&) {
             window->setHidden(true);
             platform::RunLoop::main().runPending();
             window.reset();
         }},
    };
    for (const bool loggedIn : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (loggedIn ? ", the post page" : ", the login page"));
            if (!window) {
                window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
                window->makeKeyAndVisible();
            }
            platform::UserDefaults::standard().removeObjectForKey("PZUserId");
            ends->ends.clear();
            auto h = make("plaza:post?message=x");
            ASSERT_TRUE(h);
            if (loggedIn) {
                logIn(*h);
                waitForPage(*h, "Publish Story");
            } else {
                waitForPage(*h, "Log in to Plaza");
            }
            auto dialog = h->dialog();
            way.end(*h);
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 10)) << "the action ends";
            platform::testing::PumpUntil([] { return false; }, 0.2);
            EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()}) << "once";
            EXPECT_FALSE(h->superview()) << "not left covering the screen";
            EXPECT_FALSE(dialog->superview());
        }
    }
    if (!window) window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
}

TEST_F(SocialActionTest, LinksLeaveTheApplicationRedirectsStay) {
    auto dialog = vireo::VIRPZFanConnectDialog::create(VIRPZSession::sessionForApplication(kKey, kSecret, {}));
    dialog->pageid = "3";
    dialog->show();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !dialog->webView()->isLoading(); }, 30));
    ui::Application::sharedApplication().clearOpenedURLs();
    using T = platform::web::WebViewNavigationType;
    platform::net::URLRequest away("http://elsewhere.example/page");
    EXPECT_FALSE(dialog->shouldStartLoadWithRequest(*dialog->webView(), away, T::LinkClicked));
    EXPECT_EQ(ui::Application::sharedApplication().openedURLs(),
              std::vector<std::string>{"http://elsewhere.example/page"});
    EXPECT_TRUE(dialog->shouldStartLoadWithRequest(*dialog->webView(), away, T::FormSubmitted));
    EXPECT_FALSE(dialog->shouldStartLoadWithRequest(*dialog->webView(),
                                                    platform::net::URLRequest("pzconnect:cancel"), T::LinkClicked));
    EXPECT_TRUE(dialog->dismissed());
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// In landscape the keyboard leaves little room: while it shows, the page
// grows over the title bar and the frame's margin (20 points each side),
// and gets its place back when it hides. In portrait nothing moves.
TEST_F(SocialTest, InLandscapeTheKeyboardGrowsThePageOverTheTitleBarAndGivesItBack) {
    namespace ui = platform::ui;
    auto& application = ui::Application::sharedApplication();
    const auto before = application.statusBarOrientation();
    for (const auto orientation : {ui::InterfaceOrientation::LandscapeLeft, ui::InterfaceOrientation::Portrait}) {
        const bool landscape = orientation != ui::InterfaceOrientation::Portrait;
        SCOPED_TRACE(landscape ? "landscape" : "portrait");
        application.setStatusBarOrientation(orientation);
        auto dialog = vireo::VIRPZStreamDialog::create(VIRPZSession::sessionForApplication(kKey, kSecret, {}));
        dialog->show();
        const ui::Rect shown = dialog->webView()->frame();
        auto& center = platform::NotificationCenter::defaultCenter();
        center.post(ui::kKeyboardWillShowNotification, nullptr);
        const ui::Rect typing = dialog->webView()->frame();
        if (landscape) {
            EXPECT_EQ(typing.origin.x, shown.origin.x - 20);
            EXPECT_EQ(typing.size.width, shown.size.width + 40);
            const double up = shown.origin.y - typing.origin.y;
            EXPECT_GT(up, 20) << "over the title bar too";
            EXPECT_EQ(typing.size.height, shown.size.height + 2 * up);
        } else {
            EXPECT_EQ(typing, shown);
        }
        center.post(ui::kKeyboardWillHideNotification, nullptr);
        EXPECT_EQ(dialog->webView()->frame(), shown);
        dialog->dismissWithSuccess(false, false);
    }
    application.setStatusBarOrientation(before);
}

// The keyboard's notices are the platform's (no object). A notice of that
// name from anyone else moves nothing, and a hide whose show this dialog
// never heard (the keyboard was up before the dialog) takes nothing back.
TEST_F(SocialTest, TheDialogHearsOnlyTheKeyboardsOwnNoticesAndGivesBackOnlyWhatItTook) {
    namespace ui = platform::ui;
    auto& application = ui::Application::sharedApplication();
    const auto before = application.statusBarOrientation();
    application.setStatusBarOrientation(ui::InterfaceOrientation::LandscapeLeft);
    auto& center = platform::NotificationCenter::defaultCenter();
    int someoneElse = 0;
    struct Case {
        const char* name;
        std::function<void()> notices;
    };
    const Case cases[] = {
        {"a show and a hide of that name from another object",
         [&] {
             center.post(ui::kKeyboardWillShowNotification, &someoneElse);
             center.post(ui::kKeyboardWillHideNotification, &someoneElse);
         }},
        {"a show from another object, then the keyboard's hide",
         [&] {
             center.post(ui::kKeyboardWillShowNotification, &someoneElse);
             center.post(ui::kKeyboardWillHideNotification, nullptr);
         }},
        {"the keyboard's hide of a show before the dialog", [&] { center.post(ui::kKeyboardWillHideNotification); }},
        {"the keyboard's show twice, then its hide",
         [&] {
             center.post(ui::kKeyboardWillShowNotification);
             center.post(ui::kKeyboardWillShowNotification);
             center.post(ui::kKeyboardWillHideNotification);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = vireo::VIRPZStreamDialog::create(VIRPZSession::sessionForApplication(kKey, kSecret, {}));
        dialog->show();
        const ui::Rect shown = dialog->webView()->frame();
        c.notices();
        EXPECT_EQ(dialog->webView()->frame(), shown);
        dialog->dismissWithSuccess(false, false);
    }
    application.setStatusBarOrientation(before);
}

// The dialog hears the device's turns with a count of its own, begun when
// it starts listening and ended once when it stops: another holder of the
// count ending first (before or after the dialog began) leaves it hearing a
// turn, and the dialog's end never ends another holder's count.
TEST_F(SocialTest, TheDialogHearsTheDeviceTurnWhoeverElseStopsListening) {
    namespace ui = platform::ui;
    auto& application = ui::Application::sharedApplication();
    auto& device = ui::Device::currentDevice();
    const auto before = application.statusBarOrientation();
    ASSERT_FALSE(device.isGeneratingDeviceOrientationNotifications()) << "nobody else listens";
    struct Case {
        const char* name;
        bool otherBeginsFirst;   // the other holder began before the dialog showed
        bool otherOutlivesDialog;  // the other holder still holds when the dialog goes
    };
    const Case cases[] = {
        {"another holder began first and ends first", true, false},
        {"another holder began after the dialog and ends first", false, false},
        {"another holder outlives the dialog", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
        device.setOrientation(ui::DeviceOrientation::Portrait);
        if (c.otherBeginsFirst) device.beginGeneratingDeviceOrientationNotifications();
        auto dialog = vireo::VIRPZStreamDialog::create(VIRPZSession::sessionForApplication(kKey, kSecret, {}));
        dialog->show();
        const ui::AffineTransform upright = dialog->transform();
        if (!c.otherBeginsFirst) device.beginGeneratingDeviceOrientationNotifications();
        if (!c.otherOutlivesDialog) device.endGeneratingDeviceOrientationNotifications();

        // The interface turns with the device (as the application turns it).
        application.setStatusBarOrientation(ui::InterfaceOrientation::LandscapeRight);
        device.setOrientation(ui::DeviceOrientation::LandscapeLeft);
        EXPECT_NE(dialog->transform(), upright) << "the turn reached the dialog";

        dialog->dismissWithSuccess(false, false);
        dialog.reset();
        EXPECT_EQ(device.isGeneratingDeviceOrientationNotifications(), c.otherOutlivesDialog)
            << "the dialog ended its own count, once";
        if (c.otherOutlivesDialog) device.endGeneratingDeviceOrientationNotifications();
    }
    device.setOrientation(ui::DeviceOrientation::Portrait);
    application.setStatusBarOrientation(before);
}

}  // namespace
}  // namespace vireotest
