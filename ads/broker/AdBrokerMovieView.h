#pragma once
// A video ad played full screen by the platform movie player, with an
// optional loading picture and an overlay toolbar whose buttons the ad's XML
// describes (done, open an address, play another movie, replay, stop). Made
// by the ad engine for movie interstitials and video custom ads; clicks and
// the end of play go back to the engine through its full-screen delegate
// (handleMovieViewClick, openFullScreenVideoOnLoadComplete,
// closeFullScreenVideo).
//
// Two player paths, chosen by the system version: before 3.2 the movie
// player controller alone, its view placed behind this one and rotated by
// hand with the device; from 3.2 a movie player view controller presented by
// the application's controller, with this view riding on top of its movie.
//
// Life: created -> configured (parseCustomAdXMLData) -> loading (indicator)
// -> fading in (its own AdBrokerFullScreenController) -> playing -> finished
// (overlay shown, or closing) -> closed (closeFullScreenVideo). Replay and
// another movie go from finished back to loading without leaving the screen.
//
// Ownership: the engine owns the view; neither the ad delegate nor the
// callback object is owned. Movie notices are observed through tokens held
// here, the full-screen container holds this view weakly. Its pictures (the
// loading picture, toolbar items' pictures) load without the main loop
// waiting, from the parse on: the loading picture shows once it has come, an
// item whose picture does not come leaves the toolbar; the loads hold this
// view weakly and stop with it. Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerObservation.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace platform::media {
class MoviePlayerViewController;
}
namespace platform::ui {
class ActivityIndicatorView;
class ImageView;
class Toolbar;
}  // namespace platform::ui

namespace broker {

class AdBrokerDelegate;
class AdBrokerFullScreenController;
struct AdBrokerXMLRecord;

// What an overlay button does.
enum class MovieOverlayAction { Done, OpenURL, PlayMovie, Replay, Stop };

// An overlay toolbar item with the data of its action.
class AdBrokerMovieViewToolBarItem : public platform::ui::BarButtonItem {
public:
    using BarButtonItem::BarButtonItem;
    void setActionData(std::string data) { actionData_ = std::move(data); }
    const std::string& getActionData() const { return actionData_; }
    MovieOverlayAction overlayAction = MovieOverlayAction::Done;

private:
    std::string actionData_;
};

class AdBrokerMovieView : public platform::ui::View, public AdBrokerFullScreenDelegate {
public:
    // A clear view over the whole screen, with the overlay toolbar (a done
    // item alone until the XML gives others) and the loading indicator.
    static std::shared_ptr<AdBrokerMovieView> initWithWithAdBrokerDelegate(
        std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> callbackHandler);
    ~AdBrokerMovieView() override;

    std::string className() const override { return "AdBrokerMovieView"; }

    // Reads "video" (required), "loadingimage" and "toolbar" under `parent`.
    // True when a movie address was found.
    bool parseCustomAdXMLData(const AdBrokerXMLRecord& parent, const std::string& type);
    // One overlay item from an "item" element, or null (no valid action, a
    // missing required value, an unknown type).
    std::shared_ptr<AdBrokerMovieViewToolBarItem> createToolBarItemFromXMLDetails(const AdBrokerXMLRecord& item);

    void setForceQuit(bool v) { forceQuit_ = v; }
    void setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate);

    // Keeps `url` when no movie is kept yet; false when there is no movie or
    // no player can be made for it.
    bool loadMovie(const std::optional<std::string>& url);
    // Loads, comes on screen, and plays once the movie has loaded.
    bool loadAndPlayMovie(const std::optional<std::string>& url);
    // Another movie in the same full screen: it replaces the kept one (the
    // overlay's "play_movie", and so a later replay, play the new movie).
    bool playAnotherMovie(const std::optional<std::string>& url);
    // Comes on screen and plays.
    void playMovie();
    void hideOverlay(bool hide);
    void closeFullScreen();
    // Its owner lets it go: the movie stops, its screen goes (told to no
    // one), and it leaves the views that hold it (the player's and its
    // background view, which it owns in turn: left there, it would outlive
    // its owner, playing, once its screen was dismissed from outside).
    void cancel();

    // --- the full-screen container's notices ---
    bool openFullScreenViewFinished() override;
    bool closeFullScreenViewFinished() override;
    bool fullScreenControllerViewDidAppear() override;
    bool fullScreenControllerViewDidDisappear() override { return true; }

    // --- the overlay's actions (what its buttons call) ---
    void overlayDoneButtonPress();
    void overlayOpenURLPress(const std::string& data);
    void overlayPlayNewMoviePress(const std::string& data);
    void overlayReplayPress();
    void overlayStopPress();

    void touchesBegan(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

    // What tests read.
    const std::shared_ptr<platform::media::MoviePlayerController>& moviePlayer() const { return moviePlayer_; }
    const std::optional<std::string>& movieURL() const { return movieURL_; }
    const std::shared_ptr<platform::ui::Toolbar>& overlayToolBar() const { return overlayToolBar_; }
    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ui::ImageView>& loadingImageView() const { return loadingImageView_; }
    const std::shared_ptr<AdBrokerFullScreenController>& fullScreenController() const { return fullScreenController_; }
    const std::shared_ptr<platform::media::MoviePlayerViewController>& moviePlayerController() const {
        return moviePlayerController_;
    }
    platform::media::MovieScalingMode scalingMode() const { return scalingMode_; }
    bool forceQuit() const { return forceQuit_; }
    bool isPlaying() const { return isPlaying_; }
    bool isLoading() const { return loading_; }
    bool displayOverlayView() const { return displayOverlayView_; }
    // True when this system plays movies on the older path (before 3.2).
    static bool usesOlderPlayerPath();

    // Use initWithWithAdBrokerDelegate.
    AdBrokerMovieView();

private:
    std::shared_ptr<AdBrokerMovieView> self() { return std::static_pointer_cast<AdBrokerMovieView>(shared_from_this()); }
    void setupBackgroundView();
    void fadeIntoView(bool playAfterFadeIn);
    void startMoviePlaying();
    void setupMovieNotifications();
    void removeMovieNotifications();
    void releasePlayer();
    void moviePreloadDidFinish();
    void moviePlayBackDidFinish(const platform::Notification& notification);
    // Stops the movie as an overlay button does (the finish notice that
    // follows is not observed any more: the steps run here).
    void stopPlayer();
    void showLoadingImage(bool show);
    void loadingImageLoaded(std::shared_ptr<platform::ui::Image> image);
    void rotateMoviePlayerWindow(platform::ui::InterfaceOrientation orientation);
    // The older path's view turned to the device's orientation now.
    void followDeviceOrientation();
    void placeToolBar();
    void callbackClick(const std::string& url);

    std::shared_ptr<platform::media::MoviePlayerController> moviePlayer_;
    std::shared_ptr<platform::media::MoviePlayerViewController> moviePlayerController_;  // newer path
    std::shared_ptr<platform::ui::View> moviePlayerView_;  // older path: the player's view, rotated by hand
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::Toolbar> overlayToolBar_;
    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate_;
    std::weak_ptr<AdBrokerFullScreenDelegate> callbackObject_;
    std::optional<std::string> movieURL_;
    // Neither the status bar's orientation nor whether it is hidden is kept
    // here: its orientation follows the device (the application's), and the full-screen
    // container holds it hidden while the movie is up and puts it back (one
    // keeper for every full screen of the ad layer, which close in any order).
    std::shared_ptr<platform::ui::ActivityIndicatorView> movieLoadingIndicator_;
    std::shared_ptr<platform::ui::ImageView> loadingImageView_;
    // The loading picture and the toolbar's pictures under way (they end with this view).
    std::vector<std::shared_ptr<AdBrokerUtilities::ImageLoad>> pictureLoads_;
    std::shared_ptr<AdBrokerFullScreenController> fullScreenController_;
    platform::media::MovieScalingMode scalingMode_ = platform::media::MovieScalingMode::AspectFit;
    bool displayOverlayView_ = false;  // the XML described a toolbar
    bool isPlaying_ = false;
    bool forceQuit_ = false;
    bool playAfterLoad_ = false;
    bool loading_ = false;
    bool fadingIn_ = false;
    bool playAfterFadeIn_ = false;
    bool closing_ = false;         // the full screen is being closed
    bool closeWhenShown_ = false;  // closed while still coming on screen
    std::optional<std::string> tempClickURL_;  // a click kept until the full screen is back
    // The movie's notices, while observed.
    std::vector<std::unique_ptr<AdBrokerObservation>> movieObservations_;
    std::unique_ptr<AdBrokerObservation> rotationObservation_;  // older path, while playing
};

}  // namespace broker
