// The movie ad: where its movie comes from, a showing with the scripted
// player in manual time (to its end, and cut short by "Done"), and one with
// the real player on a short clip from the ad's own folder.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <functional>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItemView.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::media::ScriptedMoviePlayer;

// Runs movie ads, and videos played over image ads, in an ad view on a test window, and checks
// what the host, the notices and the window see of them. Host callbacks go to one ordered list,
// while notices are collected apart by the base fixture. The scripted tests make a player factory
// first, since loading a movie takes its player from it; they then start the showing, finish the
// player's loading and run manual time to a point before or past the movie's length. A showing may
// end by playback, by "Done" or by losing its view or controller, and has to end once.
class FullScreenLog : public LuminaAdViewDelegate {
public:
    bool adViewWillStartFullScreen(LuminaAdView&) override { return note("will start"); }
    bool adViewDidStartFullScreen(LuminaAdView&) override { return note("did start"); }
    bool adViewWillEndFullScreen(LuminaAdView&) override { return note("will end"); }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return note("did end"); }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note("did display"); }
    bool adViewWillDismissInterstitial(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note("did dismiss"); }
    // Every callback lands here and answers true, so the eight kinds share one list and their
    // order across kinds can be compared, not just their counts.
    bool note(const std::string& what) {
        calls.push_back(what);
        return true;
    }
    // In order of arrival. A test that goes through several rows clears it before each one,
    // because the comparisons are with the whole list.
    std::vector<std::string> calls;
};

class MovieAdTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        // The base goes first: window_, used at the end of this method, is inherited from it.
        LuminaViewTest::SetUp();
        adView_ = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
        adView_->setAdSlotType(LuminaMovie480x320);
        adView_->setDelegate(delegateOwner_);
        window_->addSubview(adView_);
    }
    void TearDown() override {
        // The delegate is taken off before the ad view is let go, so what the view may say while
        // it is torn down does not reach the log.
        adView_->setDelegate({});
        adView_.reset();
        LuminaViewTest::TearDown();
    }
    // Stores an ad, completes it and hands it to a fresh controller, which then goes into the ad
    // view. Slot type and main file are set before setAd(), so the controller gets a finished ad.
    // With a movie name the player exists as soon as this returns, so a
    // ScriptedMoviePlayer::Factory has to be alive before the call; with an empty name no player
    // is made. Nothing plays yet: a test calls playMovie() or displayInterstitial() for that.
    std::shared_ptr<MMMovieAdViewController> load(const std::string& mainFile) {
        auto ad = storedAd("mov-1", 480, 320, 10);
        ad->adSlotType = LuminaMovie480x320;
        ad->mainFile = mainFile;
        auto controller = MMMovieAdViewController::create();
        controller->setAd(ad);
        adView_->setAdVC(controller);
        return controller;
    }
    // The "Done" button as it lies, turned, in the window.
    platform::ui::Point donePoint(LuminaAdViewController& controller) {
        auto bar = controller.embeddedNavBar();
        // The bar is laid out first, so that its items have their frames when the point is worked
        // out, even if no frame has been drawn yet.
        bar->layoutIfNeeded();
        for (const auto& v : bar->subviews()) {
            if (auto* item = dynamic_cast<platform::ui::BarItemView*>(v.get())) {
                // The first bar item found is taken as "Done". Its centre is worked out in its own
                // coordinates and converted to the window's (a null target view), which takes the
                // bar's turn into account: an item of 60 by 30 starts from (30, 15), and the
                // conversion says where that lies in the window.
                return item->convertPoint({item->bounds().size.width / 2, item->bounds().size.height / 2}, nullptr);
            }
        }
        // ADD_FAILURE() marks the test as failed but does not stop it, so the caller still needs a
        // point; it gets the default one.
        ADD_FAILURE() << "no Done button";
        return {};
    }

    // Declared before delegate_ on purpose: members are initialised in the order of their
    // declaration, and the reference below binds to the object made here.
    std::shared_ptr<FullScreenLog> delegateOwner_ = std::make_shared<FullScreenLog>();
    FullScreenLog& delegate_ = *delegateOwner_;
    std::shared_ptr<LuminaAdView> adView_;
};

// The scheme is matched without regard to case and the address keeps its own spelling. A name
// without a scheme is joined to the ad's folder as a file URL, and an empty name gives no URL at
// all.
TEST(MovieURL, RemoteFileAndPackageMoviesAreToldApart) {
    struct Case {
        const char* name;
        std::string movie;
        std::optional<std::string> url;
        bool remote;
    } cases[] = {
        {"http in capitals", "HTTP://ads.example/spot.mp4", "HTTP://ads.example/spot.mp4", true},
        {"https", "https://ads.example/spot.mp4", "https://ads.example/spot.mp4", true},
        {"a file URL in any case", "FiLe:///tmp/spot.mp4", "FiLe:///tmp/spot.mp4", false},
        {"a bare name is in the ad's folder", "spot.mp4", "file:///cache/ad-7/spot.mp4", false},
        {"nothing", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a call that left the flag unwritten
        // would fail. For "spot.mp4" false is expected, so it goes in as true and has to come back
        // changed.
        bool remote = !c.remote;
        const auto url = MovieURLFor(c.movie, std::string("/cache/ad-7"), &remote);
        // Both sides are optionals, so the empty movie is compared as "no URL" and is not mistaken
        // for a URL with empty text.
        EXPECT_EQ(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt, c.url);
        EXPECT_EQ(remote, c.remote);
    }
}

TEST_F(MovieAdTest, AMovieShowingPlaysToItsEndOnceAndTellsTheAdView) {
    // The scripted movie lasts 15 s. The factory comes before load(), where the player is made.
    ScriptedMoviePlayer::Factory players(15);
    auto controller = load("spot.mp4");
    ASSERT_EQ(players.made().size(), 1u);
    auto player = players.last();
    // The ad is looked up again by its id, so the folder compared below is that of the stored ad.
    const auto folder = db().adWithID("mov-1")->path();
    ASSERT_TRUE(folder);
    EXPECT_EQ(player->contentURL().path(), *folder + "/spot.mp4");
    EXPECT_TRUE(controller->isMovielocal());
    EXPECT_EQ(notices_->count(AdVCDidLoad), 0);  // not before it plays

    controller->playMovie();
    EXPECT_EQ(notices_->count(AdVCDidLoad), 1);
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(controller->view()->window(), window_.get());
    // An assertion and not an expectation, because the next line indexes the list. Index 1 is the
    // movie, between the overlay and the bar.
    ASSERT_EQ(controller->view()->subviews().size(), 3u);  // overlay, movie, bar
    EXPECT_EQ(controller->view()->subviews()[1].get(), static_cast<platform::ui::View*>(player->view().get()));
    EXPECT_EQ(controller->navBar()->topItem()->title(), "Advertisement");
    EXPECT_EQ(player->calls(), std::vector<std::string>{"play"});
    const auto* loaded = notices_->last(AdVCDidLoad);
    ASSERT_TRUE(loaded->event);
    EXPECT_EQ(loaded->event->strings().at(tracking::MMAdSlotKey), LuminaAdServer::nameForSlotType(LuminaMovie480x320));

    // Playback time counts from here. After 14 s the 15 s movie still has one to go and nothing is
    // reported; 2 s more make 16, past its end, and "ad viewed" must have come exactly once.
    player->finishLoading();
    platform::RunLoop::main().runFor(14);
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 0);
    platform::RunLoop::main().runFor(2);
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 1);
    const auto* viewed = notices_->last(AdVCAdViewedNotification);
    // A movie that runs out by itself is reported with the same exit value as one closed by
    // "Done".
    EXPECT_EQ(viewed->event->numbers().at(tracking::MMAdExitKey), kAdExitDismissed);
    EXPECT_TRUE(viewed->event->numbers().count(tracking::MMAdCollapseKey));
    EXPECT_FALSE(controller->loaded());
    EXPECT_EQ(controller->view()->superview(), nullptr);
    // The two families of callbacks interleave: both "will" calls come before both "did" calls,
    // with the interstitial's ahead of the full screen's each time. The whole list is compared, so
    // a repeated or swapped call fails.
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will display", "will start", "did display", "did start",
                                                         "will dismiss", "will end", "did dismiss", "did end"}));
}

// Whatever the kind of interstitial and however it goes, the host hears one
// display and one dismissal, the cover count returns to zero and the end of
// full screen follows; the status bar the showing hid comes back. A movie
// plays on a player with control styles, or on an older one without them
// (a system before 3.2).
TEST_F(MovieAdTest, EveryInterstitialShownThroughTheAdViewIsAnnouncedOnceAndEndsFullScreen) {
    // Each row is a way to load something into the ad view and a way to end it. The system version
    // defaults to 4.1, a player with control styles; rows for the older player name "3.1.3" as
    // their fourth value.
    const struct {
        const char* name;
        std::function<void()> show;
        std::function<void()> end;
        const char* system = "4.1";
    } cases[] = {
        {"a movie played to its end", [&] { load("spot.mp4"); },
         [&] { platform::RunLoop::main().runFor(16); }},
        {"a movie closed by Done", [&] { load("spot.mp4"); },
         [&] {
             // 3 s into a 15 s movie, "Done" is tapped; the 20 s that follow carry the clock past
             // the point where playback would have ended, so a second dismissal would show up in
             // the list.
             platform::RunLoop::main().runFor(3);
             window_->tap(donePoint(*adView_->adVC()));
             platform::RunLoop::main().runFor(20);  // the playback's own end adds nothing
         }},
        {"a movie whose view someone else takes out of its window", [&] { load("spot.mp4"); },
         [&] {
             platform::RunLoop::main().runFor(3);
             auto movie = std::dynamic_pointer_cast<MMMovieAdViewController>(adView_->adVC());
             // ASSERT_TRUE leaves this lambda only, not the test: the loop goes on with its own
             // checks after it.
             ASSERT_TRUE(movie);
             // The player is fetched before the view goes, so its state can still be read whatever
             // the controller does with it afterwards.
             auto player = movie->moviePlayer();
             adView_->adVC()->view()->removeFromSuperview();
             // About 4 s of the 15 have passed by the checks below, so a stopped player and a
             // count of zero can only come from the view's leaving, not from the end of playback.
             platform::RunLoop::main().runFor(1);
             ASSERT_TRUE(player);
             EXPECT_EQ(player->playbackState(), platform::media::MoviePlaybackState::Stopped) << "no sound from a movie gone";
             EXPECT_EQ(adView_->blockers(), 0) << "ended when it left, not at the movie's end";
             platform::RunLoop::main().runFor(20);  // the playback's own end adds nothing
         }},
        {"a movie let go by its ad view while it plays (its slot torn down)", [&] { load("spot.mp4"); },
         [&] {
             platform::RunLoop::main().runFor(3);
             // load()'s result was dropped by this row, so the test itself keeps no reference to
             // the controller. In the older player's row further down the test does hold one, and
             // the showing has to end there too although the controller lives on.
             adView_->setAdVC(nullptr);
             platform::RunLoop::main().runFor(20);  // the playback's own end adds nothing
         }},
        {"an older player's movie played to its end", [&] { load("spot.mp4"); },
         [&] { platform::RunLoop::main().runFor(16); }, "3.1.3"},
        {"an older player's movie closed by Done", [&] { load("spot.mp4"); },
         [&] {
             platform::RunLoop::main().runFor(3);
             adView_->adVC()->doneButtonAction();
             platform::RunLoop::main().runFor(20);  // the playback's own end adds nothing
         },
         "3.1.3"},
        {"an older player's movie let go by its ad view while it plays", [&] { load("spot.mp4"); },
         [&] {
             platform::RunLoop::main().runFor(3);
             // Holding the controller here keeps it alive past setAdVC(nullptr), so movieShowing()
             // can be asked afterwards, and the end is shown to come from the ad view's letting go
             // rather than from the controller's destruction.
             auto movie = std::dynamic_pointer_cast<MMMovieAdViewController>(adView_->adVC());
             ASSERT_TRUE(movie);
             auto player = movie->moviePlayer();
             adView_->setAdVC(nullptr);
             ASSERT_TRUE(player);
             EXPECT_EQ(player->playbackState(), platform::media::MoviePlaybackState::Stopped) << "no sound from a movie gone";
             EXPECT_FALSE(movie->movieShowing());
             platform::RunLoop::main().runFor(20);  // the playback's own end adds nothing
         },
         "3.1.3"},
        {"an image interstitial closed", [&] {
             auto ad = storedAd("int-1", 320, 480);
             ad->adSlotType = LuminaInterstitial320x480;
             auto controller = MMImageAdViewController::create();
             controller->setAd(ad);
             adView_->setAdVC(controller);
         },
         [&] {
             // The dismissal is animated, so time is run after it before the loop looks for the
             // "did" calls.
             adView_->dismissInterstitialAnimated(true);
             platform::RunLoop::main().runFor(0.31);
         }},
    };
    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    tracker.setTrackingFlag(true);  // the ad view displays nothing for a stopped tracker
    auto& device = platform::ui::Device::currentDevice();
    // Kept so that each row can put the device back as it was; the rows change a version shared by
    // the whole process.
    const std::string version = device.systemVersion();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.setSystemVersion(c.system);
        // Made anew in each row, after the system version is set and before show(), so that every
        // player in made() belongs to this row. For the image row the list stays empty and the
        // loop that finishes loading does nothing.
        ScriptedMoviePlayer::Factory players(15);
        delegate_.calls.clear();
        // Puts the ad view in the window at the start of each row, whatever the row before did to
        // it.
        window_->addSubview(adView_);
        c.show();
        EXPECT_TRUE(delegate_.calls.empty());  // loading announces nothing
        adView_->displayInterstitial();
        for (const auto& player : players.made()) player->finishLoading();
        platform::RunLoop::main().runFor(0.31);
        EXPECT_EQ(delegate_.calls,
                  (std::vector<std::string>{"will display", "will start", "did display", "did start"}));
        // One cover for one showing; the count must be back at 0 after the end, or the host would
        // go on believing it is covered.
        EXPECT_EQ(adView_->blockers(), 1);
        EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
        c.end();
        EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will display", "will start", "did display", "did start",
                                                             "will dismiss", "will end", "did dismiss", "did end"}));
        EXPECT_EQ(adView_->blockers(), 0);
        EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
        // Empties the ad view for the next row while this row's system version and player factory
        // are still in force.
        adView_->setAdVC(nullptr);
        device.setSystemVersion(version);
    }
    tracker.setTrackingFlag(false);
}

// Loading has already made a player, but neither displayInterstitial() nor playMovie() is called.
// Letting the controller go must then not announce a dismissal for which no display was ever
// announced.
TEST_F(MovieAdTest, AMovieLoadedAndTakenDownUnshownTellsTheHostNothing) {
    ScriptedMoviePlayer::Factory players(15);
    load("spot.mp4");
    adView_->setAdVC(nullptr);
    EXPECT_TRUE(delegate_.calls.empty());
    EXPECT_EQ(adView_->blockers(), 0);
}

// An ad with no movie makes no player: displaying it covers nothing and
// leaves the status bar as it was.
TEST_F(MovieAdTest, AMovieThatCannotPlayIsNeverAnnounced) {
    ScriptedMoviePlayer::Factory players(15);
    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    // Tracking is on so that the silence checked below comes from the missing movie; with a
    // stopped tracker the ad view would display nothing anyway and the test would prove little.
    tracker.setTrackingFlag(true);
    auto controller = load("");
    EXPECT_FALSE(controller->moviePlayer());
    adView_->displayInterstitial();
    platform::RunLoop::main().runFor(1);
    EXPECT_TRUE(delegate_.calls.empty());
    EXPECT_EQ(adView_->blockers(), 0);
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    tracker.setTrackingFlag(false);
}

// Here the showing is started straight through playMovie() by a button of the host's, not through
// the ad view. It separates three taps: the one that opens the movie, one on the movie itself, and
// "Done"; only the middle one counts as a touch on the ad.
TEST_F(MovieAdTest, DoneEndsTheShowingOnceAndTheLaterEndOfPlaybackAddsNothing) {
    ScriptedMoviePlayer::Factory players(15);
    auto controller = load("spot.mp4");
    auto player = players.last();
    // The host's button puts the movie up: that tap is no touch on the ad.
    auto button = platform::ui::Button::buttonWithType(platform::ui::ButtonType::RoundedRect);
    button->setFrame({100, 200, 120, 40});
    button->addTarget(nullptr, platform::ui::kControlEventTouchUpInside, [&] { controller->playMovie(); });
    window_->addSubview(button);
    // The centre of the button: 100 + 120 / 2 = 160 and 200 + 40 / 2 = 220.
    window_->tap({160, 220});
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(notices_->count(AdVCWasTouched), 0);
    player->finishLoading();
    platform::RunLoop::main().runFor(3);
    // A touch on the movie is one.
    window_->tap({160, 240});
    EXPECT_EQ(notices_->count(AdVCWasTouched), 1);
    // Emptied so that the list after "Done" can be compared as a whole: one "ad viewed" and
    // nothing else, in particular no touch.
    notices_->clear();
    window_->tap(donePoint(*controller));
    EXPECT_EQ(notices_->names(), std::vector<std::string>{AdVCAdViewedNotification});
    EXPECT_EQ(notices_->last(AdVCAdViewedNotification)->event->numbers().at(tracking::MMAdExitKey), kAdExitDismissed);
    EXPECT_EQ(player->calls(), (std::vector<std::string>{"play", "stop"}));
    EXPECT_EQ(controller->view()->superview(), nullptr);
    EXPECT_FALSE(controller->movieShowing());
    // Runs past the 15 s movie's natural end, then stops the showing again by hand; the showing is
    // already over, so neither may add a second report.
    platform::RunLoop::main().runFor(20);
    controller->stopAnimation();
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 1);
    EXPECT_EQ(notices_->count(AdVCWasTouched), 0);  // "Done" is no touch on the ad
}

TEST_F(MovieAdTest, TheRealPlayerPlaysAShortClipFromTheAdsFolder) {
    // The fixture's manual time would not go on by itself while the real player decodes, so the
    // clock is switched to real time before anything is loaded.
    platform::Clock::useRealTime();
    setEnv("TAVIO_AUDIO", "null");
    // Stored here only to learn the ad's folder, as the clip has to lie in it under the ad's file
    // name before load() makes the player. load() then stores an ad with the same id.
    auto ad = storedAd("mov-1", 480, 320, 10);
    const auto folder = ad->path();
    ASSERT_TRUE(folder);
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(*folder, true));
    ASSERT_TRUE(files.copyItem(std::string(TAVIO_MEDIA_FIXTURES) + "/clip.mp4", *folder + "/spot.mp4"));
    auto controller = load("spot.mp4");
    ASSERT_TRUE(controller->moviePlayer());
    controller->playMovie();
    // Waits for the report rather than a fixed time, and gives up after 30 s. The assertion stops
    // the test then, before the checks that need a finished showing.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return notices_->count(AdVCAdViewedNotification) > 0; }, 30));
    // A little more time, so that a second report arriving late would be counted.
    platform::RunLoop::main().runFor(0.3);
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 1);
    EXPECT_FALSE(controller->loaded());
    EXPECT_EQ(delegate_.calls.back(), "did end");
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// Adds an image ad in the same ad view, over which a video is started with createAndPlayVideo().
// Unlike a movie ad, the controller has no movie of its own: the video is put over its views and
// taken off again, and the ad stays.
class EmbeddedVideoTest : public MovieAdTest {
protected:
    std::shared_ptr<MMImageAdViewController> showBanner() {
        auto controller = MMImageAdViewController::create();
        controller->setAd(storedAd("page-1", 320, 50));
        adView_->setAdVC(controller);
        return controller;
    }
};

TEST_F(EmbeddedVideoTest, AVideoPlaysOverItsAdAndGoesWhenItEnds) {
    ScriptedMoviePlayer::Factory players(6);
    auto controller = showBanner();
    // The video's views are measured against this count, so the test does not depend on how many
    // views the image ad itself uses.
    const std::size_t before = controller->view()->subviews().size();
    controller->createAndPlayVideo(*platform::net::URL::fromString("clip.mp4"));
    ASSERT_EQ(players.made().size(), 1u);
    auto player = players.last();
    // A bare name is looked for in the ad's own folder, as a movie ad's main file is.
    EXPECT_EQ(player->contentURL().path(), *db().adWithID("page-1")->path() + "/clip.mp4");
    EXPECT_EQ(player->calls(), std::vector<std::string>{"play"});
    const auto& subviews = controller->view()->subviews();
    // The three are added on top of what was there, so they lie at before, before + 1 and before +
    // 2. The count is asserted because those places are indexed next.
    ASSERT_EQ(subviews.size(), before + 3);  // the black page, the movie, the bar
    EXPECT_EQ(subviews[before], controller->backGround());
    EXPECT_EQ(subviews[before + 2], controller->embeddedNavBar());
    player->finishLoading();
    // 7 s is past the 6 s the factory gives this video. All three views must be gone by then, and
    // the controller's pointers to them empty.
    platform::RunLoop::main().runFor(7);
    EXPECT_EQ(controller->view()->subviews().size(), before);
    EXPECT_EQ(controller->embeddedMoviePlayer(), nullptr);
    EXPECT_EQ(controller->backGround(), nullptr);
}

// The video over an ad taken down by someone else (the ad view out of its
// window, the black page taken off) stops and takes its views down as
// "Done" does: no sound from a movie no one sees.
TEST_F(EmbeddedVideoTest, AVideoTakenDownBySomeoneElseStopsOnce) {
    struct Way {
        const char* name;
        std::function<void(LuminaAdViewController&)> end;
    };
    const std::vector<Way> ways = {
        {"its ad view taken out of the window", [this](LuminaAdViewController&) { adView_->removeFromSuperview(); }},
        {"its black page taken off", [](LuminaAdViewController& c) { c.backGround()->removeFromSuperview(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The video lasts 60 s and each row runs only about 2, so the stop cannot be the end of
        // playback.
        ScriptedMoviePlayer::Factory players(60);
        // The first way leaves the ad view outside the window; without this the next row would
        // start there.
        window_->addSubview(adView_);
        auto controller = showBanner();
        controller->createAndPlayVideo(*platform::net::URL::fromString("clip.mp4"));
        ASSERT_EQ(players.made().size(), 1u);
        auto player = players.last();
        player->finishLoading();
        platform::RunLoop::main().runFor(1);
        way.end(*controller);
        platform::RunLoop::main().runFor(1);
        // Taking one view off brings the others down too, and that must not stop the player a
        // second time: the list holds exactly one "stop".
        EXPECT_EQ(player->calls(), (std::vector<std::string>{"play", "stop"}));
        EXPECT_EQ(controller->embeddedMoviePlayer(), nullptr);
        EXPECT_EQ(controller->backGround(), nullptr);
        EXPECT_EQ(controller->embeddedNavBar(), nullptr);
        adView_->setAdVC(nullptr);
    }
}

// The video an ad's page asked for is its showing's: the ad unloaded, or
// its controller let go, stops it and takes it down as "Done" does, over
// the ad or over the window while the ad is expanded. Nothing of it stays
// over the application, and no sound plays on for an ad that is gone.
TEST_F(EmbeddedVideoTest, TheAdsEndStopsItsVideoAndTakesItDown) {
    LuminaAdViewController::Links links;
    // The link opens no page and only returns a non-null object, which is enough for expandAd() to
    // leave the ad expanded, as asserted below.
    links.expandModal = [](LuminaAdViewController&) { return std::make_shared<int>(1); };
    LuminaAdViewController::setLinks(links);
    struct Way {
        const char* name;
        // When false, the controller is in no ad view and the test's pointer is what holds it,
        // which is what lets the last way let it go with reset().
        bool inAdView;
        bool expanded;
        // Takes the pointer by reference and not the controller, so that a way can empty the
        // test's own pointer. After "let go by its ad view" the test still holds the controller
        // and can look into it.
        std::function<void(std::shared_ptr<MMImageAdViewController>&)> end;
    };
    const std::vector<Way> ways = {
        {"unloaded", true, false, [](auto& c) { c->unloadAdViewController(); }},
        {"unloaded while expanded", true, true, [](auto& c) { c->unloadAdViewController(); }},
        {"let go by its ad view while expanded", true, true, [this](auto&) { adView_->setAdVC(nullptr); }},
        {"let go while expanded", false, true, [](auto& c) { c.reset(); }},
    };
    auto& files = platform::FileManager::defaultManager();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ScriptedMoviePlayer::Factory players(60);
        window_->addSubview(adView_);
        // Counted with the ad view already in place. While the ad is expanded the video lies
        // directly over the window, so anything left behind would raise this number.
        const std::size_t before = window_->subviews().size();
        std::shared_ptr<MMImageAdViewController> controller;
        if (way.inAdView) {
            controller = showBanner();
        } else {
            // With no ad view to ask for it, the view is requested by hand below, so that the ad
            // is loaded before it is expanded.
            controller = MMImageAdViewController::create();
            controller->setAd(storedAd("page-1", 320, 50));
            (void)controller->view();
        }
        if (way.expanded) {
            const auto& ad = controller->ad();
            // The name is set first, since expandedMainFilePath() is used two lines down, and the
            // page is written before expandAd() so that the ad has something to expand to.
            ad->expandedMainFile = "big.html";
            ASSERT_TRUE(files.createDirectory(*ad->path(), true));
            ASSERT_TRUE(files.writeAtomically(*ad->expandedMainFilePath(), platform::Data::fromString("<p>big</p>")));
            ad->expandedWidth = 320;
            ad->expandedHeight = 480;
            controller->expandAd();
            platform::ui::Application::sharedApplication().endIgnoringInteractionEvents();  // the modal page would
            ASSERT_TRUE(controller->isExpanded());
        }
        controller->createAndPlayVideo(*platform::net::URL::fromString("clip.mp4"));
        ASSERT_EQ(players.made().size(), 1u);
        auto player = players.last();
        player->finishLoading();
        platform::RunLoop::main().runFor(1);
        way.end(controller);
        platform::RunLoop::main().runFor(1);
        EXPECT_EQ(player->calls(), (std::vector<std::string>{"play", "stop"}));
        EXPECT_EQ(window_->subviews().size(), before) << "nothing of it left over the application";
        // The last way has emptied the pointer, so there only the player's calls and the window's
        // views can be checked.
        if (controller) {
            EXPECT_EQ(controller->embeddedMoviePlayer(), nullptr);
            EXPECT_EQ(controller->backGround(), nullptr);
            EXPECT_EQ(controller->embeddedNavBar(), nullptr);
        }
        adView_->setAdVC(nullptr);
    }
}

TEST_F(EmbeddedVideoTest, AnExpandedAdShowsItsVideoOverTheWindowAndDoneTakesItAllDown) {
    LuminaAdViewController::Links links;
    links.expandModal = [](LuminaAdViewController&) { return std::make_shared<int>(1); };
    LuminaAdViewController::setLinks(links);
    ScriptedMoviePlayer::Factory players(60);
    auto controller = showBanner();
    controller->ad()->expandedMainFile = "big.html";
    ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(*controller->ad()->path(), true));
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(*controller->ad()->expandedMainFilePath(),
                                                                       platform::Data::fromString("<p>big</p>")));
    controller->ad()->expandedWidth = 320;
    controller->ad()->expandedHeight = 480;
    controller->expandAd();
    platform::ui::Application::sharedApplication().endIgnoringInteractionEvents();  // the modal page would
    ASSERT_TRUE(controller->isExpanded());
    // Taken after the expansion, so the difference of three is the video's alone.
    const std::size_t before = window_->subviews().size();
    // A full http address is used as it stands and not joined to the ad's folder.
    controller->createAndPlayVideo(*platform::net::URL::fromString("http://ads.example/v.mp4"));
    EXPECT_EQ(players.last()->contentURL().absoluteString(), "http://ads.example/v.mp4");
    EXPECT_EQ(window_->subviews().size(), before + 3);
    players.last()->finishLoading();
    // No time is run between the tap and the checks: "Done" has to take everything down during the
    // tap itself. The tap gets through because the application was told above to stop ignoring
    // touches.
    window_->tap(donePoint(*controller));
    EXPECT_EQ(window_->subviews().size(), before);
    EXPECT_EQ(players.last()->calls(), (std::vector<std::string>{"play", "stop"}));
    EXPECT_EQ(controller->embeddedMoviePlayer(), nullptr);
}

// An empty URL gives no player, and then none of the three views may be added: a black page
// without a movie would cover the ad with nothing to end it.
TEST_F(EmbeddedVideoTest, AnAddressThatMakesNoPlayerDoesNothing) {
    ScriptedMoviePlayer::Factory players(6);
    auto controller = showBanner();
    const std::size_t before = controller->view()->subviews().size();
    controller->createAndPlayVideo(platform::net::URL());
    EXPECT_TRUE(players.made().empty());
    EXPECT_EQ(controller->view()->subviews().size(), before);
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// Two movie showings alive at once, each ended one way: each showing's mark
// and end are its own. Another controller's movie, let go unshown or ended,
// leaves this one's showing up; its own end is heard once (one dismissal,
// the host's full-screen count back to 0, the status bar given back), and
// only a movie that showed reports "ad viewed".
TEST_F(MovieAdTest, EachShowingEndsByItsOwnEndWhateverAnotherMovieDoes) {
    struct Row {
        const char* name;
        // What happens to the other controller while this one shows.
        std::function<void(MMMovieAdViewController& other)> other;
        // Whether the other movie counts as viewed, and so the number of reports expected: 0 or 1
        // after the other's end, and 1 or 2 once this one has ended as well.
        bool otherShown;
    };
    const Row rows[] = {
        {"the other loaded and let go unshown", [](MMMovieAdViewController& other) { other.unloadAdViewController(); },
         false},
        {"the other stopped without ever showing", [](MMMovieAdViewController& other) { other.stopAnimation(); },
         false},
        {"the other shown and closed by Done",
         [](MMMovieAdViewController& other) {
             other.playMovie();
             other.doneButtonAction();
         },
         true},
    };
    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    tracker.setTrackingFlag(true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedMoviePlayer::Factory players(15);
        delegate_.calls.clear();
        notices_->clear();
        // Loaded before the other one, which is why players.made().front() below is this showing's
        // player.
        auto shown = load("spot.mp4");
        auto otherAd = storedAd("mov-2", 480, 320, 10);
        otherAd->adSlotType = LuminaMovie480x320;
        otherAd->mainFile = "other.mp4";
        // This controller is never given to an ad view, so the dismissals in delegate_ and the
        // count of blockers speak of the first showing only.
        auto other = MMMovieAdViewController::create();
        other->setAd(otherAd);
        other->loadAdViewController();  // its player made, as a loaded ad's
        adView_->displayInterstitial();
        ASSERT_TRUE(shown->movieShowing());
        EXPECT_EQ(adView_->blockers(), 1);
        row.other(*other);
        EXPECT_EQ(notices_->count(AdVCAdViewedNotification), row.otherShown ? 1 : 0)
            << "only a movie that showed is viewed";
        EXPECT_TRUE(shown->movieShowing()) << "another movie's end is not this showing's";
        EXPECT_EQ(adView_->blockers(), 1);
        // Its own end: the first player's finish.
        players.made().front()->finishLoading();
        // 20 s is past the 15 s of the movie whose loading was just finished.
        platform::RunLoop::main().runFor(20);
        EXPECT_FALSE(shown->movieShowing());
        EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "did dismiss"), 1);
        EXPECT_EQ(adView_->blockers(), 0) << "the host's full-screen count is given back";
        EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
        EXPECT_EQ(notices_->count(AdVCAdViewedNotification), row.otherShown ? 2 : 1);
        adView_->setAdVC(nullptr);
    }
    tracker.setTrackingFlag(false);
}

// An older player's remote movie puts its views over the application once a
// window (its player's) has become key, or after 3 s. A showing that ends
// before then, however it ends, waits no more: neither a window that becomes
// key later nor the 3 s passing puts its views back, where its empty view,
// over the whole application, would take every touch for an ad long gone.
TEST_F(MovieAdTest, ARemoteMovieEndedBeforeItsWindowCamePutsNothingBackLater) {
    struct End {
        const char* name;
        // The movie that plays to its end lasts 1 s and is run for 1.5, so it is over well inside
        // the 3 s wait. The others last 15 s, longer than all the time their rows run.
        double duration;  // the movie's
        std::function<void(MMMovieAdViewController& movie)> end;  // none: it still shows
    };
    // The first row has no end and is the control: it shows that the views do go up after the
    // wait, without which their absence in the other rows would mean nothing.
    const End ends[] = {
        {"still showing", 15, nullptr},
        {"closed by Done", 15, [](MMMovieAdViewController& movie) { movie.doneButtonAction(); }},
        {"played to its end", 1, [](MMMovieAdViewController&) { platform::RunLoop::main().runFor(1.5); }},
        {"let go by its ad view", 15, [this](MMMovieAdViewController&) { adView_->setAdVC(nullptr); }},
    };
    const struct {
        const char* name;
        bool anotherWindowBecomesKey;  // else the 3 s pass
    } laters[] = {{"the 3 s pass", false}, {"another window becomes key", true}};
    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    tracker.setTrackingFlag(true);
    auto& device = platform::ui::Device::currentDevice();
    const std::string version = device.systemVersion();
    device.setSystemVersion("3.1.3");
    for (const auto& end : ends) {
        for (const auto& later : laters) {
            SCOPED_TRACE(std::string(end.name) + ", then " + later.name);
            ScriptedMoviePlayer::Factory players(end.duration);
            // A second window on show, not key: the movie has somewhere to go.
            auto other = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
            other->setHidden(false);
            // The test window is made key before the movie is loaded, so a window becoming key
            // later is the test's own doing and not part of the setup.
            window_->makeKeyWindow();
            auto movie = load("http://ads.example/spot.mp4");
            adView_->displayInterstitial();
            for (const auto& player : players.made()) player->finishLoading();
            ASSERT_TRUE(movie->movieShowing());
            // isViewLoaded() is asked first, so the check does not itself cause a view to be made.
            auto up = [&] { return movie->isViewLoaded() && movie->view()->window() != nullptr; };
            EXPECT_FALSE(up()) << "it waits for its window";
            if (end.end) {
                end.end(*movie);
                EXPECT_FALSE(movie->movieShowing());
            }
            if (later.anotherWindowBecomesKey) other->makeKeyWindow();
            // Longer than the 3 s wait and shorter than the 15 s movie: the row that still shows
            // is then up and has not ended by itself.
            platform::RunLoop::main().runFor(5);
            if (end.end) {
                EXPECT_FALSE(up()) << "an ended showing's view came back over the application";
                // The overlay may be gone altogether or merely be out of any window; both are
                // right.
                EXPECT_FALSE(movie->overlayView() && movie->overlayView()->window());
            } else {
                EXPECT_TRUE(up()) << "a showing still up goes up once its window came";
                movie->doneButtonAction();
            }
            adView_->setAdVC(nullptr);
            // The second window is hidden and let go before the next row, which makes one of its
            // own, and the run loop gets a second to finish what the row left.
            other->setHidden(true);
            other.reset();
            platform::RunLoop::main().runFor(1);
        }
    }
    device.setSystemVersion(version);
    tracker.setTrackingFlag(false);
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// A video over an ad hears its own player's end only: another movie that
// ends (another ad's video, a movie ad) leaves it playing.
TEST_F(EmbeddedVideoTest, AVideoHearsOnlyItsOwnPlayersEnd) {
    ScriptedMoviePlayer::Factory players(6);
    auto controller = showBanner();
    controller->createAndPlayVideo(*platform::net::URL::fromString("clip.mp4"));
    ASSERT_EQ(players.made().size(), 1u);
    // Fetched before the second video starts, because last() means the newest player and would
    // name the other one afterwards.
    auto own = players.last();
    auto another = MMImageAdViewController::create();
    another->setAd(storedAd("page-2", 320, 50));
    another->view();
    another->createAndPlayVideo(*platform::net::URL::fromString("other.mp4"));
    ASSERT_EQ(players.made().size(), 2u);
    auto theirs = players.last();
    // Only the other player finishes loading, so only its 6 s run out in the 7 s below. The first
    // video is left waiting and can end early only by hearing the wrong player's end.
    theirs->finishLoading();
    platform::RunLoop::main().runFor(7);
    EXPECT_EQ(another->embeddedMoviePlayer(), nullptr) << "the other video ended";
    EXPECT_EQ(controller->embeddedMoviePlayer(), own) << "another player's end stopped this video";
    own->finishLoading();
    platform::RunLoop::main().runFor(7);
    EXPECT_EQ(controller->embeddedMoviePlayer(), nullptr);
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// Everything that registers the key window's touches while it shows (a
// movie on either kind of player, a video over an ad on a player without
// control styles), two of a kind alive at once, the later ended each way it
// can end: it takes back its own registration only, so a tap is told to the
// one still showing and never to the ended one; once both have ended nothing
// is left registered and a tap is told to no one.
TEST_F(EmbeddedVideoTest, WindowTouchesGoBackWithTheirOwnShowingOnly) {
    struct Attempt {
        std::shared_ptr<LuminaAdView> adView;
        std::shared_ptr<LuminaAdViewController> controller;
        std::shared_ptr<ScriptedMoviePlayer> player;
        // Kept beside the controller because one of the ends resets that pointer while its notices
        // still have to be told apart. It is only compared, never followed.
        const void* sender = nullptr;  // what its notices name
    };
    enum class Kind { Movie, MovieWithoutStyles, VideoWithoutStyles };
    enum class End { Done, PlaybackEnd, LetGoByItsAdView, TakenOutOfTheWindow };
    const struct {
        const char* name;
        Kind kind;
        End end;
    } rows[] = {
        {"a movie closed by Done", Kind::Movie, End::Done},
        {"a movie played to its end", Kind::Movie, End::PlaybackEnd},
        {"a movie let go by its ad view", Kind::Movie, End::LetGoByItsAdView},
        {"a movie taken out of its window", Kind::Movie, End::TakenOutOfTheWindow},
        {"an older player's movie closed by Done", Kind::MovieWithoutStyles, End::Done},
        {"an older player's movie played to its end", Kind::MovieWithoutStyles, End::PlaybackEnd},
        {"an older player's movie let go by its ad view", Kind::MovieWithoutStyles, End::LetGoByItsAdView},
        {"an older player's video closed by Done", Kind::VideoWithoutStyles, End::Done},
        {"an older player's video played to its end", Kind::VideoWithoutStyles, End::PlaybackEnd},
        {"an older player's video whose ad is let go", Kind::VideoWithoutStyles, End::LetGoByItsAdView},
    };
    auto& device = platform::ui::Device::currentDevice();
    const std::string version = device.systemVersion();
    // Numbers the ads through all rows, two to a row, so no two showings share an id or a folder.
    int made = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        device.setSystemVersion(row.kind == Kind::Movie ? "4.1" : "3.1.3");
        ScriptedMoviePlayer::Factory players(30);
        // Starts one showing in an ad view of its own and returns all that belongs to it. Movies
        // are started with playMovie() directly, so the tracker need not be switched on. The
        // player is picked up right after the start, while last() still means this one.
        auto start = [&] {
            Attempt a;
            a.adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
            window_->addSubview(a.adView);
            const std::string id = "ad-" + std::to_string(++made);
            if (row.kind == Kind::VideoWithoutStyles) {
                auto banner = MMImageAdViewController::create();
                banner->setAd(storedAd(id, 320, 50));
                a.adView->setAdVC(banner);
                banner->createAndPlayVideo(*platform::net::URL::fromString("clip.mp4"));
                a.controller = banner;
            } else {
                a.adView->setAdSlotType(LuminaMovie480x320);
                auto ad = storedAd(id, 480, 320, 10);
                ad->adSlotType = LuminaMovie480x320;
                ad->mainFile = "spot.mp4";
                auto movie = MMMovieAdViewController::create();
                movie->setAd(ad);
                a.adView->setAdVC(movie);
                movie->playMovie();
                a.controller = movie;
            }
            a.player = players.last();
            a.sender = a.controller.get();
            return a;
        };
        // Ends one attempt as the row says, then gives the run loop a second. For the end of
        // playback only this attempt's player finishes loading, so the 31 s run out its 30 s movie
        // and leave the other showing.
        auto end = [&](Attempt& a) {
            switch (row.end) {
                case End::Done: a.controller->doneButtonAction(); break;
                case End::PlaybackEnd:
                    a.player->finishLoading();
                    platform::RunLoop::main().runFor(31);
                    break;
                case End::LetGoByItsAdView:
                    // Both references are dropped, the ad view's and the attempt's, so that
                    // nothing in the test keeps the controller alive.
                    a.adView->setAdVC(nullptr);
                    a.controller.reset();
                    break;
                case End::TakenOutOfTheWindow: a.controller->view()->removeFromSuperview(); break;
            }
            platform::RunLoop::main().runFor(1);
        };
        auto touches = [&](const Attempt& a) {
            int n = 0;
            // Each comparison adds 1 or 0, so the sum is the number of touches reported in this
            // controller's name alone.
            for (const auto& notice : notices_->notices) n += notice.name == AdVCWasTouched && notice.object == a.sender;
            return n;
        };
        Attempt first = start();
        Attempt later = start();
        ASSERT_TRUE(first.player && later.player && first.player != later.player);
        // One registration for each showing on the shared window. It falls to 1 and then to none
        // as they end, each taking back its own.
        EXPECT_EQ(LuminaAdViewController::trackedRects(*window_).size(), 2u);
        notices_->clear();

        end(later);
        // The point lies below the 50-high frames the ad views were given, so the tap depends on
        // the registered area of the showing and not on the ad view's place.
        window_->tap({100, 300});
        EXPECT_EQ(touches(first), 1) << "the tap is the showing one's";
        EXPECT_EQ(touches(later), 0) << "an ended ad hears no tap";
        EXPECT_EQ(LuminaAdViewController::trackedRects(*window_).size(), 1u);

        end(first);
        EXPECT_TRUE(LuminaAdViewController::trackedRects(*window_).empty());
        // Drops the touch already reported for the first showing, so that a count of 0 after the
        // last tap means no one heard it.
        notices_->clear();
        window_->tap({100, 300});
        EXPECT_EQ(notices_->count(AdVCWasTouched), 0);
        // Leaves the window empty for the next row; an ad view whose movie ended by itself or by
        // "Done" still holds its controller.
        for (auto* a : {&first, &later}) {
            if (a->adView) a->adView->setAdVC(nullptr);
            if (a->adView) a->adView->removeFromSuperview();
        }
        device.setSystemVersion(version);
    }
}

}  // namespace
}  // namespace lumina
