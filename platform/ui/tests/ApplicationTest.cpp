/*
 * Exercises the application object, the device, the system dialogs and the accelerometer by
 * calling them as the platform or a user would. Delegates and notification observers write into
 * logs, and the tests compare these with exact lists, so order and number of calls count as much
 * as content. Much of the state is shared by the whole process, so some tests put it back
 * themselves. The fixture's log can be fed by both the application delegate and the observers,
 * which is how their relative order becomes visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/PeoplePickerNavigationController.h"
#include "platform/ui/PersonViewController.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

using Log = std::vector<std::string>;

class ApplicationTest : public uitest::UiTest {
protected:
    void observe(std::initializer_list<const char*> names) {
        // The fixture is registered as the observer, so one removal by that identity in TearDown
        // drops every name added here. The handler writes through the captured fixture and must
        // not outlast it.
        for (const char* name : names)
            NotificationCenter::defaultCenter().addObserver(this, name, nullptr,
                                                            [this](const Notification& n) { log.push_back(n.name); });
    }
    void TearDown() override {
        // Done while the log still exists, since the registered handlers append to it.
        NotificationCenter::defaultCenter().removeObserver(this);
        UiTest::TearDown();
    }
    Log log;
};

struct AppDelegate : ApplicationDelegate {
    Log* log;
    // Empty means the delegate does not answer the launch with options, and the application then
    // goes on to the plain launch call. A set value counts as the answer.
    std::optional<bool> withOptions;
    explicit AppDelegate(Log* l) : log(l) {}
    std::optional<bool> didFinishLaunchingWithOptions(Application&, const Value&) override {
        // An unanswered call leaves no trace in the log, so the life cycle test sees only the
        // plain launch.
        if (withOptions) log->push_back("delegate launched with options");
        return withOptions;
    }
    void applicationDidFinishLaunching(Application&) override { log->push_back("delegate launched"); }
    void applicationWillResignActive(Application&) override { log->push_back("delegate resign"); }
    void applicationDidBecomeActive(Application&) override { log->push_back("delegate active"); }
    void applicationDidEnterBackground(Application&) override { log->push_back("delegate background"); }
    void applicationWillEnterForeground(Application&) override { log->push_back("delegate foreground"); }
    void applicationWillTerminate(Application&) override { log->push_back("delegate terminate"); }
};

}  // namespace

TEST_F(ApplicationTest, LifeCycleTellsTheDelegateThenPostsThePlatformNotices) {
    observe({"UIApplicationDidFinishLaunchingNotification", "UIApplicationDidBecomeActiveNotification",
             "UIApplicationWillResignActiveNotification", "UIApplicationDidEnterBackgroundNotification",
             "UIApplicationWillEnterForegroundNotification", "UIApplicationWillTerminateNotification"});
    Application& app = Application::sharedApplication();
    // The delegate writes to the same log as the observers, so the list below shows which of the
    // two hears of a change first.
    app.setDelegate(std::make_shared<AppDelegate>(&log));
    app.finishLaunching();
    app.finishLaunching();  // once only
    // Going to the background passes through two steps, resigning active and then entering the
    // background. Coming back mirrors them: foreground, then active.
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    app.enterForeground();
    // The application is active again here, so termination first resigns active. It does not pass
    // through the background on its way out.
    app.terminate();
    EXPECT_EQ(log, (Log{"delegate launched", "UIApplicationDidFinishLaunchingNotification", "delegate active",
                        "UIApplicationDidBecomeActiveNotification", "delegate resign",
                        "UIApplicationWillResignActiveNotification", "delegate background",
                        "UIApplicationDidEnterBackgroundNotification", "delegate foreground",
                        "UIApplicationWillEnterForegroundNotification", "delegate active",
                        "UIApplicationDidBecomeActiveNotification", "delegate resign",
                        "UIApplicationWillResignActiveNotification", "delegate terminate",
                        "UIApplicationWillTerminateNotification"}));
}

TEST_F(ApplicationTest, LaunchWithOptionsReplacesThePlainLaunch) {
    Application& app = Application::sharedApplication();
    auto delegate = std::make_shared<AppDelegate>(&log);
    delegate->withOptions = true;
    app.setDelegate(delegate);
    app.finishLaunching();
    // No observers are registered in this test, so just the delegate's lines appear. The missing
    // "delegate launched" line shows that the plain call was skipped, while becoming active still
    // follows.
    EXPECT_EQ(log, (Log{"delegate launched with options", "delegate active"}));
}

TEST_F(ApplicationTest, OpenURLRecordsAndAnswersCanOpen) {
    Application& app = Application::sharedApplication();
    EXPECT_TRUE(app.canOpenURL("http://example.org/x"));
    // The scheme is matched without regard to case.
    EXPECT_TRUE(app.canOpenURL("MAILTO:someone@example.org"));
    EXPECT_FALSE(app.canOpenURL("mmbrowser://ad"));
    EXPECT_FALSE(app.canOpenURL("no scheme"));
    EXPECT_TRUE(app.openURL("itms-apps://upgrade"));
    // A refused URL still goes into the record below, so openedURLs() lists attempts and not
    // successes.
    EXPECT_FALSE(app.openURL("fb://profile"));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"itms-apps://upgrade", "fb://profile"}));
    // The function replaces the built-in answer altogether: http, accepted above, is now refused.
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    app.setCanOpenURLAnswer([](const std::string& url) { return url.rfind("fb:", 0) == 0; });
    EXPECT_TRUE(app.canOpenURL("fb://profile"));
    EXPECT_FALSE(app.canOpenURL("http://example.org"));
}

// The network-activity indicator is a count of holds: one loader's end never
// hides another's load, a hold gives back once however it ends (released,
// moved from, replaced, let go, on another thread), and a hold older than a
// reset takes nothing from the holds after it.
TEST_F(ApplicationTest, TheNetworkActivityIndicatorShowsWhileAnyHoldIsAlive) {
    auto& app = Application::sharedApplication();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
    auto first = app.holdNetworkActivity();
    auto second = app.holdNetworkActivity();
    first.release();
    // A second release of the same hold must count for nothing. With two holds, counting it would
    // take the total from 2 to 0 and hide the load that is still running.
    first.release();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "the first's end hid the second's load";
    {
        NetworkActivityHold moved = std::move(second);
        // The moved-from hold is examined on purpose: it must know that it no longer owns a share,
        // so that releasing it, here or in its destructor, changes nothing.
        EXPECT_FALSE(second.held());
        second.release();
        EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "a hold moved from gave back the share";
        // The new hold is taken before the assignment gives the old one back, so the count goes 1,
        // 2, 1 and never touches zero. The share left in it is given back when the block ends.
        moved = app.holdNetworkActivity();  // replaced: the old share goes back
        EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    }
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible()) << "a hold let go kept its share";

    // The hold is local to the thread's function, so it is given back before join() returns and
    // the check after it cannot race with the worker.
    std::thread([&app] {
        auto onWorker = app.holdNetworkActivity();
        EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    }).join();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());

    // Kept across the reset on purpose, to be released only after a newer hold exists.
    auto old = app.holdNetworkActivity();
    // The reference taken at the top is used again below, so the test relies on the reset leaving
    // the shared object in place and clearing just its state.
    Application::resetShared();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
    auto fresh = app.holdNetworkActivity();
    // If the old hold were counted against the new total, it would go from 1 to 0 and the
    // indicator would vanish while the fresh hold is alive.
    old.release();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "a hold from before the reset took a later share";
    fresh.release();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
}

TEST_F(ApplicationTest, DeviceFactsAreSettableAndTheIdentifierIsKept) {
    Device& device = Device::currentDevice();
    EXPECT_EQ(device.systemName(), "Phone OS");
    device.setSystemVersion("3.1.3");
    EXPECT_EQ(device.systemVersion(), "3.1.3");
    std::string id = device.uniqueIdentifier();
    // The identifier has to be 40 lowercase hexadecimal digits; finding no character outside that
    // set proves the second half.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The reset separates what is stored from what is merely set: the identifier comes back the
    // same, while the version set above returns to its default.
    Device::resetCurrent();  // as after a restart
    EXPECT_EQ(Device::currentDevice().uniqueIdentifier(), id);
    EXPECT_EQ(Device::currentDevice().systemVersion(), "4.1");

    // First callers on several threads at once: one identifier, the one kept.
    ASSERT_TRUE(FileManager::defaultManager().removeItem(Paths::join(Paths::library(), "DeviceIdentifier")));
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes to an element of its own.
    std::vector<std::string> ids(4);
    std::vector<std::thread> callers;
    for (auto& each : ids) callers.emplace_back([&each] { each = Device::currentDevice().uniqueIdentifier(); });
    // The results may be read only after every thread has been joined.
    for (auto& caller : callers) caller.join();
    for (const auto& each : ids) EXPECT_EQ(each, ids[0]);
    // With the stored file gone a new identifier is made, so the old one is not handed out from
    // memory.
    EXPECT_NE(ids[0], id);
    EXPECT_EQ(Device::currentDevice().uniqueIdentifier(), ids[0]);

    observe({kDeviceBatteryLevelDidChangeNotification});
    // The level reads -1 while monitoring is off. A value set in that time is kept silently and
    // shows up once monitoring is on; turning it on posts nothing, so the log ends with one entry,
    // from the change to 0.25.
    EXPECT_EQ(device.batteryLevel(), -1.0f);
    device.setBatteryLevel(0.5f);
    EXPECT_TRUE(log.empty());
    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(device.batteryLevel(), 0.5f);
    device.setBatteryLevel(0.25f);
    EXPECT_EQ(log, (Log{kDeviceBatteryLevelDidChangeNotification}));
}

TEST_F(ApplicationTest, AlertButtonsPressedByIndexOrTitle) {
    struct Delegate : AlertViewDelegate {
        Log log;
        void clickedButtonAtIndex(AlertView&, int i) override { log.push_back("clicked " + std::to_string(i)); }
        void willDismissWithButtonIndex(AlertView&, int i) override { log.push_back("willDismiss " + std::to_string(i)); }
        void didDismissWithButtonIndex(AlertView& a, int i) override {
            // The extra word would appear if the alert still counted as visible in this last
            // callback. The expected log lacks it, so the alert must be down before the delegate
            // is told.
            log.push_back("didDismiss " + std::to_string(i) + (a.isVisible() ? " visible" : ""));
        }
    };
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto delegate = std::make_shared<Delegate>();
    auto alert = std::make_shared<AlertView>("Error", "Error retrieving genre listing.  Please try another menu.",
                                             delegate, "NO", std::vector<std::string>{"Yes"});
    // The cancel button comes first and the others follow it, so "NO" is 0 and "Yes" is 1.
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_FALSE(alert->pressButtonAtIndex(1));  // not shown yet
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    EXPECT_FALSE(window->isKeyWindow());  // the alert's window took key status
    EXPECT_TRUE(alert->pressButtonWithTitle("Yes"));
    EXPECT_EQ(delegate->log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_FALSE(alert->pressButtonAtIndex(0));  // gone

    // An alert kept only by the application stays alive while shown, and a
    // tap on its button works like a press.
    int handled = -1;
    {
        auto upgrade = std::make_shared<AlertView>("Upgrade", "This version is no longer supported.",
                                                   std::weak_ptr<AlertViewDelegate>(), "OK");
        // The delegate pointer is empty here, so the press can be noticed only through this
        // handler.
        upgrade->setClickHandler([&](AlertView&, int i) { handled = i; });
        upgrade->show();
    }
    auto shown = AlertView::visibleAlerts();
    ASSERT_EQ(shown.size(), 1u);
    // Converting to no particular view gives window coordinates, which is what the tap below
    // needs.
    Rect button = shown[0]->convertRect(shown[0]->rectForButtonAtIndex(0), nullptr);
    Window* alertWindow = shown[0]->window();
    ASSERT_NE(alertWindow, nullptr);
    EXPECT_EQ(alertWindow->windowLevel(), kWindowLevelAlert);
    // The list holds strong references. Dropping them leaves the application as the alert's keeper
    // during the tap.
    shown.clear();
    // The window pointer is plain and owns nothing. It is not used again, because this tap takes
    // the alert down.
    alertWindow->tap(Point{button.midX(), button.midY()});
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(ApplicationTest, ActionSheetIndexesPutDestructiveFirstAndCancelLast) {
    struct Delegate : ActionSheetDelegate {
        std::vector<int> clicked;
        void clickedButtonAtIndex(ActionSheet&, int i) override { clicked.push_back(i); }
    };
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto delegate = std::make_shared<Delegate>();
    auto sheet = std::make_shared<ActionSheet>("Share", delegate, "Cancel", "Delete",
                                               std::vector<std::string>{"Email", "Warbler"});
    // The indexes run Delete 0, Email 1, Warbler 2, Cancel 3. The cancel button's number therefore
    // depends on how many other buttons there are, unlike in an alert, where it was 0.
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "Warbler");
    sheet->showInView(window.get());
    EXPECT_EQ(sheet->window(), window.get());
    EXPECT_TRUE(sheet->pressButtonWithTitle("Warbler"));
    // A dismissed sheet can be shown again, so one object serves both presses.
    sheet->showInView(window.get());
    sheet->cancel();  // the delegate does not handle cancel: the cancel button is pressed
    // The 2 comes from the press by title and the 3 from the cancelled sheet.
    EXPECT_EQ(delegate->clicked, (std::vector<int>{2, 3}));
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
}

TEST_F(ApplicationTest, MailComposerRecordsWhatIsSent) {
    struct Delegate : MailComposeViewControllerDelegate {
        std::vector<MailComposeResult> results;
        bool sawError = false;
        void didFinishWithResult(MailComposeViewController& c, MailComposeResult r, const Error* e) override {
            results.push_back(r);
            sawError = sawError || e;
            // The dismissal is asked of the composer itself and not of its presenter, yet the
            // presenter is the one left without a modal controller in the end.
            c.dismissModalViewControllerAnimated(true);
        }
    };
    auto window = std::make_shared<Window>();
    auto presenter = std::make_shared<ViewController>();
    window->setRootViewController(presenter);
    window->makeKeyAndVisible();
    turn();
    auto delegate = std::make_shared<Delegate>();
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setMailComposeDelegate(delegate);
    composer->setSubject("Check out Radio One");
    composer->setToRecipients({"friend@example.org"});
    composer->setMessageBody("<b>listen</b>", true);
    EXPECT_TRUE(presenter->presentModalViewController(composer, true));
    turn();
    EXPECT_EQ(composer->view()->window(), window.get());
    composer->finishWithResult(MailComposeResult::Sent);
    // The first result settles the matter: the delegate hears Sent once, and just one message is
    // recorded.
    composer->finishWithResult(MailComposeResult::Failed);  // already finished: ignored
    EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
    EXPECT_FALSE(delegate->sawError);
    ASSERT_EQ(MailComposeViewController::sentMessages().size(), 1u);
    EXPECT_EQ(MailComposeViewController::sentMessages()[0].subject, "Check out Radio One");
    EXPECT_TRUE(MailComposeViewController::sentMessages()[0].isHTML);
    // The dismissal was asked for with animation, so its effects are checked after a turn of the
    // run loop.
    turn();
    EXPECT_EQ(presenter->modalViewController(), nullptr);
    EXPECT_EQ(composer->view()->window(), nullptr);
}

TEST_F(ApplicationTest, PeoplePickerPicksAnAddressOfAPerson) {
    // One object answers both the picker and the person's detail screen. The two picker overloads
    // differ in their arguments: the shorter one is asked about a person, the longer one about a
    // single value.
    struct Form : PeoplePickerNavigationControllerDelegate, PersonViewControllerDelegate {
        std::string address;
        bool cancelled = false;
        bool shouldContinueAfterSelectingPerson(PeoplePickerNavigationController&, const Person&) override {
            return true;  // show the person's addresses
        }
        bool shouldContinueAfterSelectingPerson(PeoplePickerNavigationController&, const Person& p, int property,
                                                int identifier) override {
            // The identifier serves as an index into the person's values for that property, so it
            // has to be in range by the time it gets here.
            address = p.values(property)[std::size_t(identifier)];
            return false;
        }
        void peoplePickerNavigationControllerDidCancel(PeoplePickerNavigationController&) override { cancelled = true; }
        bool shouldPerformDefaultActionForPerson(PersonViewController&, const Person& p, int property,
                                                 int identifier) override {
            address = p.values(property)[std::size_t(identifier)];
            return false;
        }
    };
    Person ann{1, "Ann", "Lee", {"ann@home.example", "ann@work.example"}, {"555"}};
    PeoplePickerNavigationController::setPeople({ann});
    auto form = std::make_shared<Form>();
    auto picker = std::make_shared<PeoplePickerNavigationController>();
    picker->setPeoplePickerDelegate(form);
    picker->setDisplayedProperties({kPersonEmailProperty});
    // The delegate's yes makes the picker go on to the person's details, which is why the top
    // controller can be cast to the detail screen next.
    EXPECT_TRUE(picker->selectPerson(ann));
    auto details = std::dynamic_pointer_cast<PersonViewController>(picker->topViewController());
    ASSERT_TRUE(details);
    details->setPersonViewDelegate(form);
    EXPECT_FALSE(details->selectProperty(kPersonEmailProperty, 1));
    EXPECT_EQ(form->address, "ann@work.example");
    EXPECT_TRUE(details->selectProperty(kPersonPhoneProperty, 0) == false);  // phones are not shown
    EXPECT_FALSE(picker->selectProperty(ann, kPersonEmailProperty, 5));      // no such address
    picker->cancel();
    EXPECT_TRUE(form->cancelled);
    // The list of people belongs to the class and not to this picker, so it is emptied for
    // whatever runs next.
    PeoplePickerNavigationController::setPeople({});
}

TEST_F(ApplicationTest, AccelerometerReadingsReachItsHolder) {
    struct Listener : AccelerometerDelegate {
        std::vector<Acceleration> got;
        void didAccelerate(Accelerometer&, const Acceleration& a) override { got.push_back(a); }
    };
    Accelerometer& accelerometer = Accelerometer::sharedAccelerometer();
    accelerometer.feed({0.1, 0.2, -1.0});  // nobody holds it: nothing happens
    auto listener = std::make_shared<Listener>();
    // The hold is kept in a named variable so that it lasts to the end of the test; an unnamed
    // result would be destroyed at once.
    const Accelerometer::Hold hold = accelerometer.hold(listener, 1.0 / 30);
    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 1.0 / 30);
    accelerometer.feed({0.5, 0.0, -0.9});
    ASSERT_EQ(listener->got.size(), 1u);
    EXPECT_EQ(listener->got[0].x, 0.5);
    // The reading was fed without a time, so a positive one here means it was stamped on the way.
    EXPECT_GT(listener->got[0].timestamp, 0);
    // This drops the test's only reference to the listener while the hold is still alive, so the
    // next reading must cope with a delegate that no longer exists.
    listener.reset();
    accelerometer.feed({1, 1, 1});  // the delegate went away
}
