/*
 * Drives view controllers through navigation stacks, modal presentations, tab bars, bare windows,
 * memory warnings and device turns, and checks which callbacks they get and in what order. Logging
 * controllers write a line per callback into one log held by the fixture, and a test compares what
 * take() returns with the expected lines. Stack and presentation links change at the call itself,
 * while appearance callbacks come on a later turn of the run loop, so tests look at the links
 * first, call turn(), then read the log. The longer modal tests run tables of cases, each with its
 * own window and controllers, and count how often the appear and end listeners are told.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

using Log = std::vector<std::string>;

// Writes "<name> <callback>" lines into a log it does not own. Several controllers share one log,
// so the order of lines shows how their callbacks interleave.
class Logging : public ViewController {
public:
    // The title is set from name_, not from the parameter, whose text has already been moved away
    // by then.
    Logging(std::string name, Log* log) : name_(std::move(name)), log_(log) { setTitle(name_); }
    void viewDidLoad() override { log_->push_back(name_ + " load"); }
    // The line is logged before the hook runs, so whatever the hook sets off is logged after this
    // controller's own "willAppear".
    void viewWillAppear(bool) override {
        log_->push_back(name_ + " willAppear");
        if (onWillAppear) onWillAppear();
    }
    void viewDidAppear(bool) override { log_->push_back(name_ + " didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + " willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + " didDisappear"); }
    void didReceiveMemoryWarning() override { log_->push_back(name_ + " memoryWarning"); }
    // Portrait is accepted whatever `rotates` says; the other orientations need it to be true.
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) override { return rotates || o == InterfaceOrientation::Portrait; }
    void didRotateFromInterfaceOrientation(InterfaceOrientation) override { log_->push_back(name_ + " didRotate"); }
    bool rotates = false;
    std::function<void()> onWillAppear;  // what the controller does as it is to appear

private:
    std::string name_;
    // Not owned: the log must outlive the controller, because callbacks write through this pointer
    // without a check.
    Log* log_;
};

// Holds the log the test controllers write to. Being a fixture member, it outlives the controllers
// a test body keeps in local variables.
class ControllerTest : public uitest::UiTest {
protected:
    std::shared_ptr<Logging> make(const std::string& name) { return std::make_shared<Logging>(name, &log); }
    // The root is set before the window is shown, and one turn is run, so the root's load and
    // appearance lines are already in the log on return. Tests that do not care about them call
    // take() straight afterwards.
    std::shared_ptr<Window> showInWindow(const std::shared_ptr<ViewController>& root) {
        auto window = std::make_shared<Window>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        turn();
        return window;
    }
    // Swapping empties the log as it is read, so the next comparison sees just what happened since
    // this call.
    Log take() {
        Log out;
        out.swap(log);
        return out;
    }
    Log log;
};

// isViewLoaded() must be asked first: view() loads the view on demand, which would add a "load"
// line and spoil the check for a controller not yet shown.
bool inWindow(ViewController& c, Window& w) { return c.isViewLoaded() && c.view()->window() == &w; }

}  // namespace

// Follows one push and one pop through a navigation controller. Each is checked twice: at once for
// the stack and the parent links, and after a turn for the callbacks and the views in the window.
TEST_F(ControllerTest, NavigationPushAndPopCallAppearanceInOrderOnALaterTurn) {
    auto a = make("A"), b = make("B");
    auto nav = std::make_shared<NavigationController>(a);
    auto window = showInWindow(nav);
    EXPECT_EQ(take(), (Log{"A load", "A willAppear", "A didAppear"}));

    nav->pushViewController(b, true);
    EXPECT_EQ(nav->topViewController(), b);  // the stack changes at once
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_TRUE(take().empty());             // the callbacks wait for the next turn
    EXPECT_FALSE(inWindow(*b, *window));
    turn();
    // B's view is loaded as late as possible, between A's will-disappear and B's will-appear. Both
    // "will" calls come before both "did" calls, with the leaving controller first in each pair.
    EXPECT_EQ(take(), (Log{"A willDisappear", "B load", "B willAppear", "A didDisappear", "B didAppear"}));
    EXPECT_TRUE(inWindow(*b, *window));
    EXPECT_FALSE(inWindow(*a, *window));
    // The bar shows B with a back button to A.
    EXPECT_EQ(nav->navigationBar()->topItem(), b->navigationItem());
    EXPECT_EQ(nav->navigationBar()->backItem(), a->navigationItem());

    // The user presses back.
    EXPECT_TRUE(nav->navigationBar()->pressBackButton());
    // As with the push, the stack and the parent link change at the call, one turn ahead of the
    // callbacks.
    EXPECT_EQ(nav->topViewController(), a);
    EXPECT_EQ(b->parentViewController(), nullptr);
    turn();
    // No "A load" here: A kept its view while B covered it.
    EXPECT_EQ(take(), (Log{"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}));
    EXPECT_TRUE(inWindow(*a, *window));
    EXPECT_FALSE(inWindow(*b, *window));
    // The root is never popped; there is no back button at the root.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    EXPECT_FALSE(nav->navigationBar()->pressBackButton());
}

// The screen is brought in line with the stack once per turn, so a push undone within the same
// turn leaves no trace.
TEST_F(ControllerTest, PushThenPopInOneTurnChangesNothingOnScreen) {
    auto a = make("A"), b = make("B");
    auto nav = std::make_shared<NavigationController>(a);
    auto window = showInWindow(nav);
    take();
    nav->pushViewController(b, false);
    nav->pushViewController(b, false);  // already in the stack: ignored
    // Two and not three: the second push of B added nothing.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->popViewControllerAnimated(false), b);
    turn();
    // Not even "B load" is there, so B's view was not created for a push that did not last.
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(inWindow(*a, *window));
}

// Goes from three controllers straight to the root, with B in the middle already covered by C.
TEST_F(ControllerTest, PopToRootPopsEverythingAbove) {
    auto a = make("A"), b = make("B"), c = make("C");
    auto nav = std::make_shared<NavigationController>(a);
    auto window = showInWindow(nav);
    nav->pushViewController(b, false);
    turn();
    nav->pushViewController(c, false);
    turn();
    take();
    auto popped = nav->popToRootViewControllerAnimated(true);
    // The popped controllers come in stack order, the lowest first, and not in the order they
    // would leave one by one.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
    turn();
    // B gets no calls: it had already disappeared under C and is not shown on the way down.
    EXPECT_EQ(take(), (Log{"C willDisappear", "A willAppear", "C didDisappear", "A didAppear"}));
    // Popping to a controller outside the stack gives an empty list.
    EXPECT_TRUE(nav->popToViewController(b.get(), true).empty());  // no longer in the stack
}

// Presents a controller over a window's root and lets it dismiss itself, checking the links at the
// call and the callbacks after a turn.
TEST_F(ControllerTest, ModalPresentAndDismiss) {
    auto root = make("R"), modal = make("M");
    auto window = showInWindow(root);
    take();
    EXPECT_TRUE(root->presentModalViewController(modal, true));
    // Both ends of the link are set before any turn has run, which is why the second presentation
    // just below is refused although M is not on screen yet.
    EXPECT_EQ(root->modalViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root.get());
    EXPECT_FALSE(root->presentModalViewController(make("X"), true));  // one at a time
    // The refused attempt must not replace the presentation already made.
    EXPECT_EQ(root->modalViewController(), modal);
    turn();
    EXPECT_EQ(take(), (Log{"R willDisappear", "M load", "M willAppear", "R didDisappear", "M didAppear"}));
    EXPECT_TRUE(inWindow(*modal, *window));
    // The modal view covers the root: touches go to it.
    EXPECT_TRUE(window->hitTest(Point{160, 240}, nullptr)->isDescendantOfView(modal->view().get()));

    // The presented controller dismisses itself.
    modal->dismissModalViewControllerAnimated(true);
    EXPECT_EQ(root->modalViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    turn();
    EXPECT_EQ(take(), (Log{"M willDisappear", "R willAppear", "M didDisappear", "R didAppear"}));
    EXPECT_FALSE(inWindow(*modal, *window));
    EXPECT_TRUE(inWindow(*root, *window));
    // Nothing is presented any more: another dismissal does nothing.
    root->dismissModalViewControllerAnimated(false);
    turn();
    EXPECT_TRUE(take().empty());
}

// Runs one presentation per refusal reason, plus one that is taken, and checks the result, the
// appear listener and the links. A refusal is known from the returned result alone; the listener
// stays silent.
TEST_F(ControllerTest, APresentationIsRefusedWhenItCannotShowAndSaysWhenItIsUp) {
    using Refusal = PresentationResult::Refusal;
    struct Case {
        const char* name;
        // Arranges the presenter; answers the controller to present.
        std::function<std::shared_ptr<ViewController>(std::shared_ptr<ViewController>& presenter,
                                                      std::shared_ptr<Window>& window)>
            arrange;
        // None stands for a presentation that is accepted.
        Refusal refusal;
    };
    // The lambdas fill in `window` by reference, so the window lives until the end of the case and
    // not just until the lambda returns.
    const Case cases[] = {
        {"taken", [this](auto& presenter, auto& window) {
             window = showInWindow(presenter);
             return std::shared_ptr<ViewController>(make("M"));
         }, Refusal::None},
        {"nothing to present", [this](auto& presenter, auto& window) {
             window = showInWindow(presenter);
             return std::shared_ptr<ViewController>();
         }, Refusal::NoController},
        {"itself", [this](auto& presenter, auto& window) {
             window = showInWindow(presenter);
             // A presenter handed itself is answered like one handed nothing, with NoController.
             return presenter;
         }, Refusal::NoController},
        {"the presenter already shows a screen", [this](auto& presenter, auto& window) {
             window = showInWindow(presenter);
             EXPECT_TRUE(presenter->presentModalViewController(make("first"), false));
             // The turn brings the first screen up, so the refusal is tested against a
             // presentation that has settled.
             turn();
             return std::shared_ptr<ViewController>(make("M"));
         }, Refusal::AlreadyPresenting},
        {"the controller is shown by another", [this](auto& presenter, auto& window) {
             window = showInWindow(presenter);
             auto other = make("other");
             auto otherWindow = showInWindow(other);
             auto m = make("M");
             // No turn is run: M counts as in use from the call on. `other` and its window are
             // locals here, but the application holds a window on show, so that presentation
             // outlasts the lambda.
             EXPECT_TRUE(other->presentModalViewController(m, false));
             return std::shared_ptr<ViewController>(m);
         }, Refusal::ControllerInUse},
        {"the presenter is in no window", [this](auto&, auto&) {
             // The window is left null and the presenter's view is in none, so there is nowhere to
             // show M.
             return std::shared_ptr<ViewController>(make("M"));
         }, Refusal::NoWindow},
        {"the presenter is being dismissed", [this](auto& presenter, auto& window) {
             auto root = make("root");
             window = showInWindow(root);
             // Here the presenter is itself a presented screen, which is what lets it be dismissed
             // in the next steps.
             EXPECT_TRUE(root->presentModalViewController(presenter, false));
             turn();
             presenter->dismissModalViewControllerAnimated(false);  // its disappearance still to come
             return std::shared_ptr<ViewController>(make("M"));
         }, Refusal::BeingDismissed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Typed as the base class, to match the reference the arrange functions take.
        std::shared_ptr<ViewController> presenter = make("P");
        std::shared_ptr<Window> window;
        auto controller = c.arrange(presenter, window);
        std::vector<bool> told;
        const PresentationResult result =
            presenter->presentModalViewController(controller, false, [&](bool appeared) { told.push_back(appeared); });
        EXPECT_EQ(result.refusal, c.refusal) << result.description();
        EXPECT_EQ(result.presented(), c.refusal == Refusal::None);
        // Nothing is told before a turn has run. The second turn gives a repeated or late call the
        // chance to show up in `told`.
        turn();
        turn();
        if (c.refusal == Refusal::None) {
            EXPECT_EQ(told, std::vector<bool>{true});
            EXPECT_EQ(controller->appearance(), ViewController::Appearance::Appeared);
            EXPECT_EQ(presenter->modalViewController(), controller);
        } else {
            EXPECT_TRUE(told.empty()) << "a refused presentation tells nothing";
            // Leaves out the two cases without a separate controller: null and the presenter
            // itself. For the rest, a refusal must not leave a link to this presenter; a link to
            // another one may stay, as in the ControllerInUse case.
            if (controller && controller != presenter) {
                EXPECT_NE(controller->presentingViewController(), presenter.get());
            }
        }
        take();
    }
}

// An accepted presentation owes its listener one answer, true or false. Dismissed before its turn,
// it answers false, and the same controller can then be presented afresh.
TEST_F(ControllerTest, APresentationUndoneBeforeItAppearsSaysSoOnce) {
    auto root = make("R");
    auto window = showInWindow(root);
    std::vector<bool> told;
    auto modal = make("M");
    EXPECT_TRUE(root->presentModalViewController(modal, false, [&](bool appeared) { told.push_back(appeared); }));
    root->dismissModalViewControllerAnimated(false);  // before the turn that would show it
    turn();
    turn();
    // Two turns have passed and there is still one entry, so the answer is not repeated.
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_NE(modal->appearance(), ViewController::Appearance::Appeared);
    // Once out of the way it may be presented again, and comes up.
    EXPECT_TRUE(root->presentModalViewController(modal, false, [&](bool appeared) { told.push_back(appeared); }));
    turn();
    // Both listeners write to the same vector, so exactly {false, true} also shows that the first
    // one was not called again by the second presentation.
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

// A screen that ends with its presenter's help or without it (its own
// close, a close of the screen under it, its presenter freed, its view or
// its window gone, nothing to come up in) is told once that it is gone,
// after its disappearance; nothing else tells it again.
class EndWatching : public Logging {
public:
    using Logging::Logging;
    // Reached through the virtual call on the screen itself, apart from the end listener given to
    // a presentation. It counts over the controller's whole life, so a second presentation brings
    // it to 2.
    void presentationDidEnd() override { ++ends; }
    int ends = 0;
};

// Ends a presentation in each way the table lists and checks that the listener and
// presentationDidEnd() are told once each, then presents the same screen again where a root is
// still in a window.
TEST_F(ControllerTest, APresentationEndsOnceWhoeverEndsIt) {
    // Holds the references the test owns, so that a case can free the window or the presenter by
    // resetting them.
    struct World {
        std::shared_ptr<Window> window;
        std::shared_ptr<ViewController> root, under;  // `under` presents the watched screen
        std::shared_ptr<EndWatching> screen;
    };
    struct Case {
        const char* name;
        bool appearFirst;  // the screen has come up before it ends
        std::function<void(World&)> end;
    };
    const std::vector<Case> cases = {
        {"its own close", true, [](World& w) { w.screen->dismissModalViewControllerAnimated(true); }},
        {"its presenter's close", true, [](World& w) { w.under->dismissModalViewControllerAnimated(true); }},
        {"a close of the screen under it", true, [](World& w) { w.root->dismissModalViewControllerAnimated(true); }},
        {"closed before it came up", false, [](World& w) { w.screen->dismissModalViewControllerAnimated(false); }},
        {"its presenter freed", true,
         [](World& w) {
             // The presenter is the window's root, replaced and let go.
             w.window->setRootViewController(std::make_shared<ViewController>());
             // In this case `under` and `root` are the same controller. The window has to take
             // another root and both references have to go before it is freed.
             w.root.reset();
             w.under.reset();
         }},
        {"its view taken out of its window", true, [](World& w) { w.screen->view()->removeFromSuperview(); }},
        {"its window freed", true,
         [](World& w) {
             // Hidden first, because the application holds a window on show and resetting the
             // reference alone would not free it.
             w.window->setHidden(true);
             w.window.reset();
         }},
        {"its presenter out of every window before it came up", false,
         [](World& w) { w.under->view()->removeFromSuperview(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.root = make("R");
        w.screen = std::make_shared<EndWatching>("S", &log);
        w.window = showInWindow(w.root);
        // This case needs a presenter that the window and this World alone hold on to, so the root
        // presents the screen directly. In the other cases U stands between them, presented by the
        // root.
        if (std::string(c.name) == "its presenter freed") {
            w.under = w.root;
        } else {
            w.under = make("U");
            ASSERT_TRUE(w.root->presentModalViewController(w.under, false));
            turn();
        }
        int ended = 0;
        std::vector<bool> appeared;
        ASSERT_TRUE(w.under->presentModalViewController(
            w.screen, false, [&](bool up) { appeared.push_back(up); },
            [&, screen = w.screen.get()] {
                // By the time the listener runs the screen must have settled: its disappearance is
                // over and its link to the presenter is gone. The raw pointer is good here because
                // w.screen keeps the screen alive through the case.
                ++ended;
                EXPECT_EQ(screen->appearance(), ViewController::Appearance::Disappeared);
                EXPECT_FALSE(screen->isInPresentation());
                EXPECT_EQ(screen->presentingViewController(), nullptr);
            }));
        // The screen counts as in presentation from the call, before the turn that shows it.
        EXPECT_TRUE(w.screen->isInPresentation());
        if (c.appearFirst) {
            turn();
            ASSERT_EQ(appeared, std::vector<bool>{true});
        }
        c.end(w);
        // More turns than a single dismissal takes, so that an end told twice would be counted
        // too.
        for (int i = 0; i < 4; ++i) turn();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(w.screen->ends, 1);
        EXPECT_FALSE(w.screen->isInPresentation());
        EXPECT_FALSE(w.screen->view()->window()) << "the screen is off every window";
        // One answer in each case, whether the screen came up or not. For the cases that end it
        // earlier, just the number of answers is checked here.
        EXPECT_EQ(appeared.size(), 1u);
        // Free to come up again, and to end once more.
        if (w.window && w.root && w.root->view()->window()) {
            // U may still be up on the root, which can present one screen at a time, so it is
            // cleared first. Where nothing is presented, this does nothing.
            w.root->dismissModalViewControllerAnimated(false);
            turn();
            ASSERT_TRUE(w.root->presentModalViewController(w.screen, false));
            turn();
            w.screen->dismissModalViewControllerAnimated(false);
            turn();
            // The second presentation was given no end listener: `ends` goes from 1 to 2 through
            // the virtual call, while `ended` stays at 1.
            EXPECT_EQ(w.screen->ends, 2);
            EXPECT_EQ(ended, 1) << "the first presentation's listener is not told twice";
        }
        // Hiding makes the application let go of the window, so it does not stay on show into the
        // next case.
        if (w.window) w.window->setHidden(true);
        take();
    }
}

// A chain of screens, each presented over the last: root R, A, a
// navigation controller N showing T, and C on top. However the top goes (its
// own close, a dismissal under it taking it along, its window hidden or
// gone), the screen it uncovers is told it appears, once; every controller's
// calls come in whole rounds (will-appear, did-appear, will-disappear,
// did-disappear), and every presentation ends once.
TEST_F(ControllerTest, TheScreenADismissalUncoversAppearsAgainWhoeverDismissed) {
    // Named after the log lines: r, a, t and c write R, A, T and C. n is a plain
    // NavigationController and logs nothing, so its appearances are seen through T.
    struct World {
        std::shared_ptr<Window> window;
        std::shared_ptr<Logging> r, a, t, c;
        std::shared_ptr<NavigationController> n;
    };
    struct Case {
        const char* name;
        std::function<void(World&)> step;
        // Compared as a whole, so an extra call to a covered controller fails the case just as a
        // lost one does.
        Log told;  // what the step brings, once its turns have run
        std::function<void(World&)> then = {};  // a second step, if any
        Log thenTold = {};
    };
    const std::vector<Case> cases = {
        {"the top closes itself", [](World& w) { w.c->dismissModalViewControllerAnimated(true); },
         {"C willDisappear", "T willAppear", "C didDisappear", "T didAppear"}},
        {"the top's presenter dismisses it", [](World& w) { w.n->dismissModalViewControllerAnimated(true); },
         {"C willDisappear", "T willAppear", "C didDisappear", "T didAppear"}},
        {"a middle one dismissed, taking the top with it",
         [](World& w) { w.a->dismissModalViewControllerAnimated(true); },
         {"C willDisappear", "A willAppear", "C didDisappear", "A didAppear"}},
        {"the root dismisses the whole chain", [](World& w) { w.r->dismissModalViewControllerAnimated(true); },
         {"C willDisappear", "R willAppear", "C didDisappear", "R didAppear"}},
        {"the window hidden, then shown", [](World& w) { w.window->setHidden(true); },
         {"C willDisappear", "C didDisappear"}, [](World& w) { w.window->setHidden(false); },
         {"C willAppear", "C didAppear"}},
        {"the window hidden, then freed", [](World& w) { w.window->setHidden(true); },
         {"C willDisappear", "C didDisappear"}, [](World& w) { w.window.reset(); }, {}},
        {"the root's view taken out of its window: what it presented stays up",
         [](World& w) { w.r->view()->removeFromSuperview(); }, {},
         [](World& w) { w.c->dismissModalViewControllerAnimated(true); },
         {"C willDisappear", "T willAppear", "C didDisappear", "T didAppear"}},
        {"the top closes itself, then the window goes", [](World& w) { w.c->dismissModalViewControllerAnimated(true); },
         {"C willDisappear", "T willAppear", "C didDisappear", "T didAppear"},
         [](World& w) {
             // This step starts with T on top, since the first step closed C. That is why T, and
             // not C, is told it disappears.
             w.window->setHidden(true);  // (a window on show is held by the application)
             w.window.reset();
         },
         {"T willDisappear", "T didDisappear"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.r = make("R");
        w.a = make("A");
        w.t = make("T");
        w.c = make("C");
        w.n = std::make_shared<NavigationController>(w.t);
        w.window = showInWindow(w.r);
        // Counts ends by presentation name. A name whose end was not told is missing from the map,
        // which the final comparison also catches.
        std::map<std::string, int> ended;
        struct Link {
            ViewController* presenter;
            std::shared_ptr<ViewController> screen;
            std::string name;
        };
        // Builds the chain from the bottom, with one turn per link, so that each screen is up in
        // the window before it presents the next.
        for (const Link& link : {Link{w.r.get(), w.a, "A"}, Link{w.a.get(), w.n, "N"}, Link{w.n.get(), w.c, "C"}}) {
            ASSERT_TRUE(link.presenter->presentModalViewController(link.screen, false, {},
                                                                   [&ended, name = link.name] { ++ended[name]; }));
            turn();
        }
        ASSERT_EQ(w.c->appearance(), ViewController::Appearance::Appeared);
        // `all` gathers the lines from set-up to teardown, because the rounds checked below span
        // the steps.
        Log all = take();
        c.step(w);
        for (int i = 0; i < 4; ++i) turn();
        Log step = take();
        EXPECT_EQ(step, c.told);
        all.insert(all.end(), step.begin(), step.end());
        if (c.then) {
            c.then(w);
            for (int i = 0; i < 4; ++i) turn();
            step = take();
            EXPECT_EQ(step, c.thenTold);
            all.insert(all.end(), step.begin(), step.end());
        }
        // Everything goes.
        if (w.window) {
            // Dismissing from the root takes along whatever is left of the chain; hiding the
            // window then makes the root disappear as well.
            w.r->dismissModalViewControllerAnimated(false);
            turn();
            w.window->setHidden(true);
            turn();
            w.window.reset();
        }
        for (int i = 0; i < 4; ++i) turn();
        step = take();
        all.insert(all.end(), step.begin(), step.end());

        const std::vector<std::string> round = {"willAppear", "didAppear", "willDisappear", "didDisappear"};
        // N is left out because it logs nothing.
        for (const char* name : {"R", "A", "T", "C"}) {
            SCOPED_TRACE(name);
            std::vector<std::string> calls;
            // Keeps this controller's lines, without "load", which is no part of a round. The
            // names are one letter long, so substr(2) drops the name and the space: "C willAppear"
            // becomes "willAppear".
            for (const std::string& line : all)
                if (line.rfind(std::string(name) + " ", 0) == 0 && line != std::string(name) + " load")
                    calls.push_back(line.substr(2));
            // The index wraps after four calls, so the fifth must be a will-appear again. When the
            // top closes itself, T is shown, covered by C, uncovered and finally taken down: eight
            // calls, two full rounds.
            for (std::size_t i = 0; i < calls.size(); ++i)
                ASSERT_EQ(calls[i], round[i % round.size()]) << "call " << i << " of " << ::testing::PrintToString(calls);
            // Anything but a multiple of four means the last round was cut short, for example a
            // controller left believing it is still on screen.
            EXPECT_EQ(calls.size() % round.size(), 0u) << "ends disappeared: " << ::testing::PrintToString(calls);
        }
        // The casts give the list one element type, since the controllers are held as different
        // classes.
        for (auto* controller : {static_cast<ViewController*>(w.r.get()), static_cast<ViewController*>(w.a.get()),
                                 static_cast<ViewController*>(w.n.get()), static_cast<ViewController*>(w.t.get()),
                                 static_cast<ViewController*>(w.c.get())})
            EXPECT_EQ(controller->appearance(), ViewController::Appearance::Disappeared) << controller->title();
        // R is not in the map: it is the window's root and was not presented.
        EXPECT_EQ(ended, (std::map<std::string, int>{{"A", 1}, {"N", 1}, {"C", 1}})) << "every presentation ends once";
    }
}

// A screen whose dismissal is under way cannot be presented again before
// that presentation has ended (here from the will-appear of the screen it
// uncovers): else the new presentation would take the place of the old
// one, whose end would never be told.
TEST_F(ControllerTest, AScreenPresentedAgainBeforeItsEndIsRefusedAndItsEndIsTold) {
    auto root = make("R");
    auto screen = std::make_shared<EndWatching>("S", &log);
    auto window = showInWindow(root);
    // Separate counters, to tell the end of the first presentation from that of any later one.
    int ended = 0, endedAgain = 0;
    ASSERT_TRUE(root->presentModalViewController(screen, false, {}, [&] { ++ended; }));
    turn();
    // Stays empty if the hook does not run, so a test in which R is not uncovered cannot pass
    // unnoticed.
    std::optional<PresentationResult> again;
    // The hook is stored in the root itself, so it takes the presenter as a raw pointer; an owning
    // copy would make the root keep itself alive.
    root->onWillAppear = [&, presenter = root.get()] {
        again = presenter->presentModalViewController(screen, false, {}, [&] { ++endedAgain; });
    };
    screen->dismissModalViewControllerAnimated(false);
    for (int i = 0; i < 4; ++i) turn();
    // Cleared before the next round: the last dismissal below uncovers the root again, and the
    // hook would present the screen once more.
    root->onWillAppear = nullptr;
    ASSERT_TRUE(again.has_value()) << "the uncovered screen appeared again";
    EXPECT_EQ(again->refusal, PresentationResult::Refusal::BeingDismissed);
    // The refused attempt neither hid nor doubled the end of the presentation that was under way.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(screen->ends, 1);
    EXPECT_EQ(screen->appearance(), ViewController::Appearance::Disappeared);
    // Once it has ended, it may come up again.
    ASSERT_TRUE(root->presentModalViewController(screen, false, {}, [&] { ++endedAgain; }));
    turn();
    EXPECT_EQ(screen->appearance(), ViewController::Appearance::Appeared);
    screen->dismissModalViewControllerAnimated(false);
    turn();
    // The refused attempt and this presentation share the counter, so 1 means that the refused
    // one's listener was not told.
    EXPECT_EQ(endedAgain, 1);
    EXPECT_EQ(screen->ends, 2);
    window->setHidden(true);
}

// A navigation controller hands its own appearance on to its top controller: A gets the calls
// although the presenter is `nav`.
TEST_F(ControllerTest, ModalOverANavigationControllerReachesItsTopController) {
    auto a = make("A"), modal = make("M");
    auto nav = std::make_shared<NavigationController>(a);
    auto window = showInWindow(nav);
    take();
    EXPECT_TRUE(nav->presentModalViewController(modal, false));
    turn();
    EXPECT_EQ(take(), (Log{"A willDisappear", "M load", "M willAppear", "A didDisappear", "M didAppear"}));
    nav->dismissModalViewControllerAnimated(false);
    turn();
    EXPECT_EQ(take(), (Log{"M willDisappear", "A willAppear", "M didDisappear", "A didAppear"}));
}

// Checks both ways a user picks a tab, by the bar and by selectTabByUser(). The delegate is asked
// first, the selection changes at once, and the callbacks follow on a turn.
TEST_F(ControllerTest, TabsSwitchOnALaterTurnAndTheDelegateMayRefuse) {
    struct Delegate : TabBarControllerDelegate {
        bool allow = true;
        std::vector<ViewController*> selected;
        std::optional<bool> shouldSelectViewController(TabBarController&, ViewController&) override { return allow; }
        void didSelectViewController(TabBarController&, ViewController& c) override { selected.push_back(&c); }
    };
    auto first = make("1"), second = make("2");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({first, second});
    auto delegate = std::make_shared<Delegate>();
    tabs->setDelegate(delegate);
    // Setting the controllers selects the first tab without further ado.
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    auto window = showInWindow(tabs);
    // The second tab's view is not loaded until that tab is selected.
    EXPECT_EQ(take(), (Log{"1 load", "1 willAppear", "1 didAppear"}));
    EXPECT_EQ(first->tabBarController(), tabs.get());

    delegate->allow = false;
    tabs->tabBar()->pressItemAtIndex(1);
    // A refusal leaves the selection as it was, and the delegate hears of no selection.
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    EXPECT_TRUE(delegate->selected.empty());
    delegate->allow = true;
    EXPECT_TRUE(tabs->selectTabByUser(1));
    EXPECT_EQ(tabs->selectedViewController(), second);
    // The delegate has been told before any turn has run, ahead of the appearance callbacks.
    EXPECT_EQ(delegate->selected, std::vector<ViewController*>{second.get()});
    turn();
    EXPECT_EQ(take(), (Log{"1 willDisappear", "2 load", "2 willAppear", "1 didDisappear", "2 didAppear"}));
    EXPECT_EQ(tabs->tabBar()->selectedItem(), second->tabBarItem());
}

// Picking the tab already selected does not switch anything; it takes the navigation controller in
// that tab back to its root.
TEST_F(ControllerTest, TappingTheSelectedNavigationTabPopsToItsRoot) {
    auto a = make("A"), b = make("B");
    auto nav = std::make_shared<NavigationController>(a);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, make("other")});
    auto window = showInWindow(tabs);
    nav->pushViewController(b, false);
    turn();
    take();
    EXPECT_TRUE(tabs->selectTabByUser(0));
    // The pop changes the stack at once, like one asked of the navigation controller directly.
    EXPECT_EQ(nav->topViewController(), a);
    turn();
    EXPECT_EQ(take(), (Log{"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}));
}

// A controller can be shown without being the window's root controller: its view as a direct
// subview of a window is enough for appearance callbacks.
TEST_F(ControllerTest, RootViewPutDirectlyInAWindowAppearsAndDisappears) {
    auto c = make("C");
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    window->addSubview(c->view());
    // Asking for view() in the line above loads it on the spot, so this line is there before any
    // turn.
    EXPECT_EQ(take(), (Log{"C load"}));
    turn();
    EXPECT_EQ(take(), (Log{"C willAppear", "C didAppear"}));
    c->view()->removeFromSuperview();
    turn();
    EXPECT_EQ(take(), (Log{"C willDisappear", "C didDisappear"}));
    // Deeper than the window's own subviews, a controller's view gets nothing.
    auto holder = std::make_shared<View>(Rect(0, 0, 10, 10));
    window->addSubview(holder);
    holder->addSubview(c->view());
    turn();
    // There is no "C load" either, since the view is the same one as before.
    EXPECT_TRUE(take().empty());
}

// Warnings go to controllers as soon as they exist: neither of these has a window or a loaded
// view.
TEST_F(ControllerTest, MemoryWarningsReachEveryController) {
    auto a = make("A");
    auto b = make("B");
    Application::sharedApplication().receiveMemoryWarning();
    auto got = take();
    // Sorted because the order in which controllers are warned is not part of what is tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Log{"A memoryWarning", "B memoryWarning"}));
    // This is the one owning reference, so the controller is destroyed here.
    b.reset();  // a destroyed controller hears nothing more
    Application::sharedApplication().receiveMemoryWarning();
    EXPECT_EQ(take(), (Log{"A memoryWarning"}));
}

// Turns the device once while the controller refuses and once while it agrees, counting the
// device's notices and the status bar's separately.
TEST_F(ControllerTest, TheDeviceTurningRotatesControllersThatAgree) {
    auto c = make("C");
    auto window = showInWindow(c);
    take();
    int orientationNotices = 0, statusBarNotices = 0;
    // The observers write to local counters by reference, so they have to be removed before the
    // test returns. `this` is the key they are removed by at the end.
    NotificationCenter::defaultCenter().addObserver(this, kDeviceOrientationDidChangeNotification, nullptr,
                                                    [&](const Notification&) { ++orientationNotices; });
    NotificationCenter::defaultCenter().addObserver(this, kApplicationDidChangeStatusBarOrientationNotification,
                                                    nullptr, [&](const Notification&) { ++statusBarNotices; });
    Device& device = Device::currentDevice();
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(orientationNotices, 0);  // notices only while generated
    EXPECT_EQ(c->interfaceOrientation(), InterfaceOrientation::Portrait);  // it refuses
    // Turned back first, so that the next LandscapeLeft is a change of orientation again.
    device.setOrientation(DeviceOrientation::Portrait);
    device.beginGeneratingDeviceOrientationNotifications();
    c->rotates = true;
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(orientationNotices, 1);
    // Left and right swap on purpose: the interface turns against the device to stay upright, so a
    // device in LandscapeLeft gives an interface in LandscapeRight.
    EXPECT_EQ(c->interfaceOrientation(), InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(Application::sharedApplication().statusBarOrientation(), InterfaceOrientation::LandscapeRight);
    // One notice over both turns: the turn the controller refused left the status bar alone.
    EXPECT_EQ(statusBarNotices, 1);
    EXPECT_EQ(take(), (Log{"C didRotate"}));
    device.setOrientation(DeviceOrientation::FaceUp);  // the interface stays
    EXPECT_EQ(c->interfaceOrientation(), InterfaceOrientation::LandscapeRight);
    NotificationCenter::defaultCenter().removeObserver(this);
}

// A replacement answers for every controller (a process-wide patch of the
// property), while the rotation machinery keeps comparing the controller's own
// orientation: a device turn still rotates a controller that agrees.
TEST_F(ControllerTest, InterfaceOrientationReplacementAnswersForEveryController) {
    auto c = make("C");
    auto window = showInWindow(c);
    // In no window and never rotated, so its own orientation stays Portrait to the end of the
    // test.
    auto other = std::make_shared<ViewController>();
    take();
    Device& device = Device::currentDevice();
    // Declared ahead of the call because the replacement captures it by reference and needs it
    // later, when it has been assigned.
    ViewController::InterfaceOrientationFunction previous;
    std::vector<const ViewController*> asked;
    previous = ViewController::replaceInterfaceOrientation([&](const ViewController& self) {
        asked.push_back(&self);
        // It reads ownInterfaceOrientation(), as interfaceOrientation() would come straight back
        // into this replacement and recurse without end.
        return self.ownInterfaceOrientation() == InterfaceOrientation::Portrait ? InterfaceOrientation::LandscapeLeft
                                                                              : previous(self);
    });
    EXPECT_EQ(c->interfaceOrientation(), InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(other->interfaceOrientation(), InterfaceOrientation::LandscapeLeft);
    // One entry per question, in the order asked: both controllers went through the same
    // replacement.
    EXPECT_EQ(asked, (std::vector<const ViewController*>{c.get(), other.get()}));
    device.beginGeneratingDeviceOrientationNotifications();
    c->rotates = true;
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    // The replacement had been answering LandscapeLeft for this controller, yet it rotated from
    // its own Portrait to LandscapeRight.
    EXPECT_EQ(c->ownInterfaceOrientation(), InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(take(), (Log{"C didRotate"}));
    // Its own orientation is no longer Portrait, so the replacement passes the question on to the
    // function it replaced.
    EXPECT_EQ(c->interfaceOrientation(), InterfaceOrientation::LandscapeRight);  // through `previous`
    // Null brings the built-in answer back. It has to happen before the test returns, since the
    // replacement is process-wide and refers to local variables.
    ViewController::replaceInterfaceOrientation(nullptr);
    EXPECT_EQ(other->interfaceOrientation(), InterfaceOrientation::Portrait);
    device.endGeneratingDeviceOrientationNotifications();
}

// Controllers commonly cancel every perform they scheduled (as they close,
// or as they are freed). Taking a screen up or down is not theirs to cancel:
// a presenter or a screen that cancels its own performs still sees the
// screen come up, and go, whole and once.
class CancellingOwnPerforms : public Logging {
public:
    using Logging::Logging;
    // Drops whatever the main run loop still holds for this object as it is destroyed, even with a
    // dismissal under way.
    ~CancellingOwnPerforms() override { RunLoop::main().cancelPerforms(this); }
};

// Cancels the presenter's or the screen's performs at awkward moments and checks that the screen
// still comes up once and ends once.
TEST_F(ControllerTest, ControllersCancellingTheirOwnPerformsLeaveTheirScreensWhole) {
    struct World {
        std::shared_ptr<Window> window;
        std::shared_ptr<CancellingOwnPerforms> presenter;
        std::shared_ptr<EndWatching> screen;
    };
    struct Case {
        const char* name;
        bool appearFirst;  // the screen has come up before the step
        bool comesUp;      // the screen is (still) up after the step
        std::function<void(World&)> step;
    };
    const std::vector<Case> cases = {
        {"the presenter cancels its performs as the screen is to come up", false, true,
         [](World& w) { RunLoop::main().cancelPerforms(w.presenter.get()); }},
        {"the screen cancels its performs as it is to come up", false, true,
         [](World& w) { RunLoop::main().cancelPerforms(w.screen.get()); }},
        {"the presenter closes the screen and cancels its performs", true, false,
         [](World& w) {
             w.presenter->dismissModalViewControllerAnimated(true);
             RunLoop::main().cancelPerforms(w.presenter.get());
         }},
        {"the screen closes itself and cancels its performs", true, false,
         [](World& w) {
             w.screen->dismissModalViewControllerAnimated(true);
             RunLoop::main().cancelPerforms(w.screen.get());
         }},
        {"the presenter is freed while the screen goes", true, false,
         [](World& w) {
             w.presenter->dismissModalViewControllerAnimated(true);
             w.window->setRootViewController(std::make_shared<ViewController>());
             // With the window's root replaced, this lets the presenter go, and its destructor
             // cancels its performs while the dismissal is still pending.
             w.presenter.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.presenter = std::make_shared<CancellingOwnPerforms>("P", &log);
        w.screen = std::make_shared<EndWatching>("S", &log);
        w.window = showInWindow(w.presenter);
        int ended = 0;
        std::vector<bool> appeared;
        ASSERT_TRUE(w.presenter->presentModalViewController(
            w.screen, false, [&](bool up) { appeared.push_back(up); },
            [&, screen = w.screen.get()] {
                ++ended;
                EXPECT_EQ(screen->appearance(), ViewController::Appearance::Disappeared);
            }));
        if (c.appearFirst) {
            turn();
            ASSERT_EQ(appeared, std::vector<bool>{true});
        }
        c.step(w);
        for (int i = 0; i < 4; ++i) turn();
        // Holds for both kinds of case: the screen came up either before the step or in the turns
        // after it, and its listener was told once.
        EXPECT_EQ(appeared, std::vector<bool>{true});
        // Screens that stay up are closed here, so that the checks on the end below apply to all
        // the cases.
        if (c.comesUp) {
            EXPECT_TRUE(w.screen->isInPresentation());
            EXPECT_EQ(w.screen->appearance(), ViewController::Appearance::Appeared);
            EXPECT_TRUE(inWindow(*w.screen, *w.window));
            EXPECT_EQ(ended, 0);
            w.screen->dismissModalViewControllerAnimated(false);
            turn();
        }
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(w.screen->ends, 1);
        EXPECT_FALSE(w.screen->isInPresentation());
        EXPECT_EQ(w.screen->appearance(), ViewController::Appearance::Disappeared);
        EXPECT_FALSE(w.screen->view()->window()) << "the screen is off every window";
        w.window->setHidden(true);
        take();
    }
}
