// The ad view against the simulated Meridian server: the request it sends,
// where the answer goes, what the delegate hears, and the refresh timer
// under manual time.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMGenericAdView.h"
#include "ads/meridian/MMLog.h"
#include "ads/meridian/MMVideoCache.h"
#include "ads/meridian/MeridianNetworkAdapter.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

// Records what the view tells it; answers the questions it is given.
class RecordingDelegate : public MMAdDelegate {
public:
    std::optional<std::map<std::string, std::string>> requestData() override { return pairs; }
    std::optional<bool> accelerometerEnabled() override { return accelerometer; }
    std::optional<int> adRefreshDuration() override { return refreshDuration; }
    bool adRequestSucceeded(broker::MeridianAdView&) override {
        ++succeeded;
        if (onSucceeded) onSucceeded();
        return true;
    }
    bool adRequestFailed(broker::MeridianAdView&) override {
        ++failed;
        if (onFailed) onFailed();
        return true;
    }
    bool adDidRefresh(broker::MeridianAdView&) override { return ++refreshed, true; }
    bool adWasTapped(broker::MeridianAdView&) override { return ++tapped, true; }
    bool applicationWillTerminateFromAd() override { return ++leaving, true; }
    bool adRequestIsCaching(broker::MeridianAdView&) override { return ++caching, true; }
    bool adModalWillAppear(broker::MeridianAdView&) override { return modal.push_back("will appear"), true; }
    bool adModalDidAppear(broker::MeridianAdView&) override { return modal.push_back("did appear"), true; }
    bool adModalWasDismissed(broker::MeridianAdView&) override { return modal.push_back("dismissed"), true; }
    bool adDidFinishPlaying(broker::MeridianAdView&) override { return modal.push_back("finished"), true; }
    int outcomes() const { return succeeded + failed; }

    std::optional<std::map<std::string, std::string>> pairs;
    std::optional<bool> accelerometer;
    std::optional<int> refreshDuration;
    int succeeded = 0;
    int failed = 0;
    int refreshed = 0;
    int tapped = 0;
    int leaving = 0;
    int caching = 0;
    std::vector<std::string> modal;
    std::function<void()> onFailed;
    std::function<void()> onSucceeded;
};

class AdView : public MeridianTest {
protected:
    void SetUp() override {
        MeridianTest::SetUp();
        delegate_ = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override {
        if (view_) {
            view_->disableAdRefresh();
            view_->setDelegate({});
            view_.reset();
        }
        platform::Clock::useRealTime();
        MeridianTest::TearDown();
    }
    std::shared_ptr<MMAdView> Make(int type, platform::ui::Rect frame, bool loadAd = true, bool startTimer = false) {
        view_ = MMAdView::adWithFrame(frame, type, "apid-1", delegate_, loadAd, startTimer);
        return view_;
    }
    bool WaitForOutcomes(int count) {
        return Pump([&] { return delegate_->outcomes() >= count; });
    }

    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<MMAdView> view_;
};

TEST_F(AdView, RequestForAFixedDeviceIsGolden) {
    delegate_->pairs = std::map<std::string, std::string>{{"gender", "female"}, {"kw", "R&B"}};
    delegate_->accelerometer = false;
    Make(2, {0, 0, 320.4, 52.6});
    ASSERT_TRUE(WaitForOutcomes(1));
    auto requests = server_.requestsTo(sim::MeridianAdServer::kAdPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "lumina=false&sdkapid=apid-1&auid=" + std::string(testing::kDeviceID) +
                                     "&mmisdk=4.2.5-11.5.16.i&ua=Phone%204.1&dv=4.1&dm=Phone3%2C1"
                                     "&adtype=MMBannerAdBottom&hswd=320&hsht=53&accelerometer=false"
                                     "&gender=female&kw=R%26B&video=true&language=en&country=GB&cachedvideo=true");
    EXPECT_EQ(requests[0].header("User-Agent"), "MMSDK/4.2.5");
    EXPECT_EQ(requests[0].header("User_Agent"), "MMSDK/4.2.5");
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("MMApid"), std::optional<std::string>("apid-1"));
    EXPECT_EQ(delegate_->succeeded, 1);
    EXPECT_EQ(view_->adMimeType(), "text/html");
    ASSERT_TRUE(view_->htmlAdView().getAd());
    EXPECT_NE(view_->htmlAdView().getAd()->ad().find("Meridian ad"), std::string::npos);
    EXPECT_TRUE(view_->jsonAdView().isHidden());
}

TEST_F(AdView, FactoriesFollowTheAdTypeTable) {
    struct Case {
        const char* name;
        int type;
        platform::ui::Rect frame;
        std::string className;
        platform::ui::Rect expected;
        const char* typeName;
    };
    const Case cases[] = {
        {"rectangle", 3, {10, 20, 1, 1}, "MMBannerAdView", {10, 20, 300, 250}, "MMBannerAdRectangle"},
        {"type 0", 0, {5, 6, 1, 1}, "MMBannerAdView", {5, 6, 320, 53}, "MMBannerAdTop"},
        {"type 9", 9, {5, 6, 1, 1}, "MMBannerAdView", {5, 6, 320, 53}, "MMBannerAdTop"},
        {"launch", 4, {5, 6, 100, 100}, "MMIntersticialAdView", {0, 0, 0, 0}, "MMFullScreenAdLaunch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = Make(c.type, c.frame, false);
        EXPECT_EQ(view->className(), c.className);
        EXPECT_EQ(view->frame().origin.x, c.expected.origin.x);
        EXPECT_EQ(view->frame().origin.y, c.expected.origin.y);
        EXPECT_EQ(view->frame().size.width, c.expected.size.width);
        EXPECT_EQ(view->frame().size.height, c.expected.size.height);
        EXPECT_EQ(view->adType(), c.typeName);
    }
    EXPECT_FALSE(MMAdView::interstitialWithType(1, "a", delegate_, true));
    EXPECT_TRUE(MMAdView::interstitialWithType(5, "a", delegate_, false));
    EXPECT_THROW(MMAdView::interstitialWithType(1, "a", {}, true), std::invalid_argument);
    EXPECT_THROW(MMAdView::adWithFrame({}, 1, "a", {}, true, false), std::invalid_argument);
    EXPECT_EQ(MMAdView::version(), "4.2.5");
    EXPECT_TRUE(server_.requestsTo(sim::MeridianAdServer::kAdPath).empty());
    // Both concrete views share the generic view's class.
    EXPECT_TRUE(std::dynamic_pointer_cast<MMGenericAdView>(Make(2, {}, false)));
    EXPECT_TRUE(std::dynamic_pointer_cast<MMGenericAdView>(Make(5, {}, false)));
}

// The short factory asks at once and refreshes; initAd does the same later
// for a view made without either.
TEST_F(AdView, TheShortFactoryAndInitAdAskAndRefresh) {
    view_ = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", delegate_);
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_TRUE(view_->isRefreshTimerRunning());
    EXPECT_EQ(server_.requestsTo(sim::MeridianAdServer::kAdPath).size(), 1u);
    view_->disableAdRefresh();

    auto view = std::dynamic_pointer_cast<MMGenericAdView>(Make(2, {0, 0, 320, 50}, false, false));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isRefreshTimerRunning());
    view->initAd();
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_TRUE(view->isRefreshTimerRunning());
    EXPECT_EQ(server_.requestsTo(sim::MeridianAdServer::kAdPath).size(), 2u);
    EXPECT_NE(server_.requestsTo(sim::MeridianAdServer::kAdPath).back().query.find("&sdkapid=apid-1&"),
              std::string::npos);
    view->setRequestData({{"kw", "jazz"}});
    EXPECT_EQ(view->getValueFromRequestParameters("kw"), "jazz");
    EXPECT_EQ(view->getValueFromRequestParameters("zip"), "");
}

TEST_F(AdView, AnswersGoToTheViewTheirTypeNames) {
    host_->setFile(sim::MeridianAdServer::kSampleImage,
                   platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString(), "image/png");
    const std::string imageAd = sim::MeridianAdServer::SampleImageAd(server_.baseURL());
    struct Case {
        const char* name;
        sim::Response answer;
        bool json;
        bool succeeds;
    };
    const Case cases[] = {
        {"exact JSON type", sim::MeridianAdServer::JSONAd(imageAd), true, true},
        {"JSON type in capitals", sim::Response::text(imageAd, "Application/JSON"), true, true},
        // The whole type, parameters included, names the JSON ad.
        {"JSON with a charset goes to the HTML view",
         sim::Response::text(imageAd, "application/json; charset=utf-8"), false, true},
        {"JSON that is not an ad", sim::MeridianAdServer::JSONAd("[1,2]"), true, false},
        {"JSON without a type", sim::MeridianAdServer::JSONAd("{\"ad\":1}"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->setAds({c.answer});
        delegate_->succeeded = delegate_->failed = 0;
        Make(1, {0, 0, 320, 50});
        ASSERT_TRUE(WaitForOutcomes(1));
        EXPECT_EQ(delegate_->succeeded, c.succeeds ? 1 : 0);
        auto ad = view_->jsonAdView().getAd();
        EXPECT_EQ(ad && ad->adType == MMJSONAd::kImageAd, c.json && c.succeeds);
        EXPECT_EQ(view_->htmlAdView().getAd() == nullptr, c.json);
    }
}

// The answer's size is the server's: each JSON answer is read on a worker
// (the reader's check by kind fails the test should it run on the main
// loop). One within the reader's element budget shows its ad; the largest
// the request takes (an image ad padded to its body bound with a million
// small values) is refused before it is read, logged, and the next answer
// is served. The main loop keeps turning while an answer is read.
TEST_F(AdView, TheLargestJSONAnswerIsReadOffTheMainLoop) {
    host_->setFile(sim::MeridianAdServer::kSampleImage,
                   platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString(), "image/png");
    std::string imageAd = sim::MeridianAdServer::SampleImageAd(server_.baseURL());
    ASSERT_EQ(imageAd.back(), '}');
    imageAd.pop_back();
    const auto Padded = [&](std::size_t zeros) {
        std::string padding = ",\"padding\":[0";
        padding.reserve(padding.size() + 2 * zeros + 2);
        for (std::size_t i = 1; i < zeros; ++i) padding += ",0";
        return imageAd + padding + "]}";
    };
    struct Case {
        const char* name;
        std::string answer;
        bool shown;
    };
    const std::size_t bodyBoundZeros = (kMMAnswerBounds.maximumBodyLength - imageAd.size() - 16) / 2;
    const Case cases[] = {
        {"an ordinary answer", imageAd + "}", true},
        {"within the element budget", Padded(MMJSONAd::kMaximumAnswerElements - 200), true},
        {"padded to the body bound", Padded(bodyBoundZeros), false},
        {"the next ordinary answer", imageAd + "}", true},
    };
    int outcomes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.answer.size(), kMMAnswerBounds.maximumBodyLength);
        host_->setAds({sim::MeridianAdServer::JSONAd(c.answer)});
        platform::LogCapture log;
        const int succeeded = delegate_->succeeded;
        testing::MainLoopTurns turns;
        if (!view_) {
            Make(1, {0, 0, 320, 50});
        } else {
            view_->refreshAd();
        }
        ASSERT_TRUE(WaitForOutcomes(++outcomes));
        EXPECT_EQ(delegate_->succeeded - succeeded, c.shown ? 1 : 0);
        EXPECT_EQ(log.contains("MMSDK: JSON ad answer refused"), !c.shown);
        EXPECT_GT(turns.count(), 1) << "the answer was read within one turn of the main loop";
        if (c.shown) {
            auto ad = view_->jsonAdView().getAd();
            ASSERT_TRUE(ad);
            EXPECT_EQ(ad->adType, MMJSONAd::kImageAd);
        }
    }
}

// The type is each answer's own: an answer without one is HTML even after a
// JSON answer.
TEST_F(AdView, AnAnswerWithoutATypeIsHTMLWhateverCameBefore) {
    host_->setFile(sim::MeridianAdServer::kSampleImage,
                   platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString(), "image/png");
    sim::Response untyped;
    untyped.body = "<html><body>Meridian ad without a type</body></html>";
    host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleImageAd(server_.baseURL())), untyped});
    Make(1, {0, 0, 320, 50});
    ASSERT_TRUE(WaitForOutcomes(1));
    ASSERT_EQ(delegate_->succeeded, 1);
    EXPECT_EQ(view_->adMimeType(), "application/json");
    view_->refreshAd();
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_EQ(delegate_->succeeded, 2);
    EXPECT_EQ(view_->adMimeType(), "text/html");
    ASSERT_TRUE(view_->htmlAdView().getAd());
    EXPECT_NE(view_->htmlAdView().getAd()->ad().find("without a type"), std::string::npos);
}

// A page that never finishes loading (a picture that trickles for ever) is a
// failed ad once its bound has passed, and the view takes the next request.
TEST_F(AdView, AnAdPageThatNeverFinishesLoadingFailsAtItsBound) {
    server_.respond("GET", "/trickle.png", sim::Response::endless([] { return std::string("x"); }, "image/png", 0.05));
    const std::string page =
        "<html><body><img src=\"" + server_.baseURL() + "/trickle.png\">Meridian ad</body></html>";
    host_->setAds({sim::Response::text(page, "text/html"), sim::MeridianAdServer::DefaultAd()});
    platform::Clock::useManualTime();
    Make(1, {0, 0, 320, 50});
    auto& loading = *view_->htmlAdView().hiddenWebView().webView();
    ASSERT_TRUE(Pump([&] { return loading.isLoading() && server_.requestsTo("/trickle.png").size() == 1; }));
    platform::Clock::advance(MMWebView::kLoadTimeout - 1);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(delegate_->outcomes(), 0);
    platform::Clock::advance(1);
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(delegate_->succeeded, 0);
    EXPECT_FALSE(loading.isLoading());
    // Nothing more is heard of it, and the next ad comes up.
    platform::Clock::advance(MMWebView::kLoadTimeout);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(delegate_->outcomes(), 1);
    view_->refreshAd();
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_EQ(delegate_->succeeded, 1);
}

TEST_F(AdView, FailuresReachTheDelegateOnce) {
    struct Case {
        const char* name;
        sim::Response answer;
    };
    const Case cases[] = {
        {"404 page", sim::Response::withStatus(404, "<html>not found</html>")},
        {"500 page", sim::Response::withStatus(500, "<html>oops</html>")},
        {"empty 200", sim::Response::text("", "text/html")},
        {"stall", sim::Response::text("<html></html>", "text/html").stalled()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->setAds({c.answer});
        delegate_->succeeded = delegate_->failed = 0;
        view_ = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", delegate_, false, false);
        view_->setAdRequestTimeoutInterval(0.5);
        view_->refreshAd();
        ASSERT_TRUE(WaitForOutcomes(1));
        platform::RunLoop::main().runFor(0.1);
        EXPECT_EQ(delegate_->failed, 1);
        EXPECT_EQ(delegate_->succeeded, 0);
        EXPECT_FALSE(view_->isLoading());
        server_.releaseStalls();
    }
}

TEST_F(AdView, KillSwitchLogsAndReportsFailure) {
    host_->setHandshakes({sim::MeridianAdServer::Handshake(R"({"kill":true})")});
    auto& handshake = MMHandshake::sharedHandshake();
    ASSERT_TRUE(Pump([&] { return !handshake.isAdCallAllowed(); }));
    platform::LogCapture log;
    Make(1, {0, 0, 320, 50});
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_TRUE(log.contains("MMSDK: Ad requests have been disabled."));
    EXPECT_TRUE(server_.requestsTo(sim::MeridianAdServer::kAdPath).empty());
}

TEST_F(AdView, ResponseHeaders) {
    host_->setAds(
        {sim::MeridianAdServer::DefaultAd().withHeader("X-Openinbrowser", "1"), sim::MeridianAdServer::DefaultAd()});
    Make(1, {0, 0, 320, 50});
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_TRUE(view_->openClickInBrowser());
    view_->refreshAd();
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_FALSE(view_->openClickInBrowser());  // absent resets it

    // X-MM-Refresh restarts the timer only when refresh is on.
    host_->setAds({sim::MeridianAdServer::DefaultAd().withHeader("X-MM-Refresh", "5").withHeader("X-MM-Video", "1")});
    view_->refreshAd();
    ASSERT_TRUE(WaitForOutcomes(3));
    EXPECT_FALSE(view_->isRefreshTimerRunning());
    EXPECT_TRUE(MMHandshake::sharedHandshake().lastVideoPlayedAt().has_value());
    view_->enableAdRefresh();
    view_->stopTimer();
    view_->refreshAd();
    ASSERT_TRUE(WaitForOutcomes(4));
    EXPECT_TRUE(view_->isRefreshTimerRunning());
    EXPECT_EQ(view_->refreshAdTime(), 60);  // the usual rule, not the header's value
}

TEST_F(AdView, RefreshPeriod) {
    struct Case {
        const char* name;
        const char* adrefresh;  // the handshake's value, or nothing
        std::optional<int> fromDelegate;
        int period;
    };
    const Case cases[] = {
        {"delegate 10", nullptr, 10, 15},
        {"delegate 45", nullptr, 45, 45},
        {"delegate 61", nullptr, 61, 60},
        {"no delegate value", nullptr, std::nullopt, 60},
        {"server 5.9", "5.9", 10, 5},
        {"server 600", "600", std::nullopt, 600},
        // Below a second the timer would never rest.
        {"server 0.5", "0.5", std::nullopt, MMAdView::kMinimumRefreshSeconds},
        // Past what a whole number of seconds holds: read saturating, at the ceiling.
        {"server 3e9", "3e9", std::nullopt, MMAdView::kMaximumRefreshSeconds},
        {"server 1e300", "1e300", std::nullopt, MMAdView::kMaximumRefreshSeconds},
        {"server a week", "604800", std::nullopt, MMAdView::kMaximumRefreshSeconds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        const std::string entry = c.adrefresh ? std::string("{\"adrefresh\":") + c.adrefresh + "}" : "{}";
        host_->setHandshakes({sim::MeridianAdServer::Handshake("{\"adtypes\":{\"MMBannerAdTop\":" + entry + "}}")});
        auto& handshake = MMHandshake::sharedHandshake();
        ASSERT_TRUE(Pump([&] { return handshake.secondsUntilNextRequest().has_value(); }));
        delegate_->refreshDuration = c.fromDelegate;
        Make(1, {0, 0, 320, 50}, false, true);
        EXPECT_EQ(view_->refreshAdTime(), c.period);
        EXPECT_TRUE(view_->isRefreshTimerRunning());
        view_->disableAdRefresh();
    }
}

TEST_F(AdView, RefreshTimerUnderManualTime) {
    platform::Clock::useManualTime();
    Make(1, {0, 0, 320, 50}, false, true);
    ASSERT_EQ(view_->refreshAdTime(), 60);
    platform::Clock::advance(59);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(delegate_->refreshed, 0);
    platform::Clock::advance(1);
    ASSERT_TRUE(Pump([&] { return delegate_->outcomes() >= 1; }));
    EXPECT_EQ(delegate_->refreshed, 1);
    EXPECT_EQ(delegate_->succeeded, 1);

    // While a video of this view's is being cached a tick does nothing;
    // another view's caching (or no one's) pauses nothing here.
    int other = 0;
    void* const video = &view_->jsonAdView().videoAdView();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("MMCachingBeganNotification");
    center.post("MMCachingBeganNotification", &other);
    platform::Clock::advance(60);
    ASSERT_TRUE(Pump([&] { return delegate_->outcomes() >= 2; }));
    EXPECT_EQ(delegate_->refreshed, 2);
    center.post("MMCachingBeganNotification", video);
    platform::Clock::advance(60);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(delegate_->refreshed, 2);
    center.post("MMCachingEndedNotification", &other);
    platform::Clock::advance(60);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(delegate_->refreshed, 2) << "another's end gives back nothing of this view's";
    center.post("MMCachingEndedNotification", video);
    platform::Clock::advance(60);
    ASSERT_TRUE(Pump([&] { return delegate_->outcomes() >= 3; }));
    EXPECT_EQ(delegate_->refreshed, 3);

    view_->disableAdRefresh();
    platform::Clock::advance(600);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(delegate_->refreshed, 3);
    EXPECT_EQ(server_.requestsTo(sim::MeridianAdServer::kAdPath).size(), 3u);
}

TEST_F(AdView, ResizeNoticeSetsHeightAndRefresh) {
    platform::Clock::useManualTime();
    Make(1, {0, 0, 320, 50}, false, true);
    struct Case {
        const char* name;
        double notified;
        double height;
        bool refreshing;
    };
    // The notice comes from this view's own HTML ad; one from another ad
    // (or no one) resizes nothing.
    view_->htmlAdView().loadWithAdContents(platform::Data::fromString("<html><body>ad</body></html>"));
    // The page is read on a worker and loaded a turn later.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return view_->htmlAdView().hiddenWebView().ad() != nullptr; }));
    const auto ad = view_->htmlAdView().hiddenWebView().ad();
    ASSERT_TRUE(ad);
    int other = 0;
    platform::NotificationCenter::defaultCenter().post("MMResizeAdToHeight", nullptr, 250.0);
    platform::NotificationCenter::defaultCenter().post("MMResizeAdToHeight", &other, 250.0);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(view_->frame().size.height, 50);
    const Case cases[] = {{"below a banner's height", 50, 53, true}, {"a larger ad", 250, 250, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::NotificationCenter::defaultCenter().post("MMResizeAdToHeight", ad.get(), c.notified);
        platform::RunLoop::main().runPending();
        platform::Clock::advance(1);
        platform::RunLoop::main().runPending();
        EXPECT_EQ(view_->frame().size.height, c.height);
        EXPECT_EQ(view_->isRefreshTimerRunning(), c.refreshing);
    }
}

// The status bar is each full screen's own hold: notices from no one (or
// another view's overlay) show nothing.
TEST_F(AdView, StatusBarNoticesFromOthersShowNothing) {
    auto& application = platform::ui::Application::sharedApplication();
    application.setStatusBarHidden(false);
    Make(1, {0, 0, 320, 50}, false);
    application.setStatusBarHidden(true);
    int other = 0;
    platform::NotificationCenter::defaultCenter().post("MMUpdateStatusBarVisibility", &other, false);
    platform::NotificationCenter::defaultCenter().post("MMShowStatusBarIfNeeded");
    platform::NotificationCenter::defaultCenter().post("MMShowStatusBarIfNeeded", &other);
    EXPECT_TRUE(application.isStatusBarHidden());
    application.setStatusBarHidden(false);
}

TEST_F(AdView, TapsLeaveTheApplicationOrOpenTheOverlay) {
    struct Case {
        const char* name;
        const char* url;
        bool openInBrowser;
        const char* toSystem;  // nothing: the overlay
    };
    const Case cases[] = {
        {"mmbrowser", "mmbrowser://http://example.invalid/a", false, "http://example.invalid/a"},
        {"tel", "tel:5551234", false, "tel:5551234"},
        {"sms", "sms:5551234", false, "sms:5551234"},
        {"web", "http://example.invalid/b", false, nullptr},
        {"web when the answer said open in browser", "http://example.invalid/c", true, "http://example.invalid/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->setAds({c.openInBrowser ? sim::MeridianAdServer::DefaultAd().withHeader("X-Openinbrowser", "true")
                                       : sim::MeridianAdServer::DefaultAd()});
        delegate_->succeeded = delegate_->tapped = delegate_->leaving = 0;
        Make(1, {0, 0, 320, 50}, true, true);
        ASSERT_TRUE(WaitForOutcomes(1));
        auto& application = platform::ui::Application::sharedApplication();
        application.clearOpenedURLs();
        view_->adViewWasTapped(c.url);
        EXPECT_EQ(delegate_->tapped, 1);
        EXPECT_FALSE(view_->isRefreshTimerRunning());
        if (c.toSystem) {
            ASSERT_EQ(application.openedURLs().size(), 1u);
            EXPECT_EQ(application.openedURLs()[0], c.toSystem);
            EXPECT_EQ(delegate_->leaving, 1);
            EXPECT_FALSE(view_->overlayRequest());
        } else {
            EXPECT_TRUE(application.openedURLs().empty());
            EXPECT_EQ(view_->overlayRequest(), std::optional<std::string>(c.url));
        }
    }
    // A link the ad opens by itself leaves the refresh running on the system path.
    view_->enableAdRefresh();
    view_->adViewWantsToOpenURL("tel:1");
    EXPECT_TRUE(view_->isRefreshTimerRunning());
    EXPECT_EQ(delegate_->tapped, 1);
}

TEST_F(AdView, AdapterMakesTheViewsTheMediationLayerAsksFor) {
    MeridianNetworkAdapter adapter;
    auto banner =
        adapter.adWithFrame({0, 0, 320, 50}, broker::MeridianAdType::BannerBottom, "apid-2", delegate_, true, false);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->className(), "MMBannerAdView");
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(delegate_->succeeded, 1);
    banner->disableAdRefresh();
    banner->setDelegate({});
    EXPECT_FALSE(adapter.interstitialWithType(broker::MeridianAdType::BannerTop, "a", delegate_, true));
    EXPECT_THROW(adapter.adWithFrame({}, broker::MeridianAdType::BannerTop, "a", {}, true, false),
                 std::invalid_argument);
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// Once an ad view exists, every controller of the process answers the
// device's orientation, even one that is no interface orientation.
TEST_F(AdView, EveryControllerAnswersTheDeviceOrientation) {
    auto controller = std::make_shared<platform::ui::ViewController>();
    auto& device = platform::ui::Device::currentDevice();
    device.setOrientation(platform::ui::DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(controller->interfaceOrientation(), platform::ui::InterfaceOrientation::Portrait);
    Make(1, {0, 0, 320, 53}, false);
    const struct {
        const char* name;
        platform::ui::DeviceOrientation device;
        int answer;
    } cases[] = {
        {"landscape left", platform::ui::DeviceOrientation::LandscapeLeft, 3},
        {"upside down", platform::ui::DeviceOrientation::PortraitUpsideDown, 2},
        {"face up", platform::ui::DeviceOrientation::FaceUp, 5},
        {"unknown", platform::ui::DeviceOrientation::Unknown, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.setOrientation(c.device);
        EXPECT_EQ(static_cast<int>(controller->interfaceOrientation()), c.answer);
        EXPECT_EQ(controller->ownInterfaceOrientation(), platform::ui::InterfaceOrientation::Portrait);
    }
}

// JSON ads of the server's own shape, from the request to the screen.
class AdViewJSON : public AdView {
protected:
    void SetUp() override {
        AdView::SetUp();
        platform::ui::View::setAnimationsEnabled(false);
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
        const auto png = [](int width, int height) {
            return platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(width, height))->toString();
        };
        host_->setFile(sim::MeridianAdServer::kSampleImage, png(320, 53), "image/png");
        host_->setFile(sim::MeridianAdServer::kSampleButtonImage, png(30, 30), "image/png");
        host_->setFile("vid-1.mp4", std::string(3000, 'v'), "video/mp4");
    }
    void TearDown() override {
        // Pixels still on their way finish before the server goes.
        EXPECT_TRUE(Pump([] { return MMLog::pixelsInFlight() == 0; }));
        AdView::TearDown();
        window_->setHidden(true);
        platform::ui::View::setAnimationsEnabled(true);
        auto& files = platform::FileManager::defaultManager();
        for (const auto& name : files.contentsOfDirectory(MMFolderPath()).value_or(std::vector<std::string>())) {
            files.removeItem(platform::Paths::join(MMFolderPath(), name));
        }
    }
    std::size_t adRequests() const { return server_.requestsTo(sim::MeridianAdServer::kAdPath).size(); }
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }

    std::shared_ptr<platform::ui::Window> window_;
    platform::media::ScriptedMoviePlayer::Factory players_{10};
};

TEST_F(AdViewJSON, AnImageAdReachesTheScreenAndItsTapOpensTheOverlay) {
    host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleImageAd(server_.baseURL()))});
    Make(1, {0, 0, 320, 53}, true, true);
    window_->addSubview(view_);
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(delegate_->succeeded, 1);
    // The JSON view takes the place of the HTML view once its fade ends.
    ASSERT_TRUE(Pump([&] { return !view_->jsonAdView().isHidden(); }));
    EXPECT_TRUE(view_->htmlAdView().isHidden());
    const auto& image = view_->jsonAdView().imageAdView();
    EXPECT_FALSE(image.isHidden());
    ASSERT_TRUE(image.imageView()->image());
    EXPECT_EQ(image.imageView()->image()->size(), (platform::ui::Size{320, 53}));
    EXPECT_EQ(image.frame(), (platform::ui::Rect{0, 0, 320, 53}));

    view_->jsonAdView().imageAdView().touchesEnded({}, platform::ui::Event());
    EXPECT_EQ(delegate_->tapped, 1);
    EXPECT_EQ(view_->overlayRequest(), std::optional<std::string>(server_.baseURL() + "/landing/offer"));
    ASSERT_TRUE(view_->overlayView());
    EXPECT_FALSE(view_->isRefreshTimerRunning());
}

TEST_F(AdViewJSON, AVideoAdIsCachedByOneRequestAndPlayedInPlaceOfTheNext) {
    // Manual time from the start: the deferred view time-out counts from the
    // video request on the platform clock.
    platform::Clock::useManualTime();
    host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleVideoAd(server_.baseURL(), "vid-1"))});
    Make(1, {0, 0, 320, 53}, true, true);
    window_->addSubview(view_);
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(delegate_->caching, 1);
    // The request that fetches the video shows nothing and says so: no
    // success, nothing full screen (a listener's count of interstitials
    // shown must not take it for one).
    EXPECT_EQ(delegate_->succeeded, 0);
    EXPECT_TRUE(delegate_->modal.empty());
    EXPECT_FALSE(view_->isRefreshTimerRunning()) << "a video request stops the refresh while it caches";
    ASSERT_TRUE(Pump([&] { return MMVideoCache::pendingVideo().has_value(); }));
    ASSERT_TRUE(Pump([&] { return view_->isRefreshTimerRunning(); })) << "caching ended";
    EXPECT_TRUE(players_.made().empty());
    ASSERT_EQ(adRequests(), 1u);

    // The next refresh plays the cached video instead of asking the server
    // (once its record is read, off the main loop).
    tick(view_->refreshAdTime());
    ASSERT_TRUE(Pump([&] { return delegate_->succeeded == 1; }));
    EXPECT_EQ(adRequests(), 1u);
    EXPECT_FALSE(MMVideoCache::pendingVideo()) << "the marker is used up";
    EXPECT_EQ(delegate_->succeeded, 1);
    EXPECT_EQ(delegate_->modal, (std::vector<std::string>{"will appear", "did appear"}));
    auto player = players_.last();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->view()->superview().get(), window_.get());
    player->finishLoading();
    tick(0);
    EXPECT_EQ(player->playbackState(), platform::media::MoviePlaybackState::Playing);
    EXPECT_FALSE(view_->isRefreshTimerRunning()) << "no refresh while the video plays";

    // "More" opens its page in an overlay over the paused video; the video
    // goes on when the overlay closes.
    auto controls = view_->jsonAdView().videoAdView().videoControlOverlay();
    ASSERT_TRUE(controls);
    ASSERT_EQ(controls->buttons().size(), 2u);
    controls->buttons()[1].videoButton->wasTapped();
    ASSERT_TRUE(view_->overlayView());
    EXPECT_EQ(view_->overlayRequest(), std::optional<std::string>(server_.baseURL() + "/landing/more"));
    EXPECT_TRUE(view_->overlayView()->shownFromVideo);
    EXPECT_EQ(player->playbackState(), platform::media::MoviePlaybackState::Paused);
    // A second button while the overlay is up opens nothing more.
    auto overlay = view_->overlayView();
    controls->buttons()[1].videoButton->wasTapped();
    EXPECT_EQ(view_->overlayView(), overlay);
    overlay->closeWithAnimation(false);
    tick(0);
    EXPECT_EQ(player->playbackState(), platform::media::MoviePlaybackState::Playing);
    EXPECT_EQ(delegate_->modal, (std::vector<std::string>{"will appear", "did appear"}))
        << "an overlay over a video tells the delegate nothing";

    tick(11);
    EXPECT_EQ(delegate_->modal, (std::vector<std::string>{"will appear", "did appear", "dismissed", "finished"}));
    EXPECT_FALSE(player->view()->superview());
    EXPECT_TRUE(view_->isRefreshTimerRunning()) << "the refresh comes back after the video";
    auto record = MMVideoCache::loadFromArchive("vid-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->numPlays(), 1);
}

// A video is over for the delegate (a full-screen view then has nothing more
// to show) only once nothing of it is left on screen: not while the finished
// movie waits for a button, nor while the page it opened at its end is up.
TEST_F(AdViewJSON, AVideoIsOverOnlyOnceNothingOfItIsLeftOnScreen) {
    platform::Clock::useManualTime();
    host_->setLandingPage("after", "<html><body>after the video</body></html>");
    struct Case {
        const char* name;
        std::string onCompletion;
    };
    const Case cases[] = {
        {"it runs out", ""},
        {"it stays in the player until its close button", R"({"stayInPlayer":true})"},
        {"it opens a page at its end", R"({"url":")" + server_.baseURL() + R"(/landing/after"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        auto& files = platform::FileManager::defaultManager();
        for (const auto& name : files.contentsOfDirectory(MMFolderPath()).value_or(std::vector<std::string>())) {
            files.removeItem(platform::Paths::join(MMFolderPath(), name));
        }
        host_->setAds({sim::MeridianAdServer::JSONAd(
            sim::MeridianAdServer::SampleVideoAd(server_.baseURL(), "vid-1", c.onCompletion))});
        delegate_->modal.clear();
        delegate_->failed = delegate_->succeeded = 0;
        Make(4, {}, true, false);
        window_->addSubview(view_);
        ASSERT_TRUE(WaitForOutcomes(1));
        ASSERT_TRUE(Pump([&] { return MMVideoCache::pendingVideo().has_value(); }));
        const auto made = players_.made().size();
        view_->refreshAd();  // plays it from the cache, once its record is read
        ASSERT_TRUE(Pump([&] { return players_.made().size() > made; }));
        auto player = players_.last();
        ASSERT_TRUE(player);
        player->finishLoading();
        tick(0);
        tick(11);
        if (c.onCompletion.empty()) {
            EXPECT_EQ(delegate_->modal,
                      (std::vector<std::string>{"will appear", "did appear", "dismissed", "finished"}));
            continue;
        }
        EXPECT_EQ(std::count(delegate_->modal.begin(), delegate_->modal.end(), "finished"), 0);
        if (c.onCompletion.find("stayInPlayer") != std::string::npos) {
            ASSERT_TRUE(player->view()->superview()) << "the finished movie stays";
            auto controls = view_->jsonAdView().videoAdView().videoControlOverlay();
            ASSERT_TRUE(controls);
            controls->buttons()[0].videoButton->wasTapped();  // "mmsdk://endVideo"
        } else {
            auto overlay = view_->overlayView();
            ASSERT_TRUE(overlay);
            EXPECT_TRUE(overlay->shownFromVideo);
            overlay->closeWithAnimation(false);
        }
        tick(0);
        EXPECT_EQ(delegate_->modal.back(), "finished");
        EXPECT_EQ(std::count(delegate_->modal.begin(), delegate_->modal.end(), "finished"), 1);
        EXPECT_FALSE(player->view()->superview());
    }
}

TEST_F(AdViewJSON, ACachedVideoPlaysOnlyWhileTheDeferredTimeOutRunsAndItHasNotExpired) {
    platform::Clock::useManualTime();
    struct Case {
        const char* name;
        std::string expiration;
        double wait;  // seconds between the video request and the next refresh
        bool plays;
    };
    const Case cases[] = {
        {"within the time-out", "2099-12-31 23:59:59 +0000", 60, true},
        // The handshake's "deferredviewtimeout" is 3600 s.
        {"after the time-out", "2099-12-31 23:59:59 +0000", 3601, false},
        {"an expired video", "2020-01-01 00:00:00 +0000", 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& files = platform::FileManager::defaultManager();
        for (const auto& name : files.contentsOfDirectory(MMFolderPath()).value_or(std::vector<std::string>())) {
            files.removeItem(platform::Paths::join(MMFolderPath(), name));
        }
        std::string ad = sim::MeridianAdServer::SampleVideoAd(server_.baseURL(), "vid-1");
        ad.replace(ad.find("2099-12-31 23:59:59 +0000"), c.expiration.size(), c.expiration);
        host_->setAds({sim::MeridianAdServer::JSONAd(ad)});
        server_.clearRequests();
        delegate_->succeeded = delegate_->failed = 0;
        const auto madeBefore = players_.made().size();
        Make(1, {0, 0, 320, 53}, true, false);
        ASSERT_TRUE(WaitForOutcomes(1));
        ASSERT_TRUE(Pump([&] { return MMVideoCache::pendingVideo().has_value(); }));
        tick(c.wait);

        view_->refreshAd();
        // Decided once the record is read, off the main loop.
        EXPECT_TRUE(Pump([] { return !MMVideoCache::pendingVideo(); })) << "the marker is used up either way";
        EXPECT_EQ(players_.made().size() - madeBefore, c.plays ? 1u : 0u);
        if (c.plays) {
            EXPECT_EQ(delegate_->succeeded, 1);
        } else {
            // The server is asked again; an expired record is gone first.
            EXPECT_TRUE(WaitForOutcomes(2));
            EXPECT_EQ(MMVideoCache::cacheExists("vid-1"), c.wait > 3600);
        }
        EXPECT_EQ(adRequests(), c.plays ? 1u : 2u);
        ASSERT_TRUE(Pump([&] { return !view_->jsonAdView().videoAdView().cache() ||
                                      !view_->jsonAdView().videoAdView().cache()->isDownloading(); }));
    }
}

// The mediation layer lets a view go as soon as it hears that the request
// failed, which is how an uncached video answers: the download it started
// still finishes the record and leaves the marker, its end is announced, and
// the next view plays the video (after its maker has it).
TEST_F(AdViewJSON, AVideoWhoseViewWasReleasedWhileItDownloadsIsStillCachedForTheNextView) {
    platform::Clock::useManualTime();
    host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleVideoAd(server_.baseURL(), "vid-1"))});
    int cachingEnded = 0;
    const int observer = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        &observer, "MMCachingEndedNotification", nullptr, [&](const platform::Notification&) { ++cachingEnded; });
    std::weak_ptr<MMAdView> released;
    delegate_->onFailed = [&] {
        released = view_;
        view_->setDelegate({});
        view_.reset();
    };
    Make(1, {0, 0, 320, 53}, true, false);
    ASSERT_TRUE(WaitForOutcomes(1));
    delegate_->onFailed = nullptr;
    EXPECT_EQ(delegate_->failed, 1);
    ASSERT_TRUE(Pump([&] { return MMVideoCache::pendingVideo().has_value(); }));
    ASSERT_TRUE(Pump([&] { return cachingEnded == 1; }));
    auto record = MMVideoCache::loadFromArchive("vid-1");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isDownloadComplete());
    ASSERT_TRUE(Pump([&] { return released.expired(); })) << "nothing holds the view once its download is done";
    platform::NotificationCenter::defaultCenter().removeObserver(&observer);

    // A new view plays the cached video in place of a request, once its
    // maker holds it: the success a started video reports must find a
    // caller that knows the view (the mediation layer tells a banner from
    // an interstitial by it).
    Make(1, {0, 0, 320, 53}, true, false);
    EXPECT_EQ(delegate_->succeeded, 0) << "reported while the maker could not know the view yet";
    EXPECT_TRUE(players_.made().empty());
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_EQ(adRequests(), 1u);
    EXPECT_EQ(delegate_->succeeded, 1);
    ASSERT_EQ(players_.made().size(), 1u);
    view_->jsonAdView().videoAdView().endMovieAndRemoveWithNotification(false);
}

// The mediation layer puts an interstitial's own full-screen screen up when
// it hears that the ad succeeded, which a cached video says as it starts; the
// screen lands on the window a turn later, and the movie stays over it.
TEST_F(AdViewJSON, ACachedVideoStaysInFrontOfAScreenPresentedAsItSucceeded) {
    host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleVideoAd(server_.baseURL(), "vid-1"))});
    Make(4, {}, true, false);
    ASSERT_TRUE(WaitForOutcomes(1));
    ASSERT_TRUE(Pump([&] { return MMVideoCache::pendingVideo().has_value(); }));

    auto root = std::make_shared<platform::ui::ViewController>();
    window_->addSubview(root->view());
    auto screen = std::make_shared<platform::ui::ViewController>();
    delegate_->onSucceeded = [&] { (void)root->presentModalViewController(screen, false); };
    Make(4, {}, true, false);
    ASSERT_TRUE(WaitForOutcomes(2));
    ASSERT_EQ(delegate_->succeeded, 1);
    auto player = players_.last();
    ASSERT_TRUE(player);
    ASSERT_TRUE(Pump([&] { return screen->view()->window() == window_.get(); }));
    platform::RunLoop::main().runPending();
    ASSERT_FALSE(window_->subviews().empty());
    EXPECT_EQ(window_->subviews().back(), player->view()) << "the movie is in front";
    view_->jsonAdView().videoAdView().endMovieAndRemoveWithNotification(false);
    root->dismissModalViewControllerAnimated(false);
    platform::RunLoop::main().runPending();
    root->view()->removeFromSuperview();
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// Holds the video cache's expiry scan on its worker until released.
class HeldScan {
public:
    HeldScan() {
        MMVideoCache::SetScanGateForTesting([this] {
            ++passes;
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return open_; });
        });
    }
    ~HeldScan() {
        release();
        MMVideoCache::SetScanGateForTesting({});
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::atomic<int> passes{0};

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The expiry scan of the video cache runs on a worker and the ad request
// follows it.
class AdViewCacheScan : public AdViewJSON {
protected:
    void SetUp() override {
        AdViewJSON::SetUp();
        host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleImageAd(server_.baseURL()))});
        platform::Value record{platform::Dictionary{}};
        record.set("vid", "old");
        record.set("url", "http://videos.invalid/old.mp4");
        record.set("localPath", videoFile());
        record.set("experation", platform::Date::fromTimeIntervalSince1970(1));  // long expired
        makeFolders();
        ASSERT_TRUE(platform::PropertyList::writeFile(record, archive(), platform::PropertyList::Format::Binary));
        ASSERT_TRUE(files().writeAtomically(videoFile(), platform::Data::fromString("video")));
    }
    void TearDown() override {
        // The scan ends before the next test.
        EXPECT_TRUE(Pump([] { return !MMVideoCache::isRemovingExpiredCaches(); }));
        AdViewJSON::TearDown();
    }
    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }
    static std::string archive() { return platform::Paths::join(MMFolderPath(), "old.mmarchive"); }
    static std::string videoFile() { return platform::Paths::join(MMVideoCache::videoFolderPath(), "old.mp4"); }
    // The main loop turns while the scan is held.
    static bool MainLoopTurns() {
        bool ran = false;
        platform::RunLoop::main().post([&ran] { ran = true; });
        return Pump([&] { return ran; });
    }
};

TEST_F(AdViewCacheScan, TheRequestGoesOnceTheHeldScanHasRemovedTheExpiredRecord) {
    HeldScan held;
    Make(1, {0, 0, 320, 53});
    ASSERT_TRUE(Pump([&] { return held.passes > 0; }));
    EXPECT_TRUE(MainLoopTurns());
    EXPECT_EQ(adRequests(), 0u) << "no request before the scan has ended";
    EXPECT_TRUE(view_->isLoading());
    EXPECT_TRUE(files().fileExists(archive()));
    held.release();
    ASSERT_TRUE(Pump([&] { return adRequests() > 0; }));
    EXPECT_FALSE(files().fileExists(archive()));
    EXPECT_FALSE(files().fileExists(videoFile()));
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(delegate_->succeeded, 1);
    EXPECT_EQ(adRequests(), 1u);
}

TEST_F(AdViewCacheScan, AViewLetGoWhileTheScanIsHeldAsksNothing) {
    HeldScan held;
    Make(1, {0, 0, 320, 53});
    ASSERT_TRUE(Pump([&] { return held.passes > 0; }));
    std::weak_ptr<MMAdView> gone = view_;
    view_->setDelegate({});
    view_.reset();
    EXPECT_TRUE(gone.expired());
    held.release();
    ASSERT_TRUE(Pump([] { return !MMVideoCache::isRemovingExpiredCaches(); }));
    EXPECT_TRUE(MainLoopTurns());
    EXPECT_EQ(adRequests(), 0u);
    EXPECT_EQ(delegate_->outcomes(), 0);
    EXPECT_FALSE(files().fileExists(archive())) << "the scan itself still ends";
}

TEST_F(AdViewCacheScan, TwoRequestsDuringOneScanMakeOneScanAndOneRequest) {
    HeldScan held;
    Make(1, {0, 0, 320, 53});
    ASSERT_TRUE(Pump([&] { return held.passes > 0; }));
    view_->refreshAd();
    EXPECT_TRUE(MainLoopTurns());
    held.release();
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_TRUE(MainLoopTurns());
    EXPECT_EQ(held.passes, 1);
    EXPECT_EQ(adRequests(), 1u);
    EXPECT_EQ(delegate_->outcomes(), 1);
    // The next request after it scans again.
    view_->refreshAd();
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_EQ(held.passes, 2);
    EXPECT_EQ(adRequests(), 2u);
}

// The marker ("play this cached video next") is shared by every ad view and
// every download. A view reads the marker and the record it names in one
// step on the records' worker, after every write asked before it: a video
// that finished while the view waited for the worker is the one it takes
// (and uses up), and the older marker it replaced is no longer named.
TEST_F(AdViewJSON, AMarkerWrittenWhileAViewReadsTheCachedRecordIsNotUsedUp) {
    // The record the view takes is not played (its deferred time-out has
    // passed): the view asks the server instead, its marker used up all the same.
    MMHandshake::sharedHandshake().setLastVideoRequestMadeAt(platform::Date::fromTimeIntervalSince1970(1));
    const auto makeCache = [&](const std::string& vid) {
        auto ad = testing::ReadAdOnWorker(
            platform::Data::fromString(R"({"type":"video","video":{"id":")" + vid + R"(","content-url":"http://videos.invalid/)" +
                                       vid + R"(.mp4","expiration":"2099-01-01 00:00:00 +0000","duration":10}})"),
            std::weak_ptr<MMJSONAdView>());
        return MMVideoCache::withAd(ad);
    };
    // A finished download: its record and its marker, as the cache leaves them.
    const auto finish = [&](const std::shared_ptr<MMVideoCache>& cache) {
        auto download = MMURLDownload::start(cache->url(), cache->localPath(), {});
        download->cancel();
        cache->downloadDidFinish(*download);
    };
    auto first = makeCache("first");
    ASSERT_TRUE(first);
    finish(first);
    MMVideoCache::waitForRecordFiles();
    ASSERT_EQ(MMVideoCache::pendingVideo(), std::optional<std::string>("first"));

    // The records' worker is held, so the view's read of "first" waits.
    HeldScan held;
    bool scanned = false;
    MMVideoCache::removeExpiredCachesThen([&] { scanned = true; });
    ASSERT_TRUE(Pump([&] { return held.passes > 0; }));
    Make(1, {0, 0, 320, 53});
    // Meanwhile another video finishes: it is the next to play.
    auto second = makeCache("second");
    ASSERT_TRUE(second);
    finish(second);
    held.release();
    ASSERT_TRUE(Pump([&] { return scanned && !view_->isLoading(); }));
    MMVideoCache::waitForRecordFiles();
    platform::RunLoop::main().runPending();
    MMVideoCache::waitForRecordFiles();
    EXPECT_EQ(MMVideoCache::pendingVideo(), std::nullopt)
        << "the view took the marker as it stood when its read ran, and used it up";
    EXPECT_TRUE(MMVideoCache::hasRecord("first")) << "the older record stays until it expires";
    EXPECT_TRUE(players_.made().empty());
}

}  // namespace
}  // namespace ads::meridian
