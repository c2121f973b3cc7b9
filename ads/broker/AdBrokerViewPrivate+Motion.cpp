// Touches on the slot turned into ad clicks (with the dark feedback over a
// web ad while a finger is down), and the motion events an ad page asked for
// (accelerometer readings and shakes), delivered back to the page as calls
// of its functions.

#include <cmath>
#include <cstdlib>
#include <utility>
#include <exception>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Event.h"

namespace broker {

namespace {

// Handles touches and accelerometer readings for the slot, both working on the shared state in s_.
// A touch that goes down or moves only shows or hides the sensor view. The release decides whether
// a click happens and which web view takes it. For motion, a setup call stores the page's callback
// name and takes one accelerometer hold that both kinds of event share. Each reading is then split
// into a slow and a fast part, which feed the callbacks until cleanup releases the hold.
constexpr double kDefaultFilterFactor = 0.1;
constexpr double kDefaultShakeThreshold = 2.0;
constexpr double kDefaultMinimumTimeBetweenShakes = 1.0;
constexpr double kAccelerometerInterval = 1.0 / 30.0;

// The fallback covers only a missing key. A value that is present but has no leading number parses
// as 0, and "0.5x" gives 0.5.
double Number(const AdBrokerFullScreenDelegate::Parameters& p, const char* key, double fallback) {
    auto it = p.find(key);
    return it == p.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

}  // namespace

// --- touches ---

bool AdBrokerViewPrivate::touchInside(const std::vector<platform::ui::Touch>& touches,
                                      const platform::ui::Event& event) const {
    // Only the first touch counts.
    return !touches.empty() && pointInside(touches.front().locationInView(this), &event);
}

void AdBrokerViewPrivate::touchesBegan(const std::vector<platform::ui::Touch>& touches,
                                       const platform::ui::Event& event) {
    const bool feedback = touchInside(touches, event) && !s_.adBeingDisplayed && s_.currentAd &&
                          s_.currentAd->isStandardWebViewAd();
    // With feedback wanted but no minimized view there is nothing to cover, so neither branch runs
    // and the sensor view stays as it was.
    if (feedback && s_.activeMinimizedView) {
        s_.touchSensorView->setFrame(s_.activeMinimizedView->frame());
        insertSubviewAbove(s_.touchSensorView, s_.activeMinimizedView.get());
    } else if (!feedback) {
        s_.touchSensorView->removeFromSuperview();
    }
}

// Repeating the whole check on every move removes the feedback when the finger slides off the slot
// and restores it when it slides back.
void AdBrokerViewPrivate::touchesMoved(const std::vector<platform::ui::Touch>& touches,
                                       const platform::ui::Event& event) {
    touchesBegan(touches, event);
}

void AdBrokerViewPrivate::touchesEnded(const std::vector<platform::ui::Touch>& touches,
                                       const platform::ui::Event& event) {
    try {
        // A local copy keeps the checks and the load on the same ad, even if a call below replaces
        // s_.currentAd.
        const auto ad = s_.currentAd;
        if (touchInside(touches, event) && !s_.adBeingDisplayed && ad && !ad->isCustomAd() && !s_.inFullScreenMode &&
            ad->getClickURL()) {
            const std::string& click = *ad->getClickURL();
            if (ad->isImageViewAd()) {
                s_.adViewClicked = true;
                s_.clickTime = platform::Clock::monotonic();
                s_.redirectCount = 0;
                s_.imageViewAdClicked = true;
                cleanupFullScreenWebView();
                s_.adBrokerFullScreenWebView = AdBrokerWebView::createAdBrokerWebViewWithDelegate(
                    s_.adBrokerDelegate, true, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()));
                // Set before loadRequest, so that this object is already the delegate when the
                // load starts.
                s_.adBrokerFullScreenWebView->setDelegate(std::static_pointer_cast<platform::web::WebViewDelegate>(self()));
                s_.adBrokerFullScreenWebView->loadRequest(platform::net::URLRequest(click));
            } else if (ad->isAdBrokerCampaign()) {
                // While adViewClicked is set, another tap neither reloads the page nor restarts
                // the click time and redirect count.
                if (!s_.adViewClicked && s_.adBrokerMinimizedWebView) {
                    s_.adViewClicked = true;
                    s_.clickTime = platform::Clock::monotonic();
                    s_.redirectCount = 0;
                    s_.adBrokerMinimizedWebView->loadRequest(platform::net::URLRequest(click));
                }
            } else {
                // Here the click URL only has to exist for the tap to count; it is not passed on.
                openFullScreenView();
            }
        }
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: a tap on the ad: ") + e.what());
    }
    // Placed after the catch, so the feedback also goes when the click threw a std::exception.
    s_.touchSensorView->removeFromSuperview();
}

void AdBrokerViewPrivate::touchesCancelled(const std::vector<platform::ui::Touch>&, const platform::ui::Event&) {
    endClick();
}

// --- motion ---

void AdBrokerViewPrivate::registerWithAccelerometer(const Parameters& parameters) {
    if (!s_.accelerometerHold.held()) {
        s_.accelerometerHold = platform::ui::Accelerometer::sharedAccelerometer().hold(
            std::static_pointer_cast<platform::ui::AccelerometerDelegate>(self()), kAccelerometerInterval);
    }
    // Both setups write this one factor, so the latest call wins, and a call without "filter" puts
    // it back to 0.1.
    s_.accelerometerGraviyFilterFactor = Number(parameters, "filter", kDefaultFilterFactor);
}

bool AdBrokerViewPrivate::setupAccelerometerDetection(const Parameters& parameters) {
    auto callback = parameters.find("callbackFn");
    // Without a callback name nothing changes: an earlier registration stays in force, and the
    // result is still true.
    if (callback == parameters.end()) return true;
    s_.accelerometerCallbackFn = callback->second;
    registerWithAccelerometer(parameters);
    return true;
}

bool AdBrokerViewPrivate::setupShakeDetection(const Parameters& parameters) {
    auto callback = parameters.find("callbackFn");
    if (callback == parameters.end()) return true;
    s_.shakeCallbackFn = callback->second;
    registerWithAccelerometer(parameters);
    s_.shakeAccelerationThreshold = Number(parameters, "threshold", kDefaultShakeThreshold);
    s_.minimumTimeBetweenShakeEvents = Number(parameters, "minTimeBetween", kDefaultMinimumTimeBetweenShakes);
    return true;
}

void AdBrokerViewPrivate::cleanupAccelerometerMonitoring() {
    s_.accelerometerCallbackFn.reset();
    s_.shakeCallbackFn.reset();
    s_.accelerometerHold.release();
}

void AdBrokerViewPrivate::didAccelerate(platform::ui::Accelerometer& accelerometer,
                                        const platform::ui::Acceleration& a) {
    const double f = s_.accelerometerGraviyFilterFactor;
    // A low-pass filter: with f = 0.1, a start of 0 and steady readings of 1, the stored value
    // goes 0.1, 0.19 and so on, while the remainder hx goes 0.9, 0.81. Slow change such as gravity
    // stays in the stored value and sudden movement in the remainder.
    s_.accelerationX = a.x * f + s_.accelerationX * (1 - f);
    s_.accelerationY = a.y * f + s_.accelerationY * (1 - f);
    s_.accelerationZ = a.z * f + s_.accelerationZ * (1 - f);
    const double hx = a.x - s_.accelerationX, hy = a.y - s_.accelerationY, hz = a.z - s_.accelerationZ;
    const auto& webView = s_.adBrokerMinimizedWebView;
    if (s_.accelerometerCallbackFn && webView)
        webView->evaluateJavaScript(platform::StringWithFormat(
            "%s(%f, %f, %f, %f, %f, %f, %f, %f, %f);", s_.accelerometerCallbackFn->c_str(), a.x, a.y, a.z,
            s_.accelerationX, s_.accelerationY, s_.accelerationZ, hx, hy, hz));
    const double now = platform::Clock::monotonic();
    // Both limits are inclusive. With the defaults, a remainder of (1.2, 1.6, 0) has length 2.0
    // and counts; after a shake at 10.0 s, one at 10.5 s is dropped and one at 11.0 s counts.
    if (std::sqrt(hx * hx + hy * hy + hz * hz) >= s_.shakeAccelerationThreshold &&
        now - s_.lastShakeTime >= s_.minimumTimeBetweenShakeEvents) {
        s_.lastShakeTime = now;
        if (s_.shakeCallbackFn && webView) webView->evaluateJavaScript(*s_.shakeCallbackFn + "();");
    }
}

}  // namespace broker
