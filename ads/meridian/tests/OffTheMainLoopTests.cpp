// Every path by which a server's answer or a stored file comes into the
// client, each with an ordinary input: the answer or file is read, decoded
// or written off the main thread, and the main loop only applies the result.
// The check is by kind: the work says what it is (AssertOffMainThread), and
// on the main thread the check fires whatever the input's size. Each row
// drives its path through the client and sees its outcome with no check
// fired, and, where the work is a reader of its own, calls that reader on
// the main thread to see the check fire there.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMVideoCache.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

struct AdOutcomes : MMAdDelegate {
    int succeeded = 0, failed = 0;
    bool adRequestSucceeded(broker::MeridianAdView&) override { return ++succeeded, true; }
    bool adRequestFailed(broker::MeridianAdView&) override { return ++failed, true; }
};

class OffTheMainLoop : public MeridianTest {
public:
    sim::MeridianAdServer& host() { return *host_; }
    std::string PNG() const {
        return platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString();
    }
    // Asks one ad view for an ad and answers whether it showed.
    bool Shown(sim::Response answer) {
        host_->setAds({std::move(answer)});
        auto outcomes = std::make_shared<AdOutcomes>();
        auto view = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", outcomes, true, false);
        const bool told = Pump([&] { return outcomes->succeeded + outcomes->failed > 0; });
        view->setDelegate({});
        return told && outcomes->succeeded == 1;
    }
    // The handshake made afresh from what is saved, once its state is read.
    MMHandshake& Restarted() {
        MMHandshake::resetShared();
        auto& handshake = MMHandshake::sharedHandshake();
        EXPECT_TRUE(Pump([&] { return handshake.isReady(); }));
        return handshake;
    }
};

TEST_F(OffTheMainLoop, EveryAnswerAndStoredFileIsReadOffTheMainThread) {
    host_->setFile(sim::MeridianAdServer::kSampleImage, PNG(), "image/png");
    const std::string imageAd = sim::MeridianAdServer::SampleImageAd(server_.baseURL());
    const std::string videoAd = R"({"type":"video","video":{"id":"v1","content-url":"http://videos.invalid/v1.mp4",)"
                                R"("expiration":"2099-01-01 00:00:00 +0000","duration":10}})";
    struct Row {
        const char* name;
        // Runs the path through the client; true once its outcome is seen.
        std::function<bool(OffTheMainLoop&)> drive;
        // The path's own reader called on the main thread, and what its
        // check says there (none: the reader is the platform's).
        std::function<void(OffTheMainLoop&)> onMain;
        const char* fires;
    };
    const Row rows[] = {
        {"a JSON ad answer (an image ad and its picture)",
         [&](OffTheMainLoop& t) { return t.Shown(sim::MeridianAdServer::JSONAd(imageAd)); },
         [&](OffTheMainLoop&) { MMJSONAd(platform::Data::fromString(imageAd), {}); }, "reading a JSON ad answer"},
        {"an HTML ad answer",
         [](OffTheMainLoop& t) {
             return t.Shown(sim::Response::text("<html><body>ad</body></html>", "text/html"));
         },
         nullptr, nullptr},
        // Made text, checked as UTF-8 and styled whole: a long page only
        // off the main loop.
        {"a long HTML ad answer",
         [](OffTheMainLoop& t) {
             const std::string filler = "<p>" + std::string(platform::kLongCheckedText, 'x') + "</p>";
             return t.Shown(sim::Response::text("<html><body>ad" + filler + "</body></html>", "text/html"));
         },
         nullptr, nullptr},
        {"the handshake's answer",
         [](OffTheMainLoop& t) {
             t.host().setHandshakes({sim::MeridianAdServer::Handshake(R"({"kill":false,"handshakecallback":900})")});
             MMHandshake::resetShared();
             platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
             auto& handshake = MMHandshake::sharedHandshake();
             return t.Pump([&] { return handshake.handshakeCallbackDuration() == 900; });
         },
         [](OffTheMainLoop&) {
             MMHandshake::readAnswer(platform::Data::fromString(R"({"mmishake":{"kill":false}})"));
         },
         "reading a handshake answer"},
        {"the handshake's saved state, read at a start",
         [](OffTheMainLoop& t) {
             t.host().setHandshakes({sim::MeridianAdServer::Handshake(R"({"kill":true,"handshakecallback":900})")});
             MMHandshake::resetShared();
             platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
             auto& first = MMHandshake::sharedHandshake();
             if (!t.Pump([&] { return !first.isAdCallAllowed(); })) return false;
             return !t.Restarted().isAdCallAllowed();
         },
         [](OffTheMainLoop&) { MMHandshake::readStateFile(); }, "reading the handshake state"},
        {"the handshake's state, written as a video plays",
         [](OffTheMainLoop& t) {
             auto& handshake = t.Restarted();
             const auto when = platform::Date::fromTimeIntervalSince1970(1700000000);
             handshake.setLastVideoPlayedAt(when);
             MMHandshake::waitForStateFile();
             const auto played = t.Restarted().lastVideoPlayedAt();
             return played && played->timeIntervalSince1970() == when.timeIntervalSince1970();
         },
         nullptr, nullptr},
        {"a JSON answer handed to the JSON view",
         [&](OffTheMainLoop& t) {
             auto outcomes = std::make_shared<AdOutcomes>();
             auto view = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", outcomes, false, false);
             view->jsonAdView().loadWithAdContents(platform::Data::fromString(imageAd));
             const bool told = t.Pump([&] { return outcomes->succeeded + outcomes->failed > 0; });
             view->setDelegate({});
             return told && outcomes->succeeded == 1;
         },
         nullptr, nullptr},
        {"a video record, saved and read back",
         [&](OffTheMainLoop& t) {
             auto cache = MMVideoCache::withAd(testing::ReadAdOnWorker(platform::Data::fromString(videoAd), {}));
             if (!cache || !cache->save()) return false;
             std::shared_ptr<MMVideoCache> read;
             bool done = false;
             MMVideoCache::loadFromArchiveThen("v1", [&](std::shared_ptr<MMVideoCache> record) {
                 read = std::move(record);
                 done = true;
             });
             return t.Pump([&] { return done; }) && read && read->vid() == "v1";
         },
         nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::testing::MainThreadViolations violations;
        EXPECT_TRUE(row.drive(*this)) << "the path gave no outcome";
        MMHandshake::waitForStateFile();
        MMVideoCache::waitForRecordFiles();
        platform::RunLoop::main().runPending();
        EXPECT_EQ(violations.take(), std::vector<std::string>()) << "worked on the main thread";
        if (!row.onMain) continue;
        row.onMain(*this);
        const auto seen = violations.take();
        EXPECT_NE(std::find(seen.begin(), seen.end(), row.fires), seen.end())
            << "the reader did not check where it runs";
    }
}

}  // namespace
}  // namespace ads::meridian
