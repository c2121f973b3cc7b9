// The Warbler and Plaza agents and the e-mail form, against the simulator's
// services on loopback, with the delegate launched so that its alerts show.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PeoplePickerNavigationController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "player/CEmailViewController.h"
#include "player/PlazaAgent.h"
#include "player/Sharing.h"
#include "player/WarblerAgent.h"
#include "player/WarblerConsumer.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CEmailService.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationInfo.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "sim/EmailRequestService.h"
#include "sim/Misbehaviour.h"
#include "sim/WarblerService.h"
#include "social/plaza/PZDialog.h"
#include "social/warbler/XAuthWarblerEngine.h"

namespace player::testing {
namespace {

constexpr const char* kWarblerURLKey = "TavioWarblerAPIURL";
constexpr const char* kPlazaURLKeys[] = {social::Plaza::kDialogURLKey, social::Plaza::kGraphURLKey,
                                         social::Plaza::kRESTURLKey};

// Whether an alert with this title (and message, when given) is on screen.
bool AlertShown(const std::string& title, const std::string& message = {}) {
    for (const auto& alert : platform::ui::AlertView::visibleAlerts())
        if (alert->title() == title && (message.empty() || alert->message() == message)) return true;
    return false;
}

class SharingTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        setenv(kWarblerURLKey, server.baseURL().c_str(), 1);
        for (const char* key : kPlazaURLKeys) setenv(key, server.baseURL().c_str(), 1);
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {WarblerAgent::kStoreAccountKey, WarblerAgent::kFirstUseKey, WarblerAgent::kTokenKey,
                                WarblerAgent::kUserKey, WarblerAgent::kOldPasswordKey, PlazaAgent::kLoginKey,
                                social::Plaza::kTokenKey, social::Plaza::kExpirationKey})
            defaults.removeObjectForKey(key);
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
        WarblerAgent::ResetInstance();
        PlazaAgent::ResetInstance();
        radio::CEmailService::ResetInstance();
        LaunchToTabs();
        parent = std::make_shared<platform::ui::ViewController>();
        nav = std::make_shared<platform::ui::NavigationController>(parent);
        // The caller is on screen, as the player's are: a presenter in no
        // window refuses to present.
        window = std::make_shared<platform::ui::Window>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        WarblerAgent::ResetInstance();
        PlazaAgent::ResetInstance();
        radio::CEmailService::ResetInstance();
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
        unsetenv(kWarblerURLKey);
        for (const char* key : kPlazaURLKeys) unsetenv(key);
        PlayerTest::TearDown();
    }

    // The agent with the simulator's consumer, showing `text` on `parent`.
    std::shared_ptr<WarblerAgent> ShowWarbler(const std::string& text) {
        auto agent = WarblerAgent::Instance();
        agent->setConsumer(sim::warbler::kConsumerKey, sim::warbler::kConsumerSecret);
        agent->postMessage(text, parent);
        return agent;
    }
    // Types the credentials, presses "Login" and waits for the form to settle.
    void LogIn(WarblerAgent& agent, const std::string& password) {
        ASSERT_FALSE(agent.txtUser()->isHidden());
        agent.txtUser()->setText(sim::warbler::kUsername);
        agent.txtPass()->setText(password);
        agent.didPressPost();
        platform::Clock::advance(WarblerAgent::kPostDelay);
        ASSERT_TRUE(PumpUntil([&] { return !agent.timer() || !agent.timer()->isValid(); }, 30));
    }

    std::shared_ptr<platform::ui::ViewController> parent;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::Window> window;
};

// --- Warbler ---

TEST_F(SharingTest, WarblerLoginAndPostGoSignedAndKeepTheUsersChoiceAndNoPassword) {
    struct Case {
        const char* name;
        bool storeLogin;  // the user's "Store Warbler Login"
    };
    for (const Case& c : {Case{"stored login off", false}, Case{"stored login on", true}}) {
        SCOPED_TRACE(c.name);
        auto& defaults = platform::UserDefaults::standard();
        defaults.setBool(WarblerAgent::kFirstUseKey, true);
        defaults.setBool(WarblerAgent::kStoreAccountKey, c.storeLogin);
        defaults.removeObjectForKey(WarblerAgent::kTokenKey);
        server.clearRequests();
        WarblerAgent::ResetInstance();

        auto agent = ShowWarbler("Listening to Station 7");
        EXPECT_EQ(agent->title(), "Warbler Login");
        LogIn(*agent, sim::warbler::kPassword);
        EXPECT_TRUE(agent->bLoginOK());
        EXPECT_EQ(agent->title(), "Post Message");
        EXPECT_FALSE(agent->postText()->isHidden());

        agent->didPressPost();
        platform::Clock::advance(WarblerAgent::kPostDelay);
        ASSERT_TRUE(PumpUntil([&] { return AlertShown("Warbler", "Warbler post successful."); }));
        auto update = server.waitForRequest("/statuses/update.xml");
        ASSERT_TRUE(update);
        EXPECT_EQ(update->formValue("status"), "Listening to Station 7");
        EXPECT_NE(update->header("Authorization").find("oauth_signature="), std::string::npos);
        EXPECT_EQ(agent->error(), WarblerAgent::kOk);

        EXPECT_EQ(defaults.boolForKey(WarblerAgent::kStoreAccountKey), c.storeLogin);
        EXPECT_EQ(defaults.stringForKey(WarblerAgent::kTokenKey).has_value(), c.storeLogin);
        EXPECT_TRUE(defaults.objectForKey(WarblerAgent::kOldPasswordKey).isNull());
        const std::string stored = platform::Value(defaults.dictionaryRepresentation()).description();
        EXPECT_EQ(stored.find(sim::warbler::kPassword), std::string::npos) << "the password is never stored";
        platform::ui::AlertView::dismissAllSilently();
    }
}

TEST_F(SharingTest, WarblerFirstUseTurnsTheStoredLoginOnOnceAndAStoredTokenPostsAtOnce) {
    auto& defaults = platform::UserDefaults::standard();
    auto agent = ShowWarbler("first");
    EXPECT_TRUE(defaults.boolForKey(WarblerAgent::kStoreAccountKey));
    LogIn(*agent, sim::warbler::kPassword);
    ASSERT_TRUE(defaults.stringForKey(WarblerAgent::kTokenKey));

    // A later process: the stored token is used without asking again.
    WarblerAgent::ResetInstance();
    agent = ShowWarbler("second");
    EXPECT_EQ(agent->title(), "Post Message");
    EXPECT_TRUE(agent->txtUser()->isHidden());

    // The user turns the stored login off: the next form asks again and the
    // agent does not turn it back on.
    defaults.setBool(WarblerAgent::kStoreAccountKey, false);
    agent->postMessage("third", parent);
    EXPECT_EQ(agent->title(), "Warbler Login");
    LogIn(*agent, sim::warbler::kPassword);
    EXPECT_FALSE(defaults.boolForKey(WarblerAgent::kStoreAccountKey));
    EXPECT_FALSE(defaults.stringForKey(WarblerAgent::kTokenKey));
}

// The form logs in from the exchange's answer in main-loop tasks: the
// largest answer the exchange takes logs in (its log lines keep their
// start), and a longer one, whatever its length, is a failed login, with
// nothing stored. Both by kind: the shared test main fails the test on work
// of a worker's kind done on the main loop (a long log line, a long answer
// read).
TEST_F(SharingTest, WarblerALongTokenAnswerIsAFailedLoginAndTheLargestTakenLogsIn) {
    struct Case {
        const char* name;
        std::uint64_t length;  // the exchange's answer, padded with blanks
        bool loggedIn;
    };
    const std::uint64_t largest = social::ExchangeCredentialsOperation::kMaximumAnswerLength;
    for (const Case& c : {Case{"the largest answer taken", largest, true}, Case{"a megabyte", 1u << 20, false}}) {
        SCOPED_TRACE(c.name);
        auto& defaults = platform::UserDefaults::standard();
        defaults.setBool(WarblerAgent::kFirstUseKey, true);
        defaults.setBool(WarblerAgent::kStoreAccountKey, true);
        defaults.removeObjectForKey(WarblerAgent::kTokenKey);
        WarblerAgent::ResetInstance();
        server.setMisbehaviour("/oauth/access_token", sim::Misbehaviour::paddedBody(c.length));

        auto agent = ShowWarbler("Listening to Station 7");
        LogIn(*agent, sim::warbler::kPassword);
        EXPECT_EQ(agent->bLoginOK(), c.loggedIn);
        EXPECT_EQ(agent->title(), c.loggedIn ? "Post Message" : "Warbler Login");
        EXPECT_EQ(defaults.stringForKey(WarblerAgent::kTokenKey).has_value(), c.loggedIn);
        EXPECT_EQ(AlertShown("Warbler Authorization"), !c.loggedIn);
        server.clearMisbehaviours();
        platform::ui::AlertView::dismissAllSilently();
    }
}

TEST_F(SharingTest, WarblerWrongPasswordAlertsAndReturnsToTheLoginFace) {
    auto agent = ShowWarbler("hello");
    LogIn(*agent, "wrong");
    EXPECT_TRUE(AlertShown("Warbler Authorization",
                           "Login failed.  Check your username and password and try again."));
    EXPECT_EQ(agent->error(), WarblerAgent::kBadLogin);
    EXPECT_EQ(agent->title(), "Warbler Login");
    EXPECT_TRUE(agent->txtPass()->text().empty());
    EXPECT_FALSE(agent->postButton()->isHidden());
}

// The form hears only the exchange of the login it waits for. A first
// login (a mistyped password) that the server answers only after the form's
// wait has ended, once the user has logged in again with the right one, ends
// nothing: no failure is told for the login that succeeded, and the form
// stays on its post face.
TEST_F(SharingTest, WarblerALoginAnsweredAfterItsWaitIsNotTheFormsAnswer) {
    // The first exchange is held until the test lets it go (and let go
    // however the test ends, so that no server thread waits for ever).
    struct Hold {
        std::mutex mutex;
        std::condition_variable wake;
        bool held = false, released = false, answered = false;
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            wake.notify_all();
        }
        bool is(const bool& mark) {
            std::lock_guard lock(mutex);
            return mark;
        }
    };
    auto hold = std::make_shared<Hold>();
    std::unique_ptr<Hold, void (*)(Hold*)> letGo(hold.get(), [](Hold* h) { h->release(); });
    server.route("POST", "/oauth/access_token", [hold](const sim::Request& request) {
        if (request.formValue("x_auth_password") == sim::warbler::kPassword) {
            return sim::Response::text(std::string("oauth_token=") + sim::warbler::kAccessToken +
                                       "&oauth_token_secret=" + sim::warbler::kAccessTokenSecret +
                                       "&user_id=1001&screen_name=" + sim::warbler::kScreenName);
        }
        std::unique_lock lock(hold->mutex);
        hold->held = true;
        hold->wake.notify_all();
        hold->wake.wait(lock, [&] { return hold->released; });
        hold->answered = true;
        return sim::Response::text("Invalid user name or password", "text/plain; charset=utf-8", 401);
    });
    auto agent = ShowWarbler("hello");
    agent->txtUser()->setText(sim::warbler::kUsername);
    agent->txtPass()->setText("mistyped");
    agent->didPressPost();
    platform::Clock::advance(WarblerAgent::kPostDelay);
    ASSERT_TRUE(PumpUntil([&] { return hold->is(hold->held); }));
    // The form gives up waiting. Its wait's end is told at once rather than
    // by moving the clock on: the exchange's own time-out is half the wait,
    // and with both due in one advance either could come first.
    ASSERT_TRUE(agent->timer() && agent->timer()->isValid());
    agent->timer()->fire();
    ASSERT_TRUE(PumpUntil([&] { return !agent->timer() || !agent->timer()->isValid(); }));
    EXPECT_EQ(agent->title(), "Warbler Login");

    LogIn(*agent, sim::warbler::kPassword);
    ASSERT_TRUE(agent->bLoginOK());
    ASSERT_EQ(agent->title(), "Post Message");
    hold->release();
    ASSERT_TRUE(PumpUntil([&] { return hold->is(hold->answered); }));
    // What the late answer would do comes within a few turns; none is told.
    EXPECT_FALSE(PumpUntil([&] { return AlertShown("Warbler Authorization"); }, 2));
    EXPECT_TRUE(agent->bLoginOK());
    EXPECT_EQ(agent->error(), WarblerAgent::kOk);
    EXPECT_EQ(agent->title(), "Post Message");
}

TEST_F(SharingTest, WarblerPostFailuresRecordTheirCode) {
    struct Case {
        const char* name;
        platform::Error error;
        int code;
    };
    auto agent = WarblerAgent::Instance();
    for (const Case& c : {Case{"unauthorized", platform::Error("HTTP", 401), WarblerAgent::kBadLogin},
                          Case{"other HTTP status", platform::Error("HTTP", 403), WarblerAgent::kDuplicate},
                          Case{"transport", platform::Error("NSURLErrorDomain", -1004), WarblerAgent::kNoNetwork}}) {
        SCOPED_TRACE(c.name);
        agent->requestFailed("1", c.error);
        EXPECT_EQ(agent->error(), c.code);
        EXPECT_TRUE(AlertShown("Error", "Unable to share on warbler. Please try again later."));
        platform::ui::AlertView::dismissAllSilently();
    }
}

// The form is shown in a navigation controller of its own over the caller,
// whose bar carries its title and "Cancel"; Cancel goes back to the caller.
TEST_F(SharingTest, WarblerFormHasATitleAWholeNoteAndAWayBack) {
    auto agent = ShowWarbler("hello");
    ASSERT_TRUE(agent->nav());
    EXPECT_EQ(parent->modalViewController(), agent->nav());
    EXPECT_FALSE(agent->nav()->isNavigationBarHidden());
    EXPECT_EQ(agent->navigationController(), agent->nav().get());
    EXPECT_EQ(agent->title(), "Warbler Login");
    auto cancel = agent->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->title(), "Cancel");

    // The note is shown whole, on as many lines as it takes.
    const auto& note = agent->txtNote();
    EXPECT_EQ(note->numberOfLines(), 0);
    const auto needed = note->font().sizeOfText(note->text(), note->frame().width());
    EXPECT_LE(needed.height, note->frame().height()) << note->text();
    EXPECT_GT(needed.height, note->font().lineHeight()) << "more than one line";

    // While a login runs the way back waits; then Cancel leaves.
    agent->txtUser()->setText(sim::warbler::kUsername);
    agent->txtPass()->setText(sim::warbler::kPassword);
    agent->didPressPost();
    EXPECT_FALSE(cancel->isEnabled());
    platform::Clock::advance(WarblerAgent::kPostDelay);
    ASSERT_TRUE(PumpUntil([&] { return !agent->timer() || !agent->timer()->isValid(); }, 30));
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(cancel->press());
    PumpUntil([] { return false; }, 0.3);
    EXPECT_FALSE(parent->modalViewController());
    EXPECT_FALSE(agent->nav());

    // Shown again, over another screen.
    auto other = std::make_shared<platform::ui::ViewController>();
    agent->postMessage("again", other);
    EXPECT_EQ(other->modalViewController(), agent->nav());
    EXPECT_EQ(agent->title(), "Post Message") << "the login above is kept";
}

// The player's own consumer key and secret, which start-up hands the agent
// through the real sharing adapter: the simulator's Warbler accepts them, and
// a login and a post go through end to end.
TEST_F(SharingTest, TheShippedConsumerLogsInAndPostsThroughTheRealAdapter) {
    ASSERT_TRUE(app->sharingAgents()) << "the fixture sets no double: the application's own adapter";
    ASSERT_EQ(app->sharingAgents()->postMessage("Listening to Station 7", parent), 0);
    auto agent = WarblerAgent::Instance();
    ASSERT_TRUE(agent->nav());
    EXPECT_EQ(parent->modalViewController(), agent->nav());
    LogIn(*agent, sim::warbler::kPassword);
    EXPECT_TRUE(agent->bLoginOK());
    agent->didPressPost();
    platform::Clock::advance(WarblerAgent::kPostDelay);
    ASSERT_TRUE(PumpUntil([&] { return AlertShown("Warbler", "Warbler post successful."); }));
    auto update = server.waitForRequest("/statuses/update.xml");
    ASSERT_TRUE(update);
    EXPECT_NE(update->header("Authorization").find(std::string("oauth_consumer_key=\"") + kWarblerConsumerKey),
              std::string::npos);
    EXPECT_EQ(app->sharingAgents()->errorDesc(), "ok");

    // A failure's description reaches the screens through the adapter too.
    agent->requestFailed("2", platform::Error("HTTP", 401));
    EXPECT_EQ(app->sharingAgents()->errorDesc(), "invalid username/password");
}

// --- Plaza ---

class PlazaShareTest : public SharingTest {
protected:
    std::shared_ptr<social::PZDialog> WaitForDialog() {
        auto plaza = PlazaAgent::Instance()->plaza();
        if (!PumpUntil([&] { return plaza->pzDialog() != nullptr; })) return nullptr;
        return plaza->pzDialog();
    }
    std::optional<sim::Request> WaitForFeed() {
        if (!PumpUntil([&] { return !server.requestsTo("/dialog/feed").empty(); })) return std::nullopt;
        return server.requestsTo("/dialog/feed").front();
    }
    void GiveSession() {
        ASSERT_TRUE(PlazaAgent::Instance()->handleOpenURL(std::string("pz") + PlazaAgent::kAppId +
                                                          "://authorize#access_token=PZ." + PlazaAgent::kAppId +
                                                          ".7&expires_in=3600"));
    }
};

TEST_F(PlazaShareTest, AStationShareShowsTheFeedWithTheDefaultTexts) {
    radio::CVersionAndPrerollConfigService::ResetInstance();  // no configured texts
    GiveSession();
    EXPECT_TRUE(server.requestsTo("/dialog/feed").empty()) << "a login with nothing kept posts nothing";
    ASSERT_TRUE(PlazaAgent::Instance()->postToPlaza(std::string("Station 7"), nullptr,
                                                    std::string("http://art.example/7.png"), 61));
    auto feed = WaitForFeed();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->queryValue("message"),
              std::string("I'm listening to Station 7 on Tavio Music. Check out ") + kPartnerMusicSite);
    EXPECT_EQ(feed->queryValue("link"), kPartnerMusicSite);
    EXPECT_EQ(feed->queryValue("caption"), "download Tavio Music. iPhone Application");
    EXPECT_EQ(feed->queryValue("picture"), "http://art.example/7.png");
}

TEST_F(PlazaShareTest, ASongShareWithoutSessionLogsInFirstThenPostsTheKeptSong) {
    // The simulator's configuration has its own song texts and a link of its own.
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    ASSERT_EQ(config->PlazaSong(), "I've been listening to [artist name] on [station name].");
    const std::string text = "I've been listening to The Blue Notes on Station 7.";
    radio::CSong song;
    song.AddArtist("The Blue Notes");
    ASSERT_TRUE(PlazaAgent::Instance()->postToPlaza(std::string("Station 7"), &song, std::nullopt, 61));
    EXPECT_EQ(PlazaAgent::Instance()->message(), text);
    EXPECT_TRUE(PlazaAgent::Instance()->plaza()->loginDialog());
    EXPECT_TRUE(server.requestsTo("/dialog/feed").empty());

    GiveSession();  // the login dialog's answer
    auto feed = WaitForFeed();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->queryValue("message"), text);
    EXPECT_EQ(feed->queryValue("link"), config->PlazaSongLink());
    EXPECT_EQ(feed->queryValue("caption"), config->PlazaSongLinkLable());
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(PlazaAgent::kLoginKey));
    EXPECT_TRUE(PlazaAgent::Instance()->message().empty());
}

// A share whose login was cancelled or refused is over: a session that comes
// later (a late answer of that login, or a login from elsewhere) posts
// nothing of it, and opens no feed dialog the user did not ask for.
TEST_F(PlazaShareTest, AShareWhoseLoginEndedWithoutASessionIsNotPostedByALaterLogin) {
    struct Case {
        const char* name;
        const char* answer;  // the login's answer, after the scheme's "://authorize#"
    };
    const Case cases[] = {
        {"the login cancelled", "error=access_denied"},
        {"the login refused", "error_code=190&error=OAuthException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        radio::CSong song;
        song.AddArtist("The Blue Notes");
        ASSERT_TRUE(PlazaAgent::Instance()->postToPlaza(std::string("Station 7"), &song, std::nullopt, 61));
        ASSERT_TRUE(PlazaAgent::Instance()->plaza()->loginDialog());
        ASSERT_TRUE(PlazaAgent::Instance()->handleOpenURL(std::string("pz") + PlazaAgent::kAppId + "://authorize#" +
                                                          c.answer));
        EXPECT_TRUE(PlazaAgent::Instance()->message().empty()) << "nothing kept for a login that ended";

        GiveSession();  // later, not for this share
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runPending();
        EXPECT_FALSE(PlazaAgent::Instance()->plaza()->pzDialog()) << "no feed dialog";
        EXPECT_TRUE(server.requestsTo("/dialog/feed").empty());
    }
}

// The real adapter hands a station share to the agent: without a session
// the login dialog opens, and the kept post goes out once it answers.
TEST_F(PlazaShareTest, TheRealAdapterSharesAStation) {
    radio::CVersionAndPrerollConfigService::ResetInstance();  // no configured texts
    ASSERT_TRUE(app->sharingAgents());
    app->sharingAgents()->postToPlaza("Station 7", nullptr, "http://art.example/7.png", 60);
    EXPECT_TRUE(PlazaAgent::Instance()->plaza()->loginDialog());
    GiveSession();
    auto feed = WaitForFeed();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->queryValue("message"),
              std::string("I'm listening to Station 7 on Tavio Music. Check out ") + kPartnerMusicSite);
    EXPECT_EQ(feed->queryValue("picture"), "http://art.example/7.png");

    // No name: the agent's alert, and nothing posted.
    platform::ui::AlertView::dismissAllSilently();
    app->sharingAgents()->postToPlaza("", nullptr, "", 60);
    EXPECT_TRUE(AlertShown("Error", "Invalid station information. Unable to post at this time."));
}

TEST_F(PlazaShareTest, SongLinksAndBadInput) {
    struct Case {
        const char* name;
        const char* amgid;
        const char* link;
    };
    for (const Case& c : {Case{"with an id", "4021", "artist/main.adp?artistid=4021"},
                          Case{"id 0", "0", "TheBlueNotes"}, Case{"no id", "", "TheBlueNotes"}}) {
        SCOPED_TRACE(c.name);
        radio::CSong song;
        song.AddArtist("The Blue Notes");
        song.AddAMGID(c.amgid);
        EXPECT_EQ(PlazaAgent::getShareOrFindSongUrl(song), std::string(kPartnerMusicSite) + c.link);
    }
    EXPECT_FALSE(PlazaAgent::Instance()->postToPlaza(std::nullopt, nullptr, std::nullopt, 61));
    EXPECT_TRUE(AlertShown("Error", "Invalid station information. Unable to post at this time."));
    EXPECT_FALSE(PlazaAgent::Instance()->plaza()->loginDialog());
    EXPECT_TRUE(PlazaAgent::Instance()->isPZURLScheme(std::string("pz") + PlazaAgent::kAppId + "://x"));
    EXPECT_FALSE(PlazaAgent::Instance()->isPZURLScheme("pz1"));
}

// --- e-mail form ---

// --- the forms' text fields ---

// Luminance of a pixel of `image` as the window shows it: over black.
int Luminance(const platform::ui::Image& image, int x, int y) {
    const auto p = image.pixelAt(x, y);
    return (p.r * 299 + p.g * 587 + p.b * 114) / 1000 * p.a / 255;
}

// Pixels of `field` (drawn in its form `root`) that stand out from the
// field's own background: its text, its caret.
int InkPixels(platform::ui::View& root, const platform::ui::TextField& field) {
    auto image = root.renderToImage(1);
    if (!image) return 0;
    const platform::ui::Rect r = field.convertRect(field.bounds(), &root).insetBy(4, 4);
    const int background = Luminance(*image, int(r.minX()), int(r.midY()));
    int ink = 0;
    for (int y = int(r.minY()); y < int(r.maxY()); ++y)
        for (int x = int(r.minX()); x < int(r.maxX()); ++x)
            if (std::abs(Luminance(*image, x, y) - background) > 100) ++ink;
    return ink;
}

TEST_F(SharingTest, EveryFormFieldShowsWhatIsTypedAndACaret) {
    auto form = std::make_shared<CEmailViewController>();
    auto agent = ShowWarbler("Listening");
    // The Warbler form shows its login fields or, logged in, the post.
    auto face = [&](bool login) {
        agent->txtUser()->setHidden(!login);
        agent->txtPass()->setHidden(!login);
        agent->postText()->setHidden(login);
    };
    struct Case {
        const char* name;
        std::shared_ptr<platform::ui::View> root;
        std::shared_ptr<platform::ui::TextField> field;
        bool login;
    } cases[] = {
        {"e-mail address", form->view(), form->address(), false},
        {"Warbler user", agent->view(), agent->txtUser(), true},
        {"Warbler password (dots)", agent->view(), agent->txtPass(), true},
        {"Warbler post", agent->view(), agent->postText(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        face(c.login);
        c.field->setText("");
        const int empty = InkPixels(*c.root, *c.field);
        ASSERT_TRUE(c.field->becomeFirstResponder());
        const int caret = InkPixels(*c.root, *c.field);
        EXPECT_GT(caret, empty + 20) << "a caret while editing";
        c.field->insertText("WWWWWWWW");
        c.field->resignFirstResponder();
        EXPECT_GT(InkPixels(*c.root, *c.field), empty + 60) << "the typed text";
    }
}

TEST_F(SharingTest, EmailAddressValidation) {
    struct Case {
        const char* address;
        bool valid;
    };
    for (const Case& c : {Case{"", false}, Case{"someone", false}, Case{"@example.com", false},
                          Case{"someone@", false}, Case{"someone@example", false}, Case{"someone@.com", false},
                          Case{"someone@example.", false}, Case{"a@b.c", true}, Case{"first.last@mail.example.org", true}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CEmailViewController::IsValidAddress(c.address), c.valid);
        auto form = std::make_shared<CEmailViewController>();
        form->view();
        form->address()->setText(c.address);
        if (!c.valid) {
            form->OnSendButtonPressed();
            EXPECT_EQ(form->resultLabel()->text(), CEmailViewController::kInvalidText);
            EXPECT_TRUE(form->sendButton()->isEnabled());
            EXPECT_TRUE(form->addressButton()->isEnabled());
        }
    }
}

TEST_F(SharingTest, EmailFormSendsTheStationOrSongAndGivesTheButtonsBackOnFailure) {
    auto station = MakeStation(7, false)->station();
    int hides = 0;
    auto form = std::make_shared<CEmailViewController>();
    form->setHide([&] { ++hides; });
    form->setStation(station);
    form->view();
    form->address()->setText("friend@mail.example");
    form->OnSendButtonPressed();
    EXPECT_FALSE(form->sendButton()->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return form->resultLabel()->text() == CEmailViewController::kSentText; }));
    auto messages = sim::EmailRequestService::Messages(server);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].accepted);
    EXPECT_EQ(messages[0].to, "friend@mail.example");
    EXPECT_EQ(messages[0].messageType, radio::CEmailService::kStationMessageType);
    platform::Clock::advance(CEmailViewController::kHideDelay);
    ASSERT_TRUE(PumpUntil([&] { return hides == 1; }));

    // A song, and the service refusing it.
    server.respond("GET", sim::EmailRequestService::kPath, sim::Response::withStatus(500));
    auto song = std::make_shared<radio::CSong>();
    song->AddArtist("The Blue Notes");
    song->AddTitle("Blue");
    auto again = std::make_shared<CEmailViewController>();
    again->setSong(song);
    again->setIsShareSong(true);
    again->setStation(station);
    again->view();
    again->address()->setText("friend@mail.example");
    again->address()->pressReturn();  // the return key sends too
    ASSERT_TRUE(PumpUntil([&] { return again->resultLabel()->text() == CEmailViewController::kFailedText; }));
    const auto requests = server.requestsTo(sim::EmailRequestService::kPath);
    ASSERT_EQ(requests.size(), 2u);
    const auto text = sim::EmailRequestService::Decipher(requests[1].queryValue("encryptedMsg").value_or(""));
    ASSERT_TRUE(text);
    EXPECT_EQ(sim::EmailRequestService::Parse(*text).messageType, radio::CEmailService::kSongMessageType);
    EXPECT_TRUE(again->sendButton()->isEnabled());
    EXPECT_TRUE(again->cancelButton()->isEnabled());
    EXPECT_TRUE(again->addressButton()->isEnabled());
}

// "+" picks a friend's address from the address book where there is one;
// without one (the desktop's are not read) it is not shown at all.
TEST_F(SharingTest, EmailFormAddressBookButtonShowsOnlyWithAnAddressBook) {
    using platform::ui::PeoplePickerNavigationController;
    PeoplePickerNavigationController::setPeople({});
    auto none = std::make_shared<CEmailViewController>();
    none->view();
    EXPECT_TRUE(none->addressButton()->isHidden());

    platform::ui::Person ann;
    ann.recordID = 7;
    ann.firstName = "Ann";
    ann.emails = {"ann@home.example", "ann@work.example"};
    PeoplePickerNavigationController::setPeople({ann});
    auto form = std::make_shared<CEmailViewController>();
    auto nav = std::make_shared<platform::ui::NavigationController>(form);
    // On screen, as the player's form is: a presenter in no window refuses to present.
    auto formWindow = std::make_shared<platform::ui::Window>();
    formWindow->setRootViewController(nav);
    formWindow->makeKeyAndVisible();
    form->view();
    ASSERT_FALSE(form->addressButton()->isHidden());
    form->addressButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    auto picker = std::dynamic_pointer_cast<PeoplePickerNavigationController>(form->modalViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->displayedProperties(), std::vector<int>{platform::ui::kPersonEmailProperty});
    EXPECT_TRUE(picker->selectPerson(ann));  // her addresses are shown
    EXPECT_FALSE(picker->selectProperty(ann, platform::ui::kPersonEmailProperty, 1));
    EXPECT_EQ(form->address()->text(), "ann@work.example");
    PumpUntil([&] { return !form->modalViewController(); }, 2);
    EXPECT_FALSE(form->modalViewController());

    // Cancelling leaves the address as it was.
    form->addressButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    picker = std::dynamic_pointer_cast<PeoplePickerNavigationController>(form->modalViewController());
    ASSERT_TRUE(picker);
    picker->cancel();
    PumpUntil([&] { return !form->modalViewController(); }, 2);
    EXPECT_FALSE(form->modalViewController());
    EXPECT_EQ(form->address()->text(), "ann@work.example");
    PeoplePickerNavigationController::setPeople({});
}

}  // namespace
}  // namespace player::testing
