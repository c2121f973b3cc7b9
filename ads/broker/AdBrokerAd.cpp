#include "ads/broker/AdBrokerAd.h"

#include "ads/broker/AdBrokerPixelFirer.h"

namespace broker {

AdBrokerAd::AdBrokerAd(Fields fields) : f_(std::move(fields)) {
    if (!f_.pixels.empty()) pixelPage_ = std::make_shared<const std::string>(AdBrokerPixelFirer::pageForPixels(f_.pixels));
}

}  // namespace broker
