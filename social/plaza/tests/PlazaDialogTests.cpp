// Plaza web dialogs against the simulated service: the login dialog caught
// at its redirect (form answer or page script), its cancel and failure paths,
// dismissals, and the feed dialog that posts a message.

#include <gtest/gtest.h>

#include "PlazaTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "social/plaza/PZLoginButton.h"

namespace plazatest {
namespace {

using platform::Date;
using platform::UserDefaults;
using social::Plaza;

// Tests that act on the loaded page open it with openLogin(). Those whose login ends without the
// user, by a script, an error redirect or a bad address, call login() themselves and wait for the
// delegate's event instead of a page.
class PlazaDialogTest : public PlazaTest {
protected:
    void SetUp() override {
        PlazaTest::SetUp();
        // No multitasking: authorization goes straight to the in-app dialog.
        platform::ui::Device::currentDevice().setMultitaskingSupported(false);
    }

    // Opens the login dialog and waits for its page.
    social::PZLoginDialog& openLogin() {
        plaza->login();
        EXPECT_TRUE(plaza->loginDialog());
        EXPECT_TRUE(waitForPage(*plaza->loginDialog()));
        // The client owns the dialog, so the reference holds only until the next login or until
        // the client is replaced. It outlives the dismissal, which lets tests look at a dialog
        // that has already closed.
        return *plaza->loginDialog();
    }
};

TEST_F(PlazaDialogTest, TheLoginFormsRedirectIsCaughtAndTheTokenStored) {
    auto& dialog = openLogin();
    EXPECT_EQ(dialog.superview().get(), window.get());
    EXPECT_EQ(dialog.title(), "Log in");
    // The exact moment at which the lifetime is added cannot be known, so the expiry is bounded
    // from both sides: not before this time plus 3600 seconds, and not after the time of the check
    // plus 3600.
    const double before = Date::now().timeIntervalSince1970();

    ASSERT_TRUE(dialog.webView()->submitForm(0));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(session->events, (std::vector<std::string>{"login"}));

    const std::string token = std::string("PZ.") + kAppId + ".1";
    // The token must be both in the client and in the user defaults, as a later client restores it
    // from there.
    EXPECT_EQ(plaza->accessToken(), token);
    EXPECT_EQ(UserDefaults::standard().stringForKey(Plaza::kTokenKey), token);
    std::optional<Date> stored = UserDefaults::standard().dateForKey(Plaza::kExpirationKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(plaza->expirationDate(), stored);
    EXPECT_GE(stored->timeIntervalSince1970(), before + 3600);
    EXPECT_LE(stored->timeIntervalSince1970(), Date::now().timeIntervalSince1970() + 3600);
    EXPECT_TRUE(plaza->isSessionValid());
    EXPECT_TRUE(plaza->isLoggedIn());  // the service's cookie came with the redirect

    // Waited for separately, since the delegate's event does not by itself show that the panel has
    // left the window.
    ASSERT_TRUE(waitForDismissal(dialog));
    EXPECT_TRUE(dialog.isDismissed());
    for (const auto& view : window->subviews()) EXPECT_NE(view.get(), &dialog);
    // Only the login page and the form were fetched: the redirect target never loads.
    EXPECT_EQ(server.requestsTo("/dialog/oauth").size(), 2u);
}

TEST_F(PlazaDialogTest, AScriptRedirectWithoutLifetimeGivesASessionThatNeverExpires) {
    // A user already logged in is sent on by the page's script; "offline_access"
    // tokens come without "expires_in".
    auto host = platform::net::URL::fromString(server.baseURL());
    // Set before the login opens, for the simulated service's own host, so that the first page
    // request already carries it.
    platform::net::HTTPCookieStorage::shared().setCookie(
        platform::net::HTTPCookie("pz_user", "100001", host->host(), "/"));
    plaza->setPermissions({"publish_stream", "offline_access"});
    plaza->login();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(session->events, (std::vector<std::string>{"login"}));
    // Without "expires_in" the expiry is a fixed far date rather than none, because
    // isSessionValid() needs an expiry that lies ahead.
    EXPECT_EQ(plaza->expirationDate(), social::PZDistantFuture());
    EXPECT_EQ(UserDefaults::standard().dateForKey(Plaza::kExpirationKey), social::PZDistantFuture());
    EXPECT_TRUE(plaza->isSessionValid());
    auto received = waitForRequest("/dialog/oauth");
    ASSERT_TRUE(received);
    // The permissions travel as one "scope" value, joined by commas in the order they were set.
    EXPECT_EQ(received->queryValue("scope"), "publish_stream,offline_access");
    ASSERT_TRUE(waitForDismissal(*plaza->loginDialog()));
}

TEST_F(PlazaDialogTest, EndingALoginDialogWithoutATokenTellsTheDelegateOnce) {
    struct Case {
        const char* name;
        // What the user or the network does to end the dialog. An ASSERT inside one of these
        // returns only from the lambda, so the checks in the loop below still run.
        std::function<void(social::PZLoginDialog&)> end;
        const char* event;
    };
    const Case cases[] = {
        {"cancel link (redirect without a token)",
         [](social::PZLoginDialog& d) { ASSERT_TRUE(d.webView()->clickLink(0)); }, "not login cancelled"},
        {"close button",
         [](social::PZLoginDialog& d) {
             d.closeButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
         },
         "not login cancelled"},
        {"page that fails to load",
         [this](social::PZLoginDialog& d) {
             server.respond("GET", "/broken", sim::Response::withStatus(200, "<title>x</title>").droppedAfter(3));
             server.stop();  // the next load cannot connect
             d.webView()->loadRequest(platform::net::URLRequest(server.url("/broken")));
         },
         "not login failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may leave the server stopped, and the next login needs it for its page.
        if (!server.isRunning()) {
            ASSERT_TRUE(server.start());
        }
        // The session delegate is shared by all cases, and the comparison at the end expects just
        // this case's event.
        session->events.clear();
        auto& dialog = openLogin();
        c.end(dialog);
        ASSERT_TRUE(waitForEvents(1));
        ASSERT_TRUE(waitForDismissal(dialog));
        // Dismissing again, in every way, is harmless and tells nobody.
        dialog.dismissWithSuccess(false, false);
        dialog.dismissWithSuccess(true, true);
        dialog.cancel();
        dialog.dismiss(false);
        // Gives late callbacks and animations time to run, so that a second event would be in the
        // list before it is compared.
        platform::RunLoop::main().runFor(0.5);
        EXPECT_EQ(session->events, (std::vector<std::string>{c.event}));
        EXPECT_FALSE(plaza->accessToken());
        EXPECT_FALSE(UserDefaults::standard().stringForKey(Plaza::kTokenKey));
    }
}

// The keyboard's notices are the platform's (no sender). One of that name
// from anybody else moves nothing, and a hide whose show the dialog never
// heard (the keyboard was up before it) takes nothing back.
TEST_F(PlazaDialogTest, TheDialogHearsOnlyTheKeyboardsOwnNotices) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Only its address matters: it stands for a sender other than the platform, which posts with
    // none.
    int someoneElse = 0;
    struct Post {
        void* sender;
        const char* name;
    };
    struct Case {
        const char* name;
        std::vector<Post> posts;
        bool showing;  // after them
    };
    const char* show = platform::ui::kKeyboardWillShowNotification;
    const char* hide = platform::ui::kKeyboardWillHideNotification;
    // The second and third cases mix senders: a foreign hide must not end a real show, and a
    // foreign show must leave nothing for the real hide to undo.
    const Case cases[] = {
        {"a show from another sender", {{&someoneElse, show}}, false},
        {"the keyboard's show, then a hide from another sender", {{nullptr, show}, {&someoneElse, hide}}, true},
        {"a show from another sender, then the keyboard's hide", {{&someoneElse, show}, {nullptr, hide}}, false},
        {"the keyboard's show and hide", {{nullptr, show}, {nullptr, hide}}, false},
        {"the keyboard's hide of a show before the dialog", {{nullptr, hide}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, since the second one ends with the keyboard still counted as
        // showing.
        auto& dialog = openLogin();
        const platform::ui::Rect page = dialog.webView()->frame();
        // The notices are heard during post(), so the state can be read right after the loop
        // without running the main loop.
        for (const auto& post : c.posts) center.post(post.name, post.sender);
        EXPECT_EQ(dialog.isShowingKeyboard(), c.showing);
        EXPECT_EQ(dialog.webView()->frame(), page) << "in portrait the page keeps its place";
        dialog.cancel();
        ASSERT_TRUE(waitForDismissal(dialog));
    }
}

TEST_F(PlazaDialogTest, AnErrorRedirectEndsTheLoginAsAFailure) {
    // The session delegate belongs to a client, so the new one must be given it again or no event
    // would be recorded. An error redirect is reported as a failure, whereas a redirect that
    // merely lacks a token counts as cancelled.
    plaza = Plaza::initWithAppId("not-an-id");
    plaza->setSessionDelegate(session);
    plaza->login();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(session->events, (std::vector<std::string>{"not login failed"}));
    ASSERT_TRUE(waitForDismissal(*plaza->loginDialog()));
}

TEST_F(PlazaDialogTest, ABadDialogAddressEndsTheLoginAsAFailure) {
    // The space makes the address unusable. The client already exists at this point, so the
    // setting has to be read when the login starts, not when the client is made.
    setenv(Plaza::kDialogURLKey, "http://bad host", 1);
    plaza->login();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(session->events, (std::vector<std::string>{"not login failed"}));
    ASSERT_TRUE(waitForDismissal(*plaza->loginDialog()));
}

TEST_F(PlazaDialogTest, AFeedPostSendsTheTextsAsTheyAreAndCompletes) {
    // Gives the client a token by the return address, without a dialog. This reports a login as
    // well, which is why the events are cleared before the post.
    ASSERT_TRUE(plaza->handleOpenURL(std::string("pz") + kAppId + "://authorize#access_token=PZ." + kAppId +
                                     ".7&expires_in=3600"));
    session->events.clear();
    // Plain text: a "%" is the user's, whatever follows it.
    const std::string message = "100% sure: 50%25 off %zz";
    // An empty caption and an absent picture are treated alike: neither is sent, as the two checks
    // for missing query values show.
    plaza->post(message, std::string("http://tavio.example/song?id=1&x=2"), std::string(), std::nullopt);

    auto dialog = plaza->pzDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitForPage(*dialog));
    EXPECT_EQ(dialog->title(), "Post to Your Wall");
    auto received = waitForRequest("/dialog/feed");
    ASSERT_TRUE(received);
    // The query is decoded once on arrival. Had the client taken "50%25" as already escaped, it
    // would come out here as "50%".
    EXPECT_EQ(received->queryValue("message"), message);
    EXPECT_EQ(received->queryValue("link"), "http://tavio.example/song?id=1&x=2");
    EXPECT_FALSE(received->queryValue("caption"));
    EXPECT_FALSE(received->queryValue("picture"));
    EXPECT_EQ(received->queryValue("app_id"), kAppId);
    EXPECT_EQ(received->queryValue("access_token"), std::string("PZ.") + kAppId + ".7");
    EXPECT_EQ(received->queryValue("redirect_uri"), "pzconnect://success");
    EXPECT_EQ(received->queryValue("display"), "touch");

    ASSERT_TRUE(dialog->webView()->submitForm(0));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(session->events, (std::vector<std::string>{"post complete"}));
    // Opening the dialog is a request to the same path, so the method is what tells the publishing
    // form from it.
    auto isPublish = [](const sim::Request& r) { return r.method == "POST" && r.path == "/dialog/feed"; };
    auto published = server.waitForRequest(isPublish, 5);  // it came before the redirect was caught
    ASSERT_TRUE(published);
    EXPECT_EQ(published->formValue("message"), message);
    ASSERT_TRUE(waitForDismissal(*dialog));
}

TEST_F(PlazaDialogTest, SkippingTheFeedOrLeavingItByALinkPostsNothing) {
    ASSERT_TRUE(plaza->handleOpenURL(std::string("pz") + kAppId + "://authorize#access_token=PZ." + kAppId + ".7"));
    session->events.clear();
    auto& app = platform::ui::Application::sharedApplication();

    plaza->post(std::string("hi"), std::string("http://tavio.example/"), std::string("cap"), std::nullopt);
    auto dialog = plaza->pzDialog();
    ASSERT_TRUE(waitForPage(*dialog));
    // A tapped link leaves for the external browser; the dialog stays.
    ASSERT_TRUE(dialog->webView()->clickLink("http://tavio.example/"));
    ASSERT_TRUE(waitFor([&] { return !app.openedURLs().empty(); }));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"http://tavio.example/"}));
    EXPECT_FALSE(dialog->isDismissed());

    // Capturing starts only now because the log is the one trace of this ending: the session
    // delegate hears of a completed feed but not of a skipped one.
    platform::LogCapture log;
    ASSERT_TRUE(dialog->webView()->clickLink("pzconnect://cancel"));
    ASSERT_TRUE(waitForDismissal(*dialog));
    EXPECT_TRUE(log.contains("PZDialogDelegate.dialogDidNotComplete"));
    EXPECT_TRUE(session->events.empty());
    // The single request is the one that loaded the page; a published form would have been the
    // second.
    EXPECT_TRUE(server.requestsTo("/dialog/feed").size() == 1u);
}

// A delegate that keeps the user in the dialog.
struct RefusingDelegate : social::PZDialogDelegate {
    // Lets the test wait until the question was asked. Without that, finding no opened address
    // could just mean that the tap had not been handled yet.
    std::vector<std::string> asked;
    std::optional<bool> shouldOpenURLInExternalBrowser(social::PZDialog&, const platform::net::URL& url) override {
        asked.push_back(url.absoluteString());
        return false;
    }
};

TEST_F(PlazaDialogTest, ADelegateMayKeepTappedLinksOutOfTheBrowser) {
    auto delegate = std::make_shared<RefusingDelegate>();
    server.respond("GET", "/page", sim::Response::text("<title>P</title><a href=\"http://elsewhere.example/\">x</a>",
                                                       "text/html"));
    // Made directly and not through the client, so that this test's delegate is the one asked. No
    // title is set, and the page's own "P" appears.
    auto dialog = std::make_shared<social::PZDialog>();
    dialog->initWithURL(server.url("/page"), {}, delegate);
    dialog->show();
    ASSERT_TRUE(waitForPage(*dialog));
    EXPECT_EQ(dialog->title(), "P");
    ASSERT_TRUE(dialog->webView()->clickLink(0));
    ASSERT_TRUE(waitFor([&] { return !delegate->asked.empty(); }));
    EXPECT_EQ(delegate->asked, (std::vector<std::string>{"http://elsewhere.example/"}));
    EXPECT_TRUE(platform::ui::Application::sharedApplication().openedURLs().empty());
    // The refused link is not followed inside the dialog either: the web view still holds the page
    // it was opened with.
    EXPECT_EQ(dialog->webView()->request().url().absoluteString(), server.url("/page"));
}

TEST_F(PlazaDialogTest, ThePanelFillsThePhoneAndFollowsTurnsButNotWhileTheKeyboardIsUp) {
    using platform::ui::DeviceOrientation;
    using platform::ui::InterfaceOrientation;
    auto& device = platform::ui::Device::currentDevice();
    device.beginGeneratingDeviceOrientationNotifications();
    auto& dialog = openLogin();
    const platform::ui::Rect screen = platform::ui::Screen::mainScreen().applicationFrame();
    // The panel leaves 10 points free on each side. A frame of 320 by 460 would give 300 by 440
    // upright and, with the sides swapped, 440 by 300 in landscape.
    EXPECT_EQ(dialog.bounds().size.width, screen.width() - 20);
    EXPECT_EQ(dialog.bounds().size.height, screen.height() - 20);
    EXPECT_EQ(dialog.center().x, screen.center().x);
    EXPECT_EQ(dialog.center().y, screen.center().y);
    EXPECT_EQ(dialog.orientation(), InterfaceOrientation::Portrait);
    const platform::ui::Rect page = dialog.webView()->frame();

    auto& center = platform::NotificationCenter::defaultCenter();
    // Turned to landscape: the panel lies along the long side.
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    // The interface turns against the device to stay upright, so a device turned left gives an
    // interface turned right.
    EXPECT_EQ(dialog.orientation(), InterfaceOrientation::LandscapeRight);
    // Lets the turn's animation finish before the sizes are measured.
    platform::RunLoop::main().runFor(0.5);
    EXPECT_EQ(dialog.bounds().size.width, screen.height() - 20);
    EXPECT_EQ(dialog.bounds().size.height, screen.width() - 20);
    // The page learns of the turn through an attribute on its body: "90" here, and empty once the
    // panel is upright again.
    EXPECT_EQ(dialog.webView()->stringByEvaluatingJavaScriptFromString(
                  "document.body.getAttribute('orientation')"),
              "90");

    // The keyboard comes up: the page takes the border and the title bar.
    const platform::ui::Rect landscapePage = dialog.webView()->frame();
    center.post(platform::ui::kKeyboardWillShowNotification);
    EXPECT_TRUE(dialog.isShowingKeyboard());
    // The page gains 20 points on each side. Its height grows by more than 40, because it takes
    // the title bar's room too.
    EXPECT_EQ(dialog.webView()->frame().size.width, landscapePage.size.width + 40);
    EXPECT_GT(dialog.webView()->frame().size.height, landscapePage.size.height + 40);
    // A turn while it is up is not followed.
    device.setOrientation(DeviceOrientation::Portrait);
    EXPECT_EQ(dialog.orientation(), InterfaceOrientation::LandscapeRight);
    center.post(platform::ui::kKeyboardWillHideNotification);
    // Hiding the keyboard gives back the exact frame from before, but the dialog does not catch up
    // on the turn it ignored.
    EXPECT_EQ(dialog.webView()->frame(), landscapePage);

    // The device has been upright since the ignored turn while the dialog still lies in landscape.
    // Turning away and back gives the dialog a new turn to follow.
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    device.setOrientation(DeviceOrientation::Portrait);
    platform::RunLoop::main().runFor(0.5);
    EXPECT_EQ(dialog.orientation(), InterfaceOrientation::Portrait);
    EXPECT_EQ(dialog.webView()->frame(), page);
    EXPECT_EQ(dialog.webView()->stringByEvaluatingJavaScriptFromString(
                  "document.body.getAttribute('orientation')"),
              "");

    // Once dismissed, turns reach it no more.
    dialog.cancel();
    ASSERT_TRUE(waitForDismissal(dialog));
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(dialog.orientation(), InterfaceOrientation::Portrait);
    device.endGeneratingDeviceOrientationNotifications();
}

TEST_F(PlazaDialogTest, ThePanelIsDrawnWithItsBorderAndTitleBar) {
    auto& dialog = openLogin();
    platform::RunLoop::main().runFor(0.6);  // the opening bounce is over
    auto picture = dialog.renderToImage();
    ASSERT_TRUE(picture);
    struct Case {
        const char* name;
        double x, y;
        int r, g, b;
    };
    // The expected values are the colour fractions times 255: 0.3 gives 76.5, taken as 77, and
    // 0.4258, 0.5156 and 0.7031 give 109, 131 and 179. The tolerance of 2 below allows for
    // rounding in the drawing.
    const Case cases[] = {
        {"border", 5, 100, 77, 77, 77},          // grey 0.3
        {"title bar", 120, 14, 109, 131, 179},  // 0.4258/0.5156/0.7031
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixel = picture->pixelAt(int(c.x), int(c.y));
        EXPECT_NEAR(pixel.r, c.r, 2);
        EXPECT_NEAR(pixel.g, c.g, 2);
        EXPECT_NEAR(pixel.b, c.b, 2);
    }
}

// Both pictures are chosen from the button's own flag, so setting it is enough to swap them; no
// client or session is involved.
TEST(PZLoginButton, ThePicturesFollowTheLoginState) {
    auto button = std::make_shared<social::PZLoginButton>();
    EXPECT_FALSE(button->isLoggedIn());
    EXPECT_EQ(button->buttonImage(), "PZConnect.bundle/images/LoginNormal.png");
    EXPECT_EQ(button->buttonHighlightedImage(), "PZConnect.bundle/images/LoginPressed.png");
    button->setIsLoggedIn(true);
    EXPECT_EQ(button->buttonImage(), "PZConnect.bundle/images/LogoutNormal.png");
    EXPECT_EQ(button->buttonHighlightedImage(), "PZConnect.bundle/images/LogoutPressed.png");
}

TEST(PZDialogText, ValuesAreFoundAfterTheirNeedleAndDecoded) {
    const std::string url = "pzconnect://success#access_token=a%7Cb&expires_in=60&empty=";
    // The value runs from the end of the needle to the next "&" or the end of the text, and is
    // decoded only after it is cut out, so "a%7Cb" gives "a|b". A key with nothing after it gives
    // empty text, while a missing key gives no value.
    EXPECT_EQ(social::PZDialog::getStringFromUrl(url, "access_token="), "a|b");
    EXPECT_EQ(social::PZDialog::getStringFromUrl(url, "expires_in="), "60");
    EXPECT_EQ(social::PZDialog::getStringFromUrl(url, "empty="), "");
    EXPECT_FALSE(social::PZDialog::getStringFromUrl(url, "error_code="));
    // Values are UTF-8 text once decoded, or none.
    EXPECT_EQ(social::PZDialog::getStringFromUrl("#t=caf%C3%A9", "t="), "caf\xc3\xa9");
    // In turn: a lead byte without its followers, an overlong form of "/", a surrogate, a code
    // point above U+10FFFF, and a three-byte character cut short. The "&x=1" added below ends the
    // value, so the cut character is not completed by what follows.
    for (const char* bytes : {"caf%E9", "%C0%AF", "%ED%A0%80", "%F4%90%80%80", "%E2%82"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(social::PZDialog::getStringFromUrl(std::string("#t=") + bytes + "&x=1", "t="));
    }
    // Without parameters the address stays as it is, unlike PZRequest::serializeURL, which leaves
    // a "?" at the end.
    EXPECT_EQ(social::PZDialog::generateURL("http://h/dialog/feed", {}), "http://h/dialog/feed");
    EXPECT_EQ(social::PZDialog::generateURL("http://h/dialog/feed", {{"b", "x y"}, {"a", "&"}}),
              "http://h/dialog/feed?a=%26&b=x%20y");
}

}  // namespace
}  // namespace plazatest
