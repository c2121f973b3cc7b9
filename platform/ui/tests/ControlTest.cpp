/*
 * Drives the controls with touches sent to a real window and checks what their targets, delegates
 * and data sources hear. A touch goes from the window through the application's dispatch to the
 * view under it, and the control turns it into events for its targets. The tests repeatedly set a
 * change made by the program against one made by the user, since only the second is reported. The
 * fixture supplies the key window, and a control must be added to it before a touch can reach it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

class ControlTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>();
        window->makeKeyAndVisible();
    }
    std::shared_ptr<Window> window;
};

}  // namespace

TEST_F(ControlTest, ButtonTapsRunTargetsThroughTheApplicationsDispatch) {
    auto button = Button::buttonWithType(ButtonType::RoundedRect);
    button->setFrame(Rect(10, 10, 100, 40));
    button->setTitle("Try again", kControlStateNormal);
    window->addSubview(button);
    std::vector<std::string> calls;
    int owner = 0, other = 0;
    // A target is known by the address of its owner, so two plain integers are enough to tell the
    // handlers apart. A handler may take the sender and event, or nothing, as the next one does.
    button->addTarget(&owner, kControlEventTouchUpInside, [&](Control& sender, const Event* e) {
        EXPECT_EQ(&sender, button.get());
        EXPECT_NE(e, nullptr);
        calls.push_back("owner up");
    });
    // The mask joins two events, so a single tap runs this handler twice: once on touch down and
    // once on touch up. On the way up it runs after the owner's, in the order they were added.
    button->addTarget(&other, kControlEventTouchDown | kControlEventTouchUpInside, [&] { calls.push_back("other"); });
    window->tap(Point{50, 30});
    EXPECT_EQ(calls, (std::vector<std::string>{"other", "owner up", "other"}));

    // A finger lifted outside (beyond the slop) is not a tap.
    calls.clear();
    window->touch(TouchPhase::Began, Point{50, 30});
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_EQ(button->currentTitleColor(), Color::whiteColor());
    // Far outside the button, so the highlight goes as soon as the finger leaves and not just when
    // it lifts. The one entry left in the log is from the touch down.
    window->touch(TouchPhase::Moved, Point{300, 400});
    EXPECT_FALSE(button->isHighlighted());
    window->touch(TouchPhase::Ended, Point{300, 400});
    EXPECT_EQ(calls, (std::vector<std::string>{"other"}));

    // Removal by identity leaves the other target.
    calls.clear();
    button->removeTarget(&other);
    EXPECT_FALSE(button->hasTarget(&other, kControlEventAllEvents));
    window->tap(Point{50, 30});
    EXPECT_EQ(calls, (std::vector<std::string>{"owner up"}));

    // Disabled buttons swallow taps.
    calls.clear();
    button->setEnabled(false);
    window->tap(Point{50, 30});
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(button->state(), unsigned(kControlStateDisabled));
}

TEST_F(ControlTest, ButtonValuesFallBackToTheNormalState) {
    auto button = std::make_shared<Button>(Rect(0, 0, 64, 30));
    auto image = Image::blank(4, 4);
    button->setImage(image, kControlStateNormal);
    button->setTitle("Play", kControlStateNormal);
    // Only the title gets a value for the selected state. The image has none, so currentImage()
    // falls back to the normal one.
    button->setTitle("Pause", kControlStateSelected);
    EXPECT_EQ(button->currentTitle(), "Play");
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Pause");
    EXPECT_EQ(button->titleLabel()->text(), "Pause");
    EXPECT_EQ(button->currentImage(), image);
    // The state asked about is what counts, not the state the button is in. Highlighted has no
    // title of its own, so the answer is "Play" although the selected button shows "Pause".
    EXPECT_EQ(button->titleForState(kControlStateHighlighted), "Play");
    // An empty value removes the title instead of storing a blank one, and with the normal title
    // gone nothing is left to fall back to.
    button->setTitle(std::nullopt, kControlStateNormal);
    EXPECT_EQ(button->titleForState(kControlStateNormal), std::nullopt);
}

TEST_F(ControlTest, IgnoringInteractionNestsAndDispatchCanBeReplaced) {
    auto button = std::make_shared<Button>(Rect(0, 0, 100, 100));
    window->addSubview(button);
    int taps = 0;
    button->addTarget(nullptr, kControlEventTouchUpInside, [&] { ++taps; });
    Application& app = Application::sharedApplication();
    app.beginIgnoringInteractionEvents();
    app.beginIgnoringInteractionEvents();
    // Two begins and one end leave a count of 1, so the tap is still ignored. The next end brings
    // it to 0, and the surplus one must not push it below, or a later begin would fail to block.
    app.endIgnoringInteractionEvents();
    window->tap(Point{50, 50});
    EXPECT_EQ(taps, 0);
    app.endIgnoringInteractionEvents();
    app.endIgnoringInteractionEvents();  // one too many: harmless
    window->tap(Point{50, 50});
    EXPECT_EQ(taps, 1);

    // A replacement sees every event first and passes it on.
    std::vector<std::shared_ptr<Event>> seen;
    // Declared on its own line so that the handler can capture it by reference. It is filled by
    // the assignment and first read when an event arrives, which is after that.
    Application::SendEventFunction previous;
    previous = Application::replaceSendEvent([&](Application& a, const std::shared_ptr<Event>& e) {
        if (e->type == EventType::Touches) seen.push_back(e);
        previous(a, e);
    });
    window->tap(Point{50, 50});
    EXPECT_EQ(taps, 2);
    // A tap is two touch events, began and ended; the filter on the type keeps anything else out
    // of the count.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]->touches[0].phase, TouchPhase::Began);
    EXPECT_EQ(seen[0]->touches[0].view.lock(), button);  // the hit view is recorded on the touch
}

TEST_F(ControlTest, RemoteControlEventsReachTheFirstResponderWhileReceived) {
    struct Screen : View {
        std::vector<EventSubtype> got;
        using View::View;
        // Without this answer the view could not become first responder, and remote control events
        // go to the first responder.
        bool canBecomeFirstResponder() const override { return true; }
        void remoteControlReceivedWithEvent(const Event& e) override { got.push_back(e.subtype); }
    };
    auto screen = std::make_shared<Screen>(Rect(0, 0, 320, 480));
    window->addSubview(screen);
    EXPECT_TRUE(screen->becomeFirstResponder());
    Application& app = Application::sharedApplication();
    // Sent before the application has begun receiving, so it is dropped and not kept for later:
    // afterwards only the next-track event shows up.
    app.sendEvent(Event::remoteControlEvent(EventSubtype::RemoteControlTogglePlayPause));
    EXPECT_TRUE(screen->got.empty());
    app.beginReceivingRemoteControlEvents();
    app.sendEvent(Event::remoteControlEvent(EventSubtype::RemoteControlNextTrack));
    EXPECT_EQ(screen->got, std::vector<EventSubtype>{EventSubtype::RemoteControlNextTrack});
}

TEST_F(ControlTest, SlidersSwitchesAndSegmentsReportUserChanges) {
    auto slider = std::make_shared<Slider>(Rect(0, 0, 123, 23));
    slider->setMaximumValue(10);
    auto toggle = std::make_shared<Switch>(Rect(0, 100, 10, 10));
    auto segments = std::make_shared<SegmentedControl>(std::vector<std::string>{"Song", "Station"});
    segments->setFrame(Rect(0, 200, 200, 40));
    // The vector of base pointers lets three different controls be added in one loop.
    for (auto& v : std::vector<std::shared_ptr<View>>{slider, toggle, segments}) window->addSubview(v);
    int sliderChanges = 0, switchChanges = 0, segmentChanges = 0;
    slider->addTarget(nullptr, kControlEventValueChanged, [&] { ++sliderChanges; });
    toggle->addTarget(nullptr, kControlEventValueChanged, [&] { ++switchChanges; });
    segments->addTarget(nullptr, kControlEventValueChanged, [&] { ++segmentChanges; });

    // Leaves the slider at its maximum, so the touch at the left end below is a real change from
    // 10 to 0.
    slider->setValue(50);  // the program's change: clamped, no event
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(sliderChanges, 0);
    // The knob's travel starts 11.5 in, half the height of 23, and its middle is at 61.5, half the
    // width of 123. That makes 100 points of travel, and (61.5 - 11.5) / 100 * 10 gives 5.
    window->touch(TouchPhase::Began, Point{11.5, 11});  // the left end of the track
    EXPECT_EQ(slider->value(), 0);
    window->touch(TouchPhase::Moved, Point{61.5, 11});  // half way
    window->touch(TouchPhase::Ended, Point{61.5, 11});
    EXPECT_NEAR(slider->value(), 5, 1e-4);
    // One change for the jump to 0 and one for the move to 5. Lifting the finger at the same place
    // adds none.
    EXPECT_EQ(sliderChanges, 2);

    // The switch replaces the 10 by 10 it was given with its own size. The tap at (20, 110) lands
    // on it only because of that.
    EXPECT_EQ(toggle->frame().size, (Size{94, 27}));
    window->tap(Point{20, 110});
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(switchChanges, 1);

    EXPECT_EQ(segments->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    // Two segments share a width of 200, so x = 150 falls in the second one, index 1.
    window->tap(Point{150, 220});
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
    window->tap(Point{150, 220});  // the same segment again: no change
    EXPECT_EQ(segmentChanges, 1);
    // A momentary control reports the press but does not keep it: the count goes up while the
    // selection stays at 1.
    segments->setMomentary(true);
    EXPECT_TRUE(segments->pressSegmentAtIndex(0));
    EXPECT_EQ(segmentChanges, 2);
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
}

TEST_F(ControlTest, TextFieldTypingAsksTheDelegateAndPostsNotices) {
    struct Delegate : TextFieldDelegate {
        std::vector<std::string> log;
        std::optional<bool> shouldChangeCharacters(TextField&, std::size_t, std::size_t,
                                                   const std::string& s) override {
            // Judges only the text about to be put in, so " x" is refused as a whole and not
            // trimmed to "x".
            return s.find(' ') == std::string::npos;  // no blanks in an address
        }
        std::optional<bool> textFieldShouldReturn(TextField& f) override {
            log.push_back("return " + f.text());
            // Ends editing from inside the return call, so "end" is logged after "return a@b." and
            // before pressReturn() comes back.
            f.resignFirstResponder();
            return false;
        }
        void textFieldDidEndEditing(TextField&) override { log.push_back("end"); }
    };
    auto field = std::make_shared<TextField>(Rect(10, 10, 200, 31));
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    window->addSubview(field);
    auto delegate = std::make_shared<Delegate>();
    field->setDelegate(delegate);
    std::vector<std::string> notices;
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardWillHideNotification,
                             kTextFieldTextDidChangeNotification})
        NotificationCenter::defaultCenter().addObserver(this, name, nullptr,
                                                        [&](const Notification& n) { notices.push_back(n.name); });
    int exits = 0;
    // Pressing return triggers this event only if the delegate allows it, so the count stays at
    // zero here.
    field->addTarget(nullptr, kControlEventEditingDidEndOnExit, [&] { ++exits; });

    window->tap(Point{50, 20});
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->insertText("a@b.c"));
    // A refused insertion posts no change notice. The two in the list below come from the accepted
    // text and the deletion.
    EXPECT_FALSE(field->insertText(" x"));
    EXPECT_TRUE(field->deleteBackward());
    EXPECT_EQ(field->text(), "a@b.");
    field->pressReturn();
    EXPECT_EQ(exits, 0);  // the delegate answered no
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"return a@b.", "end"}));
    EXPECT_EQ(notices, (std::vector<std::string>{kKeyboardWillShowNotification, kTextFieldTextDidChangeNotification,
                                                 kTextFieldTextDidChangeNotification, kKeyboardWillHideNotification}));
    // The handler writes to a local vector through a reference, so it has to be removed before the
    // test returns.
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(ControlTest, ToolbarItemsBecomeButtonsThatPressTheirItems) {
    auto toolbar = std::make_shared<Toolbar>(Rect(0, 436, 320, 44));
    window->addSubview(toolbar);
    int done = 0;
    auto doneItem = std::make_shared<BarButtonItem>(BarButtonSystemItem::Done, [&](BarButtonItem&) { ++done; });
    auto space = std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace);
    // The order is the order on the bar: the space comes first and takes up the free room to the
    // left of the button.
    toolbar->setItems({space, doneItem});
    // The button's position is read next, so the layout has to be settled first.
    toolbar->layoutIfNeeded();
    auto button = toolbar->viewForItem(doneItem.get());
    ASSERT_TRUE(button);
    // The flexible space pushes the item to the right end.
    EXPECT_NEAR(button->frame().maxX(), 314, 1e-9);
    EXPECT_EQ(toolbar->viewForItem(space.get()), nullptr);
    // The bar sits at y = 436, so the button's own coordinates would miss it; the tap needs them
    // converted to the window's.
    Rect f = button->convertRect(button->bounds(), nullptr);
    window->tap(Point{f.midX(), f.midY()});
    EXPECT_EQ(done, 1);
    doneItem->setEnabled(false);
    EXPECT_FALSE(doneItem->press());
    EXPECT_EQ(BarButtonItem::systemItemNamed("UIBarButtonSystemItemFlexibleSpace"), BarButtonSystemItem::FlexibleSpace);
    // The lookup wants the full constant name. The short word is the title to display, not a key.
    EXPECT_EQ(BarButtonItem::systemItemNamed("Done"), std::nullopt);
    EXPECT_EQ(doneItem->displayTitle(), "Done");
}

TEST_F(ControlTest, GestureRecognizersSeeTouchesFirstAndMayCancelThem) {
    struct Touchy : View {
        std::vector<std::string> log;
        using View::View;
        void touchesBegan(const std::vector<Touch>&, const Event&) override { log.push_back("began"); }
        void touchesEnded(const std::vector<Touch>&, const Event&) override { log.push_back("ended"); }
        void touchesCancelled(const std::vector<Touch>&, const Event&) override { log.push_back("cancelled"); }
    };
    auto view = std::make_shared<Touchy>(Rect(0, 0, 320, 480));
    window->addSubview(view);
    int swipes = 0;
    // The first argument is empty because no owner is needed: nothing removes this handler by
    // identity.
    auto swipe = std::make_shared<SwipeGestureRecognizer>(nullptr, [&](GestureRecognizer&) { ++swipes; });
    swipe->setDirection(kSwipeDirectionLeft);
    view->addGestureRecognizer(swipe);
    window->touch(TouchPhase::Began, Point{200, 100});
    // The finger travels 100 points left in all and only 10 down, which counts as a swipe to the
    // left.
    window->touch(TouchPhase::Moved, Point{150, 105});
    window->touch(TouchPhase::Ended, Point{100, 110});
    EXPECT_EQ(swipes, 1);
    // The view does get the start of the touch, because nothing is recognised yet. Once the swipe
    // is, the view is told of a cancellation in place of the end, so it can undo what it began.
    EXPECT_EQ(view->log, (std::vector<std::string>{"began", "cancelled"}));
    view->log.clear();
    window->tap(Point{10, 10});  // not a swipe: the view gets the touch
    EXPECT_EQ(swipes, 1);
    EXPECT_EQ(view->log, (std::vector<std::string>{"began", "ended"}));
}

TEST_F(ControlTest, PickersAskTheirDataSourceAndReportTheUsersChoice) {
    // One object acts as data source and delegate, and both are set from the same pointer.
    struct Source : PickerViewDataSource, PickerViewDelegate {
        std::vector<std::pair<int, int>> picked;
        int numberOfComponentsInPickerView(PickerView&) override { return 2; }
        // The second component is left empty on purpose: its selected row must be -1, while a
        // component with rows starts at 0.
        int numberOfRowsInComponent(PickerView&, int c) override { return c == 0 ? 3 : 0; }
        std::optional<std::string> titleForRow(PickerView&, int row, int) override { return std::to_string(row); }
        void didSelectRow(PickerView&, int row, int component) override { picked.push_back({row, component}); }
    };
    auto source = std::make_shared<Source>();
    auto picker = std::make_shared<PickerView>();
    picker->setDataSource(source);
    picker->setDelegate(source);
    EXPECT_EQ(picker->numberOfComponents(), 2);
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);
    EXPECT_EQ(picker->selectedRowInComponent(1), -1);
    // Selecting from the program moves the row but does not tell the delegate.
    picker->selectRow(2, 0);
    EXPECT_EQ(picker->selectedRowInComponent(0), 2);
    EXPECT_TRUE(source->picked.empty());
    EXPECT_TRUE(picker->userSelectRow(1, 0));
    // Component 0 has rows 0 to 2, so row 5 is refused and adds nothing to the picks.
    EXPECT_FALSE(picker->userSelectRow(5, 0));
    EXPECT_EQ(source->picked, (std::vector<std::pair<int, int>>{{1, 0}}));

    auto dates = std::make_shared<DatePicker>();
    dates->setMinimumDate(Date::fromTimeIntervalSince1970(1000));
    dates->setMaximumDate(Date::fromTimeIntervalSince1970(2000));
    int changes = 0;
    dates->addTarget(nullptr, kControlEventValueChanged, [&] { ++changes; });
    // A date past the maximum is pulled back to it, 5000 to 2000, and still counts as one change
    // by the user.
    dates->userSetDate(Date::fromTimeIntervalSince1970(5000));
    EXPECT_EQ(dates->date().timeIntervalSince1970(), 2000);
    EXPECT_EQ(changes, 1);
}
