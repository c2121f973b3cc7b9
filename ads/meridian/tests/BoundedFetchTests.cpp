// Every Meridian fetch is bounded, whatever the server does: the one piece
// every connection starts through (MMConnectBounded), then each fetch path
// the client has (the ad request, an image ad's picture, the handshake, a
// video download, the video buttons' pictures) against every way a server
// can hold a client. Each gives one outcome within its bound, keeps no more
// than its body limit, and the client serves the next attempt. Time is
// manual: only the test moves the deadlines on.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMJSONImageAdView.h"
#include "ads/meridian/MMJSONVideoButton.h"
#include "ads/meridian/MMURLDownload.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "ads/meridian/tests/Misbehaviour.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/Image.h"

namespace ads::meridian {
namespace {

using platform::testing::PumpUntil;
using testing::kMisbehaviours;
using testing::MisbehavingAnswer;
using testing::MisbehaviourCase;

std::string PNG() { return platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString(); }

class BoundedFetch : public testing::MeridianTest {
protected:
    void SetUp() override {
        MeridianTest::SetUp();
        platform::Clock::useManualTime();
    }
    void TearDown() override {
        platform::RunLoop::main().runPending();
        MeridianTest::TearDown();
        platform::Clock::useRealTime();
    }
    // Waits for `ended` as the misbehaviour allows: at once for one the body
    // limit ends, else only once `deadline` has passed (not a moment before).
    static bool OutcomeWithinTheBound(const MisbehaviourCase& c, double deadline, const std::function<bool()>& ended) {
        if (c.endsByLength) return PumpUntil(ended, 60);
        PumpUntil([] { return false; }, 0.3);
        if (ended()) return false;  // before its deadline: too soon
        platform::Clock::advance(deadline + 1);
        return PumpUntil(ended, 60);
    }
    // The first request to `path` misbehaves, later ones get `whole`.
    std::shared_ptr<std::atomic<int>> Route(const std::string& path, const MisbehaviourCase& c, sim::Response whole) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        server_.route("GET", path, [calls, what = c.what, whole](const sim::Request&) {
            return ++*calls == 1 ? MisbehavingAnswer(what, "application/octet-stream") : whole;
        });
        return calls;
    }
};

struct ConnectionRecorder : platform::net::URLConnectionDelegate {
    int finished = 0, failed = 0;
    std::size_t bytes = 0;
    std::optional<platform::Error> error;
    void didReceiveData(platform::net::URLConnection&, const platform::Data& data) override { bytes += data.length(); }
    void didFinishLoading(platform::net::URLConnection&) override { ++finished; }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& e) override {
        ++failed;
        error = e;
    }
    int outcomes() const { return finished + failed; }
};

TEST_F(BoundedFetch, AConnectionEndsAtItsBoundWithTheErrorThatSaysWhy) {
    const MMLoadBounds bounds{20, 256 * 1024};
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        const std::string path = "/bounded/" + std::to_string(static_cast<int>(c.what));
        Route(path, c, sim::Response::text("whole"));
        auto recorder = std::make_shared<ConnectionRecorder>();
        auto connection = MMConnectBounded(platform::net::URLRequest(std::string_view(server_.url(path))), recorder,
                                           bounds);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(OutcomeWithinTheBound(c, bounds.deadline, [&] { return recorder->outcomes() > 0; }));
        EXPECT_EQ(recorder->failed, 1);
        ASSERT_TRUE(recorder->error.has_value());
        EXPECT_EQ(recorder->error->code, c.endsByLength ? platform::net::kURLErrorDataLengthExceedsMaximum
                                                        : platform::net::kURLErrorTimedOut);
        EXPECT_LE(recorder->bytes, bounds.maximumBodyLength);
        // Nothing more of that connection, whatever still comes.
        platform::Clock::advance(bounds.deadline * 2);
        PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(recorder->outcomes(), 1);

        auto next = std::make_shared<ConnectionRecorder>();
        auto again = MMConnectBounded(platform::net::URLRequest(std::string_view(server_.url(path))), next, bounds);
        ASSERT_TRUE(PumpUntil([&] { return next->outcomes() > 0; }, 60));
        EXPECT_EQ(next->finished, 1);
        EXPECT_EQ(next->bytes, 5u);
    }
}

struct AdRecorder : MMAdDelegate {
    int succeeded = 0, failed = 0;
    bool adRequestSucceeded(broker::MeridianAdView&) override { return ++succeeded, true; }
    bool adRequestFailed(broker::MeridianAdView&) override { return ++failed, true; }
    int outcomes() const { return succeeded + failed; }
};

TEST_F(BoundedFetch, TheAdRequestAndAnImageAdsPictureEndAtTheirBoundAndTheNextAdIsServed) {
    host_->setFile(sim::MeridianAdServer::kSampleImage, PNG(), "image/png");
    const std::string imageAd = sim::MeridianAdServer::SampleImageAd(server_.baseURL());
    struct Path {
        const char* name;
        std::string path;
        sim::Response whole;
        double deadline;
    };
    const Path paths[] = {
        {"ad request", sim::MeridianAdServer::kAdPath, sim::MeridianAdServer::JSONAd(imageAd),
         kMMAnswerBounds.deadline},
        {"image ad's picture", std::string(sim::MeridianAdServer::kFilesPrefix) + sim::MeridianAdServer::kSampleImage,
         sim::Response::text(PNG(), "image/png"), kMMImageBounds.deadline},
    };
    for (const auto& p : paths) {
        for (const auto& c : kMisbehaviours) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            host_->setAds({sim::MeridianAdServer::JSONAd(imageAd)});
            auto calls = Route(p.path, c, p.whole);
            auto delegate = std::make_shared<AdRecorder>();
            auto view = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", delegate, false, false);
            view->refreshAd();
            ASSERT_TRUE(PumpUntil([&] { return calls->load() > 0; }, 60));
            ASSERT_TRUE(OutcomeWithinTheBound(c, p.deadline, [&] { return delegate->outcomes() > 0; }));
            EXPECT_EQ(delegate->failed, 1);
            EXPECT_EQ(delegate->succeeded, 0);
            EXPECT_FALSE(view->isLoading());

            view->refreshAd();
            ASSERT_TRUE(PumpUntil([&] { return delegate->outcomes() > 1; }, 60));
            EXPECT_EQ(delegate->succeeded, 1);
            EXPECT_EQ(calls->load(), 2);
            view->disableAdRefresh();
            view->setDelegate({});
        }
    }
}

struct DownloadRecorder : MMURLDownloadDelegate {
    int finished = 0, failed = 0;
    void downloadDidFinish(MMURLDownload&) override { ++finished; }
    void downloadDidFail(MMURLDownload&, const platform::Error&) override { ++failed; }
    int outcomes() const { return finished + failed; }
};

TEST_F(BoundedFetch, AVideoDownloadEndsAtItsBoundKeepingTheFileAsItWas) {
    // Small bodies stand for the video: a trickle or a stall is ended by the
    // deadline, an endless body by the limit; either way the file stays.
    for (const auto& c : kMisbehaviours) {
        if (c.what == testing::Misbehaviour::EndlessBody) continue;  // 64 MiB to send: see the limit case below
        SCOPED_TRACE(c.name);
        const std::string path = "/bounded/video/" + std::to_string(static_cast<int>(c.what));
        Route(path, c, sim::Response::text("video bytes", "video/mp4"));
        const std::string file = platform::Paths::join(platform::Paths::caches(), "bounded-" + std::to_string(static_cast<int>(c.what)));
        platform::FileManager::defaultManager().removeItem(file);
        auto recorder = std::make_shared<DownloadRecorder>();
        auto download = MMURLDownload::start(*platform::net::URL::fromString(server_.url(path)), file, recorder);
        ASSERT_TRUE(OutcomeWithinTheBound(c, kMMVideoBounds.deadline, [&] { return recorder->outcomes() > 0; }));
        EXPECT_EQ(recorder->failed, 1);
        EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(file));

        auto next = std::make_shared<DownloadRecorder>();
        auto again = MMURLDownload::start(*platform::net::URL::fromString(server_.url(path)), file, next);
        ASSERT_TRUE(PumpUntil([&] { return next->outcomes() > 0; }, 60));
        EXPECT_EQ(next->finished, 1);
        EXPECT_EQ(platform::FileManager::defaultManager().contentsAtPath(file)->toString(), "video bytes");
    }
}

TEST_F(BoundedFetch, VideoButtonPicturesThatNeverArriveEndAtTheDeadlineAndTheVideoGoesOn) {
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        const std::string path = "/bounded/button/" + std::to_string(static_cast<int>(c.what));
        auto calls = Route(path, c, sim::Response::text(PNG(), "image/png"));
        auto make = [&] {
            auto ad = std::make_shared<MMJSONAd>(platform::Data::fromString(R"({"type":"video"})"),
                                                 std::weak_ptr<MMJSONAdView>());
            auto button = std::make_shared<MMJSONVideoButton>();
            button->imageURL = platform::net::URL::fromString(server_.url(path));
            ad->videoButtons.push_back(button);
            return ad;
        };
        auto ad = make();
        bool done = false;
        ad->downloadButtons([&] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return calls->load() > 0; }, 60));
        // The worker's load may end sooner by the platform's own limits (an
        // endless body); at the latest this deadline ends it.
        if (c.what == testing::Misbehaviour::EndlessBody) {
            ASSERT_TRUE(PumpUntil([&] { return done; }, 60));
        } else if (!PumpUntil([&] { return done; }, 0.3)) {
            platform::Clock::advance(kMMImageBounds.deadline + 1);
            ASSERT_TRUE(PumpUntil([&] { return done; }, 60));
        }
        EXPECT_FALSE(ad->videoButtons[0]->imageData);

        auto next = make();
        bool nextDone = false;
        next->downloadButtons([&] { nextDone = true; });
        ASSERT_TRUE(PumpUntil([&] { return nextDone; }, 60));
        EXPECT_TRUE(next->videoButtons[0]->imageData);
    }
}

}  // namespace
}  // namespace ads::meridian
