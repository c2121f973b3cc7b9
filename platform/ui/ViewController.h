#pragma once
// A view controller: loads its view on first use, hears when it appears and
// disappears, presents and dismisses other controllers modally, and answers
// about rotation.
//
// Appearance callbacks come on a later run-loop turn than the change that
// causes them (a push, a pop, a modal presentation, a root view put into a
// window), in the order will-disappear, will-appear, (views swapped),
// did-disappear, did-appear. Every appearance is followed by one
// disappearance before the next: the screen a dismissal uncovers appears
// again, however it sits (a root, a container's child, itself presented)
// and whoever dismissed what covered it; a window hidden or freed takes
// the top of each presented chain in it away, and a window shown brings it
// back.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

namespace platform::ui {

class BarButtonItem;
class NavigationController;
class NavigationItem;
class TabBarController;
class TabBarItem;
class Window;

enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal, CrossDissolve, PartialCurl };

// Whether a modal presentation was taken, and if not, why. Test it: a
// screen that was refused never appears, so nothing may be counted or waited
// for on its account.
struct [[nodiscard]] PresentationResult {
    enum class Refusal {
        None,               // taken: the screen appears on a later turn
        NoController,       // nothing (or the presenter itself) to present
        AlreadyPresenting,  // the presenter already shows a modal screen
        ControllerInUse,    // the controller is presented or contained elsewhere
        NoWindow,           // the presenter's view is in no window
        BeingDismissed,     // the presenter or the controller is on its way out (its end not yet told)
    };
    Refusal refusal = Refusal::None;

    bool presented() const { return refusal == Refusal::None; }
    explicit operator bool() const { return presented(); }
    // "presented", "already presenting", ...: for logs.
    const char* description() const;
};

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    // `nibName` names the layout resource a subclass builds in loadView.
    explicit ViewController(std::string nibName);
    ~ViewController() override;

    virtual std::string className() const { return "UIViewController"; }
    const std::string& nibName() const { return nibName_; }

    // --- the view ---
    // Loads the view on first use (loadView, then viewDidLoad).
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);
    // Makes the view; the default is an empty view of the application frame.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}

    // --- appearance ---
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance appearance() const { return appearance_; }
    bool isVisible() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }

    // --- memory ---
    // Sent on the application's memory-warning notice. The view is kept.
    virtual void didReceiveMemoryWarning() {}

    // --- rotation ---
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
        return orientation == InterfaceOrientation::Portrait;
    }
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration) {}
    virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration) {}
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation fromOrientation) {}
    // The orientation callers are told: the installed function's answer,
    // which is the controller's own orientation unless replaced.
    InterfaceOrientation interfaceOrientation() const;
    // The orientation this controller was last turned to (what the rotation
    // machinery compares against, whatever callers are told).
    InterfaceOrientation ownInterfaceOrientation() const { return orientation_; }
    using InterfaceOrientationFunction = std::function<InterfaceOrientation(const ViewController& self)>;
    // Installs a process-wide replacement of interfaceOrientation() for every
    // controller and answers the one it replaces (so the replacement can call
    // it). Null restores the default.
    static InterfaceOrientationFunction replaceInterfaceOrientation(InterfaceOrientationFunction function);
    static InterfaceOrientation defaultInterfaceOrientation(const ViewController& self) { return self.orientation_; }
    // Turns this controller and its children (callbacks included).
    void rotateToInterfaceOrientation(InterfaceOrientation orientation);

    // --- titles and bar items ---
    const std::string& title() const { return title_; }
    // Also the navigation item's title and the tab bar item's title.
    virtual void setTitle(std::string title);
    const std::shared_ptr<NavigationItem>& navigationItem();
    const std::shared_ptr<TabBarItem>& tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item);
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool v) { hidesBottomBarWhenPushed_ = v; }
    bool wantsFullScreenLayout() const { return wantsFullScreenLayout_; }
    void setWantsFullScreenLayout(bool v) { wantsFullScreenLayout_ = v; }

    // --- editing ---
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // A bar item that toggles editing ("Edit" / "Done").
    std::shared_ptr<BarButtonItem> editButtonItem();

    // --- family ---
    // The container (navigation or tab bar controller) or the presenter of a
    // modal controller; null for a root controller.
    ViewController* parentViewController() const { return parent_; }
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;

    // --- modal presentation ---
    const std::shared_ptr<ViewController>& modalViewController() const { return modal_; }
    // The controller that presented this one, or null.
    ViewController* presentingViewController() const { return presenter_; }
    ModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle s) { modalTransitionStyle_ = s; }
    // Covers the screen with `controller` (its view goes into this view's
    // window, filling the application frame) on a later turn, or refuses at
    // once (PresentationResult says why). Once taken, `completion` (if any)
    // runs exactly once on the main loop: true right after the controller's
    // viewDidAppear (the screen is up: count it then), false when the
    // presentation ended before that (dismissed first, window gone,
    // presenter freed).
    // Once taken, the presentation also ends exactly once, whoever ends it:
    // its own dismissal, a dismissal of a screen under it (the chain above
    // goes with it), its presenter freed, its view taken out of its window
    // or the window freed, or the presenter's view out of every window when
    // it was to come up. The controller then hears presentationDidEnd and
    // `ended` (if any) runs, on the main loop, after its viewDidDisappear
    // when it had appeared. Whatever waits for a screen to go waits for this.
    PresentationResult presentModalViewController(std::shared_ptr<ViewController> controller, bool animated,
                                                  std::function<void(bool appeared)> completion = {},
                                                  std::function<void()> ended = {});
    // True from a taken presentation until it has ended (see above).
    bool isInPresentation() const { return presented_; }
    // True while this controller is being dismissed (until its disappearance
    // has run): it cannot present, nor be presented again, meanwhile.
    bool isBeingDismissed() const { return beingDismissed_; }
    // Dismisses the controller this one presented, or, when it presented
    // none, this controller itself if it was presented.
    void dismissModalViewControllerAnimated(bool animated);

    Responder* nextResponder() const override;

    // --- internal: appearance machinery shared with the containers ---
    // Runs one appearance step here and in the visible children.
    void dispatchWillAppear(bool animated);
    void dispatchDidAppear(bool animated);
    void dispatchWillDisappear(bool animated);
    void dispatchDidDisappear(bool animated);
    // Called by the root view when it enters or leaves a window, and by a
    // window shown or hidden: a root controller (no parent, not presented)
    // whose view sits directly in a visible window appears on the next turn,
    // and disappears when that ends. When it has presented a screen, the
    // top of its chain appears instead, and the whole chain disappears.
    void viewDidMoveToWindow(Window* window);
    void updateRootAppearance();
    void setParentViewController(ViewController* parent) { parent_ = parent; }
    // Called by a window as it is freed: a screen presented in it is gone,
    // and a root whose view sat in it disappears (with the top of its chain).
    void windowWillGo();

protected:
    // Children that appear and disappear with this controller.
    virtual std::vector<std::shared_ptr<ViewController>> visibleChildren() const { return {}; }
    // Containers bring their views up to date just before appearing.
    virtual void prepareToAppear() {}
    // Every child (for rotation and teardown).
    virtual std::vector<std::shared_ptr<ViewController>> allChildren() const { return visibleChildren(); }
    // This controller's presentation has ended, however it ended: once per
    // taken presentation (see presentModalViewController).
    virtual void presentationDidEnd() {}

private:
    // Takes `first` (presented by `target`, or by a presenter being freed
    // when null) and the screens it presented off screen on the next turn;
    // each one's presentation ends then.
    static void takeDownChain(ViewController* target, const std::shared_ptr<ViewController>& first, bool animated);
    // Ends presentation `number` of this controller, if it is still the running one.
    void endPresentation(unsigned long number);
    // Whether this controller would be on show with nothing presented over
    // it: its view in a window on show, and, for a container's child, the
    // container on show and showing it.
    bool placedOnShow() const;

    std::string nibName_;
    std::shared_ptr<View> view_;
    Appearance appearance_ = Appearance::Disappeared;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
    std::string title_;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    std::shared_ptr<BarButtonItem> editButtonItem_;
    bool hidesBottomBarWhenPushed_ = false;
    bool wantsFullScreenLayout_ = false;
    bool editing_ = false;
    ViewController* parent_ = nullptr;
    ViewController* presenter_ = nullptr;
    std::shared_ptr<ViewController> modal_;
    ModalTransitionStyle modalTransitionStyle_ = ModalTransitionStyle::CoverVertical;
    // Appeared because its view sits directly in a window (not through a container).
    bool rootManaged_ = false;
    // Dismissed, its disappearance still to run (main thread).
    bool beingDismissed_ = false;
    // The running presentation of this controller: its number, whether it
    // is under way, and what hears its end.
    unsigned long presentationNumber_ = 0;
    bool presented_ = false;
    std::function<void()> presentationEnded_;
};

}  // namespace platform::ui
