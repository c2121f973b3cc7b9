// Asking the mediation server for an ad: the gates of getAd and prefetchAd,
// the 60 s rule, the form body, the connection; and interstitial fetching
// with its 10 s time-out.

#include <cstdio>
#include <exception>
#include <utility>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Device.h"

namespace broker {

// The connection's delegate. It holds the engine weakly (the connection keeps
// its delegate alive until it ends) and carries the number of its request, so
// that the callbacks of a request the engine has moved past go nowhere.
class AdBrokerViewPrivate::RequestListener : public platform::net::URLConnectionDelegate {
public:
    RequestListener(std::weak_ptr<AdBrokerViewPrivate> view, unsigned long number)
        : view_(std::move(view)), number_(number) {}

    void didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse&) override {
        if (auto view = current()) view->s_.responseData = platform::Data();
    }
    // The connection's worker grows the body; the main loop takes it whole.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        if (auto view = current()) {
            view->s_.responseData = connection.takeBody();
            view->requestFinished(number_);
        }
    }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override {
        platform::Log("AdBroker: the ad request failed: " + platform::ClipForLog(error.localizedDescription()));
        if (auto view = current()) view->requestFailed(number_);
    }

private:
    std::shared_ptr<AdBrokerViewPrivate> current() const {
        auto view = view_.lock();
        return view && view->s_.requestNumber == number_ ? view : nullptr;
    }
    std::weak_ptr<AdBrokerViewPrivate> view_;
    unsigned long number_;
};

// --- the gates ---

void AdBrokerViewPrivate::getAdWithNotification() {
    s_.notifyDelegateOfAdStatus = true;
    getAd();
}

void AdBrokerViewPrivate::getAd() {
    try {
        s_.isPreFetching = false;
        if (!AdBrokerUtilities::networkConnectionAvailable() && !isInOfflineMode())
            return notifyDelegateOfGetAdSucccess(false);
        // A full screen up (a video too) holds every request back.
        if (isInFullScreenMode()) return notifyDelegateOfGetAdSucccess(false);
        if (s_.adBeingDisplayed) return;  // the running display reports
        if (s_.adViewClicked) {
            // A click waits for its address's redirect; one that never comes
            // (a page without a redirect, a load that hung) must not hold the
            // slot for ever: after the request bound the click is given up.
            if (platform::Clock::monotonic() <= s_.clickTime + kAdRequestAbandonedAfter)
                return notifyDelegateOfGetAdSucccess(false);
            platform::Log("AdBroker: a click that never led anywhere was given up");
            abandonClick();
        }
        currentAttempt();
        if (s_.pendingAd) return displayPendingAdBrokerAd();
        if (s_.adRequestActive) {
            if (platform::Clock::monotonic() <= s_.lastAdFetchTime + kAdRequestAbandonedAfter) return;  // it reports
            // Abandoned: cancel it, or its late answer would mix into the new one.
            cancelRequest();
        }
        fetchAd();
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: getAd: ") + e.what());
        notifyDelegateOfGetAdSucccess(false);
    }
}

void AdBrokerViewPrivate::prefetchAd() {
    try {
        if (isInFullScreenMode()) return notifyDelegateOfGetAdSucccess(false);
        if (!AdBrokerUtilities::networkConnectionAvailable() || s_.adBeingDisplayed) return;
        if (s_.adRequestActive) {
            if (platform::Clock::monotonic() <= s_.lastAdFetchTime + kAdRequestAbandonedAfter) return;
            cancelRequest();
        }
        s_.isPreFetching = true;
        currentAttempt();
        fetchAd();
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: prefetchAd: ") + e.what());
    }
}

void AdBrokerViewPrivate::fetchAd() { fetchAdWithRetryNumber(0, std::nullopt); }

void AdBrokerViewPrivate::fetchAdWithRetryNumber(int retryNumber, std::optional<std::string> excludedBanners) {
    s_.adRequestActive = true;
    auto d = delegate();
    if (!d) {
        s_.adRequestActive = false;
        releaseAdBeingDisplayed();
        return notifyDelegateOfGetAdSucccess(false);
    }
    getAdForPartnerId(d->partnerId(), d->siteId(), retryNumber, excludedBanners, d->targetingParameters());
}

// --- the request ---

std::string AdBrokerViewPrivate::uniqueIdentifier(bool obfuscate) {
    platform::AssertOffMainThread("reading the device's identifier for an ad request");
    std::string id = platform::ui::Device::currentDevice().uniqueIdentifier();
    if (!obfuscate) return id;
    // Changes every two days.
    const int period = AdBrokerUtilities::generateSecondsSinceEpochTimestampInteger() / 172800;
    return AdBrokerUtilities::md5HashString(std::to_string(period) + id);
}

std::string AdBrokerViewPrivate::RequestForm::body(const std::string& uniqueId) const {
    return head + AdBrokerUtilities::urlEncode("RESPONSE_TYPE=>xml_with_xhtml||UNIQUE_ID=>" + uniqueId + targetTail);
}

AdBrokerViewPrivate::RequestForm AdBrokerViewPrivate::requestForm(
    const std::string& partnerId, const std::string& siteId, int retryNumber,
    const std::optional<std::string>& excludedBanners, std::optional<std::map<std::string, std::string>> targetParams) {
    auto& utilities = AdBrokerUtilities::sharedUtility();
    auto& device = platform::ui::Device::currentDevice();
    auto enc = [](std::string_view text) { return AdBrokerUtilities::urlEncode(text); };
    auto d = delegate();

    RequestForm form;
    std::string& body = form.head;
    body = "site_id=" + enc(siteId);
    body += "&partner_id=" + enc(partnerId);
    body += "&format=" + enc("iphone");
    body += "&version=" + enc("1.5");
    body += "&sdk_version=" + enc(utilities.getSDKVersion());
    body += "&language=" + enc("objective-c");
    body += "&adtype=" + enc(s_.fetchingInterstitial ? "interstitial" : "banner");
    body += "&device_model=" + enc(device.model());
    body += "&device_systemname=" + enc(device.systemName());
    body += "&device_systemversion=" + enc(device.systemVersion());
    if (auto connection = AdBrokerUtilities::getTypeOfNetworkConnection())
        body += "&device_connection=" + enc(*connection);
    if (auto hardware = utilities.deviceHardwareType(); !hardware.empty()) body += "&device_hardware=" + enc(hardware);
    body += "&retrynum=" + std::to_string(retryNumber);
    body += "&excluded_banners=";
    if (excludedBanners) body += enc(*excludedBanners);
    if (d && d->testingEnabled().value_or(false)) body += "&testing=1";
    body += "&app_identifier=";
    if (auto app = utilities.getAppIdentifier()) body += enc(*app);
    body += "&target_params=";

    // The position goes into our own copy of the targeting, never the caller's.
    if (d && d->locationServicesEnabled().value_or(false)) {
        if (auto location = d->currentLocation()) {
            char text[96];
            std::snprintf(text, sizeof text, "%f,%f", location->latitude, location->longitude);
            if (!targetParams) targetParams.emplace();
            (*targetParams)["GEOLOCATION"] = text;
        }
    }
    std::string& target = form.targetTail;
    if (targetParams)
        for (const auto& [key, value] : *targetParams) target += "||" + enc(key) + "=>" + enc(value);
    const platform::ui::Rect frame = getMinimizedWebViewFrame();
    target += "||FRAMESIZE=>" + enc(std::to_string(static_cast<int>(frame.size.width)) + "x" +
                                    std::to_string(static_cast<int>(frame.size.height)));
    form.obfuscateUDID = d && d->adBrokerObfuscateUDID();
    return form;
}

void AdBrokerViewPrivate::getAdForPartnerId(const std::string& partnerId, const std::string& siteId, int retryNumber,
                                            const std::optional<std::string>& excludedBanners,
                                            std::optional<std::map<std::string, std::string>> targetParams) {
    try {
        RequestForm form = requestForm(partnerId, siteId, retryNumber, excludedBanners, std::move(targetParams));
        // The server as it is named at the ask.
        std::string address = platform::net::ServiceURL(kMediationServerURLKey);
        while (!address.empty() && address.back() == '/') address.pop_back();
        address += kMediationRequestPath;
        s_.lastAdFetchTime = platform::Clock::monotonic();
        const unsigned long number = ++s_.requestNumber;
        if (auto connection = std::exchange(s_.currentConnection, nullptr)) connection->cancel();
        // The transfer's idle time-out does not end an answer that trickles
        // or never stops: the request's bound does, on the platform clock,
        // from now (the form's completion on its worker counts in it).
        if (auto timer = std::exchange(s_.requestTimer, nullptr)) timer->invalidate();
        s_.requestTimer = platform::Timer::scheduled(kAdRequestAbandonedAfter, false,
                                                     [weak = weakSelf(), number](platform::Timer&) {
                                                         if (auto view = weak.lock()) view->requestTimedOut(number);
                                                     });
        // The device's identifier is read from its store: on the worker the
        // answers are read on, which hands the body back to the main loop.
        mediationWorker().perform([weak = weakSelf(), number, address = std::move(address), form = std::move(form)] {
            std::string body = form.body(uniqueIdentifier(form.obfuscateUDID));
            platform::RunLoop::main().post([weak, number, address, body = std::move(body)] {
                if (auto view = weak.lock()) view->sendRequest(number, address, body);
            });
        });
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the ad request could not be made: ") + e.what());
        s_.adRequestActive = false;
        releaseAdBeingDisplayed();
        notifyDelegateOfGetAdSucccess(false);
    }
}

void AdBrokerViewPrivate::sendRequest(unsigned long number, const std::string& address, const std::string& body) {
    if (number != s_.requestNumber || !s_.adRequestActive) return;  // moved past it meanwhile
    try {
        platform::net::URLRequest request(address,
                                          platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData,
                                          s_.requestTimeoutInterval);
        request.setHTTPMethod("POST");
        request.setHTTPBody(platform::Data(body.data(), body.size()));
        request.setValue(std::to_string(body.size()), "Content-Length");
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        s_.currentConnection = platform::net::URLConnection::connectionWithRequest(
            request, std::make_shared<RequestListener>(weakSelf(), number));
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the ad request could not be made: ") + e.what());
        s_.currentConnection.reset();
    }
    if (!s_.currentConnection) {
        if (auto timer = std::exchange(s_.requestTimer, nullptr)) timer->invalidate();
        s_.adRequestActive = false;
        releaseAdBeingDisplayed();
        notifyDelegateOfGetAdSucccess(false);
    }
}

void AdBrokerViewPrivate::cancelRequest() {
    ++s_.requestNumber;  // whatever the old connection still delivers goes nowhere
    if (auto timer = std::exchange(s_.requestTimer, nullptr)) timer->invalidate();
    if (auto connection = std::exchange(s_.currentConnection, nullptr)) connection->cancel();
    s_.adRequestActive = false;
    s_.responseData = platform::Data();
}

void AdBrokerViewPrivate::requestFinished(unsigned long number) {
    if (number != s_.requestNumber) return;
    // The transfer is over; the request is not until its answer is read
    // (on a worker) and applied: its bound still runs meanwhile.
    s_.currentConnection.reset();
    readAnswerOffMainLoop(number, std::exchange(s_.responseData, platform::Data()));
}

void AdBrokerViewPrivate::requestFailed(unsigned long number) {
    if (number != s_.requestNumber) return;
    if (auto timer = std::exchange(s_.requestTimer, nullptr)) timer->invalidate();
    s_.currentConnection.reset();
    s_.adRequestActive = false;
    s_.responseData = platform::Data();
    releaseAdBeingDisplayed();
    notifyDelegateOfGetAdSucccess(false);
}

void AdBrokerViewPrivate::requestTimedOut(unsigned long number) {
    if (number != s_.requestNumber || !s_.adRequestActive) return;
    platform::Log("AdBroker: the ad request did not end within its bound");
    cancelRequest();
    releaseAdBeingDisplayed();
    notifyDelegateOfGetAdSucccess(false);
}

void AdBrokerViewPrivate::releaseAdBeingDisplayed() {
    // A network's retry asks while its hand-off still counts as being
    // displayed; an attempt that ends here would otherwise leave the slot
    // waiting for a display that never comes, and no later getAd would ask.
    if (s_.adBeingDisplayed) setAdBeingDisplayed(false);
}

// --- interstitials ---

void AdBrokerViewPrivate::getInterstitialAd() {
    try {
        if (isInterstitialReady()) {
            // Already loaded: the attempt succeeds at once, and its caller hears it.
            s_.fetchingInterstitial = true;
            s_.notifyDelegateOfAdStatus = true;
            return notifyDelegateOfGetAdSucccess(true);
        }
        const double now = platform::Clock::monotonic();
        if (s_.fetchingInterstitial && now <= s_.lastInterstitialFetchTime + kAdRequestAbandonedAfter)
            return;  // the running fetch reports
        s_.fetchingInterstitial = true;
        s_.lastInterstitialFetchTime = now;
        if (s_.getInterstitialAdTimeoutTimer) s_.getInterstitialAdTimeoutTimer->invalidate();
        s_.getInterstitialAdTimeoutTimer = currentAttempt().bound(kInterstitialTimeout, [weak = weakSelf()] {
            if (auto view = weak.lock()) view->getInterstitialTimerExpired();
        });
        getAdWithNotification();
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: getInterstitialAd: ") + e.what());
        s_.fetchingInterstitial = true;
        notifyDelegateOfGetAdSucccess(false);
    }
}

bool AdBrokerViewPrivate::isInterstitialReady() const {
    // Only the networks' own interstitials answer for themselves (a Kestrel
    // interstitial may have expired since it loaded); a loaded web view (or
    // any other object) counts as ready.
    if (!s_.interstitialReady) return false;
    if (s_.kestrelInterstitial && s_.activeInterstitialObject == s_.kestrelInterstitial)
        return s_.kestrelInterstitial->isReady();
    return true;
}

void AdBrokerViewPrivate::getInterstitialTimerExpired() {
    s_.getInterstitialAdTimeoutTimer.reset();
    // A late answer stays pending instead of being shown; that includes the
    // answer to a network's retry, which asks while its hand-off still
    // counts as being displayed.
    if (s_.adRequestActive) s_.isPreFetching = true;
    ++s_.availabilityQuestion;  // a Vireo answer still on its way is too late
    setAdBeingDisplayed(false);
    s_.fetchingInterstitial = true;
    notifyDelegateOfGetAdSucccess(false);
}

}  // namespace broker
