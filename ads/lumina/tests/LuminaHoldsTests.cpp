// Every kind of hold Lumina takes on what the program shares, taken by two
// owners alive at once (two of Lumina's, or one of Lumina's and another
// network's screen): the one that ends first (told its end twice) leaves the
// other's hold standing, and the last puts things back as they were.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ads/broker/AdBrokerPresentation.h"
#include "ads/lumina/LuminaHold.h"
#include "platform/ui/Application.h"

namespace lumina {
namespace {

class LuminaHoldsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::Application::resetShared(); }
    void TearDown() override { platform::ui::Application::resetShared(); }
};

// Takes a hold; the answer ends it (and may be told so again).
using Taker = std::function<std::function<void()>()>;

std::function<void()> Own(LuminaHold hold) {
    auto owned = std::make_shared<LuminaHold>(std::move(hold));
    return [owned] { owned->release(); };
}

std::function<void()> PageStatusBar() { return Own(LuminaHold::hidingStatusBar()); }
std::function<void()> Touches() { return Own(LuminaHold::ignoringTouches()); }
// Another network's (or the mediation layer's) full screen.
std::function<void()> OtherScreenStatusBar() {
    auto hold = std::make_shared<std::shared_ptr<void>>(broker::HideStatusBar());
    return [hold] { hold->reset(); };
}

TEST_F(LuminaHoldsTest, EachOwnerGivesBackItsOwnHoldOnceWhicheverEndsFirst) {
    auto& app = platform::ui::Application::sharedApplication();
    struct Case {
        const char* name;
        Taker first, second;
        std::function<bool()> held;
        bool barHiddenBefore = false;
    };
    const auto barHidden = [&app] { return app.isStatusBarHidden(); };
    const Case cases[] = {
        {"two ad views' pages", PageStatusBar, PageStatusBar, barHidden},
        // With a count of Lumina's own, the page's end showed the bar under
        // the other screen, whose end then hid it for good.
        {"an ad view's page and another network's screen", PageStatusBar, OtherScreenStatusBar, barHidden},
        {"two touch blocks", Touches, Touches, [&app] { return app.isIgnoringInteractionEvents(); }},
    };
    for (const Case& c : cases) {
        for (const bool firstEndsFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (firstEndsFirst ? ", the first ends first" : ", the second ends first"));
            app.setStatusBarHidden(false);
            ASSERT_FALSE(c.held());
            auto endFirst = c.first();
            auto endSecond = c.second();
            EXPECT_TRUE(c.held());
            auto& endsFirst = firstEndsFirst ? endFirst : endSecond;
            auto& endsLast = firstEndsFirst ? endSecond : endFirst;
            endsFirst();
            endsFirst();  // told twice
            EXPECT_TRUE(c.held()) << "the other's hold was taken with the first's";
            endsLast();
            EXPECT_FALSE(c.held()) << "a hold was left once both had gone";
            EXPECT_FALSE(app.isStatusBarHidden());
            endsLast();
            EXPECT_FALSE(c.held());
        }
    }
}

// A bar the application hid itself stays hidden whoever ends first.
TEST_F(LuminaHoldsTest, ABarHiddenBeforeStaysHiddenOnceEveryHoldHasGone) {
    auto& app = platform::ui::Application::sharedApplication();
    for (const bool pageFirst : {true, false}) {
        SCOPED_TRACE(pageFirst ? "the page ends first" : "the other screen ends first");
        app.setStatusBarHidden(true);
        auto page = PageStatusBar();
        auto other = OtherScreenStatusBar();
        (pageFirst ? page : other)();
        (pageFirst ? other : page)();
        EXPECT_TRUE(app.isStatusBarHidden());
    }
}

}  // namespace
}  // namespace lumina
