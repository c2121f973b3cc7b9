#pragma once
// A custom ad: an ad the mediation server describes in XML instead of HTML.
// It is a set of image views (one shown at a time), touch rectangles
// ("buttons") per view and timers per view, each carrying one action
// (switch view, open an address, collapse, close). Three kinds: "interstitial",
// "expandable" (a collapsed and an expanded view; growing up or left it is
// lifted into the application's view to cover more of the screen) and
// "carousel".
//
// Made and fed by the ad engine (displayPendingCustomAd), which shows it in
// the slot or keeps it for displayInterstitial; addresses go back to the
// engine (the URL handler) through handleCustomAdViewClick, and the
// interstitial's coming and going through its notice relay.
//
// Timers run only for the active view and only while it is shown: they are
// stopped when the view changes, when the interstitial closes, when the ad
// leaves the screen (noLongerViewable), before the engine lets go of the view
// (cleanupViewBeforeRelease) and in the destructor; their callbacks hold this
// view weakly.
//
// The parse reads the XML only; loadPictures then fetches every view's
// picture without the main loop waiting on it. A picture that cannot be
// loaded or decoded (or whose transfer passes its bound) fails the load, so
// the engine reports the ad as failed instead of showing an empty ad as
// shown. The loads hold this view weakly and end with it.
//
// Ownership: owned by the engine; the ad delegate, the URL handler and the
// initial superview are not owned. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "platform/ui/View.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class ImageView;
}

namespace broker {

class AdBrokerDelegate;
class AdBrokerFullScreenController;
struct AdBrokerXMLRecord;

// The six actions, by number.
enum class CustomActionType {
    ChangeView = 0,
    OpenURL = 1,
    OpenURLKeepTimers = 2,
    OpenURLAndCollapse = 3,
    OpenURLKeepTimersCollapse = 4,
    Close = 5,
};

struct AdBrokerCustomAction {
    CustomActionType customActionType = CustomActionType::ChangeView;
    std::string customActionData;
    // The action an "action" element names, or nothing for an unknown name
    // (names are compared exactly, letter case included).
    static std::optional<AdBrokerCustomAction> fromXML(const AdBrokerXMLRecord& action);
};

struct AdBrokerCustomButton {
    platform::ui::Rect buttonFrame;  // in the custom-ad view's coordinates
    AdBrokerCustomAction customAction;
};

// A timer of one view: started when its view becomes active, stopped when
// it stops being active. `fire` is what it calls.
class AdBrokerCustomTimer {
public:
    AdBrokerCustomTimer(double interval, AdBrokerCustomAction action, bool repeats)
        : customAction(std::move(action)), repeats(repeats), timerInterval(interval) {}
    ~AdBrokerCustomTimer() { stopTimer(); }
    AdBrokerCustomTimer(const AdBrokerCustomTimer&) = delete;
    AdBrokerCustomTimer& operator=(const AdBrokerCustomTimer&) = delete;

    void startTimer(std::function<void(const AdBrokerCustomAction&)> fire);
    void stopTimer();
    bool isRunning() const;

    const AdBrokerCustomAction customAction;
    const bool repeats;
    const double timerInterval;  // seconds, platform clock

private:
    std::shared_ptr<platform::Timer> timer_;
};

class AdBrokerCustomAdView : public platform::ui::View, public AdBrokerFullScreenDelegate {
public:
    static std::shared_ptr<AdBrokerCustomAdView> initWithAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate,
                                                                          std::weak_ptr<AdBrokerFullScreenDelegate> urlHandler,
                                                                          std::weak_ptr<platform::ui::View> superView);
    ~AdBrokerCustomAdView() override;

    std::string className() const override { return "AdBrokerCustomAdView"; }

    // Reads the "customad" element; false on any missing required part.
    bool parseCustomAdXMLData(const AdBrokerXMLRecord& customAd, const std::map<std::string, std::string>& attributes,
                              const std::string& type);

    // Loads every view's picture (after a successful parse): `done` hears
    // true once all have come and decoded, false as soon as one fails (the
    // rest are stopped), on a later turn of the main loop. Never called when
    // the view goes first or cancelPictureLoads is called.
    void loadPictures(std::function<void(bool)> done);
    void cancelPictureLoads();
    bool isLoadingPictures() const { return !pictureLoads_.empty(); }
    bool picturesLoaded() const { return picturesLoaded_; }

    // The ad has become the current one in the slot.
    void performInitialAction();
    void setActiveImageView(const std::string& viewId);
    void expandAd();
    void collapseAd();
    bool isExpandableAd() const;
    bool isAdCurrentlyExpanded() const { return isAdExpanded_; }
    std::string getExpandedViewId() const;
    std::string getCollapsedViewId() const;
    bool expandsLeft() const;
    bool expandsUp() const;
    void setupFrame();

    // True when it was presented (its activation announced); false when
    // it is already shown or nothing could present it. `onScreen` runs once
    // it has appeared.
    bool displayAsInterstitial(std::function<void()> onScreen = {});
    void closeInterstitial();
    bool openFullScreenViewFinished() override;
    bool closeFullScreenViewFinished() override;

    // The ad view has left its window or superview.
    void noLongerViewable();
    // The engine is about to let go of this view (another ad replaced it,
    // or the slot goes): its timers stop for good and it acts no more.
    void cleanupViewBeforeRelease();
    bool isReleased() const { return released_; }
    void setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate);

    void startTimersForViewId(const std::string& viewId);
    void stopTimersForViewId(const std::string& viewId);
    void handleActionType(CustomActionType type, const std::string& data);

    void touchesBegan(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesMoved(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

    // What tests read.
    const std::string& activeViewId() const { return activeViewId_; }
    bool isDisplayingInterstitial() const { return displayingInterstitial_; }
    bool animationsDisabled() const { return animationsDisabled_; }
    const std::optional<AdBrokerCustomAction>& initialAction() const { return initialAction_; }
    std::shared_ptr<platform::ui::ImageView> imageView(const std::string& viewId) const;
    const std::vector<AdBrokerCustomButton>& buttons(const std::string& viewId) const;
    // The timers of a view that are running now.
    int runningTimers(const std::string& viewId) const;
    const std::shared_ptr<platform::ui::View>& touchSensorView() const { return touchSensorView_; }
    const std::shared_ptr<AdBrokerFullScreenController>& fullScreenController() const { return fullScreenController_; }

    // Use initWithAdBrokerDelegate.
    AdBrokerCustomAdView();

private:
    bool buildView(const AdBrokerXMLRecord& view);
    void viewStateChange(const std::string& viewId);
    void stopActiveTimers() { stopTimersForViewId(activeViewId_); }
    void highlight(const std::vector<platform::ui::Touch>& touches);
    // The first button of the active view under the touch, or null.
    const AdBrokerCustomButton* buttonAt(const std::vector<platform::ui::Touch>& touches) const;
    void click(const std::string& data);

    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate_;
    std::weak_ptr<AdBrokerFullScreenDelegate> urlHandlerObject_;
    std::map<std::string, std::string> customAdAttributes_;
    std::string originalActiveViewId_;
    std::string activeViewId_;
    std::map<std::string, std::shared_ptr<platform::ui::ImageView>> imageViews_;
    std::map<std::string, std::string> pictureAddresses_;  // per view id
    std::vector<std::shared_ptr<AdBrokerUtilities::ImageLoad>> pictureLoads_;
    std::function<void(bool)> picturesDone_;
    std::size_t picturesMissing_ = 0;
    bool picturesLoaded_ = false;
    std::map<std::string, std::vector<AdBrokerCustomButton>> imageViewButtons_;
    std::map<std::string, std::vector<std::unique_ptr<AdBrokerCustomTimer>>> imageViewTimers_;
    std::weak_ptr<platform::ui::View> initialSuperView_;
    platform::ui::Rect initialFrame_;
    std::optional<AdBrokerCustomAction> initialAction_;
    bool isAdExpanded_ = false;
    bool displayingInterstitial_ = false;
    bool animationsDisabled_ = false;
    bool released_ = false;  // cleanupViewBeforeRelease has run
    std::shared_ptr<AdBrokerFullScreenController> fullScreenController_;
    std::shared_ptr<platform::ui::View> touchSensorView_;  // the touch highlight
};

}  // namespace broker
