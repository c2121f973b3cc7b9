// The paths alerts and action sheets share (the system's cancel) and that
// navigation bars and toolbars share (which items they watch).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

using Log = std::vector<std::string>;

// A delegate of either panel that records what it hears and may take the
// system's cancel.
template <class Panel, class Base>
struct RecordingDelegate : Base {
    Log log;
    // The answer takeCancel gives: true tells the panel that the delegate has dealt with the
    // cancel, false leaves it to the panel.
    bool takesCancel = false;
    void clickedButtonAtIndex(Panel&, int i) override { log.push_back("clicked " + std::to_string(i)); }
    void willDismissWithButtonIndex(Panel&, int i) override { log.push_back("willDismiss " + std::to_string(i)); }
    void didDismissWithButtonIndex(Panel&, int i) override { log.push_back("didDismiss " + std::to_string(i)); }
    // The two delegate interfaces name their cancel callback differently, so it cannot be
    // overridden in this template. The derived structs override their own and forward here, which
    // makes the log read the same for both panels.
    bool takeCancel() {
        log.push_back("cancel");
        return takesCancel;
    }
};

struct AlertDelegate : RecordingDelegate<AlertView, AlertViewDelegate> {
    bool alertViewCancel(AlertView&) override { return takeCancel(); }
};

struct SheetDelegate : RecordingDelegate<ActionSheet, ActionSheetDelegate> {
    bool actionSheetCancel(ActionSheet&) override { return takeCancel(); }
};

// Gives the typed tests one set of names for alerts: how to make, show and count them. SheetKind
// offers the same names with the same signatures, so a test body never mentions which panel it
// runs on. An alert needs no window, so the argument is ignored.
struct AlertKind {
    using Panel = AlertView;
    using Delegate = AlertDelegate;
    static std::shared_ptr<AlertView> make(std::shared_ptr<AlertDelegate> d, std::optional<std::string> cancel) {
        return std::make_shared<AlertView>("Title", "Message", d, cancel, std::vector<std::string>{"Other"});
    }
    static void show(AlertView& a, Window*) { a.show(); }
    static std::size_t visibleCount() { return AlertView::visibleAlerts().size(); }
};

// The sheet's side of the same set of names. Its constructor takes no message and has one more
// optional title, left empty here, so that both kinds start with the cancel button, if given, and
// "Other".
struct SheetKind {
    using Panel = ActionSheet;
    using Delegate = SheetDelegate;
    static std::shared_ptr<ActionSheet> make(std::shared_ptr<SheetDelegate> d, std::optional<std::string> cancel) {
        return std::make_shared<ActionSheet>("Title", d, cancel, std::nullopt, std::vector<std::string>{"Other"});
    }
    static void show(ActionSheet& s, Window* w) { s.showInView(w); }
    static std::size_t visibleCount() { return ActionSheet::visibleSheets().size(); }
};

template <class Kind>
class ModalPanelTest : public uitest::UiTest {};

// The caller must keep the returned pointer while a panel is up: the tests pass the window on as a
// raw pointer.
std::shared_ptr<Window> KeyWindow() {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    return window;
}

using PanelKinds = ::testing::Types<AlertKind, SheetKind>;
// Must stand before the typed tests; every TYPED_TEST below is then built once for each kind in
// the list.
TYPED_TEST_SUITE(ModalPanelTest, PanelKinds);

TYPED_TEST(ModalPanelTest, SystemCancelGoesToTheDelegateThenTheCancelButton) {
    struct Case {
        const char* name;
        bool hasCancelButton;
        bool delegateTakesCancel;
    };
    const Case cases[] = {
        {"delegate takes it", true, true},
        {"cancel button pressed", true, false},
        {"no cancel button", false, false},
    };
    // One window serves all three cases, so a panel left behind by one would show in the next; the
    // checks after cancel() rule that out.
    auto window = KeyWindow();
    for (const auto& c : cases) {
        auto delegate = std::make_shared<typename TypeParam::Delegate>();
        // Set before the panel is shown, since the delegate's answer decides which way cancel()
        // goes.
        delegate->takesCancel = c.delegateTakesCancel;
        auto panel = TypeParam::make(delegate, c.hasCancelButton ? std::optional<std::string>("Cancel") : std::nullopt);
        TypeParam::show(*panel, window.get());
        ASSERT_TRUE(panel->isVisible()) << c.name;
        panel->cancel();
        EXPECT_FALSE(panel->isVisible()) << c.name;
        EXPECT_EQ(TypeParam::visibleCount(), 0u) << c.name;
        EXPECT_EQ(panel->superview(), nullptr) << c.name;

        // A delegate that takes the cancel hears nothing more; otherwise the
        // cancel button is pressed, or without one the panel is dismissed
        // with index -1.
        Log expected{"cancel"};
        if (!c.delegateTakesCancel) {
            // The index is asked of the panel, not written down, because the two kinds need not
            // place their cancel button alike. If it were 0, the log would be cancel, clicked 0,
            // willDismiss 0, didDismiss 0.
            const std::string i = c.hasCancelButton ? std::to_string(panel->cancelButtonIndex()) : "-1";
            if (c.hasCancelButton) expected.push_back("clicked " + i);
            expected.push_back("willDismiss " + i);
            expected.push_back("didDismiss " + i);
        }
        EXPECT_EQ(delegate->log, expected) << c.name;
        panel->cancel();  // off screen: nothing more
        EXPECT_EQ(delegate->log, expected) << c.name;
    }
}

TYPED_TEST(ModalPanelTest, AddedButtonComesLastAndCanBePressed) {
    auto window = KeyWindow();
    auto delegate = std::make_shared<typename TypeParam::Delegate>();
    auto panel = TypeParam::make(delegate, std::string("Cancel"));
    // The call returns the new button's index, which must be the last one. An index just past it
    // or below zero yields an empty title, not a failure.
    const int added = panel->addButtonWithTitle("Added");
    EXPECT_EQ(added, panel->numberOfButtons() - 1);
    EXPECT_EQ(panel->buttonTitleAtIndex(added), "Added");
    EXPECT_EQ(panel->buttonTitleAtIndex(added + 1), "");
    EXPECT_EQ(panel->buttonTitleAtIndex(-1), "");
    TypeParam::show(*panel, window.get());
    // A title that no button has presses nothing: the log compared at the end holds only the
    // entries of the "Added" press. There is no "cancel" entry either, as pressing a button does
    // not go through the system's cancel.
    EXPECT_FALSE(panel->pressButtonWithTitle("Missing"));
    EXPECT_TRUE(panel->pressButtonWithTitle("Added"));
    const std::string i = std::to_string(added);
    EXPECT_EQ(delegate->log, (Log{"clicked " + i, "willDismiss " + i, "didDismiss " + i}));
}

class BarTest : public uitest::UiTest {};

TEST_F(BarTest, ToolbarRebuildsOnlyForItsCurrentItems) {
    auto toolbar = std::make_shared<Toolbar>(Rect(0, 0, 320, 44));
    auto old = std::make_shared<BarButtonItem>("Old", BarButtonItemStyle::Bordered);
    auto current = std::make_shared<BarButtonItem>("Current", BarButtonItemStyle::Bordered);
    toolbar->setItems({old, nullptr});
    EXPECT_EQ(toolbar->items().size(), 1u);  // null items are dropped
    toolbar->setItems({current});
    // A rebuild makes new item views, so the pointer serves as the sign: the same pointer means
    // the bar was left alone, another one that it was rebuilt.
    auto view = toolbar->viewForItem(current.get());
    ASSERT_NE(view, nullptr);

    old->setTitle("Changed");  // no longer on the bar
    EXPECT_EQ(toolbar->viewForItem(current.get()), view);
    current->setTitle("Changed");
    EXPECT_NE(toolbar->viewForItem(current.get()), view);
    // Read again so that the style change is measured against the view made by the title change,
    // not against the first one.
    view = toolbar->viewForItem(current.get());
    toolbar->setBarStyle(BarStyle::Black);
    EXPECT_NE(toolbar->viewForItem(current.get()), view);

    // This drops the test's only pointer to the toolbar while the item lives on. The item must no
    // longer reach the bar when its title changes next.
    toolbar.reset();
    current->setTitle("After the bar");  // the bar is gone: nothing is told
}

TEST_F(BarTest, AnItemImageShowsItsShapeLightOverTheBar) {
    // A black arrow on a black bar is still seen: items take only the image's alpha.
    auto context = GraphicsContext::makeBitmap(Size{20, 20});
    context->setFillColor(Color::blackColor());
    // The black square covers 4 to 16 of the 20-point image, leaving a clear margin around it.
    // Alpha alone therefore tells shape from background.
    context->fillRect(Rect(4, 4, 12, 12));
    auto item = std::make_shared<BarButtonItem>(context->makeImage(), BarButtonItemStyle::Plain);
    auto toolbar = std::make_shared<Toolbar>(Rect(0, 0, 320, 44));
    toolbar->setBarStyle(BarStyle::Black);
    toolbar->setItems({item});
    toolbar->layoutIfNeeded();
    auto view = toolbar->viewForItem(item.get());
    ASSERT_NE(view, nullptr);
    auto picture = toolbar->renderToImage();
    ASSERT_NE(picture, nullptr);
    // The middle of the item's view is converted to the toolbar's coordinates, because the picture
    // is of the whole toolbar.
    const Point centre = view->convertPoint(Point{view->bounds().midX(), view->bounds().midY()}, toolbar.get());
    const auto inside = picture->pixelAt(int(centre.x), int(centre.y));
    EXPECT_GT(inside.r, 200);
    EXPECT_GT(inside.g, 200);
    // Nine points from the middle lies past the square's half width of 6 but within the image's
    // half width of 10: a spot in the clear margin. Painting the whole image rectangle light would
    // fail here.
    const auto outside = picture->pixelAt(int(centre.x) + 9, int(centre.y) + 9);
    EXPECT_LT(outside.r, 100) << "only the shape is light";
}

TEST_F(BarTest, NavigationBarRebuildsOnlyForItsCurrentItems) {
    auto bar = std::make_shared<NavigationBar>();
    auto popped = std::make_shared<NavigationItem>("Popped");
    auto root = std::make_shared<NavigationItem>("Root");
    root->setRightBarButtonItem(std::make_shared<BarButtonItem>("Edit", BarButtonItemStyle::Bordered));
    // The last item is the one on top, so the first pop returns `popped` and leaves `root` as the
    // item whose right button is shown.
    bar->setItems({root, popped});
    EXPECT_EQ(bar->popNavigationItemAnimated(), popped);
    EXPECT_EQ(bar->popNavigationItemAnimated(), nullptr);  // the root item stays
    // Each change is followed by a layout before rightView() is read, so that a rebuild put off
    // until layout has taken place by the time the pointers are compared.
    bar->layoutIfNeeded();
    auto right = bar->rightView();
    ASSERT_NE(right, nullptr);

    popped->setTitle("Changed");  // no longer on the bar
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->rightView(), right);
    root->setTitle("Changed");
    bar->layoutIfNeeded();
    EXPECT_NE(bar->rightView(), right);
    right = bar->rightView();
    // The tint changes how the buttons look, so it must rebuild them just as a changed title does.
    bar->setTintColor(Color::redColor());
    bar->layoutIfNeeded();
    EXPECT_NE(bar->rightView(), right);

    bar.reset();
    root->setTitle("After the bar");  // the bar is gone: nothing is told
}

}  // namespace

// An alert is opaque: the screen behind does not show through its body; and
// a button's title is set smaller rather than cut ("Upgrade Now" beside
// "Cancel").
TEST(AlertLook, AnAlertIsOpaqueAndItsButtonTitlesAreWhole) {
    // The alert is never shown: it is laid out and rendered on its own, so nothing behind it can
    // hide a see-through body. Button 0 is "Cancel" and button 1 "Upgrade Now".
    AlertView alert("", "This version is no longer supported.", {}, "Cancel", {"Upgrade Now"});
    alert.layoutIfNeeded();
    auto image = alert.renderToImage();
    ASSERT_TRUE(image);
    // Layout is in points but pixelAt takes pixels: at a scale of 2, the point 20 in from the left
    // is pixel 40.
    const double scale = image->scale();
    // Inside the rim, between the text and the buttons.
    const Rect button = alert.rectForButtonAtIndex(1);
    const auto body = image->pixelAt(int(20 * scale), int((button.minY() - 6) * scale));
    EXPECT_EQ(body.a, 255) << "the alert lets what is behind it show through";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Font font = alert.titleFontForButtonAtIndex(i);
        const Rect r = alert.rectForButtonAtIndex(i);
        // The title must leave at least 8 points of the button's width free, and the next check
        // keeps the font from shrinking below 12 points to manage it.
        EXPECT_LE(font.sizeOfText(i == 0 ? "Cancel" : "Upgrade Now").width, r.width() - 8);
        EXPECT_GE(font.pointSize(), 12);
    }
    // A title that fits keeps the full size.
    EXPECT_EQ(alert.titleFontForButtonAtIndex(0).pointSize(), 18);
}
