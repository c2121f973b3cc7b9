// A page's sound is its own ad's: owned from the page's ask by the page's
// owner (the banner's or interstitial's controller, or the expansion), told
// to that owner alone, and ended by its own stop, by its ad let go or
// replaced, whatever another ad does meanwhile. Two Lumina views are alive
// in each case: the one whose page asks, and another ad's interstitial in
// the other slot. Time is manual: a sound plays until it is ended.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/tests/LuminaTwoPagesTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AudioSession.h"
#include "platform/media/tests/Mp3TestData.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {
namespace {

using Cover = LuminaAdView::Cover;
using platform::Value;

// What the host's slot hears of its ad view.
struct SoundSlot : LuminaAdViewDelegate {
    int fullScreen = 0;  // started and not ended
    int soundStarts = 0;
    int soundEnds = 0;
    int rendered = 0;
    int displayed = 0;
    bool adViewWillStartFullScreen(LuminaAdView&) override { return ++fullScreen, true; }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return --fullScreen, true; }
    std::optional<bool> adViewDidStartPlayingAudio(LuminaAdView&) override { return ++soundStarts, true; }
    std::optional<bool> adViewDidFinishPlayingAudio(LuminaAdView&) override { return ++soundEnds, true; }
    bool adViewDidFinishRendering(LuminaAdView&) override { return ++rendered, true; }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return ++displayed, true; }
};

constexpr const char* kQuietPage = "<html><body>ad</body></html>";

class PageSoundTest : public testing::TwoPagesTest {
public:
    void SetUp() override {
        TwoPagesTest::SetUp();
        setEnv("TAVIO_AUDIO", "wav:" + platform::Paths::join(platform::Paths::home(), "heard.wav"));
        platform::media::AudioSession::shared().reset();  // takes the sink set here
        // Ten seconds of tone: it plays on while the manual clock stands.
        tone_.resize(22050 * 10);
        for (std::size_t i = 0; i < tone_.size(); ++i) tone_[i] = std::int16_t((i % 50) * 400);
    }
    void TearDown() override {
        TwoPagesTest::TearDown();
        platform::media::AudioSession::shared().reset();
    }

    // The ad's folder, with the tone in it.
    void giveTone(const MMCachedAd& ad) {
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(*ad.path(), true));
        mediatest::WriteWav(platform::Paths::join(*ad.path(), "tone.wav"), 22050, 1, tone_);
    }
    // An HTML ad of `slotType` rendered in `into`, its tone beside it.
    std::shared_ptr<MMHTMLAdViewController> htmlAd(const std::string& id, int slotType, LuminaAdView& into,
                                                   SoundSlot& slot) {
        return TwoPagesTest::htmlAd(id, slotType, into, slot.rendered, kQuietPage,
                                    [this](MMCachedAd& ad) { giveTone(ad); });
    }

    std::vector<std::int16_t> tone_;
    std::shared_ptr<SoundSlot> askingSlot_ = std::make_shared<SoundSlot>();
    std::shared_ptr<SoundSlot> otherSlot_ = std::make_shared<SoundSlot>();
};

// Each kind of page asks for a sound, with another ad's interstitial alive
// in the other slot; the sound ends each way. While it plays it covers the
// asking view alone; once it ends nothing plays and no view is covered; at
// the end no view holds a cover and no slot is left in full screen.
TEST_F(PageSoundTest, APagesSoundIsItsOwnAdsFromItsAskToItsEnd) {
    struct Asker {
        std::shared_ptr<platform::web::WebView> page;
        std::shared_ptr<MM_JSBridgeDelegate> owner;
    };
    struct Kind {
        const char* name;
        // Shows the asking ad in `asking_` and answers its page and owner.
        std::function<Asker(PageSoundTest&)> show;
        bool interstitial;
    };
    const Kind kinds[] = {
        {"a banner's page",
         [](PageSoundTest& t) {
             auto c = t.htmlAd("banner", LuminaBanner320x50, *t.asking_, *t.askingSlot_);
             return Asker{c->webView(), c};
         },
         false},
        {"an expanded page",
         [](PageSoundTest& t) {
             auto ad = t.storedAd("expands", 320, 50);
             ad->expandedMainFile = "main.html";
             ad->expandedWidth = 320;
             ad->expandedHeight = 300;
             t.giveTone(*ad);
             platform::FileManager::defaultManager().writeAtomically(*ad->expandedMainFilePath(),
                                                                      platform::Data::fromString(kQuietPage));
             auto banner = MMImageAdViewController::create();
             banner->setAd(ad);
             t.asking_->setAdVC(banner);
             banner->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
             banner->expandAd();
             auto* m = MMModalAdViewController::of(banner->modalAdVC());
             if (!m) return Asker{};
             EXPECT_TRUE(platform::testing::PumpUntil([&] { return !m->view()->isHidden(); }));
             platform::RunLoop::main().runFor(0.55);  // slid in
             return Asker{m->webView(), m->pageOwner()};
         },
         false},
        {"an interstitial's page",
         [](PageSoundTest& t) {
             auto c = t.htmlAd("page", LuminaInterstitial320x480, *t.asking_, *t.askingSlot_);
             t.asking_->displayInterstitial();
             platform::RunLoop::main().runFor(1);  // slid in
             EXPECT_EQ(t.askingSlot_->displayed, 1);
             return Asker{c->webView(), c};
         },
         true},
    };
    enum class End { OwnStop, AdLetGo, BannerReplaced, OtherInterstitialClosed, OtherPageBetweenAskAndStart };
    const struct {
        const char* name;
        End end;
        bool endsIt;  // the sound ends with it
    } ends[] = {
        {"ended by its own stop", End::OwnStop, true},
        {"its ad let go", End::AdLetGo, true},
        {"its ad replaced", End::BannerReplaced, true},
        {"another ad's interstitial closed", End::OtherInterstitialClosed, false},
        {"another page's callback between the ask and the sound's start", End::OtherPageBetweenAskAndStart, false},
    };
    for (const auto& kind : kinds) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(kind.name) + ", " + end.name);
            askingSlot_ = std::make_shared<SoundSlot>();
            otherSlot_ = std::make_shared<SoundSlot>();
            asking_ = kind.interstitial ? view(askingSlot_, LuminaInterstitial320x480, {0, 0, 320, 480})
                                        : view(askingSlot_, LuminaBanner320x50, {0, 100, 320, 50});
            other_ = view(otherSlot_, LuminaInterstitial320x480, {0, 0, 320, 480});
            auto otherAd = htmlAd("other", LuminaInterstitial320x480, *other_, *otherSlot_);
            ASSERT_TRUE(otherAd);
            // Another ad's interstitial is up (only one page is up at a time).
            if (!kind.interstitial) {
                other_->displayInterstitial();
                platform::RunLoop::main().runFor(1);  // slid in
                ASSERT_EQ(otherSlot_->displayed, 1);
            }
            Asker asker = kind.show(*this);
            ASSERT_TRUE(asker.page);
            ASSERT_TRUE(asker.owner);

            pageAsks(*asker.page, "mmbridge:playsound?file=tone.wav");
            EXPECT_EQ(bridge().soundOwner(), asker.owner) << "owned from the ask";
            if (end.end == End::OtherPageBetweenAskAndStart) {
                // The other ad's page reports before the player's first news:
                // the bridge serves that ad now.
                otherAd->webViewDidStartLoad(*otherAd->webView());
                ASSERT_EQ(bridge().delegate().get(), static_cast<MM_JSBridgeDelegate*>(otherAd.get()));
            }
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return askingSlot_->soundStarts > 0; }));
            EXPECT_TRUE(bridge().isPlayingSound());
            EXPECT_TRUE(asking_->covers(Cover::Sound));
            EXPECT_FALSE(other_->covers(Cover::Sound)) << "another ad's view was covered by this sound";
            EXPECT_EQ(otherSlot_->soundStarts, 0);

            switch (end.end) {
            case End::OwnStop: pageAsks(*asker.page, "mmbridge:playsound?file=undefined"); break;
            case End::AdLetGo: asking_->setAdVC(nullptr); break;
            case End::BannerReplaced: {
                auto next = LuminaAdViewController::create();
                next->setAd(storedAd("next", 320, 50));
                asking_->setAdVC(next);
                break;
            }
            case End::OtherInterstitialClosed: other_->dismissInterstitial(); break;
            case End::OtherPageBetweenAskAndStart: break;
            }
            asker = {};
            platform::RunLoop::main().runPending();
            if (end.endsIt) {
                EXPECT_FALSE(bridge().isPlayingSound()) << "it plays on after its ad ended";
                EXPECT_EQ(bridge().soundOwner(), nullptr);
                EXPECT_FALSE(asking_->covers(Cover::Sound));
                EXPECT_EQ(askingSlot_->soundEnds, 1);
            } else {
                EXPECT_TRUE(bridge().isPlayingSound()) << "another ad's doings ended this ad's sound";
                EXPECT_TRUE(asking_->covers(Cover::Sound));
                EXPECT_EQ(askingSlot_->soundEnds, 0);
            }
            EXPECT_FALSE(other_->covers(Cover::Sound));

            // Everything ends: the pages go, then both ads.
            if (other_->showsPageUp()) other_->dismissInterstitial();
            if (asking_->showsPageUp()) asking_->dismissInterstitial();
            if (auto c = asking_->adVC(); c && c->isExpanded()) c->dismissModalAd();
            platform::RunLoop::main().runFor(1);
            asking_->setAdVC(nullptr);
            other_->setAdVC(nullptr);
            platform::RunLoop::main().runFor(1);
            EXPECT_FALSE(bridge().isPlayingSound());
            EXPECT_EQ(bridge().soundOwner(), nullptr);
            for (const auto* v : {asking_.get(), other_.get()}) EXPECT_EQ(v->blockers(), 0);
            EXPECT_EQ(askingSlot_->fullScreen, 0) << "the asking ad's slot was left in full screen";
            EXPECT_EQ(otherSlot_->fullScreen, 0) << "the other slot was left in full screen";
            EXPECT_EQ(askingSlot_->soundStarts, askingSlot_->soundEnds);
            EXPECT_EQ(otherSlot_->soundStarts, 0);
            asking_->removeFromSuperview();
            other_->removeFromSuperview();
            asking_.reset();
            other_.reset();
            platform::RunLoop::main().runFor(0.5);
        }
    }
}

}  // namespace
}  // namespace lumina
