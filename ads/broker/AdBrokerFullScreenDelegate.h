#pragma once
// How the full-screen browser, the full-screen container and the custom-ad
// view report to their owner (the ad engine, or a custom-ad view for its own
// container). Every method is optional: it answers whether it is implemented
// (the default false: not implemented, nothing done). Main thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::media {
class MoviePlayerController;
}
namespace platform::ui {
class View;
}

namespace broker {

class AdBrokerFullScreenDelegate {
public:
    using Parameters = std::map<std::string, std::string>;
    virtual ~AdBrokerFullScreenDelegate() = default;

    virtual bool closeFullScreenView() { return false; }
    virtual bool closeFullScreenViewFinished() { return false; }
    virtual bool openFullScreenViewFinished() { return false; }
    virtual bool openFullScreenVideo(const std::string& url) { return false; }
    virtual bool openFullScreenVideoOnLoadComplete() { return false; }
    virtual bool closeFullScreenVideo() { return false; }
    virtual bool handleCustomAdViewClick(const std::string& url) { return false; }
    virtual bool handleMovieViewClick(const std::string& url) { return false; }
    virtual bool setInFullScreenMode(bool on) { return false; }
    virtual bool handleFullScreenWebViewActivatedNotification() { return false; }
    virtual bool handleFullScreenWebViewClosedNotification() { return false; }
    virtual bool handleFullScreenMoviewViewActivatedNotification() { return false; }
    virtual bool handleFullScreenMoviewViewClosedNotification() { return false; }
    virtual bool handleInterstitialActivatedNotification() { return false; }
    virtual bool handleInterstitialClosedNotification() { return false; }
    virtual bool fullScreenControllerViewDidAppear() { return false; }
    virtual bool fullScreenControllerViewDidDisappear() { return false; }
    // A movie view's movie has started playing.
    virtual bool movieViewDidStartPlaying() { return false; }
    virtual bool firePixels(const std::vector<std::string>& pixels) { return false; }
    virtual bool setupShakeDetection(const Parameters& parameters) { return false; }
    virtual bool setupAccelerometerDetection(const Parameters& parameters) { return false; }
};

}  // namespace broker
