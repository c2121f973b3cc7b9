// What the headless script reads off the screen and taps: alerts and
// action sheets draw their own texts and buttons, and a text covered by a
// modal panel cannot be tapped; a look at a few pixels shows them as the
// whole screen's picture does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/shell/ScreenComposer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace shell {
namespace {

using namespace platform::ui;

struct Clicks : AlertViewDelegate, ActionSheetDelegate {
    std::vector<int> alert, sheet;
    void clickedButtonAtIndex(AlertView&, int index) override { alert.push_back(index); }
    void clickedButtonAtIndex(ActionSheet&, int index) override { sheet.push_back(index); }
};

class ScreenTexts : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        button = Button::buttonWithType(ButtonType::RoundedRect);
        button->setFrame(Rect(20, 300, 280, 40));
        button->setTitle("Share", kControlStateNormal);
        window->addSubview(button);
        platform::RunLoop::main().runPending();
    }
    void TearDown() override {
        Application::resetShared();
        platform::RunLoop::main().reset();
    }

    static std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const auto& shown : ShownTexts()) out.push_back(shown.text);
        return out;
    }
    // Taps a text as the script does: the front-most one a finger reaches.
    static bool Tap(const std::string& text) {
        auto shown = FindTappableText(text);
        if (!shown) return false;
        shown->window->tap(shown->center);
        platform::RunLoop::main().runPending();
        return true;
    }
    static bool Has(const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<Button> button;
    std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
};

TEST_F(ScreenTexts, AnAlertsTextsAreReadAndItsButtonsPressedWhileWhatItCoversIsNot) {
    auto alert = std::make_shared<AlertView>("Error", "Error retrieving genre listing.", clicks, "NO",
                                             std::vector<std::string>{"Yes"});
    alert->show();
    platform::RunLoop::main().runPending();
    const auto texts = Texts();
    for (const char* text : {"Share", "Error", "Error retrieving genre listing.", "NO", "Yes"})
        EXPECT_TRUE(Has(texts, text)) << text;
    EXPECT_FALSE(FindTappableText("Share")) << "under the alert: no finger reaches it";
    ASSERT_TRUE(Tap("Yes"));
    EXPECT_EQ(clicks->alert, std::vector<int>{1});
    EXPECT_FALSE(alert->isVisible());
    EXPECT_FALSE(Has(Texts(), "Yes"));
    EXPECT_TRUE(FindTappableText("Share")) << "reachable once the alert is gone";
}

TEST_F(ScreenTexts, AnActionSheetsButtonsArePressedAndItsCancelTakesItAway) {
    auto sheet = std::make_shared<ActionSheet>("Share this song", clicks, "Cancel", std::nullopt,
                                               std::vector<std::string>{"Email", "Warbler"});
    sheet->showInView(window.get());
    platform::RunLoop::main().runPending();
    const auto texts = Texts();
    for (const char* text : {"Share this song", "Email", "Warbler", "Cancel"}) EXPECT_TRUE(Has(texts, text)) << text;
    EXPECT_FALSE(FindTappableText("Share")) << "under the sheet's backdrop";
    ASSERT_TRUE(Tap("Warbler"));
    EXPECT_EQ(clicks->sheet, std::vector<int>{1});
    EXPECT_FALSE(sheet->isVisible());

    auto again = std::make_shared<ActionSheet>("", clicks, "Cancel", std::nullopt, std::vector<std::string>{"Email"});
    again->showInView(window.get());
    ASSERT_TRUE(Tap("Cancel"));
    EXPECT_EQ(clicks->sheet, (std::vector<int>{1, 1}));
    EXPECT_FALSE(again->isVisible());
}

// A look at a few pixels (--see-colour) draws those pixels only, each as
// the whole screen's picture has it: where windows meet, across the
// button's smoothed edge, on its title's text, in a window placed away from
// the screen's corner, and at the screen's far corner.
TEST_F(ScreenTexts, AnAreaOfTheScreenIsDrawnOnlyAndAsTheWholeScreenShowsIt) {
    auto second = std::make_shared<Window>(Rect(40, 61, 100, 80));
    second->setBackgroundColor(Color::colorWithRed(0.2, 0.6, 0.4));
    second->setHidden(false);
    window->setBackgroundColor(Color::colorWithRed(0.9, 0.8, 0.1));
    platform::RunLoop::main().runPending();
    const auto whole = RenderScreen(1);
    ASSERT_TRUE(whole);
    struct Case {
        const char* name;
        Rect area;
    };
    const Case cases[] = {
        {"the screen's corner", Rect(0, 0, 1, 1)},
        {"where the second window's corner is", Rect(37, 58, 6, 6)},
        {"across the button's edge", Rect(17, 297, 7, 7)},
        {"on the button's title", Rect(130, 305, 60, 30)},
        {"the screen's far corner", Rect(whole->size().width - 1, whole->size().height - 1, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto part = RenderScreenArea(c.area, 1);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->size().width, c.area.width());
        EXPECT_EQ(part->size().height, c.area.height());
        // Compositing rounds a smoothed edge's pixel by a level now and
        // then; anything more is a pixel out of place.
        int worst = 0;
        for (int y = 0; y < int(c.area.height()); ++y) {
            for (int x = 0; x < int(c.area.width()); ++x) {
                const auto a = part->pixelAt(x, y);
                const auto b = whole->pixelAt(int(c.area.minX()) + x, int(c.area.minY()) + y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                  std::abs(a.a - b.a)});
            }
        }
        EXPECT_LE(worst, 1) << "a channel unlike the whole screen's";
    }
}

}  // namespace
}  // namespace shell
