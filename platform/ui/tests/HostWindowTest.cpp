// Which window another attempt's screen goes into, and where key status
// goes when a window that covered the others for a while gives it back.
// A window an attempt owns for its own screen (a browser's cover, a video's
// backdrop, an alert) is hidden or freed at that attempt's end: a screen put
// there would end with it or stay out of sight for good, and key status
// given back to a window no one sees leaves the keys with no one.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

using namespace platform;
using namespace platform::ui;

namespace {

class HostWindowTest : public uitest::UiTest {
protected:
    // A window on show at `level`; an attempt's own when `hosts` is false.
    static std::shared_ptr<Window> Shown(double level, bool hosts, bool key) {
        auto w = std::make_shared<Window>(Rect{0, 0, 320, 480});
        w->setWindowLevel(level);
        w->setHostsOtherScreens(hosts);
        if (key) w->makeKeyAndVisible();
        else w->setHidden(false);
        return w;
    }
};

// The application's window, a second plain window in front of it, and an
// attempt's own window in front of both, in every state that matters.
TEST_F(HostWindowTest, AnotherAttemptsScreenGoesIntoAWindowOnShowThatHostsOthers) {
    struct Windows {
        std::shared_ptr<Window> app, front, own;
        WindowHiddenHold hold;
    };
    struct Case {
        const char* name;
        std::function<void(Windows&)> make;
        const char* host;  // "app", "front", "own" or "none"
    };
    const std::vector<Case> cases = {
        {"the application's window key", [](Windows& w) { w.app = Shown(0, true, true); }, "app"},
        {"an attempt's own window key over it (a browser's cover)",
         [](Windows& w) {
             w.app = Shown(0, true, true);
             w.own = Shown(8, false, true);
         },
         "app"},
        {"an attempt's own window key over two plain ones: the front-most of those",
         [](Windows& w) {
             w.app = Shown(0, true, true);
             w.front = Shown(1, true, false);
             w.own = Shown(8, false, true);
         },
         "front"},
        {"a plain window key behind a plain one: the key window",
         [](Windows& w) {
             w.front = Shown(1, true, false);
             w.app = Shown(0, true, true);
         },
         "app"},
        {"the key window held hidden (under a video's backdrop)",
         [](Windows& w) {
             w.front = Shown(0, true, false);
             w.app = Shown(0, true, true);
             w.hold = w.app->holdHidden();
         },
         "front"},
        {"the key window hidden by its owner",
         [](Windows& w) {
             w.front = Shown(0, true, false);
             w.app = Shown(0, true, true);
             w.app->setHidden(true);
         },
         "front"},
        // The backdrop is freed at its video's end: a screen put there
        // would go with it. With no window on show to host it, nothing
        // does, and the screen's attempt says so at once.
        {"only an attempt's own window on show (a video's backdrop over the held application's)",
         [](Windows& w) {
             w.app = Shown(0, true, false);
             w.hold = w.app->holdHidden();
             w.own = Shown(8, false, true);
         },
         "none"},
        {"only an attempt's own window on show, not key",
         [](Windows& w) { w.own = Shown(8, false, false); }, "none"},
        {"no window on show", [](Windows&) {}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows w;
        c.make(w);
        const std::string expected = c.host;
        const Window* want = expected == "app" ? w.app.get()
                             : expected == "front" ? w.front.get()
                             : expected == "own" ? w.own.get()
                                                 : nullptr;
        EXPECT_EQ(HostWindow().get(), want);
        w.hold.release();
        Window::resetAll();
    }
}

// A window borrows key status (a browser's cover) from the window key then;
// meanwhile something happens to that window or to the key; then the
// borrower gives it back from its end.
TEST_F(HostWindowTest, KeyStatusGoesBackToAWindowOnShowOnlyFromTheWindowThatHasIt) {
    struct Windows {
        std::shared_ptr<Window> app, former, other, borrower;
        WindowHiddenHold hold;
    };
    struct Case {
        const char* name;
        std::function<void(Windows&)> meanwhile;
        const char* keyAfter;  // "former", "app", "other"
    };
    const std::vector<Case> cases = {
        {"nothing happens to the former key window", [](Windows&) {}, "former"},
        {"its owner hides it", [](Windows& w) { w.former->setHidden(true); }, "app"},
        {"its owner hides it and lets it go",
         [](Windows& w) {
             w.former->setHidden(true);
             w.former.reset();
         },
         "app"},
        {"someone holds it hidden", [](Windows& w) { w.hold = w.former->holdHidden(); }, "app"},
        {"an attempt's own window shown in front of the application's meanwhile: not the one",
         [](Windows& w) {
             w.former->setHidden(true);
             w.other = Shown(5, false, false);
         },
         "app"},
        {"another window took key status meanwhile: it keeps it",
         [](Windows& w) { w.other = Shown(5, false, true); }, "other"},
        {"another window took it and was hidden: the loan goes back",
         [](Windows& w) {
             w.other = Shown(5, false, true);
             w.other->setHidden(true);
         },
         "former"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows w;
        w.app = Shown(0, true, false);
        w.former = Shown(2, true, true);  // an alert's, a plain one: key before the cover
        w.borrower = Shown(8, false, false);
        KeyWindowLoan loan;
        loan.remember(w.borrower.get());
        w.borrower->makeKeyAndVisible();
        c.meanwhile(w);
        w.borrower->setHidden(true);
        loan.giveBack(*w.borrower);
        const std::string expected = c.keyAfter;
        const Window* want = expected == "former" ? w.former.get() : expected == "app" ? w.app.get() : w.other.get();
        EXPECT_EQ(Window::keyWindow(), want);
        ASSERT_TRUE(Window::keyWindow());
        EXPECT_FALSE(Window::keyWindow()->isHidden());
        // Given back once: a second give-back takes nothing from the key window.
        if (w.other) w.other->makeKeyAndVisible();
        loan.giveBack(*w.borrower);
        if (w.other) EXPECT_EQ(Window::keyWindow(), w.other.get()) << "a second give-back took key status";
        w.hold.release();
        Window::resetAll();
    }
}

}  // namespace
