#include "ads/broker/AdBrokerView.h"

#include <utility>

#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"

namespace broker {

namespace {

// The mediation engine, named here (not only registered from its own file)
// so that linking the facade from the static library brings the engine along.
AdBrokerView::Creator& Engine() {
    static AdBrokerView::Creator creator = [](std::weak_ptr<AdBrokerDelegate> delegate, bool prefetch) {
        return std::static_pointer_cast<AdBrokerView>(
            AdBrokerViewPrivate::createAdBrokerViewWithDelegate(std::move(delegate), prefetch));
    };
    return creator;
}

}  // namespace

AdBrokerView::EngineRegistration::EngineRegistration(Creator creator)
    : previous_(std::exchange(Engine(), std::move(creator))) {}

AdBrokerView::EngineRegistration::~EngineRegistration() { Engine() = std::move(previous_); }

std::shared_ptr<AdBrokerView> AdBrokerView::createAdBrokerViewWithDelegate(std::weak_ptr<AdBrokerDelegate> delegate) {
    return createAdBrokerViewWithDelegate(std::move(delegate), false);
}

std::shared_ptr<AdBrokerView> AdBrokerView::createAdBrokerViewWithDelegate(std::weak_ptr<AdBrokerDelegate> delegate,
                                                                           bool prefetchAd) {
    const auto& engine = Engine();
    return engine ? engine(std::move(delegate), prefetchAd) : nullptr;
}

std::string AdBrokerView::getSDKVersion() { return AdBrokerUtilities::sharedUtility().getSDKVersion(); }

}  // namespace broker
