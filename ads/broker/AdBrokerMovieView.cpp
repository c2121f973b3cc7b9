/*
 * Plays an ad's video full screen, with a loading picture, a spinner and an overlay toolbar the ad
 * can describe in XML. Preparing the player and bringing up the black container run side by side;
 * play starts once the preload notice or the container's appearance allows it. An end of play goes
 * through moviePlayBackDidFinish, which leaves the overlay waiting for the viewer or leads on to
 * closeFullScreen, and closeFullScreenViewFinished then tells the callback object. Older systems
 * get the player's view placed in the container and turned by hand; newer ones get a player
 * controller presented over it. The flags fadingIn_, loading_, isPlaying_ and closing_ keep these
 * overlapping steps apart.
 */
#include "ads/broker/AdBrokerMovieView.h"

#include <array>
#include <cmath>
#include <numbers>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenController.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace broker {

namespace ui = platform::ui;
namespace media = platform::media;

namespace {

constexpr double kToolBarHeight = 44;

// The platform's scaling modes by their constant names, 0..3.
constexpr std::array<const char*, 4> kScalingModes = {"MPMovieScalingModeNone", "MPMovieScalingModeAspectFit",
                                                      "MPMovieScalingModeAspectFill", "MPMovieScalingModeFill"};
// The system items an overlay may name: the first 21 (Done .. FastForward).
constexpr int kLastOverlaySystemItem = static_cast<int>(ui::BarButtonSystemItem::FastForward);

// The controller the player is presented from: the application's, or what
// it presents (the full-screen container).
std::shared_ptr<ui::ViewController> TopController(const std::shared_ptr<AdBrokerDelegate>& delegate) {
    // Walks to the end of the modal chain, because a controller that already presents something
    // cannot present a second screen. With the application's controller A showing the movie's
    // container B, the answer is B. Without a delegate or a controller the answer is null, and the
    // caller must check for it.
    auto controller = delegate ? delegate->applicationUIViewController() : nullptr;
    while (controller && controller->modalViewController()) controller = controller->modalViewController();
    return controller;
}

}  // namespace

bool AdBrokerMovieView::usesOlderPlayerPath() { return SystemUsesOlderMoviePath(); }

// The subviews are made in the factory below and not here: their actions need a weak pointer to
// this view, and none can be had until a shared pointer owns it.
AdBrokerMovieView::AdBrokerMovieView() : View(ui::Screen::mainScreen().bounds()) {}

// The observations go before the stop, so a finish notice raised by stopping finds no handler
// left.
AdBrokerMovieView::~AdBrokerMovieView() {
    movieObservations_.clear();
    if (moviePlayer_) moviePlayer_->stop();
}

// Builds a view that is ready to load but not yet on screen. It is clear and not opaque because it
// later lies over the movie and must let the picture through around the spinner and the toolbar.
std::shared_ptr<AdBrokerMovieView> AdBrokerMovieView::initWithWithAdBrokerDelegate(
    std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> callbackHandler) {
    auto view = std::make_shared<AdBrokerMovieView>();
    view->adBrokerDelegate_ = std::move(delegate);
    view->callbackObject_ = std::move(callbackHandler);
    view->setBackgroundColor(ui::Color::clearColor());
    view->setOpaque(false);

    const ui::Rect bounds = view->bounds();
    view->overlayToolBar_ = std::make_shared<ui::Toolbar>(
        ui::Rect(0, bounds.size.height - kToolBarHeight, bounds.size.width, kToolBarHeight));
    view->overlayToolBar_->setBarStyle(ui::BarStyle::BlackTranslucent);
    view->overlayToolBar_->setTranslucent(true);
    view->overlayToolBar_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
    // Held weakly: the view owns the toolbar, the toolbar its items and each item its action, so a
    // strong pointer here would keep the view alive for good.
    std::weak_ptr<AdBrokerMovieView> weak = view;
    auto done = std::make_shared<AdBrokerMovieViewToolBarItem>(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->overlayDoneButtonPress();
    });
    // The default bar, with Done pushed to the right edge by the flexible space. A toolbar element
    // in the ad's XML replaces these items altogether.
    view->overlayToolBar_->setItems({std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace), done});
    view->overlayToolBar_->setHidden(true);
    view->addSubview(view->overlayToolBar_);

    view->movieLoadingIndicator_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::White);
    view->movieLoadingIndicator_->setHidesWhenStopped(true);
    view->movieLoadingIndicator_->setCenter({bounds.size.width / 2, bounds.size.height / 2});
    view->addSubview(view->movieLoadingIndicator_);
    return view;
}

// A container that exists already is told as well; one made later takes the stored delegate in
// fadeIntoView.
void AdBrokerMovieView::setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate) {
    adBrokerDelegate_ = delegate;
    if (fullScreenController_) fullScreenController_->setAdBrokerDelegate(std::move(delegate));
}

// --- configuration ---

bool AdBrokerMovieView::parseCustomAdXMLData(const AdBrokerXMLRecord& parent, const std::string&) {
    // Only a video element with an address that is not blank is required. Without it the answer is
    // false and nothing has been changed; the loading picture and the toolbar are optional and do
    // not affect the answer.
    const auto* video = AdBrokerXMLReader::getFirstElementByName("video", &parent);
    if (!video) return false;
    const std::string address = AdBrokerUtilities::trimWhitespace(video->data);
    if (address.empty()) return false;
    movieURL_ = address;
    const std::string scaling = video->attribute("scaling");
    // The index of the matching name is the enum value: "MPMovieScalingModeAspectFill" matches at
    // 2 and is cast from 2. A name that matches none leaves the mode as it was.
    for (std::size_t i = 0; i < kScalingModes.size(); ++i)
        if (scaling == kScalingModes[i]) scalingMode_ = static_cast<media::MovieScalingMode>(i);
    // Only the exact text YES counts. It makes the end of play close the screen even when the ad
    // has its own toolbar, until one of the overlay's actions clears it again.
    if (video->attribute("forcequit") == "YES") forceQuit_ = true;

    if (const auto* loading = AdBrokerXMLReader::getFirstElementByName("loadingimage", &parent)) {
        // Fetched without the main loop waiting: shown from when it has come;
        // one that does not come is left out.
        pictureLoads_.push_back(AdBrokerUtilities::loadImage(
            AdBrokerUtilities::trimWhitespace(loading->data),
            [weak = std::weak_ptr<AdBrokerMovieView>(self())](std::shared_ptr<ui::Image> image) {
                if (auto movie = weak.lock(); movie && image) movie->loadingImageLoaded(std::move(image));
            }));
    }
    // The flag set with the ad's own items does two things: the end of play waits for the viewer
    // instead of closing, and touches show and hide the bar. Items that cannot be made are skipped
    // without failing the ad.
    if (const auto* toolbar = AdBrokerXMLReader::getFirstElementByName("toolbar", &parent)) {
        std::vector<std::shared_ptr<ui::BarButtonItem>> items;
        for (const auto& item : toolbar->elements("item"))
            if (auto made = createToolBarItemFromXMLDetails(*item)) items.push_back(std::move(made));
        overlayToolBar_->setItems(std::move(items));
        displayOverlayView_ = true;
    }
    return true;
}

// Turns one item element into a toolbar button, or answers null when its action, its type or a
// value they need is missing or unknown. The action is checked first, so an item that would do
// nothing never starts loading a picture.
std::shared_ptr<AdBrokerMovieViewToolBarItem> AdBrokerMovieView::createToolBarItemFromXMLDetails(
    const AdBrokerXMLRecord& details) {
    const auto* action = AdBrokerXMLReader::getFirstElementByName("action", &details);
    if (!action) return nullptr;
    const std::string actionType = action->attribute("type");
    const std::string data = AdBrokerUtilities::trimWhitespace(action->data);
    MovieOverlayAction overlay;
    if (actionType == "done") overlay = MovieOverlayAction::Done;
    else if (actionType == "open_url") overlay = MovieOverlayAction::OpenURL;
    else if (actionType == "play_movie") overlay = MovieOverlayAction::PlayMovie;
    else if (actionType == "replay") overlay = MovieOverlayAction::Replay;
    else if (actionType == "stop") overlay = MovieOverlayAction::Stop;
    else return nullptr;
    // These two actions carry their address in the element's text and are pointless without one;
    // the other three ignore the text.
    if ((overlay == MovieOverlayAction::OpenURL || overlay == MovieOverlayAction::PlayMovie) && data.empty())
        return nullptr;

    const std::string styleName = details.attribute("style");
    const auto style = styleName == "UIBarButtonItemStyleBordered" ? ui::BarButtonItemStyle::Bordered
                       : styleName == "UIBarButtonItemStyleDone"   ? ui::BarButtonItemStyle::Done
                                                                   : ui::BarButtonItemStyle::Plain;
    std::weak_ptr<AdBrokerMovieView> weak = self();
    // One handler serves all three kinds of item. It reads the action from the pressed item, since
    // overlayAction and the data are filled in only after the item has been constructed with this
    // handler.
    auto pressed = [weak](ui::BarButtonItem& item) {
        auto self = weak.lock();
        // Only overlay items carry this action.
        auto* overlayItem = static_cast<AdBrokerMovieViewToolBarItem*>(&item);
        if (!self || !overlayItem) return;
        const std::string value = overlayItem->getActionData();  // the press may release the item
        switch (overlayItem->overlayAction) {
            case MovieOverlayAction::Done: return self->overlayDoneButtonPress();
            case MovieOverlayAction::OpenURL: return self->overlayOpenURLPress(value);
            case MovieOverlayAction::PlayMovie: return self->overlayPlayNewMoviePress(value);
            case MovieOverlayAction::Replay: return self->overlayReplayPress();
            case MovieOverlayAction::Stop: return self->overlayStopPress();
        }
    };

    const std::string type = details.attribute("type");
    std::shared_ptr<AdBrokerMovieViewToolBarItem> item;
    if (type == "SystemItem") {
        const auto system = ui::BarButtonItem::systemItemNamed(details.attribute("subtype"));
        // Names past FastForward are refused even though the platform knows them, as are names it
        // does not know.
        if (!system || static_cast<int>(*system) > kLastOverlaySystemItem) return nullptr;
        item = std::make_shared<AdBrokerMovieViewToolBarItem>(*system, pressed);
        item->setStyle(style);
    } else if (type == "Image") {
        const std::string address = details.attribute("image");
        if (address.empty()) return nullptr;
        // Its picture comes later; an item whose picture does not come leaves the toolbar.
        item = std::make_shared<AdBrokerMovieViewToolBarItem>(std::shared_ptr<ui::Image>(), style, pressed);
        // Both the view and the item are held weakly. The toolbar may have been given other items
        // by the time the picture comes, and a late picture must not revive an old one.
        pictureLoads_.push_back(AdBrokerUtilities::loadImage(
            address, [weak, weakItem = std::weak_ptr<AdBrokerMovieViewToolBarItem>(item)](std::shared_ptr<ui::Image> image) {
                auto self = weak.lock();
                auto item = weakItem.lock();
                if (!self || !item) return;
                if (image) return item->setImage(std::move(image));
                auto items = self->overlayToolBar_->items();
                // The list holds base-class pointers, so the item is cast to compare by identity.
                // Only this button goes; the others keep their order.
                std::erase(items, std::static_pointer_cast<ui::BarButtonItem>(item));
                self->overlayToolBar_->setItems(std::move(items));
            }));
    } else if (type == "Title") {
        item = std::make_shared<AdBrokerMovieViewToolBarItem>(details.attribute("title"), style, pressed);
    } else {
        return nullptr;
    }
    // std::stod throws on text that does not start with a number, so the check must come first. An
    // item without a usable width keeps its natural size.
    if (const std::string width = details.attribute("width"); AdBrokerUtilities::isNumeric(width))
        item->setWidth(std::stod(width));
    item->overlayAction = overlay;
    item->setActionData(data);
    return item;
}

// --- loading ---

void AdBrokerMovieView::setupMovieNotifications() {
    // Replaces the whole set, so observations never pile up when a second movie is loaded. Each is
    // bound to this player's address, and must therefore be made again whenever the player
    // changes.
    movieObservations_.clear();
    if (!moviePlayer_) return;
    const void* player = moviePlayer_.get();
    std::weak_ptr<AdBrokerMovieView> weak = self();
    movieObservations_.push_back(AdBrokerObservation::make(
        media::kMoviePlayerContentPreloadDidFinishNotification, player, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->moviePreloadDidFinish();
        }));
    auto finished = [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->moviePlayBackDidFinish(n);
    };
    // Playback ending and the player leaving full screen share one handler. Handling either drops
    // the observations, so that the other does not end the movie again.
    movieObservations_.push_back(AdBrokerObservation::make(media::kMoviePlayerPlaybackDidFinishNotification, player, finished));
    movieObservations_.push_back(AdBrokerObservation::make(media::kMoviePlayerWillExitFullscreenNotification, player, finished));
    movieObservations_.push_back(AdBrokerObservation::make(media::kMoviePlayerScalingModeDidChangeNotification, player,
                                                           [](const platform::Notification&) {}));
}

void AdBrokerMovieView::removeMovieNotifications() { movieObservations_.clear(); }

// Stops the player before letting go of it and clears all three pointers together, since other
// methods test them for null to learn which player path is in use and whether there is a movie at
// all.
void AdBrokerMovieView::releasePlayer() {
    if (moviePlayer_) {
        moviePlayer_->setInitialPlaybackTime(-1.0);
        moviePlayer_->stop();
    }
    if (moviePlayerView_) moviePlayerView_->removeFromSuperview();
    moviePlayerView_.reset();
    moviePlayer_.reset();
    moviePlayerController_.reset();
}

// The argument counts only when no address is kept: with a.mp4 kept, passing b.mp4 still loads
// a.mp4, and passing nothing loads it again. True means that preparation has begun, not that the
// movie can play; the preload notice tells that later.
bool AdBrokerMovieView::loadMovie(const std::optional<std::string>& url) {
    if (!movieURL_ && url) movieURL_ = url;
    if (!movieURL_) return false;
    releasePlayer();
    movieLoadingIndicator_->startAnimating();
    bringSubviewToFront(movieLoadingIndicator_.get());
    if (const auto address = platform::net::URL::fromString(*movieURL_)) {
        // The older path gets a bare player. The newer one takes the player out of its controller,
        // which has to be kept, because startMoviePlaying presents it.
        if (usesOlderPlayerPath()) {
            moviePlayer_ = media::MoviePlayerController::create(*address);
        } else if ((moviePlayerController_ = media::MoviePlayerViewController::create(*address))) {
            moviePlayer_ = moviePlayerController_->moviePlayer();
        }
    }
    if (!moviePlayer_) {
        platform::Log("AdBroker: no movie player for " + platform::ClipForLog(*movieURL_));
        movieLoadingIndicator_->stopAnimating();
        removeMovieNotifications();
        return false;
    }
    // Observed from the player's making on: its first notices come on a later turn.
    setupMovieNotifications();
    // Until the preload notice clears it, this keeps fullScreenControllerViewDidAppear from
    // closing a container that has nothing playing yet.
    loading_ = true;
    moviePlayer_->setScalingMode(scalingMode_);
    // The player's own controls are switched off through both the older and the newer setting; the
    // overlay toolbar takes their place.
    moviePlayer_->setMovieControlMode(media::MovieControlMode::Hidden);
    moviePlayer_->setControlStyle(media::MovieControlStyle::None);
    if (backgroundView_ && backgroundView_->backgroundColor())
        moviePlayer_->setBackgroundColor(*backgroundView_->backgroundColor());
    // Comes after the observers and the settings, so the preload notice has a handler and the
    // movie appears with the right scaling.
    moviePlayer_->prepareToPlay();
    return true;
}

// The flag is set before the load so that the preload notice starts play. fadeIntoView gets false
// for the same reason: appearing on screen is not the signal to start here. The answer is the
// load's alone; a refused presentation shows up later as a close.
bool AdBrokerMovieView::loadAndPlayMovie(const std::optional<std::string>& url) {
    playAfterLoad_ = true;
    const bool loaded = loadMovie(url);
    fadeIntoView(false);
    return loaded;
}

bool AdBrokerMovieView::playAnotherMovie(const std::optional<std::string>& url) {
    // The new movie replaces the kept one: loadMovie keeps an address only
    // when there is none, which replayed the old movie here.
    if (url) movieURL_ = url;
    return loadMovie(url);
}

// For a movie loaded beforehand with loadMovie, whose readiness was told through
// openFullScreenVideoOnLoadComplete: play starts as soon as the container is up.
void AdBrokerMovieView::playMovie() { fadeIntoView(true); }

// The picture may come before or after the container. If there is none yet, setupBackgroundView
// adds the picture later; if the movie has finished loading meanwhile, the picture stays hidden
// until the end of play shows it.
void AdBrokerMovieView::loadingImageLoaded(std::shared_ptr<ui::Image> image) {
    loadingImageView_ = std::make_shared<ui::ImageView>(std::move(image));
    loadingImageView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                           ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
    loadingImageView_->setHidden(!loading_);
    if (backgroundView_) {
        const ui::Rect screen = ui::Screen::mainScreen().bounds();
        loadingImageView_->setCenter({screen.size.width / 2, screen.size.height / 2});
        backgroundView_->addSubview(loadingImageView_);
    }
}

// The container's view is made once and used again for later presentations, but its frame is set
// each time to the screen as it is then.
void AdBrokerMovieView::setupBackgroundView() {
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    if (!backgroundView_) {
        backgroundView_ = std::make_shared<ui::View>(screen);
        backgroundView_->setBackgroundColor(ui::Color::blackColor());
        backgroundView_->setAutoresizesSubviews(true);
    }
    backgroundView_->setFrame({0, 0, screen.size.width, screen.size.height});
    backgroundView_->setCenter({screen.size.width / 2, screen.size.height / 2});
    if (loadingImageView_) {
        loadingImageView_->setCenter({screen.size.width / 2, screen.size.height / 2});
        backgroundView_->addSubview(loadingImageView_);
    }
}

void AdBrokerMovieView::fadeIntoView(bool playAfterFadeIn) {
    playAfterFadeIn_ = playAfterFadeIn;
    if (!fullScreenController_) {
        fullScreenController_ = AdBrokerFullScreenController::initWithDelegate(
            adBrokerDelegate_, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()));
    }
    // Rotation stays off while the container comes up, and openFullScreenViewFinished allows it
    // again.
    fullScreenController_->setDisableRotation(true);
    setupBackgroundView();
    fullScreenController_->setFullScreenView(backgroundView_);
    if (!fullScreenController_->maximize()) {
        // Nothing to come up on: the movie closes, on the next turn (its
        // caller is still setting it up), so that its close is reported.
        platform::Log("AdBroker: the movie could not be presented");
        platform::RunLoop::main().post([weak = std::weak_ptr<AdBrokerMovieView>(self())] {
            if (auto movie = weak.lock()) movie->closeFullScreen();
        });
        return;
    }
    // Set only after the presentation was accepted. Were it set on a refusal, the posted
    // closeFullScreen would wait for an appearance that never comes, and the close would not be
    // told.
    fadingIn_ = true;
}

// Called when the container has come up. A close asked for meanwhile wins over starting the movie;
// otherwise play begins if it was put off until now, or the loading picture and this view's
// spinner go over the container.
bool AdBrokerMovieView::openFullScreenViewFinished() {
    if (fadingIn_) {
        fullScreenController_->setDisableRotation(false);
        fadingIn_ = false;
    }
    // fadingIn_ must be cleared by now, or closeFullScreen would only put the close off once more.
    if (std::exchange(closeWhenShown_, false)) {
        closeFullScreen();
        return true;
    }
    if (!isPlaying_) {
        if (playAfterFadeIn_) {
            playAfterFadeIn_ = false;
            startMoviePlaying();
        } else {
            showLoadingImage(true);
            backgroundView_->addSubview(self());
        }
    }
    // The layout follows the device as it is now (told to this view alone:
    // a device notice is the device's to send).
    if (rotationObservation_) followDeviceOrientation();
    return true;
}

// playAfterLoad_ is not cleared here, so after loadAndPlayMovie a replay or another movie chosen
// from the overlay also starts by itself. Without it the callback is told and decides when to call
// playMovie.
void AdBrokerMovieView::moviePreloadDidFinish() {
    loading_ = false;
    movieLoadingIndicator_->stopAnimating();
    if (playAfterLoad_) {
        startMoviePlaying();
    } else if (auto callback = callbackObject_.lock()) {
        callback->openFullScreenVideoOnLoadComplete();
    }
}

void AdBrokerMovieView::startMoviePlaying() {
    if (!moviePlayer_) return;
    // The player is presented from this movie's own screen: while that is
    // still coming up there is nothing to present from yet (the platform
    // refuses), so the movie starts once it is up.
    if (fadingIn_ && !usesOlderPlayerPath()) {
        playAfterFadeIn_ = true;
        return;
    }
    moviePlayer_->play();
    // Set before the player is presented and the callback told, so that an appearance of the
    // container in between finds a movie playing and does not close it.
    isPlaying_ = true;
    showLoadingImage(false);
    // The callbacks below may drop the last outside reference to this view while the method still
    // has work to do.
    auto keep = self();
    if (auto callback = callbackObject_.lock()) callback->movieViewDidStartPlaying();
    if (!usesOlderPlayerPath()) {
        // The presenter is normally the movie's own container, now at the end of the modal chain.
        if (auto presenter = TopController(adBrokerDelegate_.lock()); presenter && moviePlayerController_) {
            if (const auto result = presenter->presentModalViewController(moviePlayerController_, false); !result) {
                // The player never comes on screen: the movie ends here, and its close is told.
                platform::Log("AdBroker: the movie player was refused: " + std::string(result.description()));
                closeFullScreen();
                return;
            }
        }
        // Adding the view to the player's view takes it out of the container, so the spinner and
        // the toolbar lie above the movie and touches reach this view.
        if (moviePlayerController_) moviePlayerController_->view()->addSubview(self());
        setFrame(moviePlayerController_ ? moviePlayerController_->view()->bounds() : ui::Screen::mainScreen().bounds());
        return;
    }
    // The older player has no controller: its view goes behind this one and
    // turns with the device by hand.
    if (backgroundView_) {
        moviePlayerView_ = moviePlayer_->view();
        moviePlayerView_->setFrame(backgroundView_->bounds());
        // The order matters: the view added last is on top, and this one must cover the movie to
        // show the toolbar and receive touches.
        backgroundView_->addSubview(moviePlayerView_);
        backgroundView_->addSubview(self());
    }
    // The movie turns to the interface as it stands: the status bar's
    // orientation is the application's to set (as the device turns), never
    // an ad's to put back from a copy, under whatever screen came up since.
    rotateMoviePlayerWindow(ui::Application::sharedApplication().statusBarOrientation());
    std::weak_ptr<AdBrokerMovieView> weak = self();
    // Heard from the device alone, with this view's own count of the notices.
    rotationObservation_ = AdBrokerObservation::makeDeviceOrientation([weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->followDeviceOrientation();
    });
}

// Device orientations 1 to 4 have the same numbers as the interface orientations they call for. 0
// (unknown), 5 and 6 (lying flat) are passed over, so a device put down on a table keeps the
// movie's last turn.
void AdBrokerMovieView::followDeviceOrientation() {
    const int n = static_cast<int>(ui::Device::currentDevice().orientation());
    if (n >= 1 && n <= 4) rotateMoviePlayerWindow(static_cast<ui::InterfaceOrientation>(n));
}

// The movie is laid out for landscape, so 3 needs no turn and 4 a half turn. Upright it gets a
// quarter turn and two thirds of its size: a 320 by 480 view turned on its side is 480 by 320, and
// scaled it is 320 by about 213, which fits the screen's width. The toolbar is placed even when
// there is no movie view to turn.
void AdBrokerMovieView::rotateMoviePlayerWindow(ui::InterfaceOrientation orientation) {
    placeToolBar();
    if (!moviePlayerView_) return;
    constexpr double kPi = std::numbers::pi;
    ui::AffineTransform transform;
    switch (static_cast<int>(orientation)) {
        case 1: transform = ui::AffineTransform::makeRotation(-kPi / 2).scaled(2.0 / 3.0, 2.0 / 3.0); break;
        case 2: transform = ui::AffineTransform::makeRotation(kPi / 2).scaled(2.0 / 3.0, 2.0 / 3.0); break;
        case 4: transform = ui::AffineTransform::makeRotation(kPi); break;
        default: break;
    }
    moviePlayerView_->setTransform(transform);
    moviePlayerView_->setNeedsLayout();
}

void AdBrokerMovieView::placeToolBar() {
    // The toolbar keeps to the bottom edge of this view, whatever the movie's turn.
    const ui::Rect b = bounds();
    // On a view 480 high the bar starts at 436 and ends at the bottom edge.
    overlayToolBar_->setFrame({0, b.size.height - kToolBarHeight, b.size.width, kToolBarHeight});
    bringSubviewToFront(overlayToolBar_.get());
}

void AdBrokerMovieView::showLoadingImage(bool show) {
    if (loadingImageView_) loadingImageView_->setHidden(!show);
}

// --- the end of play ---

void AdBrokerMovieView::moviePlayBackDidFinish(const platform::Notification& notification) {
    // The single end of play, reached from the player's notices and, with an empty notification,
    // from overlay buttons. The movie leaves the screen, this view returns to the container, and
    // then either the overlay waits or the screen closes.
    movieLoadingIndicator_->stopAnimating();
    if (!usesOlderPlayerPath() && moviePlayerController_) {
        if (auto* presenter = moviePlayerController_->presentingViewController()) {
            // The container it uncovers appears again, and says so
            // (fullScreenControllerViewDidAppear carries on from there).
            presenter->dismissModalViewControllerAnimated(false);
        }
    }
    // An end that comes before play began counts as an error, as does one whose notice carries the
    // error key. It has to be worked out before the next line clears isPlaying_.
    const bool error = !isPlaying_ || notification.userInfo.find(media::kMoviePlayerPlaybackDidFinishErrorUserInfoKey);
    isPlaying_ = false;
    removeMovieNotifications();
    // On the newer path this view was inside the player's view and would go away with it; the
    // overlay and a replay need it back in the container.
    if (backgroundView_) backgroundView_->addSubview(self());
    setFrame(ui::Screen::mainScreen().bounds());
    if (moviePlayerView_) moviePlayerView_->removeFromSuperview();
    if (!forceQuit_ && displayOverlayView_) {
        // The viewer may replay, or choose another of the overlay's actions.
        showLoadingImage(true);
        hideOverlay(false);
        return;
    }
    // From 3.2 the dismissed player uncovers the full screen first
    // (fullScreenControllerViewDidAppear closes it then).
    if (usesOlderPlayerPath() || error) closeFullScreen();
}

// The bar is placed again each time it is shown, since the view's size may have changed while it
// was hidden.
void AdBrokerMovieView::hideOverlay(bool hide) {
    overlayToolBar_->setHidden(hide);
    if (!hide) placeToolBar();
}

void AdBrokerMovieView::closeFullScreen() {
    // A second close during the dismissal is ignored, so the callback is told once.
    // closeFullScreenViewFinished clears the flag, which lets the same view be shown and closed
    // again.
    if (closing_) return;
    if (fadingIn_) {
        // Still coming on screen: a dismissal now would cross the
        // presentation, and the close would never be reported.
        closeWhenShown_ = true;
        return;
    }
    closing_ = true;
    rotationObservation_.reset();
    isPlaying_ = false;
    overlayToolBar_->setHidden(true);
    showLoadingImage(false);
    // When the container is up, the finish comes from it after the dismissal. When it is not,
    // nothing would report back, so the finish is called directly below.
    if (fullScreenController_ && fullScreenController_->isUp()) {
        fullScreenController_->minimize();
        return;
    }
    closeFullScreenViewFinished();  // nothing was on screen
}

// Ends the movie without telling anyone. The callback is dropped first, so the finish that follows
// the dismissal reaches nobody, and the observations go before the player is stopped, so the stop
// is not taken for an end of play.
void AdBrokerMovieView::cancel() {
    auto keep = self();
    callbackObject_.reset();
    closeWhenShown_ = false;
    rotationObservation_.reset();
    removeMovieNotifications();
    isPlaying_ = false;
    releasePlayer();
    removeFromSuperview();
    if (backgroundView_) backgroundView_->removeFromSuperview();
    // One dismissal of its chain (the player presented over it goes too).
    if (fullScreenController_ && fullScreenController_->isUp()) fullScreenController_->minimize();
}

// The views are taken down before the callback runs, because the callback may release this movie
// or start something else at once.
bool AdBrokerMovieView::closeFullScreenViewFinished() {
    auto keep = self();  // the callback may let go of this view
    closing_ = false;
    removeFromSuperview();
    if (backgroundView_) backgroundView_->removeFromSuperview();
    // (The status bar is its full-screen container's to put back: it holds
    // it hidden, with every other full screen of the ad layer, and it goes
    // back as it was once the last of them has gone.)
    if (auto callback = callbackObject_.lock()) callback->closeFullScreenVideo();
    return true;
}

// Runs each time the container appears, also when a dismissed player uncovers it. A waiting link
// is handed over first; otherwise the container closes unless a movie is playing or loading or the
// overlay is waiting for the viewer.
bool AdBrokerMovieView::fullScreenControllerViewDidAppear() {
    if (tempClickURL_) {
        hideOverlay(true);
        // The link is taken out before the callback runs, so a further appearance cannot send it
        // twice.
        callbackClick(*std::exchange(tempClickURL_, std::nullopt));
        return true;
    }
    // (A movie playing over the container already is no reason to close.)
    if (isPlaying_ || loading_ || (!forceQuit_ && displayOverlayView_)) return true;
    closeFullScreen();
    return true;
}

void AdBrokerMovieView::callbackClick(const std::string& url) {
    if (auto callback = callbackObject_.lock()) callback->handleMovieViewClick(url);
}

// --- the overlay ---

void AdBrokerMovieView::stopPlayer() {
    if (moviePlayer_) moviePlayer_->stop();
}

// The observations are removed before the stop and the end is then run by hand, so it happens
// exactly once. With forceQuit_ cleared, an ad with its own toolbar stays up after the stop and
// offers its other actions.
void AdBrokerMovieView::overlayStopPress() {
    movieLoadingIndicator_->stopAnimating();
    removeMovieNotifications();
    forceQuit_ = false;
    stopPlayer();
    if (isPlaying_) moviePlayBackDidFinish({});
}

void AdBrokerMovieView::overlayPlayNewMoviePress(const std::string& data) {
    movieLoadingIndicator_->stopAnimating();
    if (isPlaying_) {
        forceQuit_ = false;
        stopPlayer();
    } else {
        removeMovieNotifications();
    }
    // The new address replaces the kept one, so a later replay shows this movie and not the first.
    playAnotherMovie(data);
}

void AdBrokerMovieView::overlayReplayPress() {
    // Replay is for a movie that has ended. It makes a new player from the kept address and
    // preloads it again, instead of rewinding the old one.
    if (isPlaying_) return;
    removeMovieNotifications();
    loadMovie(std::nullopt);
}

void AdBrokerMovieView::overlayOpenURLPress(const std::string& data) {
    movieLoadingIndicator_->stopAnimating();
    removeMovieNotifications();
    forceQuit_ = false;
    stopPlayer();
    // Read before moviePlayBackDidFinish clears isPlaying_. It decides between handing the link
    // over at once and waiting until the dismissed player has uncovered the container.
    const bool wasPlaying = isPlaying_;
    if (wasPlaying && !usesOlderPlayerPath()) {
        // Handed over once the full screen is back from under the player.
        tempClickURL_ = data;
        moviePlayBackDidFinish({});
        return;
    }
    if (wasPlaying) moviePlayBackDidFinish({});
    hideOverlay(true);
    callbackClick(data);
}

void AdBrokerMovieView::overlayDoneButtonPress() {
    movieLoadingIndicator_->stopAnimating();
    removeMovieNotifications();
    stopPlayer();
    if (isPlaying_) {
        // Makes the end of play close even when the ad's toolbar would hold the screen open. On
        // the newer path this end is no error, so the close comes from
        // fullScreenControllerViewDidAppear once the container is uncovered.
        forceQuit_ = true;
        moviePlayBackDidFinish({});
    } else {
        closeFullScreen();
    }
}

// Only an ad with its own toolbar reacts to touches: the first one shows the bar, and a later one
// outside it hides it again.
void AdBrokerMovieView::touchesBegan(const std::vector<ui::Touch>& touches, const ui::Event&) {
    if (!displayOverlayView_ || touches.empty()) return;
    if (overlayToolBar_->isHidden()) {
        hideOverlay(false);
        return;
    }
    // The point is taken in this view's coordinates because the toolbar's frame is too. With the
    // bar from 436 to 480, a touch at height 200 hides it and one at 450 leaves it.
    const ui::Point p = touches.front().locationInView(this);
    if (!overlayToolBar_->frame().contains(p)) hideOverlay(true);
}

}  // namespace broker
