#include "ads/broker/AdBrokerCallAlertView.h"

#include "platform/net/URL.h"
#include "platform/ui/Application.h"

namespace broker {

namespace {

// "tel:555" and "tel://555" both give "555".
std::string Number(const std::string& url) {
    const auto colon = url.find(':');
    std::string specifier = colon == std::string::npos ? std::string() : url.substr(colon + 1);
    if (specifier.starts_with("//")) specifier.erase(0, 2);
    return specifier;
}

}  // namespace

AdBrokerCallAlertView::AdBrokerCallAlertView(std::string message, std::weak_ptr<platform::ui::AlertViewDelegate> delegate,
                                             bool deviceCapable, std::string requestURL)
    : AlertView("", std::move(message), std::move(delegate), deviceCapable ? "Cancel" : "OK",
                deviceCapable ? std::vector<std::string>{"Call"} : std::vector<std::string>{}),
      requestURL_(std::move(requestURL)),
      deviceCapable_(deviceCapable) {}

std::shared_ptr<AdBrokerCallAlertView> AdBrokerCallAlertView::initWithURL(
    const std::string& url, std::weak_ptr<platform::ui::AlertViewDelegate> delegate) {
    const bool capable = platform::ui::Application::sharedApplication().canOpenURL(url);
    if (!capable) return std::make_shared<AdBrokerCallAlertView>("This device cannot make calls.", std::move(delegate),
                                                                 false, url);
    const std::string number = Number(url);
    if (number.empty()) return nullptr;
    return std::make_shared<AdBrokerCallAlertView>(number, std::move(delegate), true, url);
}

}  // namespace broker
