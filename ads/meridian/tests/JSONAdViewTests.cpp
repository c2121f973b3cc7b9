// The JSON ad view with ads of the simulated server's own shape: image and
// video answers reach their children, the cross-fade keeps its records, a
// video is downloaded before it plays, and a cached video plays over the
// window under manual time with the scripted movie player: its overlay
// buttons, countdown, timed tracking pixels and its end.

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMJSONAdView.h"
#include "ads/meridian/MMLog.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/net/PixelQueue.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Window.h"

namespace ads::meridian {
namespace {

namespace media = platform::media;
namespace ui = platform::ui;
using sim::MeridianAdServer;
using testing::MeridianTest;

// What the container tells the ad view, as short lines in order.
struct JSONAdViewRecorder : MMJSONAdViewDelegate {
    std::vector<std::string> events;
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    void jsonAdViewRequestSucceeded(MMJSONAdView&) override { events.push_back("succeeded"); }
    void jsonAdViewRequestFailed(MMJSONAdView&) override { events.push_back("failed"); }
    void jsonAdViewWasTapped(MMJSONAdView&, const std::string& url) override { events.push_back("tapped " + url); }
    void jsonAdViewWantsToOpenURL(MMJSONAdView&, const std::string& url) override { events.push_back("open " + url); }
    void jsonAdViewWantsToMoveToTheFront(MMJSONAdView&) override { events.push_back("front"); }
    void jsonAdViewTransitionAnimationWillBegin(MMJSONAdView&) override { events.push_back("fade"); }
    void jsonAdViewTransitionAnimationDidEnd(MMJSONAdView&) override { events.push_back("faded"); }
    void jsonAdViewWillLoadVideoURL(MMJSONAdView&) override { events.push_back("load video"); }
    void jsonAdViewWillPlayChachedVideo(MMJSONAdView&) override { events.push_back("play cached"); }
    void jsonAdViewVideoAdWillAppear(MMJSONAdView&) override { events.push_back("video will appear"); }
    void jsonAdViewVideoAdDidAppear(MMJSONAdView&) override { events.push_back("video did appear"); }
    void jsonAdViewVideoAdWillDisappear(MMJSONAdView&) override { events.push_back("video will disappear"); }
    void jsonAdViewVideoAdSucceeded(MMJSONAdView&) override { events.push_back("video succeeded"); }
    void jsonAdViewVideoAdFailed(MMJSONAdView&) override { events.push_back("video failed"); }
    void jsonAdViewVideoCacheSucceeded(MMJSONAdView&) override { events.push_back("cached"); }
    void jsonAdViewVideoCacheFailed(MMJSONAdView&) override { events.push_back("caching failed"); }
    void jsonAdViewVideoAdFinishedPlaying(MMJSONAdView&, bool startTimer) override {
        events.push_back(std::string("finished, timer ") + (startTimer ? "on" : "off"));
    }
    void jsonAdViewWantToShowOverlay(MMJSONAdView&, MMJSONVideoAdView&, const platform::net::URLRequest& request,
                                     int orientation, bool open, bool close) override {
        events.push_back("overlay " + request.url().absoluteString() + " " + std::to_string(orientation) + " " +
                         std::to_string(open) + std::to_string(close));
    }
    void jsonAdViewWantToShowOverlayWithHTML(MMJSONAdView&, MMJSONVideoAdView&, const std::string& html,
                                             int orientation, bool open, bool close) override {
        events.push_back("overlay html " + html + " " + std::to_string(orientation) + " " + std::to_string(open) +
                         std::to_string(close));
    }
};

std::string SizedPNG(int width, int height) {
    return ui::ImagePNGRepresentation(*ui::Image::blank(width, height))->toString();
}

platform::Data Answer(const std::string& json) { return platform::Data::fromString(json); }

class JSONAdViewTest : public MeridianTest {
protected:
    static constexpr const char* kVid = "vid-1";
    const std::string kMovie = std::string(4000, 'm') + "end of movie";

    void SetUp() override {
        MeridianTest::SetUp();
        ui::View::setAnimationsEnabled(false);
        auto& application = ui::Application::sharedApplication();
        application.setStatusBarHidden(false);
        application.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
        window_ = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
        host_->setFile(MeridianAdServer::kSampleImage, SizedPNG(320, 53), "image/png");
        host_->setFile(MeridianAdServer::kSampleButtonImage, SizedPNG(30, 30), "image/png");
        host_->setFile(std::string(kVid) + ".mp4", kMovie, "video/mp4");
        view_ = MMJSONAdView::create({0, 0, 320, 53}, recorder_);
        window_->addSubview(view_);
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "MMCachingBeganNotification", nullptr, [this](const platform::Notification&) { ++cachingBegan_; });
    }
    void TearDown() override {
        // Pixels still on their way finish before the server goes.
        EXPECT_TRUE(Pump([] { return MMLog::pixelsInFlight() == 0; }));
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        view_.reset();
        window_->setHidden(true);
        platform::Clock::useRealTime();
        ui::View::setAnimationsEnabled(true);
        auto& files = platform::FileManager::defaultManager();
        for (const auto& name : files.contentsOfDirectory(MMFolderPath()).value_or(std::vector<std::string>())) {
            files.removeItem(platform::Paths::join(MMFolderPath(), name));
        }
        MeridianTest::TearDown();
    }
    std::string base() const { return server_.baseURL(); }
    std::string imageAd() const { return MeridianAdServer::SampleImageAd(base()); }
    std::string videoAd(const std::string& completion = {}) const {
        return MeridianAdServer::SampleVideoAd(base(), kVid, completion);
    }
    bool WaitFor(const std::string& event) { return Pump([&] { return recorder_->has(event); }); }
    // Moves the manual clock on and lets what fell due run.
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    // The tracking pixels fired so far for `event`.
    std::size_t pixels(const std::string& event) const {
        std::size_t count = 0;
        for (const auto& request : server_.requestsTo(MeridianAdServer::kTestPixelPath)) {
            if (request.queryValue("event") == event) ++count;
        }
        return count;
    }
    bool WaitForPixel(const std::string& event) { return Pump([&] { return pixels(event) > 0; }); }
    // Every pixel fired so far has reached the server (or failed).
    bool SettlePixels() { return Pump([] { return MMLog::pixelsInFlight() == 0; }); }
    // The first answer naming the video downloads it.
    void cacheVideo() {
        view_->loadWithAdContents(Answer(videoAd()));
        ASSERT_TRUE(WaitFor("cached"));
        recorder_->events.clear();
    }
    // Plays the cached video under manual time, loaded and playing.
    std::shared_ptr<media::ScriptedMoviePlayer> playCached() {
        if (!platform::Clock::isManual()) platform::Clock::useManualTime();
        auto record = MMVideoCache::loadFromArchive(kVid);
        EXPECT_TRUE(record);
        if (!record) return nullptr;
        view_->playVideoAdWithCache(record);
        auto player = players_.last();
        EXPECT_TRUE(player);
        if (!player) return nullptr;
        player->finishLoading();
        tick(0);
        return player;
    }
    MMJSONVideoAdView& video() const { return view_->videoAdView(); }

    media::ScriptedMoviePlayer::Factory players_{10};
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<JSONAdViewRecorder> recorder_ = std::make_shared<JSONAdViewRecorder>();
    std::shared_ptr<MMJSONAdView> view_;
    int cachingBegan_ = 0;
};

TEST_F(JSONAdViewTest, ImageAnswersFadeInOnlyWhenTheTypeInFrontChanges) {
    view_->loadWithAdContents(Answer(imageAd()));
    ASSERT_TRUE(WaitFor("succeeded"));
    EXPECT_EQ(recorder_->events.front(), "fade") << "the first answer cross-fades (nothing was in front)";
    ASSERT_TRUE(view_->imageAdView().image());
    EXPECT_EQ(view_->imageAdView().image()->size().width, 320);
    EXPECT_FALSE(view_->imageAdView().isHidden());
    EXPECT_TRUE(view_->videoAdView().isHidden());
    // The records swap whatever the fade showed.
    EXPECT_EQ(&view_->showingAdView(), &view_->videoAdView());
    ASSERT_TRUE(view_->getAd());
    EXPECT_EQ(view_->getAd()->adType, MMJSONAd::kImageAd);
    EXPECT_TRUE(Pump([&] { return recorder_->has("faded"); }));

    // The showing record is the video child now, which holds no ad: a
    // second image answer fades again, and then moves to the front.
    for (const char* expected : {"fade", "front"}) {
        SCOPED_TRACE(expected);
        recorder_->events.clear();
        view_->loadWithAdContents(Answer(imageAd()));
        ASSERT_TRUE(WaitFor("succeeded"));
        EXPECT_EQ(recorder_->events.front(), expected);
    }

    view_->imageAdView().touchesEnded({}, ui::Event());
    EXPECT_EQ(recorder_->events.back(), "tapped " + base() + "/landing/offer");
}

// A picture is kept at the size the view draws it, not at the server's:
// each draw of the view then reads about the view's pixels, however large
// the picture that came (scaled once, on the worker that decoded it).
TEST_F(JSONAdViewTest, APictureIsFittedOnceAndEachDrawReadsAboutTheViewsPixels) {
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {"the view's own size", 320, 53},
        {"ten times the view", 3200, 530},
        {"a square far larger", 1600, 1600},
        {"smaller than the view", 160, 26},
    };
    const double viewPixels = 320.0 * 53;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->setFile(MeridianAdServer::kSampleImage, SizedPNG(c.width, c.height), "image/png");
        recorder_->events.clear();
        view_->loadWithAdContents(Answer(imageAd()));
        ASSERT_TRUE(WaitFor("succeeded"));
        const auto image = view_->imageAdView().image();
        ASSERT_TRUE(image);
        EXPECT_LE(double(image->pixelWidth()) * image->pixelHeight(), viewPixels);
        const std::uint64_t before = ui::GraphicsContext::imagePixelsDrawn();
        for (int draw = 0; draw < 4; ++draw) view_->imageAdView().renderToImage();
        // At most two pictures a draw: the shown one, and one fading in.
        EXPECT_LE(double(ui::GraphicsContext::imagePixelsDrawn() - before), 4 * 2 * viewPixels);
    }
}

TEST_F(JSONAdViewTest, AnswersWithoutAUsableAdFailAndLeaveThePictureShown) {
    view_->loadWithAdContents(Answer(imageAd()));
    ASSERT_TRUE(WaitFor("succeeded"));
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"no type", R"({"ad":1})"},
        {"another type", R"({"type":"audio"})"},
        {"an array", "[1,2]"},
        {"not JSON", "<html></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->events.clear();
        view_->loadWithAdContents(Answer(c.body));
        // Read on a worker, told on a later turn (the fade before it may end meanwhile).
        const auto told = [&](const char* what) {
            return std::find(recorder_->events.begin(), recorder_->events.end(), what) != recorder_->events.end();
        };
        ASSERT_TRUE(Pump([&] { return told("failed"); }));
        EXPECT_FALSE(told("succeeded"));
        EXPECT_FALSE(view_->imageAdView().isHidden());
        EXPECT_TRUE(view_->videoAdView().isHidden());
    }
}

TEST_F(JSONAdViewTest, AVideoIsDownloadedFirstAndReportedAsFailedMeanwhile) {
    view_->loadWithAdContents(Answer(videoAd()));
    // Whether a record of the video is kept is asked on the records' worker:
    // the failure is told on a later turn, after the fade began.
    const auto told = [&](const char* what) {
        return std::find(recorder_->events.begin(), recorder_->events.end(), what) != recorder_->events.end();
    };
    ASSERT_TRUE(Pump([&] { return told("video failed"); }));
    ASSERT_GE(recorder_->events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(recorder_->events.begin(), recorder_->events.begin() + 2),
              (std::vector<std::string>{"load video", "fade"}));
    EXPECT_EQ(cachingBegan_, 1);
    EXPECT_TRUE(players_.made().empty()) << "nothing plays before the file is here";
    ASSERT_TRUE(WaitFor("cached"));
    const std::string file = platform::Paths::join(MMVideoCache::videoFolderPath(), std::string(kVid) + ".mp4");
    auto bytes = platform::FileManager::defaultManager().contentsAtPath(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toString(), kMovie);
    EXPECT_EQ(MMVideoCache::pendingVideo(), std::optional<std::string>(kVid));
    auto record = MMVideoCache::loadFromArchive(kVid);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isDownloadComplete());
    ASSERT_TRUE(record->ad());
    ASSERT_EQ(record->ad()->videoButtons.size(), 2u);
    // The button pictures may arrive after the movie: the record keeps them either way.
    EXPECT_TRUE(Pump([&] {
        auto saved = MMVideoCache::loadFromArchive(kVid);
        return saved && saved->ad() && saved->ad()->videoButtons.size() == 2 &&
               saved->ad()->videoButtons[0]->imageData;
    })) << "the close button's picture travels with the record";
    EXPECT_TRUE(MMHandshake::sharedHandshake().lastVideoRequestMadeAt());
}

TEST_F(JSONAdViewTest, ButtonPicturesThatArriveAfterTheMovieAreKeptWithTheRecord) {
    auto picture = sim::Response::text(SizedPNG(30, 30), "image/png");
    const std::string picturePath = std::string(MeridianAdServer::kFilesPrefix) + MeridianAdServer::kSampleButtonImage;
    server_.respond("GET", picturePath, picture.stalled());
    view_->loadWithAdContents(Answer(videoAd()));
    ASSERT_TRUE(WaitFor("cached"));
    // The pictures' worker may reach the server after the movie is in (a
    // loaded machine runs it late): a release before its request came would
    // leave that request stalled.
    ASSERT_TRUE(Pump([&] { return !server_.requestsTo(picturePath).empty(); }))
        << "the button picture was never asked for";
    const auto savedPicture = [] {
        auto saved = MMVideoCache::loadFromArchive(kVid);
        return saved && saved->ad() && !saved->ad()->videoButtons.empty() &&
               saved->ad()->videoButtons[0]->imageData.has_value();
    };
    EXPECT_FALSE(savedPicture());
    server_.releaseStalls();
    EXPECT_TRUE(Pump(savedPicture));
}

// A video's download that ends after the view moved on to another video (a
// cached one it plays now) finishes its own record: the next play is the
// video just downloaded, and the record played is left as it was.
TEST_F(JSONAdViewTest, ADownloadThatEndsAfterTheNextLoadFinishesItsOwnVideo) {
    cacheVideo();
    const std::string other = "vid-2";
    const std::string otherPath = std::string(MeridianAdServer::kFilesPrefix) + other + ".mp4";
    server_.respond("GET", otherPath, sim::Response::text(kMovie, "video/mp4").stalled());
    view_->loadWithAdContents(Answer(MeridianAdServer::SampleVideoAd(base(), other, {})));
    ASSERT_TRUE(Pump([&] { return !server_.requestsTo(otherPath).empty(); })) << "the download never began";
    // The next load plays the cached video meanwhile; its movie ends.
    auto player = playCached();
    ASSERT_TRUE(player);
    video().videoControlOverlay()->buttons()[0].videoButton->wasTapped();
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    recorder_->events.clear();

    server_.releaseStalls();
    ASSERT_TRUE(WaitFor("cached"));
    MMVideoCache::waitForRecordFiles();
    EXPECT_EQ(MMVideoCache::pendingVideo(), std::optional<std::string>(other)) << "the next play is the new video";
    auto downloaded = MMVideoCache::loadFromArchive(other);
    ASSERT_TRUE(downloaded) << "the downloaded video has its record";
    EXPECT_TRUE(downloaded->isDownloadComplete());
    auto played = MMVideoCache::loadFromArchive(kVid);
    ASSERT_TRUE(played);
    EXPECT_TRUE(played->isDownloadComplete());
}

// A duration from the server past what an int holds is read saturating: the
// countdown says the most it can, never a wrapped negative number.
TEST_F(JSONAdViewTest, ACountdownFromAHugeDurationSaturates) {
    struct Case {
        const char* name;
        const char* duration;
    };
    const Case cases[] = {{"3e9", "3e9"}, {"1e40", "1e40"}, {"past a float", "1e300"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& files = platform::FileManager::defaultManager();
        for (const auto& name : files.contentsOfDirectory(MMFolderPath()).value_or(std::vector<std::string>()))
            files.removeItem(platform::Paths::join(MMFolderPath(), name));
        std::string answer = videoAd();
        const auto at = answer.find("\"duration\":10");
        ASSERT_NE(at, std::string::npos);
        answer.replace(at, std::string("\"duration\":10").size(), std::string("\"duration\":") + c.duration);
        view_->loadWithAdContents(Answer(answer));
        ASSERT_TRUE(WaitFor("cached"));
        recorder_->events.clear();
        auto player = playCached();
        ASSERT_TRUE(player);
        auto overlay = video().videoControlOverlay();
        ASSERT_TRUE(overlay);
        ASSERT_TRUE(overlay->countdownLabel());
        EXPECT_EQ(overlay->countdownLabel()->text(), "2147483647 seconds remaining...");
        tick(1);
        EXPECT_EQ(overlay->countdownLabel()->text().find('-'), std::string::npos);
        player->stop();
        tick(0);
        platform::Clock::useRealTime();
    }
}

TEST_F(JSONAdViewTest, ACachedVideoPlaysOverTheWindowWithButtonsCountdownAndTimedPixels) {
    cacheVideo();
    auto player = playCached();
    ASSERT_TRUE(player);
    EXPECT_EQ(recorder_->events,
              (std::vector<std::string>{"play cached", "video succeeded", "video will appear", "video did appear",
                                        "fade", "faded"}));
    EXPECT_EQ(player->contentURL().absoluteString(),
              platform::net::URL::fileURLWithPath(platform::Paths::join(MMVideoCache::videoFolderPath(), "vid-1.mp4"))
                  .absoluteString());
    EXPECT_EQ(player->controlStyle(), media::MovieControlStyle::None);
    EXPECT_EQ(player->playbackState(), media::MoviePlaybackState::Playing);
    EXPECT_EQ(player->view()->superview().get(), window_.get());
    EXPECT_EQ(player->view()->bounds().size, (ui::Size{480, 320})) << "landscape over the portrait window";
    const ui::Rect turned = player->view()->frame();
    EXPECT_NEAR(turned.origin.x, 0, 1e-6);
    EXPECT_NEAR(turned.origin.y, 0, 1e-6);
    EXPECT_NEAR(turned.size.width, 320, 1e-6);
    EXPECT_NEAR(turned.size.height, 480, 1e-6);
    EXPECT_TRUE(ui::Application::sharedApplication().isStatusBarHidden());
    EXPECT_EQ(MMVideoCache::loadFromArchive(kVid)->numPlays(), 1);

    auto overlay = video().videoControlOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->superview().get(), player->view().get());
    ASSERT_EQ(overlay->buttons().size(), 2u);
    ASSERT_TRUE(overlay->countdownLabel());
    EXPECT_EQ(overlay->countdownLabel()->text(), "10 seconds remaining...");
    ASSERT_TRUE(WaitForPixel("start"));

    // The text button appears at once, the close button after its second.
    const auto& close = overlay->buttons()[0].button;
    const auto& more = overlay->buttons()[1].button;
    tick(0);
    EXPECT_EQ(more->superview().get(), overlay.get());
    EXPECT_FALSE(close->superview());
    tick(1);
    EXPECT_EQ(close->superview().get(), overlay.get());
    EXPECT_NEAR(close->alpha(), 0.4, 1e-6);
    EXPECT_EQ(close->frame().origin, (ui::Point{440, 8}));

    // Each timed pixel once, however the ticks fall.
    for (int second = 2; second <= 6; ++second) {
        tick(1);
        const int t = static_cast<int>(player->currentPlaybackTime());
        EXPECT_EQ(overlay->countdownLabel()->text(), std::to_string(10 - t - 1) + " seconds remaining...");
    }
    ASSERT_TRUE(SettlePixels());
    EXPECT_EQ(pixels("2s"), 1u);
    EXPECT_EQ(pixels("5s"), 1u);
    EXPECT_EQ(pixels("end"), 0u);

    // To the end: the movie goes and the status bar comes back.
    recorder_->events.clear();
    tick(5);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"video will disappear", "finished, timer on"}));
    EXPECT_FALSE(video().player());
    EXPECT_FALSE(player->view()->superview());
    EXPECT_FALSE(ui::Application::sharedApplication().isStatusBarHidden());
    EXPECT_FALSE(video().isPlaybackTimerRunning());
    ASSERT_TRUE(SettlePixels());
    EXPECT_EQ(pixels("end"), 1u);
    EXPECT_EQ(pixels("2s"), 1u);
    EXPECT_EQ(pixels("start"), 1u);
}

// A movie that takes longer than a tick to open has no playback time at
// that tick: the ticks go on, and its countdown and timed pixels follow the
// movie once it plays.
// The movie pauses for the application's own notices only: a notice of the
// same name from anyone else (another object, or none) leaves it playing.
TEST_F(JSONAdViewTest, TheMoviePausesForTheApplicationsOwnNoticesOnly) {
    cacheVideo();
    auto player = playCached();
    ASSERT_TRUE(player);
    ASSERT_EQ(player->playbackState(), media::MoviePlaybackState::Playing);
    int stranger = 0;
    for (const char* name : {ui::kApplicationWillResignActiveNotification, ui::kApplicationDidEnterBackgroundNotification}) {
        SCOPED_TRACE(name);
        platform::NotificationCenter::defaultCenter().post(name, nullptr);
        platform::NotificationCenter::defaultCenter().post(name, &stranger);
        EXPECT_EQ(player->playbackState(), media::MoviePlaybackState::Playing) << "another's notice";
    }
    auto& application = ui::Application::sharedApplication();
    application.becomeActive();
    application.resignActive();
    EXPECT_EQ(player->playbackState(), media::MoviePlaybackState::Paused) << "the application's own";
    application.becomeActive();
}

TEST_F(JSONAdViewTest, AMovieSlowToOpenKeepsItsCountdownAndTimedPixels) {
    cacheVideo();
    platform::Clock::useManualTime();
    auto record = MMVideoCache::loadFromArchive(kVid);
    ASSERT_TRUE(record);
    view_->playVideoAdWithCache(record);
    auto player = players_.last();
    ASSERT_TRUE(player);
    tick(1);
    tick(1);
    EXPECT_TRUE(video().isPlaybackTimerRunning()) << "still opening";
    player->finishLoading();
    tick(0);
    for (int i = 0; i < 3; ++i) tick(1);
    auto overlay = video().videoControlOverlay();
    ASSERT_TRUE(overlay && overlay->countdownLabel());
    EXPECT_EQ(overlay->countdownLabel()->text(), "6 seconds remaining...");
    ASSERT_TRUE(SettlePixels());
    EXPECT_EQ(pixels("2s"), 1u);
    video().endMovieAndRemoveWithNotification(false);
}

TEST_F(JSONAdViewTest, VideoButtonsDriveTheMovieOrLeadOutOfIt) {
    cacheVideo();
    struct Case {
        const char* name;
        std::string url;
        std::string event;  // what the container tells the ad view ("" nothing)
        bool onScreen;
        media::MoviePlaybackState state;
    };
    const std::string landing = base() + "/landing/more";
    const Case cases[] = {
        {"pause", "mmsdk://pauseVideo", "", true, media::MoviePlaybackState::Paused},
        {"play", "mmsdk://playVideo", "", true, media::MoviePlaybackState::Playing},
        {"restart", "mmsdk://restartVideo", "", true, media::MoviePlaybackState::Playing},
        {"telephone", "tel:5550100", "open tel:5550100", true, media::MoviePlaybackState::Paused},
        {"text message", "sms:5550100", "open sms:5550100", true, media::MoviePlaybackState::Paused},
        {"web page", landing, "overlay " + landing + " 3 00", true, media::MoviePlaybackState::Paused},
        {"end", "mmsdk://endVideo", "finished, timer on", false, media::MoviePlaybackState::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = playCached();
        ASSERT_TRUE(player);
        tick(3);
        recorder_->events.clear();
        MMJSONVideoButton button(platform::Value::dict({{"url", c.url}}));
        view_->videoButtonWasPressed(video(), button);
        tick(0);
        EXPECT_EQ(recorder_->events.empty() ? "" : recorder_->events.back(), c.event);
        EXPECT_EQ(video().player() != nullptr, c.onScreen);
        EXPECT_EQ(player->playbackState(), c.state);
        EXPECT_EQ(video().isPlaybackTimerRunning(), c.state == media::MoviePlaybackState::Playing);
        if (std::string(c.name) == "restart") {
            EXPECT_EQ(player->calls().back(), "play");
            EXPECT_LT(player->currentPlaybackTime(), 1.0);
        }
    }
    // Ending by button sends no end pixel.
    ASSERT_TRUE(SettlePixels());
    EXPECT_EQ(pixels("end"), 0u);
}

TEST_F(JSONAdViewTest, TheOverlaysCloseButtonEndsTheVideoAndFiresItsActivity) {
    cacheVideo();
    auto player = playCached();
    ASSERT_TRUE(player);
    tick(1);
    auto overlay = video().videoControlOverlay();
    ASSERT_TRUE(overlay);
    recorder_->events.clear();
    overlay->buttons()[0].videoButton->wasTapped();
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"video will disappear", "finished, timer on"}));
    EXPECT_FALSE(video().player());
    EXPECT_TRUE(WaitForPixel("close"));
}

TEST_F(JSONAdViewTest, TheEndOfAVideoFollowsItsOnCompletion) {
    cacheVideo();
    const std::string landing = base() + "/landing/after";
    struct Case {
        const char* name;
        std::string completion;
        std::vector<std::string> events;
        bool staysOnScreen;
    };
    const Case cases[] = {
        {"stay in the player", R"({"stayInPlayer":true})", {"finished, timer off"}, true},
        {"a page", R"({"url":")" + landing + R"("})",
         {"overlay " + landing + " 3 01", "finished, timer off"}, false},
        {"a text", R"({"html":"<b>thanks</b>"})", {"overlay html <b>thanks</b> 3 01", "finished, timer off"}, false},
        {"neither", R"({})", {"finished, timer off"}, false},
    };
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->events.clear();
        // A fresh answer for a video already cached plays at once.
        view_->loadWithAdContents(Answer(videoAd(c.completion)));
        // Once its record is read, off the main loop.
        ASSERT_TRUE(Pump([&] { return recorder_->has("video succeeded"); }));
        auto player = players_.last();
        player->finishLoading();
        tick(0);
        recorder_->events.clear();
        tick(11);
        EXPECT_EQ(recorder_->events, c.events);
        EXPECT_EQ(video().player() != nullptr, c.staysOnScreen);
    }
}

TEST_F(JSONAdViewTest, AVideoCutShortEndsWithoutItsFinishOrWithItsEndPixel) {
    cacheVideo();
    const std::string movie = std::string(MeridianAdServer::kFilesPrefix) + kVid + ".mp4";
    struct Case {
        const char* name;
        std::function<void(media::ScriptedMoviePlayer&)> cut;
        std::vector<std::string> events;
        std::size_t endPixels;
        bool fetchedAgain;
    };
    const Case cases[] = {
        {"a file the player cannot read",
         [](media::ScriptedMoviePlayer& p) {
             p.fail(platform::Error(media::kMoviePlayerErrorDomain, media::kMovieErrorBadContent));
         },
         {"video will disappear"}, 0, true},
        {"another playback failure",
         [](media::ScriptedMoviePlayer& p) { p.fail(platform::Error("NSURLErrorDomain", -1100)); },
         {"video will disappear"}, 0, false},
        {"the viewer leaves", [](media::ScriptedMoviePlayer& p) { p.exitByUser(); },
         {"video will disappear", "finished, timer on"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = playCached();
        ASSERT_TRUE(player);
        ASSERT_TRUE(SettlePixels());
        server_.clearRequests();
        recorder_->events.clear();
        c.cut(*player);
        tick(0);
        EXPECT_EQ(recorder_->events, c.events);
        EXPECT_FALSE(video().player());
        EXPECT_FALSE(player->view()->superview());
        EXPECT_FALSE(ui::Application::sharedApplication().isStatusBarHidden());
        if (c.fetchedAgain) {
            // The bad file goes and the whole movie comes again.
            ASSERT_TRUE(WaitFor("cached"));
            const auto requests = server_.requestsTo(movie);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].header("Range"), "");
            auto bytes = platform::FileManager::defaultManager().contentsAtPath(
                platform::Paths::join(MMVideoCache::videoFolderPath(), std::string(kVid) + ".mp4"));
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->toString(), kMovie);
        }
        ASSERT_TRUE(SettlePixels());
        EXPECT_EQ(pixels("end"), c.endPixels);
        if (!c.fetchedAgain) {
            EXPECT_TRUE(server_.requestsTo(movie).empty());
        }
    }
}

TEST_F(JSONAdViewTest, OnlyLandscapeStatusBarsTurnTheVideo) {
    auto& application = ui::Application::sharedApplication();
    const struct {
        ui::InterfaceOrientation bar;
        int expected;
    } cases[] = {{ui::InterfaceOrientation::Portrait, 3},
                 {ui::InterfaceOrientation::PortraitUpsideDown, 3},
                 {ui::InterfaceOrientation::LandscapeRight, 3},
                 {ui::InterfaceOrientation::LandscapeLeft, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bar));
        application.setStatusBarOrientation(c.bar);
        EXPECT_EQ(MMJSONVideoAdView::orientationForVideo(), c.expected);
    }
    application.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// A video answer whose lists are `pixels` long: "endActivity" and the one
// button's "activity" (each address tagged with `event`).
std::string VideoWithPixelLists(const std::string& base, int pixels, const std::string& event) {
    std::string list;
    for (int i = 0; i < pixels; ++i) {
        if (i) list += ',';
        list += "\"" + base + MeridianAdServer::kTestPixelPath + "?event=" + event + "&n=" + std::to_string(i) + "\"";
    }
    return "{\"type\":\"video\",\"video\":{\"id\":\"lists\",\"content-url\":\"" + base +
           "/files/lists.mp4\",\"buttons\":[{\"title\":\"Pause\",\"url\":\"mmsdk://pauseVideo\",\"activity\":[" +
           list + "]}],\"endActivity\":[" + list + "],\"duration\":10}}";
}

// However long the server makes a video's pixel lists, one ad sends no more
// than the pixel queue keeps for it, no more run at once than its caps, and
// the task that fires a list hands the queue no more than it keeps for the
// ad: the rest of the list is not walked there, address by address, only to
// be refused (counted by the pixels in flight as the task ends, before any
// refusal is told).
TEST_F(JSONAdViewTest, EveryLengthOfAPixelListStaysWithinThePixelQueuesCaps) {
    const auto limits = platform::net::PixelQueue::shared().limits();
    const int perAd = static_cast<int>(limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner);
    struct Path {
        const char* name;
        std::function<void(MMJSONAdView&, MMJSONVideoAdView&, MMJSONAd&)> fire;
    };
    const Path paths[] = {
        {"end activity", [](MMJSONAdView& view, MMJSONVideoAdView& video,
                            MMJSONAd&) { view.videoAdFinished(video, nullptr, false, true); }},
        {"button activity", [](MMJSONAdView& view, MMJSONVideoAdView& video,
                               MMJSONAd& ad) { view.videoButtonWasPressed(video, *ad.videoButtons.at(0)); }},
    };
    const int sizes[] = {0, 1, perAd, perAd + 1, 1000, 5000};
    int round = 0;
    for (const auto& path : paths) {
        for (int size : sizes) {
            SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(size) + " addresses");
            const std::string event = "list" + std::to_string(round++);
            auto ad = testing::ReadAdOnWorker(Answer(VideoWithPixelLists(base(), size, event)), view_);
            ASSERT_EQ(ad->adType, MMJSONAd::kVideoAd);
            video().setAd(ad);
            platform::net::PixelQueue::shared().resetPeakRunning();
            path.fire(*view_, video(), *ad);
            EXPECT_LE(MMLog::pixelsInFlight(), perAd) << "handed to the queue by the task that fires the list";
            const std::size_t expected = static_cast<std::size_t>(std::min(size, perAd));
            ASSERT_TRUE(Pump([&] { return pixels(event) >= expected && MMLog::pixelsInFlight() == 0; }));
            EXPECT_EQ(pixels(event), expected);
            EXPECT_LE(platform::net::PixelQueue::shared().peakRunning(), limits.maximumTransfers);
        }
    }
}

// However many buttons the server lists (each with a picture to fetch), the
// ad keeps a few, and their pictures together stay within one bound.
TEST_F(JSONAdViewTest, EveryLengthOfAButtonListStaysWithinTheButtonCaps) {
    // Each picture is within a picture's own bound; a few of them are not
    // within the ad's.
    const std::size_t pictureBytes = MMJSONAd::kMaximumButtonImageBytes * 2 / 3;
    const int sizes[] = {0, 1, static_cast<int>(MMJSONAd::kMaximumVideoButtons),
                         static_cast<int>(MMJSONAd::kMaximumVideoButtons) + 1, 1000};
    for (int size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " buttons");
        std::string buttons;
        for (int i = 0; i < size; ++i) {
            const std::string name = "button" + std::to_string(i % 20) + ".png";
            if (i < 20) host_->setFile(name, std::string(pictureBytes, 'p'), "image/png");
            if (i) buttons += ',';
            buttons += "{\"image\":\"" + base() + "/files/" + name + "\",\"url\":\"mmsdk://endVideo\"}";
        }
        server_.clearRequests();
        auto ad = testing::ReadAdOnWorker(
            Answer("{\"type\":\"video\",\"video\":{\"id\":\"b\",\"buttons\":[" + buttons + "]}}"), view_);
        const std::size_t kept = std::min<std::size_t>(size, MMJSONAd::kMaximumVideoButtons);
        EXPECT_EQ(ad->videoButtons.size(), kept);
        bool done = false;
        ad->downloadButtons([&] { done = true; });
        ASSERT_TRUE(Pump([&] { return done; }));
        std::size_t held = 0;
        int pictures = 0;
        for (const auto& button : ad->videoButtons) {
            if (!button->imageData) continue;
            held += button->imageData->length();
            ++pictures;
        }
        EXPECT_LE(held, MMJSONAd::kMaximumButtonImageBytes);
        EXPECT_EQ(pictures, size > 0 ? 1 : 0);
        // Nothing is fetched past the ad's bound.
        std::size_t fetched = 0;
        for (const auto& request : server_.requests()) fetched += request.path.rfind("/files/button", 0) == 0;
        EXPECT_LE(fetched, kept);
        EXPECT_LE(fetched, 2u);
    }
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// The movie is a plain view put on the key window, not a presented screen:
// however it ends (its close button, its end, taken off the window by
// someone else, the window freed), it ends once, nothing of it is left on a
// window and the next cached play comes up. With the ad view let go first,
// nothing is told.
TEST_F(JSONAdViewTest, EveryEndOfTheMovieEndsItOnce) {
    struct Way {
        const char* name;
        std::function<void(media::ScriptedMoviePlayer&)> end;
    };
    const std::vector<Way> ways = {
        {"its close button",
         [this](media::ScriptedMoviePlayer&) {
             if (view_) video().videoControlOverlay()->buttons()[0].videoButton->wasTapped();
         }},
        {"its end", [this](media::ScriptedMoviePlayer&) { tick(11); }},
        {"taken off the window by someone else",
         [](media::ScriptedMoviePlayer& player) { player.view()->removeFromSuperview(); }},
        {"the window freed",
         [this](media::ScriptedMoviePlayer&) {
             window_->setHidden(true);
             window_.reset();
         }},
    };
    cacheVideo();
    for (const bool viewGone : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (viewGone ? ", the ad view let go first" : ""));
            if (!window_) {
                window_ = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
                window_->makeKeyAndVisible();
            }
            if (!view_) view_ = MMJSONAdView::create({0, 0, 320, 53}, recorder_);
            if (!view_->superview()) window_->addSubview(view_);
            auto player = playCached();
            ASSERT_TRUE(player);
            tick(1);
            ASSERT_TRUE(player->view()->window());
            std::weak_ptr<MMJSONAdView> gone;
            if (viewGone) {
                gone = view_;
                view_->removeFromSuperview();
                view_.reset();
            }
            recorder_->events.clear();

            way.end(*player);
            for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
            const auto finished = std::count_if(recorder_->events.begin(), recorder_->events.end(),
                                                [](const std::string& e) { return e.starts_with("finished"); });
            if (viewGone) {
                EXPECT_TRUE(recorder_->events.empty()) << ::testing::PrintToString(recorder_->events);
                EXPECT_FALSE(gone.lock());
            } else {
                EXPECT_EQ(finished, 1) << ::testing::PrintToString(recorder_->events);
                EXPECT_FALSE(video().player());
                EXPECT_FALSE(video().isPlaybackTimerRunning());
            }
            EXPECT_FALSE(player->view()->window()) << "nothing left on a window";
            EXPECT_FALSE(ui::Application::sharedApplication().isStatusBarHidden());

            // The next play comes up, and ends by its close button.
            if (!window_) {
                window_ = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
                window_->makeKeyAndVisible();
            }
            if (!view_) view_ = MMJSONAdView::create({0, 0, 320, 53}, recorder_);
            if (!view_->superview()) window_->addSubview(view_);
            recorder_->events.clear();
            auto next = playCached();
            ASSERT_TRUE(next);
            EXPECT_TRUE(recorder_->has("video did appear"));
            EXPECT_EQ(next->view()->window(), window_.get());
            tick(1);
            video().videoControlOverlay()->buttons()[0].videoButton->wasTapped();
            EXPECT_FALSE(video().player());
            for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
        }
    }
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// The status bar is a hold each movie takes as it comes up and gives back
// once, whoever ends it: with two movies up at once (two ad views'), ended
// in either order and each its own way, the bar stays hidden until the last
// has gone and then comes back as it was, and each view hears one end.
TEST_F(JSONAdViewTest, TwoMoviesUpAtOnceGiveTheStatusBarBackOnceEachWhateverEndsThem) {
    using End = std::function<void(MMJSONVideoAdView&, media::ScriptedMoviePlayer&)>;
    struct Way {
        const char* name;
        End end;
    };
    const Way ways[] = {
        {"the viewer exits", [](MMJSONVideoAdView&, media::ScriptedMoviePlayer& player) { player.exitByUser(); }},
        {"taken out of the window",
         [](MMJSONVideoAdView&, media::ScriptedMoviePlayer& player) { player.view()->removeFromSuperview(); }},
        {"its end button", [](MMJSONVideoAdView& video, media::ScriptedMoviePlayer&) {
             video.showStatusBar();
             video.endMovieWithNotification(true, true, false, true);
         }},
        {"a playback error", [](MMJSONVideoAdView&, media::ScriptedMoviePlayer& player) {
             player.fail(platform::Error{"MPMoviePlayerErrorDomain", -11800, "failed"});
         }},
    };
    cacheVideo();
    for (const bool hiddenBefore : {false, true}) {
        for (const auto& first : ways) {
            for (const auto& second : ways) {
                SCOPED_TRACE(std::string(first.name) + " then " + second.name +
                             (hiddenBefore ? ", bar hidden before" : ", bar shown before"));
                auto& application = ui::Application::sharedApplication();
                application.setStatusBarHidden(hiddenBefore);
                auto otherRecorder = std::make_shared<JSONAdViewRecorder>();
                auto other = MMJSONAdView::create({0, 53, 320, 53}, otherRecorder);
                window_->addSubview(other);
                recorder_->events.clear();
                auto one = playCached();
                ASSERT_TRUE(one);
                auto record = MMVideoCache::loadFromArchive(kVid);
                ASSERT_TRUE(record);
                other->playVideoAdWithCache(record);
                auto two = players_.last();
                ASSERT_TRUE(two && two != one);
                two->finishLoading();
                tick(0);
                ASSERT_TRUE(other->videoAdView().player());
                EXPECT_TRUE(application.isStatusBarHidden());

                first.end(video(), *one);
                tick(0);
                EXPECT_FALSE(video().player()) << "the first movie is still up";
                EXPECT_TRUE(application.isStatusBarHidden()) << "the second movie still holds the bar";
                second.end(other->videoAdView(), *two);
                tick(0);
                EXPECT_FALSE(other->videoAdView().player()) << "the second movie is still up";
                EXPECT_EQ(application.isStatusBarHidden(), hiddenBefore) << "the bar is not as it was";
                // One end each, told to its own view.
                const auto ended = [](const JSONAdViewRecorder& r) {
                    return std::count(r.events.begin(), r.events.end(), "video will disappear");
                };
                EXPECT_LE(ended(*recorder_), 1);
                EXPECT_LE(ended(*otherRecorder), 1);
                other->removeFromSuperview();
                tick(0);
            }
        }
    }
    ui::Application::sharedApplication().setStatusBarHidden(false);
}

}  // namespace
}  // namespace ads::meridian
