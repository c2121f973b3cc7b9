// The now-playing screen, made by the delegate and driven by the engine and
// service events it observes; the guide, relay, e-mail and art come from the
// simulator on loopback, the engines are the doubles.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "ads/broker/AdBrokerView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "player/CEmailViewController.h"
#include "player/CPlayerViewController.h"
#include "player/WarblerAgent.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CBaseRadio.h"
#include "radio/CEventMgr.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/SonafySiteIDService.h"
#include "radio/DefaultStationMgr.h"
#include "radio/RadioEvents.h"
#include "radio/SongArtwork.h"
#include "radio/SonafySiteIDService.h"
#include "sim/EmailRequestService.h"
#include "sim/GuideService.h"
#include "sim/MediationService.h"
#include "sim/ServiceState.h"

namespace player::testing {
namespace {

using platform::ui::Image;

// The tabs as placeholders, the real now-playing screen (kept for the test).
class RealPlayerScreens : public CountingScreens {
public:
    std::shared_ptr<PlayerScreen> MakePlayerScreen() override {
        screen = CPlayerViewController::Create();
        return screen;
    }
    std::shared_ptr<CPlayerViewController> screen;
};

std::shared_ptr<Image> Solid(const platform::ui::Color& color) {
    platform::ui::GraphicsContext::beginImageContext({40, 40}, true);
    platform::ui::GraphicsContext::current()->setFillColor(color);
    platform::ui::GraphicsContext::current()->fillRect(platform::ui::Rect(0, 0, 40, 40));
    auto image = platform::ui::GraphicsContext::imageFromCurrentImageContext();
    platform::ui::GraphicsContext::endImageContext();
    return image;
}

bool IsRed(const std::shared_ptr<Image>& image) {
    if (!image) return false;
    const auto p = image->pixelAt(image->pixelWidth() / 2, image->pixelHeight() / 2);
    return p.r > 200 && p.g < 60 && p.b < 60;
}

bool AlertTitled(const std::string& title) {
    for (const auto& alert : platform::ui::AlertView::visibleAlerts())
        if (alert->title() == title) return true;
    return false;
}

bool AlertSays(const std::string& message) {
    for (const auto& alert : platform::ui::AlertView::visibleAlerts())
        if (alert->message() == message) return true;
    return false;
}

// Bright pixels of the screen drawn into an image, inside `area`.
int BrightPixels(platform::ui::View& view, const platform::ui::Rect& area) {
    auto image = view.renderToImage();
    if (!image) return -1;
    int bright = 0;
    for (int y = int(area.origin.y); y < int(area.origin.y + area.size.height); ++y)
        for (int x = int(area.origin.x); x < int(area.origin.x + area.size.width); ++x) {
            const auto p = image->pixelAt(x, y);
            if (p.r > 180 && p.g > 180 && p.b > 180) ++bright;
        }
    return bright;
}

class PlayerScreenTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        screens = real;
        LaunchToTabs();
    }
    void TearDown() override {
        platform::ui::AlertView::dismissAllSilently();
        platform::ui::MailComposeViewController::setCanSendMail(true);
        PlayerTest::TearDown();
    }
    static void Fire(const std::string& event, platform::Value info = {}) {
        radio::CEventMgr::FireEvent(nullptr, event, std::move(info));
    }
    // The event as an engine fires it: from its own thread.
    static void FireFromWorker(const std::string& event, platform::Value info = {}) {
        std::thread worker([&event, &info] { Fire(event, info); });
        worker.join();
    }
    // A guide station chosen by the user: its details come from the guide,
    // its stream is resolved, and the live engine plays it.
    // A station of the guide's directory, as the browse lists leave it.
    std::shared_ptr<radio::CStationInfo> GuideStation(unsigned id, bool interactive) {
        auto info = MakeStation(id, interactive);
        radio::CStationGuideService::Instance()->AddStationInfo(info);
        return info;
    }
    std::shared_ptr<CPlayerViewController> StartLive(unsigned id = 1001) {
        station = GuideStation(id, false);
        app->ShowPlayerForStation(station);
        // The first change after launch passes the pre-play lookup first.
        if (!PumpUntil([&] { return real->screen && real->screen->stationInfo() == station; })) return nullptr;
        auto screen = real->screen;
        if (!PumpUntil([&] { return engines->live && engines->live->station() == station->station(); })) return nullptr;
        return screen;
    }
    std::string ArtURL(const std::string& name) const { return server.baseURL() + "/art/" + name; }
    void ServeArt(const std::string& name, const platform::ui::Color& color, bool stalled = false) {
        auto bytes = platform::testing::OnWorker([&] { return radio::JPEGAtStoreQuality(Solid(color)); });
        ASSERT_TRUE(bytes);
        auto response = sim::Response::text(std::string(reinterpret_cast<const char*>(bytes->bytes()), bytes->length()), "image/jpeg");
        if (stalled) response.stalled();
        server.respond("GET", "/art/" + name, response);
    }
    static platform::Value SongInfo(const std::string& artist, const std::string& title, const std::string& image = {}) {
        platform::Dictionary info;
        info["artist"] = platform::Value(artist);
        info["title"] = platform::Value(title);
        info["album"] = platform::Value(title + " (album)");
        if (!image.empty()) info["image"] = platform::Value(image);
        return platform::Value(std::move(info));
    }

    std::shared_ptr<RealPlayerScreens> real = std::make_shared<RealPlayerScreens>();
    std::shared_ptr<radio::CStationInfo> station;
};

TEST_F(PlayerScreenTest, ALiveStationIsLookedUpResolvedAndFollowsTheEngineEvents) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(station->station()->populated());
    EXPECT_EQ(screen->pageLabel()->text(), station->name());
    EXPECT_FALSE(screen->readyToDestroy());
    EXPECT_FALSE(screen->skipButton()->isEnabled()) << "live stations do not skip";
    EXPECT_FALSE(screen->buyButton()->isEnabled()) << "nothing to buy: a live station's button shows it";

    FireFromWorker("Radio_Buffering");
    ASSERT_TRUE(PumpUntil([&] { return screen->loadingLabel()->text() == "Buffering..."; }));
    EXPECT_TRUE(screen->IsLoadingVisible());
    FireFromWorker("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return !screen->IsLoadingVisible(); }));
    EXPECT_EQ(screen->stopButton()->imageForState(platform::ui::kControlStateNormal), screen->stopButtonImage());

    // The user stops and plays again.
    screen->OnStopButtonPressed();
    EXPECT_FALSE(engines->live->IsPlaying());
    EXPECT_EQ(screen->stopButton()->imageForState(platform::ui::kControlStateNormal), screen->playButtonImage());
    screen->OnStopButtonPressed();
    EXPECT_TRUE(engines->live->IsPlaying());
    EXPECT_TRUE(screen->IsLoadingVisible());

    FireFromWorker("Radio_ConnectionFailed");
    ASSERT_TRUE(PumpUntil([&] { return AlertTitled("Station Unavailable"); }));
    EXPECT_TRUE(screen->readyToDestroy());
    EXPECT_FALSE(screen->IsLoadingVisible());
}

// The title row shows the station's whole name ("Symphony Hall" was cut to
// "Symphony ..."), shrunk where it must be, between Back and the star.
TEST_F(PlayerScreenTest, TheTitleRowShowsEveryGuideStationsWholeName) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    auto label = screen->pageLabel();
    // Back is as wide as the screen it leaves for asks ("Favorites" the widest).
    for (const char* back : {"Stations", "Favorites", "History", "Locals", "Jazz"}) {
        SCOPED_TRACE(back);
        screen->SetBackButtomTitle(back);
        const auto frame = label->frame();
        EXPECT_LE(screen->backButton()->frame().maxX(), frame.minX());
        EXPECT_LE(frame.maxX(), screen->favoriteButton()->frame().minX());
        for (const auto& guide : sim::GuideService::Stations()) {
            SCOPED_TRACE(guide.name);
            label->setText(guide.name);
            const auto drawn = label->fittedFont();
            EXPECT_LE(drawn.sizeOfText(guide.name).width, frame.width()) << "drawn at " << drawn.pointSize() << " points";
            EXPECT_GE(drawn.pointSize(), CPlayerViewController::kMinimumPageTitleFontSize);
        }
    }
    label->setText("Symphony Hall");
    EXPECT_EQ(label->fittedFont().pointSize(), CPlayerViewController::kPageTitleFontSize) << "a short name keeps its size";
}

// Engine notices are heard from the engine that plays now only: one stopped
// and replaced (its song information, or its failure, still on its way)
// changes nothing, and its failure alerts nothing about this station.
TEST_F(PlayerScreenTest, EngineNoticesFromAnotherSenderAreNotHeard) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    Fire("Radio_SongInfo", SongInfo("The Blue Notes", "Midnight Train"));
    ASSERT_EQ(screen->titleLabel()->text(), "Midnight Train");
    int replaced = 0;  // stands for an engine that no longer plays
    struct Case {
        const char* event;
        platform::Value info;
    };
    const Case cases[] = {
        {"Radio_SongInfo", SongInfo("Someone Else", "Old Song")},
        {"Radio_AdInfo", {}},
        {"Radio_ConnectionFailed", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        radio::CEventMgr::FireEvent(&replaced, c.event, c.info);
        platform::RunLoop::main().runPending();
        EXPECT_EQ(screen->titleLabel()->text(), "Midnight Train");
        EXPECT_EQ(screen->artistLabel()->text(), "The Blue Notes");
        EXPECT_FALSE(AlertTitled("Station Unavailable"));
        EXPECT_FALSE(screen->readyToDestroy());
    }
    // From the engine that plays, the same notice is heard.
    auto* app = StationPlayerAppDelegate::Player();
    ASSERT_TRUE(app && app->radio());
    radio::CEventMgr::FireEvent(app->radio().get(), "Radio_SongInfo", SongInfo("Next Artist", "Next Song"));
    EXPECT_EQ(screen->titleLabel()->text(), "Next Song");
}

TEST_F(PlayerScreenTest, SongInformationFillsTheLabelsTheHistoryAndTheRenderedTitle) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    const platform::ui::Rect titleArea = screen->titleLabel()->frame();
    EXPECT_EQ(BrightPixels(*screen->view(), titleArea), 0);

    Fire("Radio_SongInfo", SongInfo("The Blue Notes", "Midnight Train"));
    EXPECT_EQ(screen->titleLabel()->text(), "Midnight Train");
    EXPECT_EQ(screen->artistLabel()->text(), "The Blue Notes");
    EXPECT_EQ(screen->albumLabel()->text(), "Midnight Train (album)");
    ASSERT_TRUE(screen->streamSong());
    EXPECT_EQ(screen->streamSong()->stationName(), station->name());
    EXPECT_TRUE(radio::CHistorySongsMgr::Instance()->isSongAlreadyExist(*screen->streamSong()));
    EXPECT_GT(BrightPixels(*screen->view(), titleArea), 0) << "the title is drawn";

    // Without an artist there is no song record.
    platform::Dictionary titleOnly;
    titleOnly["title"] = platform::Value("Station ID");
    Fire("Radio_SongInfo", platform::Value(std::move(titleOnly)));
    EXPECT_EQ(screen->titleLabel()->text(), "Station ID");
    EXPECT_TRUE(screen->artistLabel()->text().empty());
    EXPECT_FALSE(screen->streamSong());
}

// A live station repeats its song notice many times a minute, mostly with the
// song already shown: such a repeat changes nothing on the screen (no label
// set, no redraw asked, no artwork fetched again, the same song record),
// while another song, the same song with other details, or the same song
// again once the screen was cleared, is shown as ever.
TEST_F(PlayerScreenTest, ARepeatedSongNoticeChangesNothingOnTheScreen) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && screen->stationArtwork(); }));
    platform::RunLoop::main().runPending();
    ServeArt("a.jpg", platform::ui::Color::redColor());
    ServeArt("b.jpg", platform::ui::Color::blueColor());
    const auto songA = SongInfo("Artist A", "Song A", ArtURL("a"));
    const auto songB = SongInfo("Artist B", "Song B", ArtURL("b"));
    auto songAOtherAlbum = songA;
    songAOtherAlbum.set("album", platform::Value("Song A (live)"));

    // What the notices touch: a view asked to draw again since the screen was last drawn.
    const std::vector<std::shared_ptr<platform::ui::View>> touched = {
        screen->titleLabel(), screen->artistLabel(), screen->albumLabel(), screen->artworkView(),
        screen->reflectedView()};
    auto redrawAsked = [&] {
        return std::any_of(touched.begin(), touched.end(), [](const auto& view) { return view->needsDisplay(); });
    };
    auto fetches = [&] { return server.requestsTo("/art/a.jpg").size() + server.requestsTo("/art/b.jpg").size(); };

    struct Case {
        const char* name;
        std::function<void()> before;  // what happens on the screen first
        platform::Value notice;
        int times;
        bool shown;  // labels set, art fetched, a new song record
    };
    const Case cases[] = {
        {"a first song", {}, songA, 1, true},
        {"the same song repeated", {}, songA, 10, false},
        {"the same song with another album", {}, songAOtherAlbum, 1, true},
        {"the same song repeated again", {}, songAOtherAlbum, 10, false},
        {"another song", {}, songB, 1, true},
        {"the first song back after another", {}, songA, 1, true},
        {"the same song after an ad break cleared the screen", [] { Fire("Radio_AdInfo"); }, songA, 10, true},
        {"the same song after the listener stopped and played again",
         [&] {
             screen->OnStopButtonPressed();
             screen->OnStopButtonPressed();
             Fire("Radio_Started");
         },
         songA, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        // Settled and drawn: no fetch running, no reflection on its way.
        ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && !screen->reflectionPending(); }));
        platform::RunLoop::main().runPending();
        ASSERT_TRUE(screen->view()->renderToImage());
        ASSERT_FALSE(redrawAsked());
        const auto fetchesBefore = fetches();
        const auto recordBefore = screen->streamSong();
        const auto generationBefore = platform::ui::View::displayGeneration();

        for (int i = 0; i < c.times; ++i) Fire("Radio_SongInfo", c.notice);
        platform::RunLoop::main().runPending();
        EXPECT_EQ(redrawAsked(), c.shown);
        EXPECT_EQ(platform::ui::View::displayGeneration() != generationBefore, c.shown);
        EXPECT_EQ(screen->streamSong() != recordBefore, c.shown);
        ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0; }));
        platform::RunLoop::main().runPending();
        EXPECT_EQ(fetches() - fetchesBefore, c.shown ? 1u : 0u) << "artwork fetches";
        // Whichever way it came, the screen shows the notice's song.
        EXPECT_EQ(screen->titleLabel()->text(), c.notice["title"].asString());
        EXPECT_EQ(screen->artistLabel()->text(), c.notice["artist"].asString());
        EXPECT_EQ(screen->albumLabel()->text(), c.notice["album"].asString());
        ASSERT_TRUE(screen->streamSong());
        EXPECT_TRUE(screen->streamSong()->artworkFetched());
        EXPECT_EQ(screen->artworkView()->image(), screen->streamSong()->albumImage());
    }
}

TEST_F(PlayerScreenTest, ArtworkIsBoundToItsSongAndShownFromTheMainThread) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    // The station's own picture (the simulator draws one) comes first.
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && screen->stationArtwork(); }));
    platform::RunLoop::main().runPending();
    ServeArt("slow.jpg", platform::ui::Color::redColor(), /*stalled=*/true);

    // Song A's art is slow; song B (no art of its own) plays before it arrives.
    Fire("Radio_SongInfo", SongInfo("Artist A", "Song A", ArtURL("slow")));
    auto songA = screen->streamSong();
    ASSERT_TRUE(server.waitForRequest("/art/slow.jpg", 10));
    Fire("Radio_SongInfo", SongInfo("Artist B", "Song B"));
    auto songB = screen->streamSong();
    const auto shownForB = screen->artworkView()->image();
    server.releaseStalls();
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0; }));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(screen->artworkView()->image(), shownForB) << "song A's late art is not shown for song B";
    EXPECT_FALSE(IsRed(songB->albumImage()));
    EXPECT_FALSE(IsRed(songA->albumImage())) << "the stale result is dropped";
    EXPECT_FALSE(IsRed(screen->stationArtwork()));

    // A fetch that is still current: its image reaches the screen only when
    // the main loop runs (an address already ending in ".jpg" gains no second one).
    ServeArt("cover.jpg", platform::ui::Color::redColor(), /*stalled=*/true);
    Fire("Radio_SongInfo", SongInfo("Artist C", "Song C", ArtURL("cover.jpg")));
    auto songC = screen->streamSong();
    ASSERT_TRUE(server.waitForRequest("/art/cover.jpg", 10));
    server.releaseStalls();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen->artworkFetchesRunning() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the main loop does not run here
    ASSERT_EQ(screen->artworkFetchesRunning(), 0);
    EXPECT_FALSE(IsRed(screen->artworkView()->image())) << "nothing is shown from the worker";
    ASSERT_TRUE(PumpUntil([&] { return IsRed(screen->artworkView()->image()); }));
    EXPECT_TRUE(IsRed(songC->albumImage()));
    EXPECT_TRUE(songC->artworkFetched());
    ASSERT_TRUE(PumpUntil([&] { return !screen->reflectionPending(); }));
    EXPECT_TRUE(IsRed(screen->reflectedView()->image()));
}

// The reflection under the artwork is a picture of the view's size drawn
// whole, for every picture shown (the default artwork as the screen comes
// up, a station's or a song's art): it is drawn on a worker (the drawing
// asserts it is off the main thread) and the main loop only shows it, so
// showing the screen or a song's art never holds the loop for it.
TEST_F(PlayerScreenTest, TheArtworksReflectionIsDrawnOffTheMainLoopForThePictureShownLast) {
    // A screen of no station: no art of a station's comes between the cases.
    auto screen = CPlayerViewController::Create();
    ASSERT_TRUE(screen->view());
    ASSERT_TRUE(PumpUntil([&] { return !screen->reflectionPending(); }));
    EXPECT_TRUE(screen->reflectedView()->image()) << "the default artwork's, drawn as the screen came up";

    const auto red = Solid(platform::ui::Color::redColor());
    const auto blue = Solid(platform::ui::Color::blueColor());
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Image>> shown;  // one after another, the loop not turning between
    };
    const Case cases[] = {
        {"one picture", {red}},
        {"a picture replaced before its reflection comes", {red, blue}},
        {"a picture replaced by the one before it", {blue, red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PumpUntil([&] { return !screen->reflectionPending(); }));
        screen->ShowArtwork(Solid(platform::ui::Color::greenColor()));  // a picture no case shows last
        for (const auto& picture : c.shown) screen->ShowArtwork(picture);
        EXPECT_TRUE(screen->reflectionPending());
        EXPECT_FALSE(screen->reflectedView()->image()) << "no other picture's reflection under this one";
        ASSERT_TRUE(PumpUntil([&] { return !screen->reflectionPending(); }));
        platform::RunLoop::main().runPending();  // an older picture's answer, if any were still due
        EXPECT_EQ(screen->artworkView()->image(), c.shown.back());
        EXPECT_EQ(IsRed(screen->reflectedView()->image()), c.shown.back() == red) << "the last picture's own";
        // The same picture again: its reflection is the one drawn, at once.
        const auto drawn = screen->reflectedView()->image();
        screen->ShowArtwork(c.shown.back());
        EXPECT_FALSE(screen->reflectionPending());
        EXPECT_EQ(screen->reflectedView()->image(), drawn);
    }

    // No picture: no reflection, and none still coming.
    screen->ShowArtwork(red == screen->artworkView()->image() ? blue : red);
    screen->ShowArtwork(nullptr);
    EXPECT_FALSE(screen->reflectionPending());
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(screen->reflectedView()->image());
}

// The screen's own pictures are decoded on a worker ahead of the screen
// (the decoding asserts it is off the main thread): the screen made later
// on the main loop shows the very pictures decoded there, each of the
// bundle's own.
TEST_F(PlayerScreenTest, TheScreensOwnPicturesAreDecodedOnAWorkerBeforeTheScreenIsMade) {
    platform::ui::Image::clearNamedCache();
    std::optional<std::vector<std::shared_ptr<Image>>> prepared;
    CPlayerViewController::PreparePictures([&](std::vector<std::shared_ptr<Image>> pictures) {
        prepared = std::move(pictures);
    });
    ASSERT_TRUE(PumpUntil([&] { return prepared.has_value(); }));
    ASSERT_FALSE(prepared->empty());
    for (const auto& picture : *prepared) EXPECT_TRUE(picture) << "a picture the bundle has";
    auto screen = CPlayerViewController::Create();
    EXPECT_EQ(screen->defaultArtwork(), prepared->front()) << "the default artwork, as decoded on the worker";
}

// A screen let go while its reflection is drawn: the drawing's answer
// reaches nothing.
TEST_F(PlayerScreenTest, AScreenLetGoWhileItsReflectionIsDrawnHearsNothingOfIt) {
    auto screen = CPlayerViewController::Create();
    auto red = Solid(platform::ui::Color::redColor());
    screen->ShowArtwork(red);
    EXPECT_TRUE(screen->reflectionPending());
    const std::weak_ptr<CPlayerViewController> gone = screen;
    // The picture is held by the drawing and by its answer until the main
    // loop has dropped that answer: its end says the answer came and went.
    const std::weak_ptr<Image> picture = red;
    red.reset();
    screen.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(PumpUntil([&] { return picture.expired(); }));
}

// Fetches run one at a time: a server that trickles one song's picture holds
// it only to the fetch's deadline, and the next song's picture comes after.
TEST_F(PlayerScreenTest, AStalledArtworkEndsAtItsDeadlineAndTheNextSongsArtworkIsShown) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && screen->stationArtwork(); }));
    platform::RunLoop::main().runPending();
    platform::Clock::useManualTime();
    ServeArt("never.jpg", platform::ui::Color::greenColor(), /*stalled=*/true);
    ServeArt("next.jpg", platform::ui::Color::redColor());
    Fire("Radio_SongInfo", SongInfo("Artist A", "Song A", ArtURL("never.jpg")));
    ASSERT_TRUE(server.waitForRequest("/art/never.jpg", 10));
    Fire("Radio_SongInfo", SongInfo("Artist B", "Song B", ArtURL("next.jpg")));
    auto songB = screen->streamSong();
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(server.requestsTo("/art/next.jpg").empty()) << "behind the fetch that runs";

    platform::Clock::advance(CPlayerViewController::kArtworkDeadline + 1);
    ASSERT_TRUE(PumpUntil([&] { return IsRed(screen->artworkView()->image()); }));
    EXPECT_TRUE(IsRed(songB->albumImage()));
    EXPECT_EQ(screen->artworkFetchesRunning(), 0);
    server.releaseStalls();
}

// Each artwork fetch holds its own share of the network-activity indicator
// while it runs and gives it back however it ends, taking no other loader's.
TEST_F(PlayerScreenTest, EveryArtworkFetchGivesBackItsShareOfTheNetworkIndicator) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && screen->stationArtwork(); }));
    platform::RunLoop::main().runPending();
    auto& app = platform::ui::Application::sharedApplication();
    ASSERT_FALSE(app.isNetworkActivityIndicatorVisible());
    ServeArt("held.jpg", platform::ui::Color::redColor(), /*stalled=*/true);
    struct Case {
        const char* name;
        const char* art;
        bool stalled;
    };
    const Case cases[] = {
        {"the picture arrives", "held.jpg", true},
        {"the server has no picture", "missing.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bystander = app.holdNetworkActivity();
        Fire("Radio_SongInfo", SongInfo("Artist", c.name, ArtURL(c.art)));
        if (c.stalled) {
            ASSERT_TRUE(server.waitForRequest(std::string("/art/") + c.art, 10));
            bystander.release();
            EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "shown while the fetch runs";
            server.releaseStalls();
        }
        ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0; }));
        platform::RunLoop::main().runPending();
        if (!c.stalled) {
            EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "another loader's share was taken";
            bystander.release();
        }
        EXPECT_FALSE(app.isNetworkActivityIndicatorVisible()) << "the fetch kept its share";
    }
}

// The artwork's size is the server's: the largest picture the decoder takes
// (32 megapixels) is fitted to what the screen shows on the fetching worker,
// so the artwork, its reflection and the stored thumbnail the main loop
// makes from it do not grow with it.
TEST_F(PlayerScreenTest, TheLargestArtworkIsShownWithoutAHeldMainLoop) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && screen->stationArtwork(); }));
    platform::RunLoop::main().runPending();

    // Built in the test's body, which is no main-loop task.
    std::optional<platform::Data> bytes;
    {
        constexpr int kWidth = 8192, kHeight = 4096;  // the decoder's pixel bound
        platform::ui::GraphicsContext::beginImageContext({kWidth, kHeight}, true);
        platform::ui::GraphicsContext::current()->setFillColor(platform::ui::Color::redColor());
        platform::ui::GraphicsContext::current()->fillRect(platform::ui::Rect(0, 0, kWidth, kHeight));
        auto huge = platform::ui::GraphicsContext::imageFromCurrentImageContext();
        platform::ui::GraphicsContext::endImageContext();
        ASSERT_TRUE(huge);
        ASSERT_EQ(huge->pixelWidth() * huge->pixelHeight(), 32 * 1024 * 1024);
        bytes = platform::testing::OnWorker([&] { return radio::JPEGAtStoreQuality(huge); });
    }
    ASSERT_TRUE(bytes);
    server.respond("GET", "/art/huge.jpg",
                   sim::Response::text(std::string(reinterpret_cast<const char*>(bytes->bytes()), bytes->length()),
                                       "image/jpeg"));

    Fire("Radio_SongInfo", SongInfo("Artist H", "Song H", ArtURL("huge.jpg")));
    auto song = screen->streamSong();
    ASSERT_TRUE(song);
    ASSERT_TRUE(radio::CHistorySongsMgr::Instance()->isSongAlreadyExist(*song));
    ASSERT_TRUE(PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && IsRed(screen->artworkView()->image()); }));
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(IsRed(song->albumImage()));
    EXPECT_TRUE(song->artworkFetched());
    EXPECT_TRUE(IsRed(song->albumImageCompress())) << "the stored thumbnail";
    ASSERT_TRUE(PumpUntil([&] { return !screen->reflectionPending(); }));
    EXPECT_TRUE(IsRed(screen->reflectedView()->image()));
    // What the main loop draws was fitted on the worker; the decoding,
    // fitting and thumbnail assert that they ran off the main loop.
    EXPECT_LE(std::max(song->albumImage()->pixelWidth(), song->albumImage()->pixelHeight()), radio::kArtworkSide);
    EXPECT_TRUE(song->albumImageJPEG()) << "the stored thumbnail's bytes, made on the worker";
}

// The now-playing screen's own ways in from a server or a file, each with an
// ordinary input: what comes in is decoded, fitted or read on a worker (the
// pictures' and the template's readers assert it), and the main loop only
// shows it.
TEST_F(PlayerScreenTest, WhatComesInFromAServerOrAFileIsReadOffTheMainLoop) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    Fire("Radio_Started");
    struct Case {
        const char* name;
        std::function<bool()> walk;  // true once the result is shown
    };
    const Case cases[] = {
        {"the station's own picture",
         [&] { return PumpUntil([&] { return screen->artworkFetchesRunning() == 0 && screen->stationArtwork(); }); }},
        {"a song's picture",
         [&] {
             ServeArt("song.jpg", platform::ui::Color::redColor());
             Fire("Radio_SongInfo", SongInfo("Artist", "Song", ArtURL("song.jpg")));
             auto song = screen->streamSong();
             return song && PumpUntil([&] { return song->artworkFetched() && song->albumImageJPEG(); });
         }},
        {"the e-mail template",
         [&] {
             screen->OnMenuButtonPressed();
             if (!screen->sheet() || !screen->sheet()->pressButtonWithTitle("Share This Station")) return false;
             if (!screen->sheet() || !screen->sheet()->pressButtonWithTitle("Email to a friend")) return false;
             return PumpUntil([&] {
                 return std::dynamic_pointer_cast<platform::ui::MailComposeViewController>(
                            screen->modalViewController()) != nullptr;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.walk());
        platform::RunLoop::main().runPending();
    }
}

TEST_F(PlayerScreenTest, TheFavouriteButtonTogglesTheStation) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    auto favourites = radio::CFavoriteMgr::Instance();
    const unsigned id = station->station()->stationID();
    ASSERT_LT(favourites->FindIndexByID(id), 0);
    screen->OnFavoriteButtonPressed();
    EXPECT_GE(favourites->FindIndexByID(id), 0);
    EXPECT_DOUBLE_EQ(screen->favoriteButton()->alpha(), 1.0);
    screen->OnFavoriteButtonPressed();
    EXPECT_LT(favourites->FindIndexByID(id), 0);
    EXPECT_DOUBLE_EQ(screen->favoriteButton()->alpha(), 0.5);
}

TEST_F(PlayerScreenTest, TheShareButtonSendsTheStationThroughTheEmailService) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    screen->OnShareButtonPressed();
    auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(screen->modalViewController());
    ASSERT_TRUE(nav);
    auto form = std::dynamic_pointer_cast<CEmailViewController>(nav->topViewController());
    ASSERT_TRUE(form);
    form->view();
    form->address()->setText("friend@mail.example");
    form->OnSendButtonPressed();
    ASSERT_TRUE(PumpUntil([&] { return form->resultLabel()->text() == CEmailViewController::kSentText; }));
    auto messages = sim::EmailRequestService::Messages(server);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to, "friend@mail.example");
    EXPECT_EQ(messages[0].subject, "Check out " + station->name());
    platform::Clock::advance(CEmailViewController::kHideDelay);
    ASSERT_TRUE(PumpUntil([&] { return !screen->modalViewController(); }));
}

TEST_F(PlayerScreenTest, BackTitlesAreCutAndEmptyOnesNamedStations) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    struct Case {
        const char* title;
        const char* caption;
        double width;
    };
    for (const Case& c : {Case{"", "    Stations", 82}, Case{"Jazz", "    Jazz", 62}, Case{"Country", "    Country", 72},
                          Case{"Favorites", "    Favori...", 82}}) {
        SCOPED_TRACE(c.title);
        screen->SetBackButtomTitle(c.title);
        EXPECT_EQ(screen->backButton()->titleForState(platform::ui::kControlStateNormal).value_or(""), c.caption);
        EXPECT_DOUBLE_EQ(screen->backButton()->frame().size.width, c.width);
    }
}

TEST_F(PlayerScreenTest, TheMenuOffersWhatTheSongAllowsAndItsChoicesAct) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    using Titles = std::vector<std::string>;
    const auto titles = [&] {
        Titles t;
        for (int i = 0; i < screen->sheet()->numberOfButtons(); ++i) t.push_back(screen->sheet()->buttonTitleAtIndex(i));
        return t;
    };
    // No song yet.
    screen->OnMenuButtonPressed();
    EXPECT_EQ(titles(), (Titles{"Share This Station", "Set as Default Station", "Contact Us", "Cancel"}));
    screen->sheet()->pressButtonWithTitle("Cancel");

    // A song whose purchase link is "null": no store entry.
    Fire("Radio_SongInfo", SongInfo("The Blue Notes", "Midnight Train"));
    screen->streamSong()->setPurchaseURL("null");
    screen->OnMenuButtonPressed();
    EXPECT_EQ(titles(), (Titles{"Find on Tavio! Music", "Remember This Song", "Share This Station",
                                "Set as Default Station", "Contact Us", "Cancel"}));
    auto favouriteSongs = radio::CFavoriteSongsMgr::Instance();
    const unsigned before = favouriteSongs->GetSongCount();
    ASSERT_TRUE(screen->sheet()->pressButtonWithTitle("Remember This Song"));
    EXPECT_EQ(favouriteSongs->GetSongCount(), before + 1);

    // The default station: asked, then set; the menu then leaves it out.
    screen->OnMenuButtonPressed();
    ASSERT_TRUE(screen->sheet()->pressButtonWithTitle("Set as Default Station"));
    ASSERT_TRUE(screen->sheet());
    EXPECT_EQ(screen->sheet()->title(), "Set '" + station->name() + "' as default station?");
    EXPECT_EQ(titles(), (Titles{"Yes", "Cancel"}));
    ASSERT_TRUE(screen->sheet()->pressButtonWithTitle("Yes"));
    EXPECT_EQ(radio::DefaultStationMgr::shard()->SelectStationId(), int(station->station()->stationID()));
    screen->OnMenuButtonPressed();
    const Titles offered = titles();
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Set as Default Station"), 0);

    // Sharing the station on Warbler: the form shows the configured text with
    // the station's name in place of "[station name]".
    ASSERT_TRUE(screen->sheet()->pressButtonWithTitle("Share This Station"));
    EXPECT_EQ(titles(), (Titles{"Share on Plaza", "Share on Warbler", "Email to a friend", "Cancel"}));
    EXPECT_EQ(screen->sheet()->destructiveButtonIndex(), 3);
    ASSERT_TRUE(screen->sheet()->pressButtonWithTitle("Share on Warbler"));
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    EXPECT_EQ(config->WarblerStation(), "Listening to [station name] on #Tavio");
    EXPECT_EQ(WarblerAgent::Instance()->postText()->text(), "Listening to Station 1001 on #Tavio");
    WarblerAgent::ResetInstance();
}

TEST_F(PlayerScreenTest, ContactUsComposesToSupportWithTheTraceOrSaysMailIsUnavailable) {
    using platform::ui::MailComposeViewController;
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    ASSERT_FALSE(config->supportEmail().empty());

    MailComposeViewController::setCanSendMail(true);
    ASSERT_TRUE(screen->sendFeedback(screen));
    auto composer = std::dynamic_pointer_cast<MailComposeViewController>(screen->modalViewController());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->message().toRecipients, std::vector<std::string>{config->supportEmail()});
    EXPECT_EQ(composer->message().subject, "Contact Us");
    ASSERT_EQ(composer->message().attachments.size(), 1u);
    EXPECT_EQ(composer->message().attachments[0].fileName, "profile.txt");
    EXPECT_EQ(composer->message().attachments[0].mimeType, "text/plain");
    composer->finishWithResult(platform::ui::MailComposeResult::Failed);
    EXPECT_TRUE(AlertTitled("Contact Us"));
    EXPECT_TRUE(AlertSays("Failed to send.  Check your connection."));
    ASSERT_TRUE(PumpUntil([&] { return !screen->modalViewController(); }));
    platform::ui::AlertView::dismissAllSilently();

    // The desktop's mail hand-off found no mail program: unavailable, not failed.
    ASSERT_TRUE(screen->sendFeedback(screen));
    composer = std::dynamic_pointer_cast<MailComposeViewController>(screen->modalViewController());
    ASSERT_TRUE(composer);
    const platform::Error noMailProgram("MFMailComposeErrorDomain", MailComposeViewController::kMailUnavailableErrorCode);
    screen->didFinishWithResult(*composer, platform::ui::MailComposeResult::Failed, &noMailProgram);
    EXPECT_TRUE(AlertTitled("Contact Us"));
    EXPECT_TRUE(AlertSays("Email is currently unavailable."));
    EXPECT_FALSE(AlertSays("Failed to send.  Check your connection."));
    ASSERT_TRUE(PumpUntil([&] { return !screen->modalViewController(); }));
    platform::ui::AlertView::dismissAllSilently();

    MailComposeViewController::setCanSendMail(false);
    EXPECT_FALSE(screen->sendFeedback(screen));
    EXPECT_TRUE(AlertTitled("Contact Us"));
    EXPECT_FALSE(screen->modalViewController());
}

// --- interactive stations ---

class InteractiveScreenTest : public PlayerScreenTest {
protected:
    std::shared_ptr<CPlayerViewController> StartInteractive() {
        station = GuideStation(1026, true);
        app->ShowPlayerForStation(station);
        if (!PumpUntil([&] { return real->screen && real->screen->stationInfo() == station; })) return nullptr;
        auto screen = real->screen;
        if (!PumpUntil([&] { return screen->titleLabel() && !screen->titleLabel()->text().empty(); })) return nullptr;
        return screen;
    }
};

TEST_F(InteractiveScreenTest, TheFirstSongPlaysAndSkipsStopAtTheHourlyLimit) {
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(engines->interactive);
    auto song = station->station()->GetPlaySong();
    ASSERT_TRUE(song);
    EXPECT_EQ(screen->titleLabel()->text(), song->title());
    EXPECT_EQ(screen->skipLabel()->text(), "6");

    // One skip: counted, and the next item asked for.
    server.clearRequests();
    screen->OnSkipButtonPressed();
    EXPECT_EQ(screen->skipLabel()->text(), "5");
    EXPECT_TRUE(station->station()->isSkip());
    EXPECT_TRUE(PumpUntil([&] { return !server.requestsTo("/SongRelay/SongRelay.asmx/GetNextItemEx3").empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return !screen->titleLabel()->text().empty(); }));

    // The hour's remaining skips are used up; the seventh is refused and
    // leaves the song playing.
    for (int i = 0; i < 5; ++i) station->station()->AddSkip();
    screen->UpdateSkipCount();
    EXPECT_EQ(screen->skipLabel()->text(), "0");
    const auto playing = station->station()->GetPlaySong();
    screen->OnSkipButtonPressed();
    EXPECT_TRUE(AlertTitled("No Skips Remaining"));
    EXPECT_EQ(station->station()->GetPlaySong(), playing);
}

// Between two items (one ended, the next being fetched) the station plays
// on, though no engine sounds; the next item's start ends that, and so do a
// failure and the listener's own press. (A skip's item change is walked with
// the real engine in the media-key tests.)
TEST_F(InteractiveScreenTest, BetweenTwoItemsTheStationPlaysOn) {
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    // The engine doubles tell no start: the first song's is told here.
    FireFromWorker("InteractiveRadio_Started");
    ASSERT_TRUE(PumpUntil([&] { return !screen->ChangingItem(); }));
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"the next item starts", [&] { FireFromWorker("InteractiveRadio_Started"); }},
        {"a failure", [&] { FireFromWorker("InteractiveRadio_InteractiveStationInfoFailed"); }},
        {"the listener presses stop", [&] { screen->OnStopButtonPressed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        FireFromWorker("InteractiveRadio_Finished");
        ASSERT_TRUE(PumpUntil([&] { return screen->ChangingItem(); }));
        c.end();
        EXPECT_TRUE(PumpUntil([&] { return !screen->ChangingItem(); }));
        platform::ui::AlertView::dismissAllSilently();
        // Whatever the next item's answer does, it is not the case's end to undo.
        ASSERT_TRUE(PumpUntil([&] { return !server.requestsTo("/SongRelay/SongRelay.asmx/GetNextItemEx3").empty(); }));
        PumpUntil([] { return false; }, 0.3);
        platform::ui::AlertView::dismissAllSilently();
    }
}

// Buy: only a song with a purchase address; the services' "null" is none.
TEST_F(InteractiveScreenTest, BuyIsOfferedOnlyForARealPurchaseAddress) {
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    auto song = station->station()->GetPlaySong();
    ASSERT_TRUE(song);
    struct Case {
        const char* name;
        const char* url;
        bool offered;
    };
    for (const Case& c : {Case{"an address", "http://store.example/song/7", true}, Case{"none", "", false},
                          Case{"null", "null", false}}) {
        SCOPED_TRACE(c.name);
        platform::ui::Application::sharedApplication().clearOpenedURLs();
        song->setPurchaseURL(c.url);
        screen->UpdateBuyButton();
        EXPECT_EQ(screen->buyButton()->isEnabled(), c.offered);
        screen->OnBuyButtonPressed();
        EXPECT_EQ(AlertTitled("Buy Song"), c.offered);
        for (const auto& alert : platform::ui::AlertView::visibleAlerts())
            if (alert->title() == "Buy Song") alert->pressButtonWithTitle("Yes");
        const auto& opened = platform::ui::Application::sharedApplication().openedURLs();
        EXPECT_EQ(opened, c.offered ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        platform::ui::AlertView::dismissAllSilently();
    }
}

// The volume control sets the output's volume (every engine's sound), and
// a change is reported once, when it has settled.
TEST_F(PlayerScreenTest, TheVolumeSliderSetsTheOutputVolumeAndReportsOnce) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    platform::Clock::useManualTime();
    auto slider = screen->volumeSlider();
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->isHidden());
    EXPECT_TRUE(slider->superview() && !slider->superview()->isHidden());
    EXPECT_FLOAT_EQ(slider->value(), platform::media::AudioQueue::outputVolume());

    platform::LogCapture log;
    for (float value : {0.8f, 0.5f, 0.25f}) {
        slider->slideTo(value);
        platform::Clock::advance(1);
        platform::RunLoop::main().runPending();
    }
    EXPECT_FLOAT_EQ(platform::media::AudioQueue::outputVolume(), 0.25f);
    EXPECT_FLOAT_EQ(screen->fVolumePos(), 1.0f) << "not reported before it settles";
    platform::RunLoop::main().runFor(CPlayerViewController::kVolumeSettle);
    EXPECT_FLOAT_EQ(screen->fVolumePos(), 0.25f);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "starting volume timer"), 1) << "one wait for the three moves";
    platform::media::AudioQueue::setOutputVolume(1.0f);
}

TEST_F(InteractiveScreenTest, LosingWifiStopsAndAsksForTheNextItem) {
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    server.clearRequests();
    engines->log->take();
    FireFromWorker("InteractiveRadio_LoseWifi");
    ASSERT_TRUE(PumpUntil([&] { return !server.requestsTo("/SongRelay/SongRelay.asmx/GetNextItemEx3").empty(); }));
    const auto calls = engines->log->take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "interactive:Stop"), calls.end());
    EXPECT_TRUE(station->station()->isFinish());
    ASSERT_TRUE(PumpUntil([&] { return !screen->titleLabel()->text().empty(); }));
}

TEST_F(InteractiveScreenTest, SongsEndIntoTheNextItemAndAnAdIsFetchedAndPlayedWithoutSkip) {
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    constexpr const char* kNext = "/SongRelay/SongRelay.asmx/GetNextItemEx3";
    constexpr const char* kSpot = "/amtmsvc/runspotv3.2/service.asmx/RunSpot";
    // The relay puts an ad among every four items.
    for (int item = 0; item < 4 && server.requestsTo(kSpot).empty(); ++item) {
        const auto asked = server.requestsTo(kNext).size();
        FireFromWorker("InteractiveRadio_Finished");
        ASSERT_TRUE(PumpUntil([&] {
            return server.requestsTo(kNext).size() > asked &&
                   (!screen->titleLabel()->text().empty() || !server.requestsTo(kSpot).empty());
        }));
    }
    ASSERT_FALSE(server.requestsTo(kSpot).empty()) << "no ad among four items";
    ASSERT_TRUE(PumpUntil([&] { return station->station()->GetPlaySong() &&
                                       station->station()->GetPlaySong()->type() == radio::CSong::kTypeAd; }));
    EXPECT_FALSE(screen->skipButton()->isEnabled());
    EXPECT_TRUE(screen->titleLabel()->text().empty());
    EXPECT_FALSE(AlertTitled("Station failed error"));
    EXPECT_FALSE(AlertTitled("Station"));
}

// The interactive engine's end-of-item timer can still fire after its
// station was left (it runs out the item's nominal length once the audio
// has played). Its "InteractiveRadio_Finished" must not advance a station
// that is no longer the one playing: not the old one while the switch to
// another waits for its preroll (it would play under the interstitial), nor
// the new one (a live station would be stopped and its next item asked of
// the relay, which answers 500: "Station Unavailable").
TEST_F(InteractiveScreenTest, AnEndOfItemNoticeFromAStationLeftBehindAdvancesNothing) {
    constexpr const char* kNext = "/SongRelay/SongRelay.asmx/GetNextItemEx3";
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(engines->interactive);
    const void* oldEngine = engines->interactive.get();

    // The next station's preroll is due: its pre-play lookup (then the
    // interstitial) holds the switch while the old screen still stands.
    app->setM_perturns(2);
    app->setShowPreroll(true);
    app->setPrePlayLookup([](const radio::CStationInfo&) {});
    auto next = GuideStation(1001, false);
    app->ShowPlayerForStation(next);
    ASSERT_TRUE(app->bInterstitialRequested()) << "the preroll path";
    ASSERT_EQ(screen->stationInfo(), station);
    server.clearRequests();
    engines->log->take();
    Fire("InteractiveRadio_Finished", {});
    radio::CEventMgr::FireEvent(oldEngine, "InteractiveRadio_Finished");
    PumpUntil([] { return false; }, 0.5);
    EXPECT_TRUE(server.requestsTo(kNext).empty()) << "the old station is not advanced";
    EXPECT_TRUE(engines->log->take().empty()) << "no engine is started or stopped";

    // The preroll fails: the live station plays. The old engine's late notice
    // leaves it playing and asks the relay nothing.
    app->getInterstitialAdFailed();
    ASSERT_TRUE(PumpUntil([&] { return screen->stationInfo() == next; }));
    ASSERT_TRUE(PumpUntil([&] { return engines->live && engines->live->station() == next->station(); }));
    ASSERT_TRUE(PumpUntil([&] { return engines->live->IsPlaying(); }));
    server.clearRequests();
    engines->log->take();
    radio::CEventMgr::FireEvent(oldEngine, "InteractiveRadio_Finished");
    Fire("InteractiveRadio_Finished", {});
    PumpUntil([] { return false; }, 0.5);
    EXPECT_TRUE(server.requestsTo(kNext).empty()) << "no next item for a live station";
    EXPECT_TRUE(engines->live->IsPlaying());
    EXPECT_FALSE(AlertTitled("Station Unavailable"));
}

// The relay answers whichever station asked last, from one service: an
// answer (or failure) for the next item or an ad spot that comes once the
// screen no longer plays that interactive station is not the screen's. Not
// while the switch to another station waits for its preroll (it would play
// the old station under the interstitial), nor once a live station plays
// (its engine would be started again, or the listener told it is
// unavailable).
TEST_F(InteractiveScreenTest, ARelayAnswerForAStationLeftBehindReachesNoOtherStation) {
    const char* const notices[] = {"InteractiveRadio_InteractiveStationInfoComplete",
                                   "InteractiveRadio_InteractiveStationInfoFailed", "InteractiveRadio_GetAdComplete",
                                   "InteractiveRadio_GetAdFailed"};
    // Each late notice, as the relay's service sends it: nothing follows.
    const auto eachNoticeChangesNothing = [&](bool livePlays) {
        const auto shown = real->screen;
        for (const char* notice : notices) {
            SCOPED_TRACE(notice);
            server.clearRequests();
            engines->log->take();
            radio::CEventMgr::FireEvent(radio::CInteractiveRadioService::Instance().get(), notice);
            PumpUntil([] { return false; }, 0.3);
            EXPECT_TRUE(engines->log->take().empty()) << "no engine is started or stopped";
            for (const auto& request : server.requests()) {
                // (Artwork asked for before may still come in.)
                if (!request.path.starts_with("/art/")) ADD_FAILURE() << "asked of a service: " << request.path;
            }
            EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty()) << "no alert";
            EXPECT_EQ(real->screen, shown);
            if (livePlays) EXPECT_TRUE(engines->live->IsPlaying());
            platform::ui::AlertView::dismissAllSilently();
        }
    };
    auto screen = StartInteractive();
    ASSERT_TRUE(screen);
    app->setM_perturns(2);
    app->setShowPreroll(true);
    app->setPrePlayLookup([](const radio::CStationInfo&) {});
    auto next = GuideStation(1001, false);
    app->ShowPlayerForStation(next);
    ASSERT_TRUE(app->bInterstitialRequested()) << "the preroll path";
    {
        SCOPED_TRACE("the switch to a live station waits for its preroll");
        eachNoticeChangesNothing(false);
    }
    app->getInterstitialAdFailed();
    ASSERT_TRUE(PumpUntil([&] { return real->screen && real->screen->stationInfo() == next; }));
    ASSERT_TRUE(PumpUntil([&] { return engines->live && engines->live->station() == next->station(); }));
    ASSERT_TRUE(PumpUntil([&] { return engines->live->IsPlaying(); }));
    {
        SCOPED_TRACE("the live station switched to plays");
        eachNoticeChangesNothing(true);
    }
}

// Pixels of the screen drawn into an image, inside `area`, that differ from
// the area's top-left corner (the background behind a control).
int DrawnPixels(platform::ui::View& view, const platform::ui::Rect& area) {
    auto image = view.renderToImage();
    if (!image) return -1;
    const auto background = image->pixelAt(int(area.origin.x), int(area.origin.y));
    const auto apart = [](int a, int b) { return std::abs(a - b) > 40; };
    int drawn = 0;
    for (int y = int(area.origin.y); y < int(area.origin.y + area.size.height); ++y)
        for (int x = int(area.origin.x); x < int(area.origin.x + area.size.width); ++x) {
            const auto p = image->pixelAt(x, y);
            if (apart(p.r, background.r) || apart(p.g, background.g) || apart(p.b, background.b)) ++drawn;
        }
    return drawn;
}

// The image-only controls of the now-playing screen are drawn once the
// station plays (skip and buy too, though a live station disables them).
TEST_F(PlayerScreenTest, TheImageOnlyControlsAreDrawn) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    FireFromWorker("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return !screen->IsLoadingVisible(); }));
    const struct {
        const char* name;
        platform::ui::Rect area;
    } controls[] = {
        {"play or stop", screen->stopButton()->frame()},
        {"skip", screen->skipButton()->frame()},
        {"buy", screen->buyButton()->frame()},
        {"artwork", screen->artworkView()->frame()},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.name);
        EXPECT_GT(DrawnPixels(*screen->view(), control.area), 0);
    }
}

// --- the banner area ---

class BannerAreaTest : public PlayerScreenTest {
protected:
    void SetUp() override {
        ads = true;
        PlayerScreenTest::SetUp();
        // No interstitial in these switches: the pre-play lookup fails.
        app->setPrePlayLookup([](const radio::CStationInfo&) {
            std::thread([] { Fire(radio::kStationInfoPrerollByIDFailedEvent); }).join();
        });
        mediation = sim::ServiceState<sim::MediationState>::Of(server);
    }
    std::shared_ptr<sim::MediationState> mediation;
};

TEST_F(BannerAreaTest, TheBannerIsAskedForWithTheStationAndTheBackButtonWaitsForItsAnswer) {
    mediation->push(
        sim::MediationAnswer::With(sim::MediationState::HtmlAd("<b>banner</b>", server.url("/fam/click/b"))).stalled());
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(PumpUntil([&] { return screen->adBrokerView() && mediation->requestCount() == 1; }));
    EXPECT_EQ(screen->adBrokerView()->frame(), platform::ui::Rect(0, CPlayerViewController::kBannerTop, 320, 50));
    EXPECT_EQ(screen->adBrokerView()->superviewPointer(), screen->view().get());
    EXPECT_EQ(mediation->field(0, "adtype"), "banner");

    // Until the banner's answer the back button waits.
    EXPECT_FALSE(screen->canBack());
    screen->OnBackButtonPressed();
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(app->mainController()->topViewController(), screen);
    server.releaseStalls();
    ASSERT_TRUE(PumpUntil([&] { return screen->canBack(); }));
    EXPECT_EQ(screen->nRetryLimit(), 0);
    EXPECT_EQ(screen->adbanner()->alpha(), 1.0) << "shown with its ad";
    EXPECT_EQ(screen->adBrokerView()->alpha(), 1.0);

    // The area hides and shows again with its own controls.
    screen->OnCloseAdButtonPressed();
    EXPECT_EQ(screen->adbanner()->alpha(), 0.0);
    EXPECT_EQ(screen->adBrokerView()->alpha(), 0.0);
    screen->enbleAdView();
    EXPECT_EQ(screen->adbanner()->alpha(), 1.0);

    // A banner that fails hides the area and gives the back button back.
    app->setShowStaticBanner(true);
    screen->OnMenuButtonPressed();
    EXPECT_FALSE(screen->canBack()) << "a press asks for a new banner";
    ASSERT_TRUE(PumpUntil([&] { return screen->canBack(); }));
    EXPECT_EQ(screen->adbanner()->alpha(), 0.0);
    screen->DismissSheet();

    screen->OnBackButtonPressed();
    EXPECT_TRUE(PumpUntil([&] { return app->mainController()->topViewController() != screen; }, 30, 0.05));
}

// The back button's wait is the screen's own: while this screen's banner is
// asked for, another screen alive beside it (an old one still animating
// away, a new one) neither gives it back by its making nor by its banner's
// answer, and this screen's answer leaves the other's alone.
TEST_F(BannerAreaTest, TheBackButtonWaitsForItsOwnScreensBannerOnly) {
    mediation->push(
        sim::MediationAnswer::With(sim::MediationState::HtmlAd("<b>banner</b>", server.url("/fam/click/b"))).stalled());
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(PumpUntil([&] { return mediation->requestCount() == 1; }));
    ASSERT_FALSE(screen->canBack());
    struct Case {
        const char* name;
        std::function<void(CPlayerViewController& other)> act;
    };
    const Case cases[] = {
        {"another screen is made", [](CPlayerViewController&) {}},
        {"another screen's banner arrives", [](CPlayerViewController& other) { other.getAdSucceeded(); }},
        {"another screen's banner fails", [](CPlayerViewController& other) { other.getAdFailed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = CPlayerViewController::Create();
        c.act(*other);
        EXPECT_FALSE(screen->canBack()) << "this screen's banner is still being asked for";
        EXPECT_TRUE(other->canBack());
    }
    auto other = CPlayerViewController::Create();
    screen->getAdFailed();
    EXPECT_TRUE(screen->canBack());
    EXPECT_TRUE(other->canBack());
    server.releaseStalls();
}

// A banner is asked for each time a station starts on the screen, whether
// the screen asked the guide for its details itself or they came with the
// station: one played before, or one a link looked up in the guide.
TEST_F(BannerAreaTest, EveryStationStartAsksForABannerWhereverItsDetailsCameFrom) {
    auto screen = StartLive(1001);
    ASSERT_TRUE(screen);
    auto first = station;
    ASSERT_TRUE(PumpUntil([&] { return mediation->requestCount() == 1 && screen->canBack(); }));
    EXPECT_TRUE(first->station()->populated());
    const auto onScreen = [&](unsigned id) {
        return PumpUntil([&] {
            return real->screen && real->screen->stationInfo() && real->screen->stationInfo()->stationID() == id &&
                   real->screen->canBack();
        });
    };
    struct Case {
        const char* name;
        std::function<void()> start;
        unsigned id;
    };
    const std::vector<Case> cases = {
        {"a guide station the screen looks up", [&] { app->ShowPlayerForStation(GuideStation(1002, false)); }, 1002},
        {"a station played before (its details known)", [&] { app->ShowPlayerForStation(first); }, 1001},
        {"a link to a station not yet seen, looked up in the guide",
         [&] { EXPECT_TRUE(app->OpenStationLink("tavio://1003")); }, 1003},
        {"a link to a station seen before", [&] { EXPECT_TRUE(app->OpenStationLink("tavio://1002")); }, 1002},
    };
    std::size_t asked = mediation->requestCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        ASSERT_TRUE(onScreen(c.id));
        EXPECT_TRUE(PumpUntil([&] { return mediation->requestCount() == asked + 1; }, 10));
        EXPECT_TRUE(PumpUntil([&] { return real->screen->canBack(); }));
        asked = mediation->requestCount();
    }
    // The station already on the screen, chosen again, starts nothing: no banner.
    app->ShowPlayerForStation(real->screen->stationInfo());
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(mediation->requestCount(), asked);
}

TEST_F(BannerAreaTest, TheBannerAsksForTheStationsSiteAndTargeting) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    app->setSetID("5427");
    app->setParterID("p-banner");
    EXPECT_EQ(screen->siteId(), "41001") << "the station's banner id from the site-id table";
    EXPECT_EQ(screen->partnerId(), "p-banner");
    const auto targeting = screen->targetingParameters();
    ASSERT_TRUE(targeting);
    EXPECT_EQ(targeting->size(), 3u) << "without a location";
    EXPECT_EQ(targeting->at("stationid"), "1001");
    EXPECT_EQ(targeting->at("partner"), "Tavio");
}

// While a banner shows, the screen's rows each keep their own place: the
// banner covers no control and no label, every control still takes a tap,
// and the ad's close button lies above the ad, in front, and hides the area.
TEST_F(BannerAreaTest, WhileABannerShowsEveryControlAndLabelKeepsItsPlaceAndTheCloseButtonWorks) {
    mediation->push(sim::MediationAnswer::With(sim::MediationState::HtmlAd("<b>banner</b>", server.url("/fam/click/b"))));
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(PumpUntil([&] { return screen->adBrokerView() && screen->adBrokerView()->alpha() == 1.0; }));
    FireFromWorker("Radio_Started");
    ASSERT_TRUE(PumpUntil([&] { return !screen->IsLoadingVisible(); }));
    const auto& root = *screen->view();
    const platform::ui::Rect banner = screen->adBrokerView()->frame();
    const platform::ui::Rect close = screen->closeAdButton()->frame();
    const platform::ui::Rect bounds(0, 0, 320, CPlayerViewController::kScreenHeight);
    EXPECT_TRUE(bounds.contains(banner));
    EXPECT_TRUE(bounds.contains(close));
    EXPECT_LE(close.maxY(), banner.minY()) << "the close button lies above the ad";
    EXPECT_GE(close.maxX(), banner.maxX() - 1) << "at its right end";

    struct Control {
        const char* name;
        std::shared_ptr<platform::ui::View> view;
        bool tappable;
    };
    const Control controls[] = {
        {"back", screen->backButton(), true},       {"favourite", screen->favoriteButton(), true},
        {"buy", screen->buyButton(), false},         {"play or stop", screen->stopButton(), true},
        {"skip", screen->skipButton(), false},       {"menu", screen->menuButton(), true},
        {"share", screen->shareButton(), true},      {"volume", screen->volumeSlider(), true},
        {"title", screen->titleLabel(), false},      {"artist", screen->artistLabel(), false},
        {"album", screen->albumLabel(), false},      {"skips left", screen->skipLabel(), false},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const platform::ui::Rect frame = c.view->convertRect(c.view->bounds(), &root);
        EXPECT_TRUE(bounds.contains(frame));
        EXPECT_FALSE(frame.intersects(banner)) << "under the banner";
        EXPECT_FALSE(frame.intersects(close)) << "under the close button";
        if (!c.tappable) continue;
        const auto hit = screen->view()->hitTest({frame.midX(), frame.midY()}, nullptr);
        ASSERT_TRUE(hit);
        EXPECT_TRUE(hit == c.view || hit->isDescendantOfView(c.view.get())) << "a tap reaches it";
    }
    // The song's labels do not overlap the transport row either.
    EXPECT_LE(screen->albumLabel()->frame().maxY(), screen->stopButton()->frame().minY());

    const platform::ui::Point closeCentre{close.midX(), close.midY()};
    EXPECT_EQ(screen->view()->hitTest(closeCentre, nullptr), screen->closeAdButton()) << "in front of everything";
    screen->closeAdButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    EXPECT_EQ(screen->adbanner()->alpha(), 0.0);
    EXPECT_EQ(screen->adBrokerView()->alpha(), 0.0);
    EXPECT_NE(screen->view()->hitTest(closeCentre, nullptr), screen->closeAdButton()) << "hidden with the area";
}

// The hidden staging taps at the test-placement total put the banner on the
// application's own placement; any other total leaves the station's.
TEST_F(BannerAreaTest, TheTestPlacementTapTotalSwitchesTheBannerToTheApplicationsPlacement) {
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    app->setSetID("5427");
    // The site-id list is fetched at the start, in real time: its answer may
    // come after the screen is up (on a busy machine it did).
    const int stationID = static_cast<int>(station->station()->stationID());
    ASSERT_TRUE(PumpUntil(
        [&] { return radio::SonafySiteIDService::Instance()->GetSiteIDByStationID(stationID) != nullptr; }));
    struct Case {
        const char* name;
        int taps;
        const char* site;
    };
    const Case cases[] = {
        {"no taps", 0, "41001"},
        {"the test-placement total", StationPlayerAppDelegate::kTestPlacementAccessTotal, "5427"},
        {"one more", StationPlayerAppDelegate::kTestPlacementAccessTotal + 1, "41001"},
        {"the staging total", radio::CVersionAndPrerollConfigService::kStagingAccessTotal, "41001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->setBtnClickCount(c.taps);
        EXPECT_EQ(screen->siteId(), c.site);
    }
    app->setBtnClickCount(0);
}

// After a tap on the banner took the listener to the ad, the next play/stop
// press asks for no new banner (the ad they came back from stays); the one
// after does.
TEST_F(BannerAreaTest, APressRightAfterABannerClickKeepsTheBanner) {
    mediation->push(sim::MediationAnswer::With(sim::MediationState::HtmlAd("<b>banner</b>", server.url("/fam/click/b"))));
    auto screen = StartLive();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(PumpUntil([&] { return mediation->requestCount() == 1 && screen->canBack(); }));
    app->setShowStaticBanner(true);
    screen->fullScreenWebViewActivated();  // the banner's click opened the ad's page
    EXPECT_TRUE(screen->isBannerAdclick());
    screen->OnStopButtonPressed();
    EXPECT_FALSE(screen->isBannerAdclick());
    EXPECT_TRUE(screen->canBack()) << "no banner asked for";
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(mediation->requestCount(), 1u);
    screen->OnStopButtonPressed();
    EXPECT_TRUE(PumpUntil([&] { return mediation->requestCount() == 2; }));
}

}  // namespace
}  // namespace player::testing
