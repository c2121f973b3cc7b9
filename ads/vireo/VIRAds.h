#pragma once
// The Vireo client's facade: the one class the rest of the program uses.
// Behind it stands one ad engine per process (a process-wide slot), opened by
// the first facade that opens and stopped by its close, and a forwarder that
// turns the engine's callbacks into VIRAdsDelegate callbacks on the facade's
// delegate, with the fall-backs below.
//
// Main thread, except the availability questions, which may be asked from
// any thread (they wait up to 2 s for the first playlist): they take the
// engine from the slot under its lock and keep it alive while they ask, so a
// close on the main thread meanwhile only makes them answer false.

#include <memory>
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

    // Asked of the engine in the slot; false when there is none. Any thread.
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
    // Takes the engine's view off screen, stops the engine and empties the slot.
    void close();

    // The engine's view; null before open and after close.
    std::shared_ptr<platform::ui::View> adObject() const;
    std::shared_ptr<AnalyticsNVIRAds> engine() const { return adObject_; }
    void setDelegate(std::weak_ptr<VIRAdsDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VIRAdsDelegate> delegate() const { return delegate_.lock(); }

    static bool isEdgeNetwork();

private:
    std::shared_ptr<AnalyticsNVIRAds> adObject_;
    std::weak_ptr<VIRAdsDelegate> delegate_;
};

}  // namespace vireo
