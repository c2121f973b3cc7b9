// A request's children answer for that request alone. When the ad view asks
// anew while a child still loads for the last request (a page whose picture
// is on its way, an image ad's picture), the new request stops that load: the
// late ad is neither counted again nor brought in front of the newer one.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"

namespace ads::meridian {
namespace {

using platform::testing::PumpUntil;
using testing::MeridianTest;

struct Outcomes : MMAdDelegate {
    int succeeded = 0, failed = 0;
    bool adRequestSucceeded(broker::MeridianAdView&) override { return ++succeeded, true; }
    bool adRequestFailed(broker::MeridianAdView&) override { return ++failed, true; }
    int total() const { return succeeded + failed; }
};

class LateChildren : public MeridianTest {
public:
    void TearDown() override {
        server_.releaseStalls();
        platform::RunLoop::main().runPending();
        MeridianTest::TearDown();
    }
    // Answered only when the test releases the stalls.
    static std::string picturePath() { return "/late/picture.png"; }
    sim::Response PageWithPicture() const {
        return sim::Response::text(
            "<html><body><img src=\"" + server_.baseURL() + picturePath() + "\">late page</body></html>",
            "text/html");
    }
    sim::Response ImageAd() const {
        return sim::MeridianAdServer::JSONAd(R"({"type":"image","image":{"content-url":")" + server_.baseURL() +
                                             picturePath() + R"("}})");
    }
    static sim::Response Page() { return sim::Response::text("<html><body>newer page</body></html>", "text/html"); }
};

TEST_F(LateChildren, AnAdStillLoadingWhenTheNextIsShownIsNeitherCountedNorShown) {
    const std::string png = platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 50))->toString();
    bool stall = true;
    server_.route("GET", picturePath(), [&png, &stall](const sim::Request&) {
        auto answer = sim::Response::text(png, "image/png");
        if (stall) answer.stalled();
        return answer;
    });
    struct Case {
        const char* name;
        std::function<sim::Response(const LateChildren&)> late;   // its picture stalls
        std::function<sim::Response(const LateChildren&)> newer;  // shown meanwhile
        bool newerIsHTML;
    };
    const Case cases[] = {
        {"a page whose picture is on its way, then an image ad",
         [](const LateChildren& t) { return t.PageWithPicture(); },
         [](const LateChildren& t) { return t.ImageAd(); }, false},
        {"an image ad whose picture is on its way, then a page",
         [](const LateChildren& t) { return t.ImageAd(); }, [](const LateChildren&) { return Page(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        stall = true;
        host_->setAds({c.late(*this), c.newer(*this)});
        auto outcomes = std::make_shared<Outcomes>();
        auto view = MMAdView::adWithFrame({0, 0, 320, 50}, 1, "apid-1", outcomes, true, false);
        ASSERT_TRUE(PumpUntil([&] { return !server_.requestsTo(picturePath()).empty(); }, 30));
        EXPECT_EQ(outcomes->total(), 0) << "the first ad is still loading";

        // The next request's ad comes in and is shown (its picture at once).
        stall = false;
        view->refreshAd();
        ASSERT_TRUE(PumpUntil([&] { return outcomes->total() > 0; }, 30));
        ASSERT_EQ(outcomes->succeeded, 1);
        ASSERT_TRUE(PumpUntil([&] { return view->htmlAdView().isHidden() != c.newerIsHTML; }, 30));

        // The first one's picture arrives now: nothing of it is told or shown.
        server_.releaseStalls();
        PumpUntil([] { return false; }, 1.0);
        EXPECT_EQ(outcomes->succeeded, 1) << "the late ad was counted again";
        EXPECT_EQ(outcomes->failed, 0);
        EXPECT_EQ(view->htmlAdView().isHidden(), !c.newerIsHTML) << "the late ad came in front of the newer one";
        EXPECT_EQ(view->jsonAdView().isHidden(), c.newerIsHTML);
        view->setDelegate({});
    }
}

}  // namespace
}  // namespace ads::meridian
