// Every Meridian fetch is bounded, whatever the server does: the one piece
// every connection starts through (MMConnectBounded), then each fetch path
// the client has (the ad request, an image ad's picture, the handshake, a
// video download, the video buttons' pictures) against every way a server
// can hold a client. Each gives one outcome within its bound, keeps no more
// than its body limit, and the client serves the next attempt. Time is
// manual: only the test moves the deadlines on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConversionTracker.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMJSONImageAdView.h"
#include "ads/meridian/MMJSONVideoButton.h"
#include "ads/meridian/MMLog.h"
#include "ads/meridian/MMURLDownload.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "sim/Misbehaviour.h"

namespace ads::meridian {
namespace {

using platform::testing::PumpUntil;
// Every way a server can hold a client that only an overall deadline or a
// body limit ends. A trickle sends one byte every 10 real seconds: far
// slower than any case lasts, so only the deadline ends it.
struct MisbehaviourCase {
    const char* name;
    sim::Misbehaviour how;
    // Ended by the body limit at once, before any deadline; the others only
    // by the deadline.
    bool endsByLength;
};
const MisbehaviourCase kMisbehaviours[] = {
    {"trickle", sim::Misbehaviour::trickle(10), false},
    {"endless body", sim::Misbehaviour::endlessBody(), true},
    {"stall after the head", sim::Misbehaviour::stallAfterHead(), false},
    {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), true},
};

std::string PNG() { return platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString(); }

class MeridianBoundedFetch : public testing::MeridianTest {
protected:
    void SetUp() override {
        MeridianTest::SetUp();
        platform::Clock::useManualTime();
    }
    void TearDown() override {
        platform::RunLoop::main().runPending();
        server_.clearMisbehaviours();
        MeridianTest::TearDown();
        platform::Clock::useRealTime();
    }
    // Waits for `ended` as the misbehaviour allows: at once for one the body
    // limit ends, else once `deadline` has passed.
    static bool OutcomeWithinTheBound(const MisbehaviourCase& c, double deadline, const std::function<bool()>& ended) {
        if (c.endsByLength) return PumpUntil(ended, 60);
        // A short answer may end by itself; else only the deadline ends it.
        if (PumpUntil(ended, 0.3)) return true;
        platform::Clock::advance(deadline + 1);
        return PumpUntil(ended, 60);
    }
    // `path` answers `whole`, in the misbehaviour `how` until Behave().
    void Route(const std::string& path, const sim::Misbehaviour& how, sim::Response whole) {
        server_.route("GET", path, [whole](const sim::Request&) { return whole; });
        server_.setMisbehaviour(path, how);
    }
    void Behave(const std::string& path) { server_.setMisbehaviour(path, {}); }
    std::size_t Hits(const std::string& path) const { return server_.requestsTo(path).size(); }
};

struct ConnectionRecorder : platform::net::URLConnectionDelegate {
    int finished = 0, failed = 0;
    std::size_t bytes = 0;
    std::optional<platform::Error> error;
    // Counted as it passes, not kept: an endless body grows nothing.
    bool streamsBody() const override { return true; }
    void didReceiveData(platform::net::URLConnection&, const platform::Data& data) override { bytes += data.length(); }
    void didFinishLoading(platform::net::URLConnection&) override { ++finished; }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& e) override {
        ++failed;
        error = e;
    }
    int outcomes() const { return finished + failed; }
};

TEST_F(MeridianBoundedFetch, AConnectionEndsAtItsBoundWithTheErrorThatSaysWhy) {
    const MMLoadBounds bounds{20, 256 * 1024};
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        const std::string path = "/bounded/" + std::to_string(static_cast<int>(c.how.mode));
        Route(path, c.how, sim::Response::text("whole"));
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

        Behave(path);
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

TEST_F(MeridianBoundedFetch, TheAdRequestAndAnImageAdsPictureEndAtTheirBoundAndTheNextAdIsServed) {
    host_->setFile(sim::MeridianAdServer::kSampleImage, PNG(), "image/png");
    const std::string imageAd = sim::MeridianAdServer::SampleImageAd(server_.baseURL());
    struct Path {
        const char* name;
        std::string path;
        double deadline;
    };
    const Path paths[] = {
        {"ad request", sim::MeridianAdServer::kAdPath, kMMAnswerBounds.deadline},
        {"image ad's picture", std::string(sim::MeridianAdServer::kFilesPrefix) + sim::MeridianAdServer::kSampleImage,
         kMMImageBounds.deadline},
    };
    for (const auto& p : paths) {
        for (const auto& c : kMisbehaviours) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            host_->setAds({sim::MeridianAdServer::JSONAd(imageAd)});
            server_.clearRequests();
            server_.setMisbehaviour(p.path, c.how);
            auto delegate = std::make_shared<AdRecorder>();
            auto view = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", delegate, false, false);
            view->refreshAd();
            ASSERT_TRUE(PumpUntil([&] { return Hits(p.path) > 0; }, 60));
            ASSERT_TRUE(OutcomeWithinTheBound(c, p.deadline, [&] { return delegate->outcomes() > 0; }));
            EXPECT_EQ(delegate->failed, 1);
            EXPECT_EQ(delegate->succeeded, 0);
            EXPECT_FALSE(view->isLoading());

            Behave(p.path);
            view->refreshAd();
            ASSERT_TRUE(PumpUntil([&] { return delegate->outcomes() > 1; }, 60));
            EXPECT_EQ(delegate->succeeded, 1);
            EXPECT_EQ(Hits(p.path), 2u);
            view->disableAdRefresh();
            view->setDelegate({});
        }
    }
}

// The handshake (the process's configuration, asked at the first ad view):
// a held answer ends as a failed handshake, whose retry is scheduled, and
// the next handshake is read.
TEST_F(MeridianBoundedFetch, AHandshakeEndsAtItsBoundAndTheNextIsRead) {
    const std::string path = sim::MeridianAdServer::kHandshakePath;
    host_->setHandshakes({sim::MeridianAdServer::Handshake(R"({"handshakecallback":7200})")});
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        server_.clearRequests();
        server_.setMisbehaviour(path, c.how);
        auto& handshake = MMHandshake::sharedHandshake();  // asks at once
        ASSERT_TRUE(PumpUntil([&] { return Hits(path) > 0; }, 60));
        ASSERT_TRUE(OutcomeWithinTheBound(c, kMMAnswerBounds.deadline,
                                          [&] { return handshake.secondsUntilNextRequest().has_value(); }));
        EXPECT_NEAR(*handshake.secondsUntilNextRequest(), MMHandshake::kFirstRetrySeconds, 2) << "failed, retried";
        EXPECT_NE(handshake.handshakeCallbackDuration(), 7200);

        Behave(path);
        handshake.requestConfiguration();
        EXPECT_TRUE(PumpUntil([&] { return handshake.handshakeCallbackDuration() == 7200; }, 60));
        EXPECT_EQ(Hits(path), 2u);
    }
    MMHandshake::resetShared();
    platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
}

// The conversion, a synchronous load its caller makes on a worker: a held
// answer ends it at the request's deadline as not recorded (the worker is
// free again), and the next one is recorded.
TEST_F(MeridianBoundedFetch, AConversionEndsAtItsBoundOnItsWorkerAndTheNextIsRecorded) {
    const std::string path = sim::MeridianAdServer::kConversionPath;
    const double deadline = platform::net::URLRequest(std::string_view(server_.url(path))).transferDeadline();
    ASSERT_GT(deadline, 0);
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        server_.setMisbehaviour(path, c.how);
        std::atomic<int> answer{-1};
        std::thread worker([&] { answer = MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal"); });
        ASSERT_TRUE(PumpUntil([&] { return Hits(path) > 0; }, 60));
        const bool ended = OutcomeWithinTheBound(c, deadline, [&] { return answer != -1; });
        if (!ended) platform::Clock::advance(10 * deadline);  // free the worker before failing
        worker.join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(answer, 0);

        Behave(path);
        EXPECT_TRUE(platform::testing::OnWorker(
            [] { return MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal"); }));
    }
}

// The activity pixels (fired by every shown ad, its taps and its video
// events through MMLog::logURL): nobody listens for their end, so a held
// one must end by itself, and the next goes out as before.
TEST_F(MeridianBoundedFetch, AnActivityPixelEndsAtItsBoundAndTheNextGoesOut) {
    const std::string path = sim::MeridianAdServer::kTestPixelPath;
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        server_.setMisbehaviour(path, c.how);
        MMLog::logURL(server_.url(path) + "?event=held");
        ASSERT_TRUE(PumpUntil([&] { return Hits(path) > 0; }, 60));
        ASSERT_TRUE(OutcomeWithinTheBound(c, kMMPixelBounds.deadline, [] { return MMLog::pixelsInFlight() == 0; }));

        Behave(path);
        MMLog::logURL(server_.url(path) + "?event=next");
        EXPECT_TRUE(PumpUntil([&] { return Hits(path) == 2 && MMLog::pixelsInFlight() == 0; }, 60));
    }
}

struct DownloadRecorder : MMURLDownloadDelegate {
    int finished = 0, failed = 0;
    void downloadDidFinish(MMURLDownload&) override { ++finished; }
    void downloadDidFail(MMURLDownload&, const platform::Error&) override { ++failed; }
    int outcomes() const { return finished + failed; }
};

TEST_F(MeridianBoundedFetch, AVideoDownloadEndsAtItsBoundKeepingTheFileAsItWas) {
    // Small bodies stand for the video: a trickle or a stall is ended by the
    // deadline, an endless body by the limit; either way the file stays.
    for (const auto& c : kMisbehaviours) {
        if (c.how.mode == sim::Misbehaviour::Mode::EndlessBody) continue;  // 64 MiB to send: the connection case has it
        SCOPED_TRACE(c.name);
        const std::string path = "/bounded/video/" + std::to_string(static_cast<int>(c.how.mode));
        Route(path, c.how, sim::Response::text("video bytes", "video/mp4"));
        const std::string file = platform::Paths::join(platform::Paths::caches(), "bounded-" + std::to_string(static_cast<int>(c.how.mode)));
        platform::FileManager::defaultManager().removeItem(file);
        auto recorder = std::make_shared<DownloadRecorder>();
        auto download = MMURLDownload::start(*platform::net::URL::fromString(server_.url(path)), file, recorder);
        ASSERT_TRUE(OutcomeWithinTheBound(c, kMMVideoBounds.deadline, [&] { return recorder->outcomes() > 0; }));
        EXPECT_EQ(recorder->failed, 1);
        EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(file));

        Behave(path);
        auto next = std::make_shared<DownloadRecorder>();
        auto again = MMURLDownload::start(*platform::net::URL::fromString(server_.url(path)), file, next);
        ASSERT_TRUE(PumpUntil([&] { return next->outcomes() > 0; }, 60));
        EXPECT_EQ(next->finished, 1);
        EXPECT_EQ(platform::FileManager::defaultManager().contentsAtPath(file)->toString(), "video bytes");
    }
}

TEST_F(MeridianBoundedFetch, VideoButtonPicturesThatNeverArriveEndAtTheDeadlineAndTheVideoGoesOn) {
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        const std::string path = "/bounded/button/" + std::to_string(static_cast<int>(c.how.mode));
        Route(path, c.how, sim::Response::text(PNG(), "image/png"));
        auto make = [&] {
            auto ad = testing::ReadAdOnWorker(platform::Data::fromString(R"({"type":"video"})"),
                                                 std::weak_ptr<MMJSONAdView>());
            auto button = std::make_shared<MMJSONVideoButton>();
            button->imageURL = platform::net::URL::fromString(server_.url(path));
            ad->videoButtons.push_back(button);
            return ad;
        };
        auto ad = make();
        bool done = false;
        ad->downloadButtons([&] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return Hits(path) > 0; }, 60));
        // The worker's load may end sooner by the platform's own limits (an
        // endless body); at the latest this deadline ends it.
        if (c.endsByLength) {
            ASSERT_TRUE(PumpUntil([&] { return done; }, 60));
        } else if (!PumpUntil([&] { return done; }, 0.3)) {
            platform::Clock::advance(kMMImageBounds.deadline + 1);
            ASSERT_TRUE(PumpUntil([&] { return done; }, 60));
        }
        EXPECT_FALSE(ad->videoButtons[0]->imageData);

        Behave(path);
        auto next = make();
        bool nextDone = false;
        next->downloadButtons([&] { nextDone = true; });
        ASSERT_TRUE(PumpUntil([&] { return nextDone; }, 60));
        EXPECT_TRUE(next->videoButtons[0]->imageData);
    }
}

// Each address a server names (an image ad's picture, a video, a button's
// picture) as a local pipe that no one writes: a read of it blocks where no
// deadline reaches, so the fetch would never end and its worker never come
// back. None is read; each ends at once, as a fetch of an address the client
// does not fetch.
TEST_F(MeridianBoundedFetch, AnAddressThatIsNoWebAddressIsNeverReadAndEndsAtOnce) {
    const std::string folder =
        platform::Paths::join(platform::Paths::temporary(), "meridian-pipes-" + std::to_string(::getpid()));
    platform::FileManager::defaultManager().createDirectory(folder, true);
    const std::string fifo = platform::Paths::join(folder, "pipe");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto pipeURL = *platform::net::URL::fromString("file://" + fifo);
    const std::string videoPath = platform::Paths::join(folder, "video.mp4");
    struct Path {
        const char* name;
        // Starts the fetch; `ended` turns true at its one outcome. Answers
        // what must be kept until then.
        std::function<std::shared_ptr<void>(bool& ended)> start;
    };
    const Path paths[] = {
        {"a connection (an image ad's picture, an ad)",
         [&](bool& ended) -> std::shared_ptr<void> {
             struct Recorder : ConnectionRecorder {
                 bool* ended = nullptr;
                 void didFinishLoading(platform::net::URLConnection& c) override {
                     ConnectionRecorder::didFinishLoading(c);
                     *ended = true;
                 }
                 void didFailWithError(platform::net::URLConnection& c, const platform::Error& e) override {
                     ConnectionRecorder::didFailWithError(c, e);
                     *ended = e.code == platform::net::kURLErrorUnsupportedURL;
                 }
             };
             auto recorder = std::make_shared<Recorder>();
             recorder->ended = &ended;
             return MMConnectBounded(platform::net::URLRequest(pipeURL), recorder, kMMImageBounds);
         }},
        {"a video download",
         [&](bool& ended) -> std::shared_ptr<void> {
             struct Recorder : MMURLDownloadDelegate {
                 bool* ended = nullptr;
                 void downloadDidFinish(MMURLDownload&) override { *ended = true; }
                 void downloadDidFail(MMURLDownload&, const platform::Error&) override { *ended = true; }
             };
             auto recorder = std::make_shared<Recorder>();
             recorder->ended = &ended;
             auto download = MMURLDownload::start(pipeURL, videoPath, recorder);
             return std::make_shared<std::pair<std::shared_ptr<Recorder>, std::shared_ptr<MMURLDownload>>>(
                 recorder, download);
         }},
        {"a video button's picture",
         [&](bool& ended) -> std::shared_ptr<void> {
             auto ad = testing::ReadAdOnWorker(platform::Data::fromString(R"({"type":"video"})"),
                                                  std::weak_ptr<MMJSONAdView>());
             auto button = std::make_shared<MMJSONVideoButton>();
             button->imageURL = pipeURL;
             ad->videoButtons.push_back(button);
             ad->downloadButtons([&ended] { ended = true; });
             return ad;
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        bool ended = false;
        auto kept = path.start(ended);
        platform::Clock::advance(kMMVideoBounds.deadline + 1);
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 3)) << "it never ended";
        EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(videoPath));
        // A reader still blocked on the pipe is let go before the next.
        const int end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (end >= 0) ::close(end);
        PumpUntil([&] { return ended; }, 1);
    }
    platform::FileManager::defaultManager().removeItem(folder);
}

}  // namespace
}  // namespace ads::meridian
