#include "ads/kestrel/KADClickTracker.h"

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Device.h"

namespace ads::kestrel {

namespace {
std::size_t gTrackingsWithoutTask = 0;  // main thread
}

std::shared_ptr<KADClickTracker> KADClickTracker::create() {
    return std::shared_ptr<KADClickTracker>(new KADClickTracker());
}

KADClickTracker::~KADClickTracker() {
    if (tracker_) {
        tracker_->setDelegate({});
        tracker_->cancel();
    }
    endBackgroundTask();
}

bool KADClickTracker::activeTrackings() { return gTrackingsWithoutTask != 0; }

void KADClickTracker::trackURL(const std::optional<platform::net::URL>& url) {
    if (!url) return;
    reset();
    beginBackgroundTask();
    tracker_ = KADCachedFile::initWithDelegate(weak_from_this(), *url);
    tracker_->setTimeoutInterval(timeoutInterval_);
    tracker_->validate();
}

void KADClickTracker::reset() {
    hasTracked_ = false;
    if (auto tracker = std::move(tracker_)) {
        tracker_.reset();
        tracker->setDelegate({});
        tracker->invalidate();
    }
    endBackgroundTask();
}

platform::net::URL KADClickTracker::trackingURL() const {
    return tracker_ ? tracker_->httpDestinationURL() : platform::net::URL();
}

void KADClickTracker::beginBackgroundTask() {
    if (platform::ui::Device::currentDevice().isMultitaskingSupported()) {
        std::weak_ptr<KADClickTracker> weak = weak_from_this();
        backgroundTaskID_ = platform::ui::Application::sharedApplication().beginBackgroundTask([weak] {
            if (auto self = weak.lock()) self->reset();
        });
        if (backgroundTaskID_ != platform::ui::kBackgroundTaskInvalid) return;
    }
    ++gTrackingsWithoutTask;
    counted_ = true;
}

void KADClickTracker::endBackgroundTask() {
    if (backgroundTaskID_ != platform::ui::kBackgroundTaskInvalid) {
        auto id = backgroundTaskID_;
        backgroundTaskID_ = platform::ui::kBackgroundTaskInvalid;
        platform::ui::Application::sharedApplication().endBackgroundTask(id);
    } else if (counted_) {
        // Only a tracker that raised the count lowers it, so a second end
        // cannot take another tracker's ping off the count.
        counted_ = false;
        if (gTrackingsWithoutTask > 0) --gTrackingsWithoutTask;
    }
}

void KADClickTracker::succeeded() {
    if (hasTracked_) return;
    hasTracked_ = true;
    auto self = shared_from_this();
    if (tracker_) KADStatistics::sharedStatistics().addClickTrackingURL(tracker_->sourceURL());
    if (auto delegate = delegate_.lock()) delegate->trackerDidRedirect(*this, trackingURL());
    endBackgroundTask();
}

void KADClickTracker::cachedFileDownloadDidEnd(KADCachedFile&) { succeeded(); }

void KADClickTracker::cachedFileDownloadDidFail(KADCachedFile&, const std::optional<platform::Error>& error) {
    if (hasTracked_) return;
    hasTracked_ = true;
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->trackerDidFailWithError(*this, error);
    endBackgroundTask();
}

std::optional<platform::Error> KADClickTracker::cachedFileShouldRedirectToURL(KADCachedFile&,
                                                                              const platform::net::URL& url) {
    if (platform::ToLower(url.scheme()).starts_with("http")) return std::nullopt;
    // An application or store link: the ping reached its end.
    succeeded();
    return platform::Error(kKADErrorDomain, 0, "Redirect to a non-web address is not followed");
}

}  // namespace ads::kestrel
