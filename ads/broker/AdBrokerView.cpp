#include "ads/broker/AdBrokerView.h"

#include "ads/broker/AdBrokerUtilities.h"

namespace broker {

namespace {

AdBrokerView::Creator& Engine() {
    static AdBrokerView::Creator creator;
    return creator;
}

}  // namespace

AdBrokerView::EngineRegistration::EngineRegistration(Creator creator) { Engine() = std::move(creator); }

AdBrokerView::EngineRegistration::~EngineRegistration() { Engine() = nullptr; }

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
