#pragma once
// Pings a click or tracking URL and, once it has answered, hands the ping's
// URL to the statistics for the impression ticket. Only the first outcome of
// a ping counts. A redirect to a scheme that is not http(s) (an application
// or store link) counts as done and is not followed.
//
// The ping goes through the process's platform::net::PixelQueue under its
// owner (one per ad: setOwner), not a connection of its own: an ad page names
// as many tracking URLs as it likes, and the queue caps how many run at once
// and how many wait per ad. A ping the queue refuses (its ad's list full)
// fails like any other. Nothing of a ping's answer is kept on disk. The
// outcome arrives as a cached file's delegate hears it (the two callbacks
// below), so a ping's outcome can also be given by hand.
//
// A ping keeps going when the click itself sends the application to the
// background: it holds background time (KADHoldBackgroundTime: a background
// task, or without multitasking the count that activeTrackings() reads),
// given back once, whichever of its outcome, a reset, the next ping or the
// tracker's end comes first. Main thread only.

#include <cstddef>
#include <memory>
#include <optional>

#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADCachedFileDelegate.h"
#include "ads/kestrel/KADHolds.h"
#include "platform/net/PixelQueue.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

class KADClickTracker;

// Optional callbacks: each answers true when implemented.
class KADClickTrackerDelegate {
public:
    virtual ~KADClickTrackerDelegate() = default;
    virtual bool trackerDidFailWithError(KADClickTracker& tracker, const std::optional<platform::Error>& error) {
        return false;
    }
    virtual bool trackerDidRedirect(KADClickTracker& tracker, const platform::net::URL& url) { return false; }
};

class KADClickTracker : public KADCachedFileDelegate, public std::enable_shared_from_this<KADClickTracker> {
public:
    static std::shared_ptr<KADClickTracker> create();
    ~KADClickTracker() override;

    // Nothing for no URL. Resets first, so a tracker pings one URL at a time.
    void trackURL(const std::optional<platform::net::URL>& url);
    // Forgets the outcome, stops and deletes the ping, ends the background task.
    void reset();
    bool hasTracked() const { return hasTracked_; }
    // The last URL the ping reached (after redirects).
    platform::net::URL trackingURL() const;
    void setDelegate(std::weak_ptr<KADClickTrackerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::weak_ptr<KADClickTrackerDelegate> delegate() const { return delegate_; }
    // Seconds a ping may stay idle (tests shorten it).
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    // The ad whose pings share its caps in the queue (a key of its own by default).
    void setOwner(platform::net::PixelQueue::Owner owner) { owner_ = owner; }

    // True while a ping without a background task is running somewhere.
    static bool activeTrackings();
    // True while this tracker's ping runs without a background task: leaving
    // the application now would cut it off.
    bool pingUnderWayWithoutTask() const { return backgroundTime_.held() && withoutTask_; }

    // KADCachedFileDelegate
    void cachedFileDownloadDidEnd(KADCachedFile& file) override;
    void cachedFileDownloadDidFail(KADCachedFile& file, const std::optional<platform::Error>& error) override;
    std::optional<platform::Error> cachedFileShouldRedirectToURL(KADCachedFile& file,
                                                                 const platform::net::URL& url) override;

private:
    KADClickTracker() = default;
    void succeeded();
    void failed(const std::optional<platform::Error>& error);
    void pingEnded(const platform::net::PixelQueue::Result& result);
    void cancelPing();
    void beginBackgroundTask();
    void endBackgroundTask();

    std::weak_ptr<KADClickTrackerDelegate> delegate_;
    platform::net::PixelQueue::Owner owner_ = platform::net::PixelQueue::makeOwner();
    // The running ping's ticket in the queue; 0 when none runs.
    platform::net::PixelQueue::Ticket ticket_ = 0;
    // Counts the pings (and resets): an outcome of an earlier one is dropped.
    std::uint64_t pings_ = 0;
    std::optional<platform::net::URL> sourceURL_;
    platform::net::URL trackingURL_;
    bool hasTracked_ = false;
    // The running ping's background time.
    KADHold backgroundTime_;
    bool withoutTask_ = false;  // backgroundTime_ is the count, not a task
    double timeoutInterval_ = platform::net::URLRequest::kDefaultTimeoutInterval;
};

}  // namespace ads::kestrel
