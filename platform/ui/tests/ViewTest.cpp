/*
 * Builds small view trees and checks what they report about geometry, hit testing, order, drawing
 * and layout, then repeats the checks on whole screens with tabs, an alert and a sheet. Much of
 * the work under test is deferred: a change marks something as pending, and a turn of the main run
 * loop, or a render, carries it out, so the tests compare counters before and after a turn. The
 * run loop, the window list and the display generation are shared by the whole process. Tests on
 * the fixture have the toolkit reset around them, while the window watch test at the end stands
 * outside it and hides its own windows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLeaveWatch.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Records the tree hooks it hears.
class HookView : public View {
public:
    using View::View;
    // Not owned, and it may be null, in which case nothing is recorded. The tests declare the
    // vector before the views that point to it, so it outlives them.
    std::vector<std::string>* log = nullptr;
    std::string name;
    // The parent writes this entry under the child's name, not its own. The cast is unchecked, so
    // every subview given to a HookView must itself be a HookView; a plain View here would be
    // undefined behaviour.
    void willRemoveSubview(View& v) override { record("willRemove " + static_cast<HookView&>(v).name); }
    void didAddSubview(View& v) override { record("didAdd " + static_cast<HookView&>(v).name); }
    void willMoveToWindow(Window* w) override { record(name + " willMoveToWindow " + (w ? "window" : "null")); }
    void didMoveToWindow() override { record(name + " didMoveToWindow"); }

private:
    void record(std::string s) {
        if (log) log->push_back(std::move(s));
    }
};

// The name and log are set after construction, so nothing is recorded while the view is being
// built. Tests that only look at order leave the frame empty.
std::shared_ptr<HookView> named(const std::string& name, std::vector<std::string>* log, Rect frame = {}) {
    auto v = std::make_shared<HookView>(frame);
    v->name = name;
    v->log = log;
    return v;
}

// Conversions through rotations and scales go through floating point, so exact equality would fail
// on rounding alone.
void expectPointNear(Point a, Point b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
}

class ViewTest : public uitest::UiTest {};

}  // namespace

// The frame is derived from centre, bounds and transform. Scaling by 2 about the centre (60, 45)
// gives 200 by 100 with its origin at (60 - 100, 45 - 50) = (-40, -5).
TEST_F(ViewTest, FrameFollowsCenterBoundsAndTransform) {
    auto v = std::make_shared<View>(Rect(10, 20, 100, 50));
    EXPECT_EQ(v->center(), (Point{60, 45}));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    v->setTransform(AffineTransform::makeScale(2, 2));
    EXPECT_EQ(v->frame(), Rect(-40, -5, 200, 100));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));  // the bounds do not change
    // Setting a transform replaces the earlier one instead of adding to it: the turned frame is 50
    // by 100, with no trace of the scale. The checks allow a tolerance because the cosine of M_PI
    // / 2 is not exactly zero in floating point.
    v->setTransform(AffineTransform::makeRotation(M_PI / 2));
    Rect turned = v->frame();
    EXPECT_NEAR(turned.width(), 50, 1e-9);
    EXPECT_NEAR(turned.height(), 100, 1e-9);
    EXPECT_NEAR(turned.midX(), 60, 1e-9);
}

TEST_F(ViewTest, ConvertsPointsAndRectsBetweenViews) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto a = std::make_shared<View>(Rect(10, 10, 100, 100));
    auto b = std::make_shared<View>(Rect(20, 30, 50, 50));
    root->addSubview(a);
    a->addSubview(b);
    expectPointNear(b->convertPoint(Point{0, 0}, root.get()), Point{30, 40});
    expectPointNear(root->convertPoint(Point{30, 40}, b.get()), Point{0, 0});
    // No view in this tree has a window, and a null target then gives the same answer as the root,
    // which sits at the origin: (1 + 20 + 10, 2 + 30 + 10) = (31, 42).
    expectPointNear(b->convertPoint(Point{1, 2}, nullptr), Point{31, 42});
    expectPointNear(b->convertPointFrom(Point{31, 42}, nullptr), Point{1, 2});
    // A scrolled superview (bounds origin moved) shifts its subviews.
    a->setBounds(Rect(0, 25, 100, 100));
    // The bounds origin is subtracted on the way up: y is 30 - 25 + 10 = 15, where it was 40
    // before. The size is unchanged, so the frame of `a` stays where it was.
    expectPointNear(b->convertPoint(Point{0, 0}, root.get()), Point{30, 15});
    // A scaled view: its points are twice as far apart in the superview.
    auto scaled = std::make_shared<View>(Rect(100, 100, 40, 40));
    root->addSubview(scaled);
    // The centre (120, 120) stays fixed while the 40-point square grows to 80, so its corners land
    // on (80, 80) and (160, 160) in the root. The sibling check below starts from that first
    // corner: b's origin is now at (30, 15), which leaves (50, 65).
    scaled->setTransform(AffineTransform::makeScale(2, 2));
    expectPointNear(scaled->convertPoint(Point{0, 0}, root.get()), Point{80, 80});
    expectPointNear(scaled->convertPoint(Point{40, 40}, root.get()), Point{160, 160});
    Rect r = scaled->convertRect(Rect(0, 0, 10, 10), root.get());
    EXPECT_NEAR(r.width(), 20, 1e-9);
    // Between siblings: through the common superview.
    expectPointNear(scaled->convertPoint(Point{0, 0}, b.get()), Point{50, 65});
}

TEST_F(ViewTest, HitTestingFollowsTransformsAndSkipsHiddenAndInertViews) {
    auto root = std::make_shared<View>(Rect(0, 0, 300, 300));
    auto back = std::make_shared<View>(Rect(0, 0, 300, 300));
    auto rotated = std::make_shared<View>(Rect(100, 100, 100, 20));  // centre (150, 110)
    rotated->setTransform(AffineTransform::makeRotation(M_PI / 2));  // now tall: x 140..160, y 60..160
    auto inside = std::make_shared<View>(Rect(0, 0, 10, 20));
    root->addSubview(back);
    // Added after `back`, so it lies on top and is asked first; `back` is what a miss falls
    // through to.
    root->addSubview(rotated);
    rotated->addSubview(inside);

    // Points are in root coordinates. For example, (150, 70) is 40 above the centre of the turned
    // view, which undoes to (10, 10) in its own coordinates. That is just past `inside`, whose x
    // range ends before 10, so the turned view itself is hit. The point (155, 65) becomes (5, 5)
    // and hits `inside`.
    struct Case {
        Point point;
        View* expected;
        const char* why;
    } cases[] = {
        {{150, 70}, rotated.get(), "inside the turned view, outside its untransformed frame"},
        {{110, 110}, back.get(), "inside the untransformed frame but not the turned view"},
        {{155, 65}, inside.get(), "the subview moves with its turned superview"},
        {{5, 5}, back.get(), "the back view lies under everything"},
        {{-5, 5}, nullptr, "outside the root"},
    };
    for (const auto& c : cases) EXPECT_EQ(root->hitTest(c.point, nullptr).get(), c.expected) << c.why;

    // Hidden, inert and fully transparent are tried one at a time, each undone before the next, so
    // that each is shown to be enough alone to let the touch through to `back`.
    rotated->setHidden(true);
    EXPECT_EQ(root->hitTest(Point{150, 70}, nullptr).get(), back.get());
    rotated->setHidden(false);
    rotated->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest(Point{150, 70}, nullptr).get(), back.get());
    rotated->setUserInteractionEnabled(true);
    rotated->setAlpha(0.0);
    EXPECT_EQ(root->hitTest(Point{150, 70}, nullptr).get(), back.get());
    rotated->setAlpha(1.0);
    // A subview sticking out of its superview is hit only inside the superview:
    // (155, 80) is (20, 5) in the turned view, past the 10-point-wide `inside`.
    auto stick = std::make_shared<View>(Rect(15, 0, 20, 20));
    // In the turned view's coordinates `stick` covers x from 15 to 35, so it does contain (20, 5).
    // It is still not hit, because the search does not enter `inside` when the point is outside
    // its bounds.
    inside->addSubview(stick);
    EXPECT_EQ(root->hitTest(Point{155, 80}, nullptr).get(), rotated.get());
    EXPECT_EQ(root->hitTest(Point{155, 65}, nullptr).get(), inside.get());
}

TEST_F(ViewTest, HitTestReplacementWrapsTheDefault) {
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto child = std::make_shared<View>(Rect(10, 10, 20, 20));
    root->addSubview(child);
    int calls = 0;
    View::HitTestFunction previous;
    // The lambda captures `previous` by reference because the variable is filled only when this
    // call returns; no hit test runs in between. The default search goes back through the
    // replacement for each child it asks, which is why one hit test counts two calls.
    previous = View::replaceHitTest([&](View& self, Point p, const Event* e) {
        ++calls;
        return previous(self, p, e);
    });
    EXPECT_EQ(root->hitTest(Point{15, 15}, nullptr), child);
    EXPECT_EQ(calls, 2);  // the root and the child both went through it
    // Null puts the default back. This must happen before the test ends, since the installed
    // lambda refers to its local variables.
    View::replaceHitTest(nullptr);
    EXPECT_EQ(root->hitTest(Point{15, 15}, nullptr), child);
    EXPECT_EQ(calls, 2);
}

TEST_F(ViewTest, SubviewOrderAndTreeHooks) {
    std::vector<std::string> log;
    auto parent = named("parent", &log, Rect(0, 0, 100, 100));
    auto a = named("a", &log), b = named("b", &log), c = named("c", &log), d = named("d", &log);
    parent->addSubview(a);
    parent->addSubview(b);
    parent->insertSubviewBelow(c, a.get());
    parent->insertSubviewAbove(d, c.get());
    // Spells the subviews from back to front, so the last letter is the view drawn on top.
    auto order = [&] {
        std::string s;
        for (auto& v : parent->subviews()) s += static_cast<HookView&>(*v).name;
        return s;
    };
    // Step by step: "ab", then c below a gives "cab", then d above c gives "cdab".
    EXPECT_EQ(order(), "cdab");
    parent->bringSubviewToFront(c.get());
    EXPECT_EQ(order(), "dabc");
    parent->sendSubviewToBack(b.get());
    EXPECT_EQ(order(), "bdac");
    // Reordering an existing subview does not remove and add it again.
    log.clear();
    parent->insertSubviewAbove(b, a.get());
    EXPECT_EQ(order(), "dabc");
    EXPECT_TRUE(log.empty());
    // Adding a view that is already the last one changes nothing.
    parent->addSubview(c);
    EXPECT_EQ(order(), "dabc");

    log.clear();
    a->removeFromSuperview();
    // The entry comes from the parent. The view itself reports no window hooks, because it had no
    // window before the removal and has none after it.
    EXPECT_EQ(log, std::vector<std::string>{"willRemove a"});
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(order(), "dbc");

    // Moving a view to another superview tells the old one first.
    auto other = named("other", &log);
    log.clear();
    other->addSubview(b);
    EXPECT_EQ(log, (std::vector<std::string>{"willRemove b", "didAdd b"}));
    EXPECT_EQ(b->superview(), other);
    EXPECT_EQ(order(), "dc");

    // No cycles: a view cannot go inside its own subtree.
    b->addSubview(other);
    // `other` is already the superview of `b`, so the request is ignored and the tree stays as it
    // was: `b` is still inside `other`.
    EXPECT_EQ(other->superview(), nullptr);
    EXPECT_TRUE(b->isDescendantOfView(other.get()));
    c->setTag(7);
    EXPECT_EQ(parent->viewWithTag(7), c);
    EXPECT_EQ(parent->viewWithTag(99), nullptr);
}

TEST_F(ViewTest, WindowMovesAreToldToTheWholeSubtree) {
    std::vector<std::string> log;
    auto window = std::make_shared<Window>();
    auto outer = named("outer", &log), inner = named("inner", &log);
    outer->addSubview(inner);
    // Drops the "didAdd inner" entry from building the subtree. The window is not a HookView and
    // so adds no entry of its own to the list checked below.
    log.clear();
    window->addSubview(outer);
    // The whole subtree hears the "will" hook, superview before subview, before the first "did"
    // hook is sent.
    EXPECT_EQ(log, (std::vector<std::string>{"outer willMoveToWindow window", "inner willMoveToWindow window",
                                              "outer didMoveToWindow", "inner didMoveToWindow"}));
    EXPECT_EQ(inner->window(), window.get());
    log.clear();
    outer->removeFromSuperview();
    EXPECT_EQ(log.front(), "outer willMoveToWindow null");
    EXPECT_EQ(inner->window(), nullptr);
}

TEST_F(ViewTest, SubviewsBuiltInAConstructorKnowTheirSuperview) {
    struct Composite : View {
        std::shared_ptr<View> part = std::make_shared<View>(Rect(5, 5, 10, 10));
        // While a constructor runs, no shared_ptr owns the object yet, so shared_from_this cannot
        // be used. The link from the part to its superview must therefore still work once
        // make_shared has finished.
        Composite() : View(Rect(0, 0, 50, 50)) { addSubview(part); }
    };
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto composite = std::make_shared<Composite>();
    root->addSubview(composite);
    composite->setCenter(Point{50, 50});
    EXPECT_EQ(composite->part->superview(), composite);
    // Centring the 50-point view on (50, 50) puts its origin at (25, 25), and the part lies 5
    // further in on both axes.
    expectPointNear(composite->part->convertPoint(Point{0, 0}, root.get()), Point{30, 30});
}

TEST_F(ViewTest, AutoresizingSpreadsASizeChange) {
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto fill = std::make_shared<View>(Rect(10, 10, 80, 80));
    fill->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    auto pinned = std::make_shared<View>(Rect(70, 80, 20, 10));  // bottom right corner
    pinned->setAutoresizingMask(kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleTopMargin);
    auto fixed = std::make_shared<View>(Rect(0, 0, 10, 10));
    parent->addSubview(fill);
    parent->addSubview(pinned);
    parent->addSubview(fixed);
    // The parent grows by 100 across and 50 down. With one flexible piece per axis, that piece
    // takes the entire change: `fill` widens from 80 to 180, while `pinned` keeps its size and
    // moves from x 70 to 170. The default mask leaves `fixed` alone.
    parent->setFrame(Rect(0, 0, 200, 150));
    EXPECT_EQ(fill->frame(), Rect(10, 10, 180, 130));
    EXPECT_EQ(pinned->frame(), Rect(170, 130, 20, 10));
    EXPECT_EQ(fixed->frame(), Rect(0, 0, 10, 10));
}

TEST_F(ViewTest, RenderingDrawsTheTreeWithAlphaClippingAndHiddenViews) {
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    root->setBackgroundColor(Color::whiteColor());
    auto red = std::make_shared<View>(Rect(0, 0, 50, 50));
    red->setBackgroundColor(Color::redColor());
    auto half = std::make_shared<View>(Rect(50, 0, 50, 50));
    half->setBackgroundColor(Color::blackColor());
    half->setAlpha(0.5);
    auto hidden = std::make_shared<View>(Rect(0, 50, 50, 50));
    hidden->setBackgroundColor(Color::blueColor());
    hidden->setHidden(true);
    auto clip = std::make_shared<View>(Rect(50, 50, 25, 25));
    clip->setClipsToBounds(true);
    // Twice the size of its superview, so without clipping it would reach the pixel at (90, 90),
    // which is expected to stay white.
    auto overflow = std::make_shared<View>(Rect(0, 0, 50, 50));
    overflow->setBackgroundColor(Color::greenColor());
    clip->addSubview(overflow);
    for (auto& v : {red, half, hidden, clip}) root->addSubview(v);

    auto image = root->renderToImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelAt(25, 25), (PixelRGBA{255, 0, 0, 255}));
    // Black at half alpha over white gives 127.5; the tolerance leaves room for rounding in the
    // blend.
    EXPECT_NEAR(image->pixelAt(75, 25).r, 128, 2);
    EXPECT_EQ(image->pixelAt(25, 75), (PixelRGBA{255, 255, 255, 255}));
    EXPECT_EQ(image->pixelAt(60, 60), (PixelRGBA{0, 255, 0, 255}));
    EXPECT_EQ(image->pixelAt(90, 90), (PixelRGBA{255, 255, 255, 255}));  // clipped away
    // Rendering at scale 2 doubles the pixels.
    auto big = root->renderToImage(2);
    EXPECT_EQ(big->size(), (Size{200, 200}));
    // Pixel (50, 50) is now point (25, 25), inside the red view. At scale 1 the same pixel would
    // belong to the green one.
    EXPECT_EQ(big->pixelAt(50, 50), (PixelRGBA{255, 0, 0, 255}));
}

TEST_F(ViewTest, LayoutRunsOnTheNextTurnAndBeforeDrawing) {
    struct Counting : View {
        int layouts = 0;
        using View::View;
        void layoutSubviews() override { ++layouts; }
    };
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto v = std::make_shared<Counting>(Rect(0, 0, 10, 10));
    window->addSubview(v);
    turn();
    EXPECT_EQ(v->layouts, 1);
    v->setFrame(Rect(0, 0, 20, 20));
    // A new size only asks for layout; the count does not move until the loop turns.
    EXPECT_EQ(v->layouts, 1);
    turn();
    EXPECT_EQ(v->layouts, 2);
    v->setNeedsLayout();
    // Rendering carries out the pending layout first and clears the request, so the turn that
    // follows has nothing left to do.
    window->renderToImage();
    EXPECT_EQ(v->layouts, 3);
    turn();
    EXPECT_EQ(v->layouts, 3);
}

namespace {

// A list of rows, as the browse screens show.
class Rows : public TableViewController {
public:
    int numberOfRowsInSection(TableView&, int) override { return 40; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
        // Set on reused cells too, since a dequeued cell may still carry the text of the row it
        // showed before.
        cell->textLabel()->setText("Row " + std::to_string(path.row));
        return cell;
    }
};

class CountingAlert : public AlertView {
public:
    using AlertView::AlertView;
    int layouts = 0;
    void layoutSubviews() override {
        ++layouts;
        // The alert's own layout must still run: the test is about whether that code asks for
        // another layout.
        AlertView::layoutSubviews();
    }
};

}  // namespace

TEST_F(ViewTest, AStillScreenWithAnAlertAndASheetGoesQuiet) {
    // Tabs over a navigation over a list, an action sheet, and an alert on top.
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({std::make_shared<NavigationController>(std::make_shared<Rows>()),
                              std::make_shared<Rows>()});
    auto window = std::make_shared<Window>();
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    auto sheet = std::make_shared<ActionSheet>("Share", std::weak_ptr<ActionSheetDelegate>(), "Cancel", std::nullopt,
                                               std::vector<std::string>{"Email"});
    sheet->showInView(tabs->view().get());
    auto alert = std::make_shared<CountingAlert>("Error", "The list could not be loaded.",
                                                 std::weak_ptr<AlertViewDelegate>(), "OK",
                                                 std::vector<std::string>{});
    alert->show();
    for (int i = 0; i < 5; ++i) turn();  // appearances and the first layout
    for (const auto& w : Window::visibleWindows()) w->renderToImage();
    // Read after the render, because drawing can also run layout. From here on neither turns nor
    // renders may move the two figures; the loop below renders ten times, at every hundredth turn.
    const int settledLayouts = alert->layouts;
    const auto settled = View::displayGeneration();
    // Nothing changes: many turns of the loop lay nothing out and show
    // nothing new (laying out used to ask for layout again, for ever).
    for (int i = 0; i < 1000; ++i) {
        turn();
        if (i % 100 == 0)
            for (const auto& w : Window::visibleWindows()) w->renderToImage();
    }
    EXPECT_LE(settledLayouts, 3);
    EXPECT_EQ(alert->layouts, settledLayouts);
    EXPECT_EQ(View::displayGeneration(), settled);
    // A change is seen, laid out once and then the screen is quiet again.
    alert->setMessage("Try again later.");
    // The generation moves as soon as the message is set, before the loop turns, so a change can
    // be noticed without waiting for layout.
    EXPECT_GT(View::displayGeneration(), settled);
    turn();
    // The second turn would expose a layout that asks for another one: the count would then be two
    // higher instead of one.
    turn();
    EXPECT_EQ(alert->layouts, settledLayouts + 1);
    alert->pressButtonAtIndex(0);
}

TEST_F(ViewTest, WhatChangesTheScreenMovesTheDisplayGenerationOn) {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto label = std::make_shared<Label>(Rect(10, 10, 100, 20));
    auto box = std::make_shared<View>(Rect(10, 40, 50, 50));
    window->addSubview(label);
    window->addSubview(box);
    auto offScreen = std::make_shared<Label>(Rect(0, 0, 100, 20));
    auto scroller = std::make_shared<ScrollView>(Rect(0, 100, 100, 100));
    scroller->setContentSize({100, 400});
    window->addSubview(scroller);
    turn();
    // The cases run in order and build on each other. "Moved where it is" needs the move before
    // it, "hidden again" needs the box hidden already, and the off-screen label must change before
    // it is added. Hiding the window comes last. A new case has to fit the state left by those
    // above it.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool shows;
    } cases[] = {
        {"new text", [&] { label->setText("Song 1"); }, true},
        {"same text again", [&] { label->setText("Song 1"); }, true},  // asks for display: drawn again
        {"moved", [&] { box->setCenter({80, 80}); }, true},
        {"moved where it is", [&] { box->setCenter({80, 80}); }, false},
        {"same bounds", [&] { box->setBounds(box->bounds()); }, false},
        {"scrolled (bounds origin)", [&] { box->setBounds(Rect(0, 5, 50, 50)); }, true},
        {"content grown", [&] { scroller->setContentSize({100, 500}); }, true},
        // (A web view sets its page's size each time it draws.)
        {"content of the same size", [&] { scroller->setContentSize({100, 500}); }, false},
        {"hidden", [&] { box->setHidden(true); }, true},
        {"hidden again", [&] { box->setHidden(true); }, false},
        {"faded", [&] { label->setAlpha(0.5); }, true},
        {"reordered", [&] { window->bringSubviewToFront(label.get()); }, true},
        {"a view off screen changes", [&] { offScreen->setText("elsewhere"); }, false},
        {"added", [&] { window->addSubview(offScreen); }, true},
        {"removed", [&] { offScreen->removeFromSuperview(); }, true},
        {"the window hidden", [&] { window->setHidden(true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = View::displayGeneration();
        c.change();
        // Compared before the turn, so the change itself must move the generation. The turn
        // afterwards flushes deferred work that could otherwise be counted against the next case.
        EXPECT_EQ(View::displayGeneration() != before, c.shows);
        turn();
    }
}

// A view leaving its window however it goes (taken out, a view above it
// taken out, the window freed) is told once by its watch, on a later turn;
// a stopped watch tells nothing; a move within the window is no departure.
TEST(WindowLeaveWatchTest, EveryWayOutOfTheWindowIsToldOnceOnALaterTurn) {
    // `told` is the count after the first departure, and `toldOnceMoreOut` is the running total
    // after a second one, not an extra amount. A watch that has already told stays at 1, one that
    // saw only a move within the window is still waiting and reaches 1, and a stopped one stays at
    // 0.
    struct Way {
        const char* name;
        std::function<void(std::shared_ptr<Window>&, View& above, View& view)> leave;
        int told;
        int toldOnceMoreOut = 1;  // after it is put into another window and taken out
    };
    const std::vector<Way> ways = {
        {"taken out", [](std::shared_ptr<Window>&, View&, View& view) { view.removeFromSuperview(); }, 1},
        {"the view above it taken out",
         [](std::shared_ptr<Window>&, View& above, View&) { above.removeFromSuperview(); }, 1},
        {"the window freed",
         [](std::shared_ptr<Window>& window, View&, View&) {
             window->setHidden(true);
             // The window is passed by reference so that this case can drop the test's own
             // pointer. It is null afterwards, which is why the end of the loop checks it before
             // hiding it.
             window.reset();
         },
         1},
        {"moved within the window",
         [](std::shared_ptr<Window>& window, View&, View& view) { window->addSubview(view.shared_from_this()); }, 0},
        {"stopped, then taken out",
         [](std::shared_ptr<Window>&, View&, View& view) { view.removeFromSuperview(); }, 0, 0},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto window = std::make_shared<Window>(Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        auto above = std::make_shared<View>(Rect{0, 0, 320, 480});
        auto view = std::make_shared<View>(Rect{0, 0, 100, 100});
        window->addSubview(above);
        above->addSubview(view);
        int told = 0;
        auto watch = WindowLeaveWatch::watch(*view, [&told] { ++told; });
        // The case is picked by its name, so renaming it would leave the watch running and change
        // what is tested.
        if (std::string(way.name).starts_with("stopped")) watch->stop();
        way.leave(window, *above, *view);
        EXPECT_EQ(told, 0) << "never from inside the move";
        // The telling is put off to the run loop; three turns leave room for it and would also
        // show a second one.
        for (int i = 0; i < 3; ++i) RunLoop::main().runPending();
        EXPECT_EQ(told, way.told);
        if (way.told) {
            EXPECT_FALSE(view->window());
        }
        // Put into another window and taken out: told once in all.
        auto again = std::make_shared<Window>(Rect{0, 0, 320, 480});
        // In the "moved within the window" case the view goes straight from one window to the
        // other and then out, all before the loop turns, and still only one telling is expected.
        again->addSubview(view);
        view->removeFromSuperview();
        for (int i = 0; i < 3; ++i) RunLoop::main().runPending();
        EXPECT_EQ(told, way.toldOnceMoreOut);
        // No fixture cleans up here, so a window that is still alive is hidden before the next
        // case makes its own.
        if (window) window->setHidden(true);
    }
}
