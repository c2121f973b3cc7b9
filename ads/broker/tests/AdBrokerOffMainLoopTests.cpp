// Every way a server's answer comes into the mediation layer, with an
// ordinary input of each: the mediation answer (HTML, text, image-view,
// custom, hand-off, video), a custom ad's markup and pictures, an image-view
// ad's picture, a movie's loading picture. The reading and decoding of each
// runs off the main loop: the work says so (AssertOffMainThread), and the
// test main fails a test whose work runs on the main thread, whatever the
// input's size. The main loop only applies what the workers read.

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "sim/MediationService.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerUtilities;
using broker::AdBrokerViewPrivate;
using platform::testing::OnWorker;
using sim::MediationAnswer;
using sim::MediationState;
using Lines = std::vector<std::string>;

struct AnswerDelegate : RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    std::optional<bool> animationsEnabled() override { return false; }
    std::optional<platform::ui::Color> textAdFontColor() override { return platform::ui::Color{1, 0, 0, 1}; }
};

// A PNG header declaring `width` x `height` pixels, with no picture behind it.
std::string DeclaredPNG(std::uint32_t width, std::uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    auto big32 = [&bytes](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    big32(13);
    bytes += "IHDR";
    big32(width);
    big32(height);
    bytes += std::string("\x08\x06\x00\x00\x00", 5);
    big32(0);  // (the CRC is not read)
    big32(0);
    bytes += "IEND";
    big32(0);
    return bytes;
}

class OffMainLoopTest : public BrokerTest {
public:
    void SetUp() override {
        BrokerTest::SetUp();
        platform::Clock::useManualTime();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        mediation = sim::ServiceState<MediationState>::Of(server);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        // A large picture in a small file (one colour), made as a server would: off the main loop.
        const auto large = OnWorker([] { return platform::ui::Image::blank(2048, 2048)->pngRepresentation(); });
        ASSERT_TRUE(large);
        largePNG = large->toString();
        server.route("GET", "/art/large.png", [png = largePNG](const sim::Request&) {
            return sim::Response::text(png, "image/png");
        });
        server.route("GET", "/art/huge.png", [](const sim::Request&) {
            return sim::Response::text(DeclaredPNG(5600, 5600), "image/png");
        });
        delegate->controller = showApplication();
    }
    void TearDown() override {
        if (view) view->removeFromSuperview();
        view.reset();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30, 0.005); }

    // Asks (for an interstitial or a banner) and answers with `document`.
    Lines ask(const std::string& document, bool interstitial) {
        delegate->notices.clear();
        mediation->push(MediationAnswer::With(document));
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        EXPECT_TRUE(pump([&] { return !delegate->notices.empty(); }));
        return delegate->notices;
    }
    std::string customBanner(const std::string& pictureAddress) const {
        return MediationState::Ad("custom")
            .withXhtml("<customad type=\"carousel\"><views active=\"normal\">"
                       "<view id=\"normal\" x=\"0\" y=\"0\" width=\"320\" height=\"50\"><image>" +
                       pictureAddress +
                       "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\">"
                       "<action type=\"open_url\">http://ad.example/go</action></button></buttons>"
                       "</view></views></customad>")
            .document();
    }

    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<AnswerDelegate> delegate = std::make_shared<AnswerDelegate>();
    std::shared_ptr<AdBrokerViewPrivate> view;
    std::string largePNG;
};

TEST_F(OffMainLoopTest, EveryAnswerAndPictureIsReadOffTheMainLoop) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    RecordingNetworks networks;
    struct Case {
        const char* name;
        std::function<std::string(OffMainLoopTest&)> document;
        bool interstitial = false;
        // What the slot shows once it has applied the answer.
        std::function<void(OffMainLoopTest&)> check = [](OffMainLoopTest&) {};
    };
    const std::vector<Case> cases = {
        {"an HTML ad",
         [](OffMainLoopTest&) { return MediationState::HtmlAd("<b>html</b>", "http://c/html"); }},
        {"a text ad",
         [](OffMainLoopTest&) {
             return MediationState::Ad("text").withText("words").withClickURL("http://c/text").document();
         },
         false,
         [](OffMainLoopTest& t) {
             // The delegate's colours, asked on the main loop, are in the page read off it.
             EXPECT_NE(t.view->state().currentAd->getAdCSS().value_or("").find("color:rgb(255,0,0)"),
                       std::string::npos);
         }},
        {"an image-view ad and its picture",
         [](OffMainLoopTest& t) {
             return MediationState::Ad("imageview")
                 .withImageURL(t.server.url("/fam/image/good.png"))
                 .withClickURL("http://c/image")
                 .document();
         },
         false, [](OffMainLoopTest& t) { EXPECT_TRUE(t.view->state().imageViewAd->image()); }},
        {"an image-view ad and its large picture",
         [](OffMainLoopTest& t) {
             return MediationState::Ad("imageview")
                 .withImageURL(t.server.url("/art/large.png"))
                 .withClickURL("http://c/large")
                 .document();
         },
         false,
         [](OffMainLoopTest& t) {
             const auto picture = t.view->state().imageViewAd->image();
             ASSERT_TRUE(picture);
             // Decoded before its view is made: at the pixels of the
             // screen (320 x 480, covered), in points its own size.
             EXPECT_EQ(picture->pixelWidth(), 480);
             EXPECT_EQ(picture->pixelHeight(), 480);
             EXPECT_EQ(picture->size(), (platform::ui::Size{2048, 2048}));
         }},
        {"a custom banner's markup and its large picture",
         [](OffMainLoopTest& t) { return t.customBanner(t.server.url("/art/large.png")); }, false,
         [](OffMainLoopTest& t) {
             const auto picture = t.view->state().adBrokerCustomAdView->imageView("normal")->image();
             ASSERT_TRUE(picture);
             // Scaled to its view where it was decoded.
             EXPECT_EQ(picture->pixelWidth(), 320);
             EXPECT_EQ(picture->pixelHeight(), 50);
         }},
        {"a hand-off's markup",
         [](OffMainLoopTest&) { return MediationState::SdkCallAd({{"network", "kestrel"}, {"pubid", "k1"}}); }},
        {"a video interstitial's markup and its loading picture",
         [](OffMainLoopTest& t) {
             return MediationState::Ad("custom")
                 .withXhtml("<customad type=\"video\"><video>" + t.server.url("/movie/ad.mp4") +
                            "</video><loadingimage>" + t.server.url("/fam/image/good.png") +
                            "</loadingimage></customad>")
                 .document();
         },
         true,
         [](OffMainLoopTest& t) {
             const auto movie = t.view->state().adBrokerMovieView;
             ASSERT_TRUE(movie);
             EXPECT_TRUE(pump([&] { return movie->loadingImageView() && movie->loadingImageView()->image(); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
        const Lines heard = ask(c.document(*this), c.interstitial);
        EXPECT_EQ(heard, Lines{c.interstitial ? "getInterstitialAdSucceeded" : "getAdSucceeded"});
        if (!HasFailure()) c.check(*this);
        view->removeFromSuperview();
        view.reset();
        platform::RunLoop::main().runPending();
    }
}

// A few bytes may declare a picture of billions of pixels: it is refused
// from its header, on the worker, and an ad that needs it fails.
TEST_F(OffMainLoopTest, APictureDeclaredHugeIsRefusedUnread) {
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    delegate->controller->view()->addSubview(view);
    EXPECT_EQ(ask(MediationState::Ad("imageview")
                      .withImageURL(server.url("/art/huge.png"))
                      .withClickURL("http://c/huge")
                      .document(),
                  false),
              Lines{"getAdFailed"});
    EXPECT_EQ(ask(customBanner(server.url("/art/huge.png")), false), Lines{"getAdFailed"});
    EXPECT_FALSE(view->state().adBeingDisplayed);
    EXPECT_EQ(ask(MediationState::HtmlAd("<b>next</b>", "http://c/next"), false), Lines{"getAdSucceeded"});
}

TEST_F(OffMainLoopTest, APicturesHeaderSaysItsSize) {
    const auto jpeg = OnWorker([] { return platform::ui::Image::blank(300, 200)->jpegRepresentation(0.8); });
    const auto gif = std::string("GIF89a\x2C\x01\xC8\x00", 10);
    ASSERT_TRUE(jpeg);
    struct Case {
        const char* name;
        platform::Data bytes;
        std::optional<std::pair<long long, long long>> size;
    };
    const Case cases[] = {
        {"PNG", platform::Data::fromString(largePNG), std::make_pair(2048LL, 2048LL)},
        {"PNG header alone", platform::Data::fromString(DeclaredPNG(5600, 5600)), std::make_pair(5600LL, 5600LL)},
        {"JPEG", *jpeg, std::make_pair(300LL, 200LL)},
        {"GIF", platform::Data::fromString(gif), std::make_pair(300LL, 200LL)},
        {"no picture", platform::Data::fromString("<html>"), std::nullopt},
        {"a JPEG cut short", platform::Data::fromString(std::string("\xFF\xD8\xFF\xE0\x00", 5)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdBrokerUtilities::declaredPictureSize(c.bytes), c.size);
    }
}

// Holds a worker at its gate until let go.
class HeldGate {
public:
    explicit HeldGate(platform::TestGate& gate) : gate_(gate) {
        gate_.set([this] {
            std::unique_lock lock(mutex_);
            reached_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~HeldGate() {
        open();
        gate_.set({});
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    platform::TestGate& gate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false, open_ = false;
};

// Counts the main loop's turns: one posted task that posts itself again.
struct TurnCounter {
    std::shared_ptr<int> turns = std::make_shared<int>(0);
    std::shared_ptr<bool> on = std::make_shared<bool>(true);
    TurnCounter() { post(turns, on); }
    ~TurnCounter() { *on = false; }
    static void post(std::shared_ptr<int> turns, std::shared_ptr<bool> on) {
        platform::RunLoop::main().post([turns, on] {
            if (!*on) return;
            ++*turns;
            post(turns, on);
        });
    }
};

// While an answer is read or a picture decoded, however long that takes,
// the main loop goes on turning: the work waits on its worker (held here at
// its gate) and the slot's attempt stays under way, heard from once the
// work is done.
TEST_F(OffMainLoopTest, TheMainLoopTurnsWhileAnAnswerIsReadOrAPictureDecoded) {
    struct Case {
        const char* name;
        platform::TestGate& gate;
        std::function<std::string(OffMainLoopTest&)> document;
    };
    const Case cases[] = {
        {"the answer read", AdBrokerViewPrivate::answerReadGate(),
         [](OffMainLoopTest&) { return MediationState::HtmlAd("<b>held</b>", "http://c/held"); }},
        {"the picture decoded", AdBrokerUtilities::pictureDecodeGate(),
         [](OffMainLoopTest& t) {
             return MediationState::Ad("imageview")
                 .withImageURL(t.server.url("/art/large.png"))
                 .withClickURL("http://c/large")
                 .document();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
        delegate->notices.clear();
        HeldGate held(c.gate);
        mediation->push(MediationAnswer::With(c.document(*this)));
        view->getAdWithNotification();
        ASSERT_TRUE(pump([&] { return held.reached(); }));
        {
            TurnCounter counter;
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return *counter.turns >= 20; }, 30))
                << "the main loop turns while the worker is held";
        }
        EXPECT_TRUE(delegate->notices.empty()) << "the attempt is still under way";
        const std::size_t asked = mediation->requestCount();
        view->getAdWithNotification();  // rides on the attempt under way
        EXPECT_EQ(mediation->requestCount(), asked);
        held.open();
        EXPECT_TRUE(pump([&] { return !delegate->notices.empty(); }));
        EXPECT_EQ(delegate->notices, Lines{"getAdSucceeded"});
        view->removeFromSuperview();
        view.reset();
        platform::RunLoop::main().runPending();
    }
}

}  // namespace
}  // namespace brokertest
