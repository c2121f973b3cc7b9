// The JSON image ad view against images the simulated server serves.

#include <gtest/gtest.h>

#include "ads/meridian/MMJSONImageAdView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Event.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

// Loads pictures from a simulated server into an MMJSONImageAdView and checks what the view shows
// and reports. The recorder is the view's delegate and turns its callbacks into words in one
// ordered list. The fixture holds both, and its load() clears the list, starts a request and pumps
// until a word arrives, so a test can compare a single outcome. What the server answers has to be
// set before the load that asks for it.
struct ImageAdViewRecorder : MMJSONImageAdViewDelegate {
    std::vector<std::string> events;
    void imageAdDidLoadNewAd(MMJSONImageAdView&, const std::shared_ptr<MMJSONAd>&) override { events.push_back("ad"); }
    void imageAdViewSucceeded(MMJSONImageAdView&) override { events.push_back("succeeded"); }
    void imageAdViewFailed(MMJSONImageAdView&) override { events.push_back("failed"); }
    void imageAdViewWasTapped(MMJSONImageAdView&) override { events.push_back("tapped"); }
};

std::string BlankPNG(int width, int height) {
    return platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(width, height))->toString();
}

class JSONImageAdView : public MeridianTest {
protected:
    void SetUp() override {
        MeridianTest::SetUp();
        view_ = std::make_shared<MMJSONImageAdView>(platform::ui::Rect(5, 5, 320, 50), recorder_);
    }
    // Reaches only what host_->setFile() put under /files/; routes added with server_.respond()
    // sit at the root and need their own address.
    std::optional<platform::net::URL> url(const std::string& name) const {
        return platform::net::URL::fromString(server_.baseURL() + "/files/" + name);
    }
    // Loads and waits for the report.
    std::string load(const std::optional<platform::net::URL>& address) {
        // Without this the pump below would stop at once on the previous load's word and return a
        // stale result.
        recorder_->events.clear();
        view_->loadWithURL(address);
        EXPECT_TRUE(Pump([&] { return !recorder_->events.empty(); }));
        // A timed-out pump records a failure but does not stop the test, so the list may still be
        // empty here, and back() on an empty vector is undefined.
        return recorder_->events.empty() ? "" : recorder_->events.back();
    }
    std::shared_ptr<ImageAdViewRecorder> recorder_ = std::make_shared<ImageAdViewRecorder>();
    std::shared_ptr<MMJSONImageAdView> view_;
};

TEST_F(JSONImageAdView, TheFirstImageIsSetAtOnceAndLaterOnesFadeIn) {
    EXPECT_EQ(view_->frame(), platform::ui::Rect(0, 0, 320, 50));
    host_->setFile("one.png", BlankPNG(32, 5), "image/png");
    host_->setFile("two.png", BlankPNG(64, 10), "image/png");
    ASSERT_EQ(load(url("one.png")), "succeeded");
    ASSERT_TRUE(view_->imageView()->image());
    EXPECT_EQ(view_->imageView()->image()->size().width, 32);
    EXPECT_EQ(view_->subviews().size(), 1u);

    // Has to come before the second load: the fade then stands still until the clock is advanced,
    // which lets the half-way state be checked.
    platform::Clock::useManualTime();
    ASSERT_EQ(load(url("two.png")), "succeeded");
    // The old picture stays under the new one while it fades in.
    EXPECT_EQ(view_->imageView()->image()->size().width, 32);
    // image() is already the new picture (64 wide) while imageView() still holds the old one (32);
    // the second subview lasts as long as the fade.
    EXPECT_EQ(view_->image()->size().width, 64);
    EXPECT_EQ(view_->subviews().size(), 2u);
    platform::Clock::advance(MMJSONImageAdView::kCrossfadeSeconds + 0.1);
    ASSERT_TRUE(Pump([&] { return view_->subviews().size() == 1; }));
    EXPECT_EQ(view_->imageView()->image()->size().width, 64);
    platform::Clock::useRealTime();
}

TEST_F(JSONImageAdView, LoadsThatBringNoPictureFail) {
    // Gives every failing case below a 32-wide picture to keep.
    host_->setFile("one.png", BlankPNG(32, 5), "image/png");
    ASSERT_EQ(load(url("one.png")), "succeeded");
    struct Case {
        const char* name;
        std::optional<platform::net::URL> url;
    };
    server_.respond("GET", "/empty.png", sim::Response::text("", "image/png"));
    // Declared as image/png, so the failure has to come from the bytes, not the header.
    server_.respond("GET", "/text.png", sim::Response::text("<html>no picture here</html>", "image/png"));
    sim::Response missing = sim::Response::withStatus(404, "<html>not found</html>");
    missing.withHeader("Content-Type", "image/png");
    server_.respond("GET", "/missing.png", missing);
    // The body is a valid 16-wide PNG, so only the status can fail it; if it were shown, the width
    // would read 16 instead of 32.
    sim::Response error = sim::Response::text(BlankPNG(16, 16), "image/png", 500);
    server_.respond("GET", "/error.png", error);
    const Case cases[] = {
        {"an empty answer", platform::net::URL::fromString(server_.baseURL() + "/empty.png")},
        {"bytes that are no image", platform::net::URL::fromString(server_.baseURL() + "/text.png")},
        {"a 404 page", platform::net::URL::fromString(server_.baseURL() + "/missing.png")},
        // An error answer is no picture, whatever its body holds.
        {"a picture with an error status", platform::net::URL::fromString(server_.baseURL() + "/error.png")},
        {"no server", platform::net::URL::fromString("http://127.0.0.1:1/x.png")},
        {"no address", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.url), "failed");
        EXPECT_FALSE(view_->isLoading());
        // The previous image stays.
        EXPECT_EQ(view_->imageView()->image()->size().width, 32);
    }
}

TEST_F(JSONImageAdView, AdsAndTapsAreReported) {
    auto ad = testing::ReadAdOnWorker(platform::Data::fromString(R"({"type":"image"})"), std::weak_ptr<MMJSONAdView>());
    view_->setAd(ad);
    view_->setAd(ad);
    view_->setAd(nullptr);
    view_->touchesEnded({}, platform::ui::Event());
    // Three setAd() calls give two "ad" entries: the same ad set twice is reported twice, null not
    // at all. The tap is still reported with the ad set to null and no touches passed.
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ad", "ad", "tapped"}));
}

}  // namespace
}  // namespace ads::meridian
