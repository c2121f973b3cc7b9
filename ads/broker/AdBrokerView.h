#pragma once
// The public ad view the application creates for a banner slot or an
// interstitial. Every instance is made by the mediation engine
// (AdBrokerViewPrivate), which overrides the operations below; here they are
// the defaults: the actions do nothing and the questions answer false. A
// creator registered with AdBrokerView::EngineRegistration replaces the
// engine while it lives (tests); the one it replaced comes back after.
// Main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace broker {

class AdBrokerDelegate;

class AdBrokerView : public platform::ui::View {
public:
    using Creator = std::function<std::shared_ptr<AdBrokerView>(std::weak_ptr<AdBrokerDelegate> delegate, bool prefetch)>;

    // The engine's view for the delegate (without prefetching), or null.
    static std::shared_ptr<AdBrokerView> createAdBrokerViewWithDelegate(std::weak_ptr<AdBrokerDelegate> delegate);
    static std::shared_ptr<AdBrokerView> createAdBrokerViewWithDelegate(std::weak_ptr<AdBrokerDelegate> delegate,
                                                                        bool prefetchAd);
    // The utilities' SDK version.
    static std::string getSDKVersion();

    std::string className() const override { return "AdBrokerView"; }

    virtual void getAdWithNotification() {}
    virtual void getAd() {}
    virtual void collapseAd() {}
    virtual void expandAd() {}
    virtual void getInterstitialAd() {}
    virtual void setDelegate(std::weak_ptr<AdBrokerDelegate> delegate) {}
    virtual void adBrokerViewDisplayed() {}
    virtual void adBrokerViewHidden() {}
    virtual bool isInFullScreenMode() const { return false; }
    virtual bool isAdExpanded() const { return false; }
    virtual bool displayInterstitial() { return false; }
    virtual bool isInterstitialReady() const { return false; }

    // The last one made wins; ending it brings back the creator it replaced.
    struct EngineRegistration {
        explicit EngineRegistration(Creator creator);
        ~EngineRegistration();
        EngineRegistration(const EngineRegistration&) = delete;
        EngineRegistration& operator=(const EngineRegistration&) = delete;

    private:
        Creator previous_;
    };
};

}  // namespace broker
