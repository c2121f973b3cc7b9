#pragma once
// The movie ad: an interstitial that plays the ad's movie full screen, turned
// to landscape, under a black bar titled "Advertisement" with a "Done" button.
//
// Loading makes the player for the ad's main file; playMovie, sent by
// whoever displays the interstitial, puts it on screen and starts it, and
// only then creates the showing's event and posts "MMADDidLoad". The showing
// stops once: at the movie's end, on "Done" or when unloaded (exit 3,
// "MMAdCollapse", the viewed notification), and the controller unloads.
//
// This controller alone tells the ad view about the showing: will and did
// display as the movie starts, will and did dismiss as it stops. The
// showing holds the status bar hidden itself, from its start to its stop. Only it
// knows both moments, and the stop runs once per showing, so every display
// is paired with one dismissal and the ad view's cover count returns to zero.
//
// Movie addresses: a name whose first four characters hold "http" (any case)
// is remote, one holding "file" is a file URL, anything else is a file of the
// ad's package folder. Once a remote movie has been seen, later movies of
// the process are placed as remote ones.
//
// Main thread only; the player posts its notices on the main run loop.

#include <memory>
#include <optional>
#include <string>

#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "platform/net/URL.h"

namespace platform::media {
class MoviePlayerController;
}
namespace platform::ui {
class NavigationBar;
}

namespace lumina {

// The address rule; `adPath` is the ad's package folder. Nothing for an empty
// name or a folder that is not known.
std::optional<platform::net::URL> MovieURLFor(const std::string& name, const std::optional<std::string>& adPath,
                                              bool* remote = nullptr);

class MMMovieAdViewController : public LuminaAdViewController {
public:
    static std::shared_ptr<MMMovieAdViewController> create(const platform::Dictionary* resources = nullptr);
    ~MMMovieAdViewController() override;
    std::string className() const override { return "MMMovieAdViewController"; }

    void refreshWithResourceDict(const platform::Dictionary* dictionary) override;
    void loadAdViewController() override;
    void unloadFormat() override;
    void loadView() override;

    const std::optional<std::string>& movieURLString() const { return movieURLString_; }
    void setMovieURLString(std::optional<std::string> string);
    std::optional<platform::net::URL> movieURL() const;
    void initMoviePlayer();
    void playMovie();
    // The full-screen start of players without control styles, and the stop
    // of every showing (once).
    void startAnimation();
    void stopAnimation();
    void movieInterstitialPlayBackDidFinish();
    void keyWindowChanged();
    void doneButtonAction() override;

    // The showing has been announced to the ad view and not yet ended.
    bool showingAnnounced() const { return announced_; }
    const std::shared_ptr<platform::media::MoviePlayerController>& moviePlayer() const { return moviePlayer_; }
    const std::shared_ptr<platform::ui::NavigationBar>& navBar() const { return navBar_; }
    const std::shared_ptr<platform::ui::View>& overlayView() const { return overlayView_; }

    // This controller's movie is showing (started and not yet stopped).
    bool movieShowing() const { return showing_.held(); }
    // Its movie is a file of the ad's package, not a remote address.
    bool isMovielocal() const { return isMovielocal_; }

private:
    std::shared_ptr<platform::ui::NavigationBar> makeNavigationBar();
    void observePlaybackEnd();
    void stopObservingPlayer();
    void registerWindowTouches();
    void takeShowing();

    std::optional<std::string> movieURLString_;
    std::shared_ptr<platform::media::MoviePlayerController> moviePlayer_;
    std::shared_ptr<platform::ui::View> overlayView_;
    // Its registration for touches on the key window while playing, given
    // back by the stop (another movie registers the same rectangle).
    LuminaHold windowTouches_;
    // A remote movie's wait for its player's window (players without
    // control styles): given back once the window came, or by the stop.
    LuminaHold keyWindowWait_;
    bool announced_ = false;
    // The ad view the showing was announced on, which took the interstitial
    // cover for it: the stop gives it back there, even once that view has
    // let this controller go (a slot torn down, its view changed or
    // replaced, while the movie plays).
    std::weak_ptr<LuminaAdView> shownOn_;
    // The showing's hold, its controller's own: the status bar hidden while
    // its movie shows. Taken when its movie starts, given back once by the
    // stop that ends it, or when the controller goes.
    LuminaHold showing_;
    mutable bool isMovielocal_ = true;
};

}  // namespace lumina
