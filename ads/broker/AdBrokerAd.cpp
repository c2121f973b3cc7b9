#include "ads/broker/AdBrokerAd.h"

#include "ads/broker/AdBrokerPixelFirer.h"

namespace broker {

AdBrokerAd::AdBrokerAd(Fields fields) : f_(std::move(fields)) {
    if (!f_.pixels.empty())
        pixelRequests_ = std::make_shared<const AdBrokerPixelFirer::Requests>(AdBrokerPixelFirer::requestsForPixels(f_.pixels));
}

}  // namespace broker
