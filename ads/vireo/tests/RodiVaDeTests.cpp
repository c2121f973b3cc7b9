// The after-video overlay: its rows laid out apart in any order, its
// pictures fetched from the simulator and cached on disk, the panel drawn,
// the 10 s auto-close under manual time, a replay icon and a run of failed
// downloads that ends the fetch.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "ads/vireo/RodiVaDe.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::RodiVaDe;
using vireo::RodiVaDeResult;

TEST(RodiVaDeLayout, RowsNeverOverlapWhateverTheOrder) {
    struct Case {
        const char* name;
        ui::Size panel;
        bool tablet;
        Value order;
        bool fits;  // room for every row above the button
    };
    const Case cases[] = {
        {"phone, default order", {280, 400}, false, Value(), true},
        {"phone, interact first", {280, 400}, false, Value::array({"interact", "share", "respond"}), true},
        {"phone, respond first", {280, 400}, false, Value::array({"respond", "interact", "share"}), true},
        {"phone, a panel too short for three rows", {280, 330}, false,
         Value::array({"interact", "respond", "share"}), false},
        {"tablet, share last", {728, 944}, true, Value::array({"respond", "interact", "share"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int position[3];
        RodiVaDe::rowPositions(Value::dict({{"sriorder", c.order}}), position);
        const auto layout = RodiVaDe::layoutFor(c.panel, c.tablet, position);
        // The rows in display order.
        const RodiVaDe::RowFrames* shown[3] = {};
        for (int r = 0; r < 3; ++r) shown[position[r] - 1] = &layout.rows[r];
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(shown[i], nullptr);
            EXPECT_LE(shown[i]->label.maxY(), shown[i]->row.minY()) << "title above its icons, place " << i;
            if (i > 0) {
                EXPECT_LE(shown[i - 1]->row.maxY(), shown[i]->label.minY()) << "place " << i;
            }
        }
        if (c.fits) {
            EXPECT_LE(shown[2]->row.maxY(), layout.button.minY()) << "the last row stays above the button";
        }
    }
    int position[3];
    RodiVaDe::rowPositions(Value::dict({{"sriorder", Value::array({"interact", "share", "respond"})}}), position);
    EXPECT_EQ(position[2], 1);
    EXPECT_EQ(position[0], 2);
    EXPECT_EQ(position[1], 3);
}

struct Results : vireo::RodiVaDeDelegate {
    std::vector<RodiVaDeResult> got;
    int loaded = 0;
    void rodiVaDeHandleObject(RodiVaDeResult result, RodiVaDe&) override { got.push_back(result); }
    void rodiVaDeDidLoad(RodiVaDe&) override { ++loaded; }
};

class RodiVaDeTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        ui::View::setAnimationsEnabled(false);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        ui::Application::sharedApplication().setStatusBarHidden(true);
        VireoTest::SetUp();
        state = sim::ServiceState<sim::VireoState>::Of(server);
        cache = platform::Paths::join(platform::Paths::caches(), "sricache");
        (void)platform::FileManager::defaultManager().removeItem(cache);
    }
    void TearDown() override {
        VireoTest::TearDown();
        window->setHidden(true);
        ui::Application::sharedApplication().setStatusBarHidden(false);
        ui::View::setAnimationsEnabled(true);
        unsetenv("TavioVireoAdServerURL");
    }
    Value icon(const std::string& name, const std::string& url = "http://example.invalid/go") {
        return Value::dict({{"iconURL", server.url("/files/icons/" + name)}, {"label", name}, {"url", url},
                            {"inittrk", server.url("/adserver/vireo/track?m=init")}});
    }
    std::shared_ptr<RodiVaDe> make(Value components, Value extra = Value::dict({})) {
        Value sri = Value::dict({{"components", components}, {"sriorder", Value::array({"interact", "share", "respond"})}});
        if (const auto* more = extra.dictionary())
            for (const auto& [k, v] : *more) sri.set(k, v);
        auto overlay = RodiVaDe::create({20, 20, 280, 440}, sri, cache);
        overlay->setDelegate(results);
        window->addSubview(overlay);
        return overlay;
    }
    std::size_t iconRequests() {
        std::lock_guard lock(state->mutex);
        return state->icons.size();
    }
    void advance(double seconds) {
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    sim::Server server;
    std::shared_ptr<sim::VireoState> state;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Results> results = std::make_shared<Results>();
    std::string cache;
};

TEST_F(RodiVaDeTest, ThePanelIsBuiltFromCachedPicturesInTheAdsOrder) {
    auto overlay = make(Value::dict({{"share", Value::array({icon("s1.png"), icon("s2.png")})},
                                     {"interact", Value::array({icon("i1.png")})},
                                     {"respond", Value::array({})}}),
                        Value::dict({{"srititles", Value::array({"Play", "Tell"})}}));
    overlay->waitForPrefetch();
    EXPECT_EQ(iconRequests(), 3u);
    overlay->show(true);
    advance(0.5);
    ASSERT_TRUE(overlay->panel());
    EXPECT_EQ(results->loaded, 1);
    const auto& labels = overlay->rowLabels();
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[2]->text(), "Play") << "titles go by display place: interact is first";
    EXPECT_EQ(labels[0]->text(), "Tell");
    EXPECT_EQ(labels[1]->text(), "Respond");
    EXPECT_EQ(labels[1]->alpha(), 0) << "an empty row hides its title";
    EXPECT_LT(overlay->rows()[2]->frame().minY(), overlay->rows()[0]->frame().minY());
    EXPECT_EQ(overlay->rows()[0]->icons().size(), 2u);

    // Drawn: the white icons on the black panel, the glossy button at the bottom.
    auto image = overlay->renderToImage();
    ASSERT_TRUE(image);
    const auto& first = overlay->rows()[2]->icons()[0];
    const ui::Point iconCentre = first->convertPoint({first->bounds().midX(), first->bounds().midY()}, overlay.get());
    EXPECT_GT(image->pixelAt(static_cast<int>(iconCentre.x), static_cast<int>(iconCentre.y)).r, 200);
    const ui::Point button = overlay->backToApp()->convertPoint({10, 20}, overlay.get());
    EXPECT_GT(image->pixelAt(static_cast<int>(button.x), static_cast<int>(button.y)).b, 150);

    // A second overlay of the same pictures reads them from the disk.
    auto again = make(Value::dict({{"share", Value::array({icon("s1.png")})}}));
    again->waitForPrefetch();
    EXPECT_EQ(iconRequests(), 3u);
}

TEST_F(RodiVaDeTest, TheEndOfTheDownloadIsHandedToTheMainLoopWhereTheViewsAreBuilt) {
    auto overlay = make(Value::dict({{"share", Value::array({icon("s1.png")})}}));
    bool ran = false, onMain = false;
    overlay->whenPrefetched([&](RodiVaDe& o) {
        ran = true;
        onMain = platform::RunLoop::isMainThread();
        o.show(false);
    });
    overlay->waitForPrefetch();
    EXPECT_FALSE(ran) << "never on the download thread";
    EXPECT_FALSE(overlay->panel());
    advance(0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(overlay->panel());
    // Asked once the pictures are in: on a later turn all the same.
    int later = 0;
    overlay->whenPrefetched([&](RodiVaDe&) { ++later; });
    EXPECT_EQ(later, 0);
    advance(0);
    EXPECT_EQ(later, 1);
}

TEST_F(RodiVaDeTest, ItClosesTenSecondsAfterShowingUnlessTheUserSwipes) {
    auto overlay = make(Value::dict({{"share", Value::array({icon("s1.png")})}}));
    overlay->waitForPrefetch();
    overlay->show(true);
    advance(RodiVaDe::kCloseSeconds - 1);
    EXPECT_TRUE(results->got.empty());
    advance(2);
    EXPECT_EQ(results->got, (std::vector<RodiVaDeResult>{RodiVaDeResult::Closed}));
    EXPECT_EQ(overlay->superview(), nullptr);

    auto swiped = make(Value::dict({{"share", Value::array({icon("s1.png")})}}));
    swiped->waitForPrefetch();
    swiped->show(true);
    advance(0.5);
    swiped->interactionDetected();
    advance(RodiVaDe::kCloseSeconds + 1);
    EXPECT_EQ(results->got.size(), 1u);
    const auto panel = swiped->panel();
    swiped->show(true);  // shown again: only appears, with its timer anew
    advance(0.5);
    EXPECT_EQ(swiped->panel(), panel);
    EXPECT_EQ(results->loaded, 3);
}

TEST_F(RodiVaDeTest, AReplayIconAsksForTheVideoAndFiresItsStartTracker) {
    auto overlay = make(Value::dict({{"share", Value::array({icon("s1.png", "replay:")})}}));
    overlay->waitForPrefetch();
    overlay->show(true);
    overlay->rows()[0]->icons()[0]->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_EQ(results->got, (std::vector<RodiVaDeResult>{RodiVaDeResult::Replay}));
    EXPECT_EQ(overlay->completeTimer(), nullptr);
    // The tracker is signed off the main thread and sent through the pixel
    // queue, which starts it on the main loop: the loop turns meanwhile.
    platform::testing::PumpUntil([&] {
        std::lock_guard lock(state->mutex);
        return !state->trackers.empty();
    }, 30);
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->trackers.size(), 1u);
    EXPECT_NE(state->trackers[0].find("m=init"), std::string::npos);
}

TEST_F(RodiVaDeTest, SixFailedDownloadsEndTheFetchAndShowWhatCame) {
    auto overlay = make(Value::dict({{"share", Value::array({icon("missing.png"), icon("s1.png")})}}));
    overlay->waitForPrefetch();
    EXPECT_EQ(iconRequests(), 6u) << "five failures, then one last try";
    overlay->show(true);
    EXPECT_TRUE(overlay->rows()[0]->icons().empty());
    EXPECT_EQ(overlay->rowLabels()[0]->alpha(), 0);
}

// Its "Continue to App" button kept past the overlay and tapped reaches
// nothing freed and tells nobody.
TEST_F(RodiVaDeTest, ItsButtonKeptPastTheOverlayReachesNothing) {
    auto overlay = make(Value::dict({{"interact", Value::array({icon("k1.png")})}}));
    overlay->waitForPrefetch();
    overlay->show(true);
    advance(0.5);
    ASSERT_TRUE(overlay->backToApp());
    auto button = overlay->backToApp();
    overlay->removeFromSuperview();
    overlay.reset();
    button->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    advance(0.5);
    EXPECT_TRUE(results->got.empty());
}

// The player holds two engines, so two overlays can stand at once: whether
// one was skipped (due before its pictures came) is its own, never the
// other's. A skipped overlay is told Clean when its download ends; one that
// was not skipped is never told Clean, whatever the other did.
TEST_F(RodiVaDeTest, WhetherAnOverlayWasSkippedIsItsOwn) {
    struct Case {
        const char* name;
        bool otherMadeAfterTheSkip;  // else before it
    };
    const Case cases[] = {
        {"the other overlay is made after the skip", true},
        {"the other overlay is made before the skip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::FileManager::defaultManager().removeItem(cache);
        server.clearRequests();
        // Both downloads are held until both overlays stand; the slow one's
        // picture then never comes (six tries end it), the other's does.
        server.route("GET", "/slow/icon.png", [](const sim::Request&) {
            auto answer = sim::Response::withStatus(404);
            answer.stall = true;
            return answer;
        });
        server.route("GET", "/slow/other.png", [this](const sim::Request&) {
            auto answer = sim::Response::redirect(server.url("/files/icons/o1.png"));
            answer.stall = true;
            return answer;
        });
        auto slowResults = std::make_shared<Results>();
        auto otherResults = std::make_shared<Results>();
        std::shared_ptr<RodiVaDe> other;
        auto makeOther = [&] {
            other = make(Value::dict(
                {{"share", Value::array({Value::dict({{"iconURL", server.url("/slow/other.png")}, {"label", "o"}})})}}));
            other->setDelegate(otherResults);
            ASSERT_TRUE(server.waitForRequest("/slow/other.png", 5));
        };
        if (!c.otherMadeAfterTheSkip) makeOther();
        auto slow = make(Value::dict(
            {{"share", Value::array({Value::dict({{"iconURL", server.url("/slow/icon.png")}, {"label", "s"}})})}}));
        slow->setDelegate(slowResults);
        ASSERT_TRUE(server.waitForRequest("/slow/icon.png", 5));
        slow->show(true);
        EXPECT_EQ(slowResults->got, (std::vector<RodiVaDeResult>{RodiVaDeResult::DontClean}));
        if (c.otherMadeAfterTheSkip) makeOther();

        server.route("GET", "/slow/icon.png", [](const sim::Request&) { return sim::Response::withStatus(404); });
        server.route("GET", "/slow/other.png",
                     [this](const sim::Request&) { return sim::Response::redirect(server.url("/files/icons/o1.png")); });
        server.releaseStalls();
        slow->waitForPrefetch();
        other->waitForPrefetch();
        advance(0);
        EXPECT_EQ(slowResults->got, (std::vector<RodiVaDeResult>{RodiVaDeResult::DontClean, RodiVaDeResult::Clean}));
        EXPECT_TRUE(otherResults->got.empty()) << "the other overlay was never skipped";
        slow->removeFromSuperview();
        other->removeFromSuperview();
        server.clearRequests();
    }
}

// Letting go of an overlay (the engine's release, or the engine itself
// going) never waits on the main thread for its download thread, however
// long that thread's step takes: here a cached picture whose read never
// ends (a pipe in its place that nobody writes until the test lets it go).
TEST_F(RodiVaDeTest, LettingGoOfAnOverlayNeverWaitsForItsDownload) {
    const std::string address = server.url("/files/icons/held.png");
    ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(cache, true, nullptr));
    const std::string file = cache + "/" + platform::crypto::Digest::md5Hex(address);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::promise<void> readerIn;
    std::promise<void> letGo;
    auto readerOpened = readerIn.get_future();
    // Opening the pipe's other end waits for the download thread's read to
    // open it; the read then waits until that end closes (at most 3 s, so a
    // failing test ends).
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        readerIn.set_value();
        (void)letGo.get_future().wait_for(std::chrono::seconds(3));
        closed = true;
        if (fd >= 0) ::close(fd);
    });
    auto overlay = make(Value::dict({{"share", Value::array({Value::dict({{"iconURL", address}, {"label", "held"}})})}}));
    ASSERT_EQ(readerOpened.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    overlay->removeFromSuperview();
    overlay.reset();
    // The download thread's read ends only when the pipe's other end closes,
    // which happens only after this: a release that waited for the thread
    // would have come back after the writer gave up and closed it.
    EXPECT_FALSE(closed) << "the release waited for the download thread";
    letGo.set_value();
    writer.join();
    (void)platform::FileManager::defaultManager().removeItem(file);
    advance(0);
    EXPECT_TRUE(results->got.empty()) << "an overlay let go is told nothing";
}

}  // namespace
}  // namespace vireotest
