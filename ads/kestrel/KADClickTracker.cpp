#include "ads/kestrel/KADClickTracker.h"

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Device.h"

namespace ads::kestrel {

std::shared_ptr<KADClickTracker> KADClickTracker::create() {
    return std::shared_ptr<KADClickTracker>(new KADClickTracker());
}

KADClickTracker::~KADClickTracker() {
    cancelPing();
    endBackgroundTask();
}

bool KADClickTracker::activeTrackings() { return KADBackgroundTimeWithoutTask() != 0; }

void KADClickTracker::trackURL(const std::optional<platform::net::URL>& url) {
    if (!url) return;
    reset();
    beginBackgroundTask();
    sourceURL_ = *url;
    trackingURL_ = *url;
    platform::net::URLRequest request(*url, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData,
                                      timeoutInterval_);
    request.setHTTPShouldHandleCookies(true);
    const std::string userAgent = KADNetworkUtilities::userAgentString();
    if (!userAgent.empty()) request.setValue(userAgent, "User-Agent");
    std::weak_ptr<KADClickTracker> weak = weak_from_this();
    auto& queue = platform::net::PixelQueue::shared();
    // A ticket of 0 is a ping refused at once, told on a later turn: by
    // then this tracker may ping another URL, so the outcome names its ping.
    const std::uint64_t ping = ++pings_;
    ticket_ = queue.enqueue(owner_, std::move(request), [weak, ping](const auto& result) {
        auto self = weak.lock();
        if (self && self->pings_ == ping) self->pingEnded(result);
    });
}

void KADClickTracker::pingEnded(const platform::net::PixelQueue::Result& result) {
    ticket_ = 0;
    trackingURL_ = result.finalURL;
    using Outcome = platform::net::PixelQueue::Outcome;
    // An answer counts as the file's did: a fresh one or "not modified",
    // and a redirect out of the web; any other status is a failure.
    const bool reached = result.outcome == Outcome::Finished &&
                         (result.statusCode == 0 || (result.statusCode >= 200 && result.statusCode < 400));
    if (reached) {
        succeeded();
        return;
    }
    std::optional<platform::Error> error = result.error;
    if (!error && result.outcome == Outcome::Refused)
        error = platform::Error(kKADErrorDomain, 0, "Too many tracking URLs for one ad; this one is not sent");
    failed(error);
}

void KADClickTracker::cancelPing() {
    if (ticket_ != 0) platform::net::PixelQueue::shared().cancel(ticket_);
    ticket_ = 0;
}

void KADClickTracker::reset() {
    hasTracked_ = false;
    ++pings_;  // an outcome still on its way is no longer this tracker's
    cancelPing();
    endBackgroundTask();
}

platform::net::URL KADClickTracker::trackingURL() const { return trackingURL_; }

void KADClickTracker::beginBackgroundTask() {
    std::weak_ptr<KADClickTracker> weak = weak_from_this();
    bool withoutTask = false;
    backgroundTime_ = KADHoldBackgroundTime(
        [weak] {
            if (auto self = weak.lock()) self->reset();
        },
        &withoutTask);
    withoutTask_ = withoutTask;
}

// The ping's own hold: a second end gives back nothing, and no other
// tracker's ping is taken off the count.
void KADClickTracker::endBackgroundTask() { backgroundTime_.release(); }

void KADClickTracker::succeeded() {
    if (hasTracked_) return;
    hasTracked_ = true;
    auto self = shared_from_this();
    if (sourceURL_) KADStatistics::sharedStatistics().addClickTrackingURL(*sourceURL_);
    if (auto delegate = delegate_.lock()) delegate->trackerDidRedirect(*this, trackingURL());
    endBackgroundTask();
}

void KADClickTracker::failed(const std::optional<platform::Error>& error) {
    if (hasTracked_) return;
    hasTracked_ = true;
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->trackerDidFailWithError(*this, error);
    endBackgroundTask();
}

void KADClickTracker::cachedFileDownloadDidEnd(KADCachedFile&) { succeeded(); }

void KADClickTracker::cachedFileDownloadDidFail(KADCachedFile&, const std::optional<platform::Error>& error) {
    failed(error);
}

std::optional<platform::Error> KADClickTracker::cachedFileShouldRedirectToURL(KADCachedFile&,
                                                                              const platform::net::URL& url) {
    if (platform::ToLower(url.scheme()).starts_with("http")) return std::nullopt;
    // An application or store link: the ping reached its end.
    trackingURL_ = url;
    succeeded();
    return platform::Error(kKADErrorDomain, 0, "Redirect to a non-web address is not followed");
}

}  // namespace ads::kestrel
