// The video overlay's buttons under manual time: when they appear, fade in
// and out, what touches and button taps do, and the stillness after the
// video has ended.

#include <gtest/gtest.h>

#include "ads/meridian/MMJSONVideoOverlayControlView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Event.h"

namespace ads::meridian {
namespace {

class VideoControls : public ::testing::Test, public MMJSONVideoOverlayControlViewDelegate {
protected:
    // The overlay holds its delegate weakly: one that hands taps to this
    // fixture, held for the test's length.
    struct Forward : MMJSONVideoOverlayControlViewDelegate {
        explicit Forward(VideoControls* fixture) : fixture(fixture) {}
        void jsonVideoButtonWasTapped(MMJSONVideoButton& button, MMJSONVideoOverlayControlView& overlay) override {
            fixture->jsonVideoButtonWasTapped(button, overlay);
        }
        VideoControls* fixture;
    };
    std::shared_ptr<MMJSONVideoOverlayControlViewDelegate> self_ = std::make_shared<Forward>(this);

    void SetUp() override {
        platform::Clock::useManualTime();
        start_ = platform::Clock::now();
    }
    void TearDown() override {
        overlay_.reset();
        platform::RunLoop::main().runPending();
        platform::Clock::useRealTime();
    }
    void jsonVideoButtonWasTapped(MMJSONVideoButton& button, MMJSONVideoOverlayControlView&) override {
        tapped_.push_back(button.animationId);
    }
    // A button that appears after `delay`, rests at 1, fades to 0.3 over 0.5 s
    // after 5 s without touches.
    static std::shared_ptr<MMJSONVideoButton> Button(const std::string& id, float delay) {
        auto json = std::make_shared<MMJSONVideoButton>();
        json->animationId = id;
        json->appearanceDelay = delay;
        json->startOpacity = 1;
        json->endOpacity = 0.3f;
        json->fadeDuration = 0.5f;
        json->inactivityTimeout = 5;
        json->setButton(std::make_shared<platform::ui::Button>(platform::ui::Rect(0, 0, 40, 40)));
        return json;
    }
    void Make(std::vector<std::shared_ptr<MMJSONVideoButton>> buttons, bool countdown = false) {
        overlay_ = MMJSONVideoOverlayControlView::create({0, 0, 480, 320}, std::move(buttons), countdown, self_);
    }
    // Moves the clock to `t` seconds after the start, running what falls due.
    void At(double t) {
        platform::Clock::advanceTo(start_ + t);
        platform::RunLoop::main().runPending();
    }
    double Alpha(std::size_t entry) const { return overlay_->buttons()[entry].button->alpha(); }
    bool Shown(std::size_t entry) const { return overlay_->buttons()[entry].button->superview() == overlay_; }
    void Touch(bool began) {
        const auto event = platform::ui::Event::touchEvent({});
        if (began) {
            overlay_->touchesBegan({}, *event);
        } else {
            overlay_->touchesEnded({}, *event);
        }
    }

    double start_ = 0;
    std::shared_ptr<MMJSONVideoOverlayControlView> overlay_;
    std::vector<std::string> tapped_;
};

TEST_F(VideoControls, AButtonAppearsRestsAndFadesAfterInactivity) {
    Make({Button("a", 2)});
    overlay_->showButtons();
    At(1.9);
    EXPECT_FALSE(Shown(0));
    At(2.0);
    ASSERT_TRUE(Shown(0));
    auto fade = platform::ui::View::lastAnimation();
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->animationID, "a");
    EXPECT_EQ(fade->duration, 0.5);
    EXPECT_EQ(Alpha(0), 1.0);
    At(2.5);  // fully visible: the fade-out is due in 5 s
    At(7.49);
    EXPECT_EQ(Alpha(0), 1.0);
    At(7.5);
    EXPECT_NEAR(Alpha(0), 0.3, 1e-6);
}

TEST_F(VideoControls, TouchesBringButtonsBackAndRestartTheirTimeouts) {
    const auto b = Button("b", 0);
    Make({Button("a", 0), b});
    overlay_->showButtons();
    At(0.5);  // both faded in; their fade-outs fall due at 5.5
    At(4);
    Touch(true);
    At(9);
    EXPECT_EQ(Alpha(0), 1.0);  // held while the finger is down
    Touch(false);
    At(13.9);
    EXPECT_EQ(Alpha(1), 1.0);
    At(14);
    EXPECT_NEAR(Alpha(0), 0.3, 1e-6);
    EXPECT_NEAR(Alpha(1), 0.3, 1e-6);
    // A tap on any of its own video buttons does the same; one of another
    // video's (or of no one) does nothing here.
    const auto other = Button("other", 0);
    platform::NotificationCenter::defaultCenter().post("MMVideoOverlayButtonWasTapped");
    platform::NotificationCenter::defaultCenter().post("MMVideoOverlayButtonWasTapped", other.get());
    EXPECT_NEAR(Alpha(0), 0.3, 1e-6);
    platform::NotificationCenter::defaultCenter().post("MMVideoOverlayButtonWasTapped", b.get());
    EXPECT_EQ(Alpha(0), 1.0);
    At(18.9);
    EXPECT_EQ(Alpha(0), 1.0);
    At(19);
    EXPECT_NEAR(Alpha(0), 0.3, 1e-6);
}

TEST_F(VideoControls, NothingFadesOnceTheVideoHasFinished) {
    struct Case {
        const char* name;
        double finishAt;
    };
    const Case cases[] = {
        {"while the first fades in (its fade-out not yet scheduled)", 2.2},
        {"after the first faded in (its fade-out scheduled)", 3},
        {"before anything appeared", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Make({Button("a", 2), Button("b", 4)}, true);
        ASSERT_EQ(overlay_->buttons().size(), 2u);
        ASSERT_TRUE(overlay_->countdownLabel());
        overlay_->showButtons();
        At(std::min(c.finishAt, 2.5));
        At(c.finishAt);
        overlay_->videoFinishedPlaying();
        EXPECT_TRUE(overlay_->isVideoFinishedPlaying());
        EXPECT_FALSE(overlay_->countdownLabel());
        ASSERT_TRUE(Shown(0) && Shown(1));
        EXPECT_EQ(overlay_->subviews()[0], overlay_->buttons()[0].button);  // kept in order
        const int animations = platform::ui::View::pendingAnimationCount();
        At(20);
        Touch(true);
        Touch(false);
        At(40);
        EXPECT_EQ(Alpha(0), 1.0);
        EXPECT_EQ(Alpha(1), 1.0);
        EXPECT_LE(platform::ui::View::pendingAnimationCount(), animations);
    }
}

TEST_F(VideoControls, RestartShowsEverythingAgainWithACountdown) {
    Make({Button("a", 1)});
    EXPECT_FALSE(overlay_->countdownLabel());
    overlay_->showButtons();
    At(1);
    overlay_->videoFinishedPlaying();
    overlay_->restart();
    EXPECT_FALSE(overlay_->isVideoFinishedPlaying());
    EXPECT_FALSE(Shown(0));
    ASSERT_TRUE(overlay_->countdownLabel());
    EXPECT_EQ(overlay_->countdownLabel()->text(), "Calculating time remaining...");
    EXPECT_EQ(overlay_->countdownLabel()->frame(), platform::ui::Rect(325, 0, 150, 20));
    At(2);
    EXPECT_TRUE(Shown(0));
    At(7.5);
    EXPECT_NEAR(Alpha(0), 0.3, 1e-6);
}

TEST_F(VideoControls, TapsOfShownButtonsReachTheDelegate) {
    // A button of another overlay is not this one's to report.
    auto shown = Button("a", 0), elsewhere = Button("c", 0);
    Make({shown});
    shown->wasTapped();
    elsewhere->wasTapped();
    EXPECT_EQ(tapped_, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace ads::meridian
