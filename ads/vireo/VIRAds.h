#pragma once
// The Vireo client's facade: the one class the rest of the program uses.
// Each facade has an ad engine of its own, opened by its open and stopped by
// its close, and a forwarder that turns that engine's callbacks into
// VIRAdsDelegate callbacks on this facade's delegate, with the fall-backs
// below. The player may hold two facades at once (the banner on the
// now-playing screen and the interstitial before a station): their engines
// share the one store ("virads.plist") and its "ad on screen" flag, which
// the last engine to close empties, and neither reaches the other's
// banners, playlist wait or delegate.
//
// Main thread, except the availability questions, which may be asked from
// any thread (they wait up to 2 s for the first playlist): they take the
// facade's engine under its lock and keep it alive while they ask, so a
// close on the main thread meanwhile only makes them answer false.

#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace vireo {

class AnalyticsNVIRAds;
class AnVAdsDelegate;

// Every callback is optional: one answers true when implemented. When noPreApp
// or noInApp is not, noVIRAd is sent instead; when playedPreApp or
// playedInApp is not, playedVIRAd.
class VIRAdsDelegate {
public:
    virtual ~VIRAdsDelegate() = default;
    virtual bool noPreApp() { return false; }
    virtual bool noInApp() { return false; }
    virtual bool playedPreApp() { return false; }
    virtual bool playedInApp() { return false; }
    virtual bool bannerTapEnded() { return false; }
    virtual bool bannerTapStarted() { return false; }
    virtual bool noBanner() { return false; }
    virtual bool displayedBanner() { return false; }
    virtual bool noVIRAd() { return false; }
    virtual bool playedVIRAd() { return false; }
};

class VIRAds {
public:
    VIRAds() = default;
    ~VIRAds();
    VIRAds(const VIRAds&) = delete;
    VIRAds& operator=(const VIRAds&) = delete;

    // Opens the engine when this facade has none; otherwise does nothing.
    void openWithAppKey(const std::string& appKey, bool useLocation, const platform::ui::Rect& frame,
                        bool startWithBanners, bool startWithPreApp);
    void openWithAppKey(const std::string& appKey, bool useLocation, const platform::ui::Rect& frame,
                        bool startWithBanners) {
        openWithAppKey(appKey, useLocation, frame, startWithBanners, true);
    }
    void openWithAppKey(const std::string& appKey, bool useLocation, const platform::ui::Rect& frame) {
        openWithAppKey(appKey, useLocation, frame, true, true);
    }

    // Asked of this facade's engine; false before open and after close. Any thread.
    bool isPreAppAvailable();
    bool isInAppAvailable();
    bool isBannerAvailable();
    void rotateBanner();
    std::shared_ptr<platform::ui::View> getBannerOfSize(const std::string& size);
    // Only on an opened facade.
    void playPreApp();
    void playInApp();
    void playVIRAd();
    void playVIRAd(const std::string& message);
    void pauseBanners();
    void resumeBanners();
    // Takes the engine's view off screen, stops the engine and lets it go.
    void close();

    // The engine's view; null before open and after close.
    std::shared_ptr<platform::ui::View> adObject() const;
    std::shared_ptr<AnalyticsNVIRAds> engine() const;
    void setDelegate(std::weak_ptr<VIRAdsDelegate> delegate);
    std::shared_ptr<VIRAdsDelegate> delegate() const;

    // Two loads of a test picture, made on the calling thread: never ask it
    // on the main thread.
    static bool isEdgeNetwork();

private:
    mutable std::mutex lock_;                     // adObject_: a worker may ask while the main thread closes
    std::shared_ptr<AnalyticsNVIRAds> adObject_;  // guarded by lock_
    // The facade's forwarder, made with it and gone with it: the engine
    // holds it weakly, so an engine that outlives its facade (its workers
    // still ending, a view someone keeps) reaches no delegate.
    std::shared_ptr<AnVAdsDelegate> forwarder_;
};

}  // namespace vireo
