// A window held hidden by someone who does not own it (a full-screen ad
// covering the others): it is off screen while any hold lives, its showing
// and hiding stay its owner's, and the last give-back leaves it as its owner
// last set it, in its place among the windows. A hold never keeps alive a
// window its owner let go.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

class WindowHoldTest : public uitest::UiTest {
protected:
    static bool onScreen(const std::shared_ptr<Window>& w) {
        for (const auto& v : Window::visibleWindows())
            if (v == w) return true;
        return false;
    }
};

// Every owner action during a hold × every way the hold is given back, with
// a second window shown in front of it and a third shown during the hold:
// afterwards the window is as its owner last set it, and a shown one is
// back in its place (under the window shown after it, over the one before).
TEST_F(WindowHoldTest, TheLastGiveBackLeavesTheWindowAsItsOwnerLastSetIt) {
    struct Action {
        const char* name;
        std::function<void(std::shared_ptr<Window>&)> act;
        bool shownAfter;  // what the owner last set
        bool letGo;
    };
    const std::vector<Action> actions = {
        {"the owner does nothing", [](std::shared_ptr<Window>&) {}, true, false},
        {"the owner hides it", [](std::shared_ptr<Window>& w) { w->setHidden(true); }, false, false},
        {"the owner hides it and shows it again",
         [](std::shared_ptr<Window>& w) {
             w->setHidden(true);
             w->makeKeyAndVisible();
         },
         true, false},
        {"the owner lets it go (hides it and drops it)",
         [](std::shared_ptr<Window>& w) {
             w->setHidden(true);
             w.reset();
         },
         false, true},
    };
    struct GiveBack {
        const char* name;
        std::function<void(WindowHiddenHold&)> giveBack;
    };
    const std::vector<GiveBack> ways = {
        {"released", [](WindowHiddenHold& h) { h.release(); }},
        {"released twice", [](WindowHiddenHold& h) {
             h.release();
             h.release();
         }},
        {"the token ends", [](WindowHiddenHold& h) { WindowHiddenHold gone = std::move(h); }},
        {"moved into another that is replaced", [](WindowHiddenHold& h) {
             WindowHiddenHold other = std::move(h);
             other = WindowHiddenHold();
         }},
    };
    for (const Action& action : actions) {
        for (const GiveBack& way : ways) {
            SCOPED_TRACE(std::string(action.name) + ", " + way.name);
            Window::resetAll();
            auto below = std::make_shared<Window>(Rect(0, 0, 320, 480));
            auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
            auto above = std::make_shared<Window>(Rect(0, 0, 320, 480));
            below->makeKeyAndVisible();
            window->makeKeyAndVisible();
            std::weak_ptr<Window> weak = window;

            WindowHiddenHold hold = window->holdHidden();
            ASSERT_TRUE(hold.held());
            EXPECT_TRUE(window->isHidden());
            EXPECT_FALSE(onScreen(window));
            above->makeKeyAndVisible();  // shown during the hold: in front of it afterwards
            action.act(window);
            EXPECT_TRUE(!window || window->isHidden()) << "held hidden whatever its owner does";

            way.giveBack(hold);
            EXPECT_FALSE(hold.held());
            if (action.letGo) {
                EXPECT_TRUE(weak.expired()) << "the hold does not keep a window its owner let go";
                EXPECT_EQ(Window::visibleWindows(), (std::vector<std::shared_ptr<Window>>{below, above}));
                continue;
            }
            EXPECT_EQ(window->isHidden(), !action.shownAfter);
            if (action.shownAfter) {
                // Shown again by its owner during the hold, it comes last (the
                // owner's showing is newer); otherwise it keeps its place.
                const bool reshown = std::string(action.name).find("again") != std::string::npos;
                EXPECT_EQ(Window::visibleWindows(), reshown ? (std::vector<std::shared_ptr<Window>>{below, above, window})
                                                            : (std::vector<std::shared_ptr<Window>>{below, window, above}));
            } else {
                EXPECT_EQ(Window::visibleWindows(), (std::vector<std::shared_ptr<Window>>{below, above}));
            }
        }
    }
}

// Two holders: the first give-back leaves the window hidden under the
// second; the visibility notices come once per change on screen, not per
// hold; a window its owner keeps shown and drops stays the application's.
TEST_F(WindowHoldTest, EachHolderGivesBackOnlyItsOwnShare) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    std::vector<std::string> notices;
    auto& center = NotificationCenter::defaultCenter();
    int observer = 0;
    center.addObserver(&observer, kWindowDidBecomeHiddenNotification, window.get(),
                       [&](const Notification&) { notices.push_back("hidden"); });
    center.addObserver(&observer, kWindowDidBecomeVisibleNotification, window.get(),
                       [&](const Notification&) { notices.push_back("visible"); });

    WindowHiddenHold first = window->holdHidden();
    WindowHiddenHold second = window->holdHidden();
    first.release();
    EXPECT_TRUE(window->isHidden()) << "the second hold still stands";
    first.release();
    EXPECT_TRUE(window->isHidden()) << "a share given back twice is given back once";
    EXPECT_EQ(notices, std::vector<std::string>{"hidden"});

    // Its owner drops it while shown: the application keeps it, held or not.
    std::weak_ptr<Window> weak = window;
    window.reset();
    ASSERT_FALSE(weak.expired());
    second.release();
    auto back = weak.lock();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isHidden());
    EXPECT_EQ(Window::visibleWindows(), std::vector<std::shared_ptr<Window>>{back});
    EXPECT_EQ(notices, (std::vector<std::string>{"hidden", "visible"}));
    center.removeObserver(&observer);
    // Hidden through a plain pointer while only the application keeps it,
    // it goes once the hiding is done (not in the middle of it).
    Window* raw = back.get();
    back.reset();
    raw->setHidden(true);
    EXPECT_TRUE(weak.expired());

    // A window not owned through a shared pointer cannot be held.
    Window plain(Rect(0, 0, 10, 10));
    WindowHiddenHold none = plain.holdHidden();
    EXPECT_FALSE(none.held());
}

// An alert gives key status back when it goes: to the window that was key
// before it while someone still sees that window, otherwise to the
// front-most shown one, and never takes it from a window made key while it
// was up. A hidden key window would take the keyboard from the screen in
// front of the listener.
TEST_F(WindowHoldTest, AnAlertGivesKeyStatusBackOnlyToAShownWindow) {
    struct Case {
        const char* name;
        // What happens to the window key before the alert (an ad's screen,
        // in front of the player's) while the alert is up.
        std::function<void(std::shared_ptr<Window>& ad, std::shared_ptr<Window>& player, WindowHiddenHold& hold)> meanwhile;
        const char* keyAfter;  // "ad", "player" or "other"
    };
    const Case cases[] = {
        {"nothing happens to it", [](auto&, auto&, auto&) {}, "ad"},
        {"its owner hides it", [](auto& ad, auto&, auto&) { ad->setHidden(true); }, "player"},
        {"someone holds it hidden", [](auto& ad, auto&, auto& hold) { hold = ad->holdHidden(); }, "player"},
        {"its owner hides it and lets it go",
         [](auto& ad, auto&, auto&) {
             ad->setHidden(true);
             ad.reset();
         },
         "player"},
        {"the player's window is made key meanwhile", [](auto&, auto& player, auto&) { player->makeKeyWindow(); },
         "player"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = std::make_shared<Window>();
        player->makeKeyAndVisible();
        auto ad = std::make_shared<Window>();
        ad->makeKeyAndVisible();
        auto alert = std::make_shared<AlertView>("Error", "The ad could not be shown.",
                                                 std::weak_ptr<AlertViewDelegate>(), "OK", std::vector<std::string>{});
        alert->show();
        for (int i = 0; i < 3; ++i) turn();
        ASSERT_NE(Window::keyWindow(), ad.get());
        WindowHiddenHold hold;
        c.meanwhile(ad, player, hold);
        alert->pressButtonAtIndex(0);
        for (int i = 0; i < 5; ++i) turn();
        const std::string expected = c.keyAfter;
        Window* key = Window::keyWindow();
        ASSERT_NE(key, nullptr);
        EXPECT_FALSE(key->isHidden());
        EXPECT_EQ(key, expected == "ad" ? ad.get() : player.get());
        hold.release();
        if (ad) ad->setHidden(true);
        player->setHidden(true);
    }
}

}  // namespace
