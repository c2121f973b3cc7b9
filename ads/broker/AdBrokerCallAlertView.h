#pragma once
// The confirmation shown before a telephone address is dialled. On a device
// that can place calls it shows the number with "Cancel" (index 0) and
// "Call" (index 1); otherwise "This device cannot make calls." with "OK".
// The delegate (the utilities) dials when "Call" is chosen. Main thread.

#include <memory>
#include <string>

#include "platform/ui/AlertView.h"

namespace broker {

class AdBrokerCallAlertView : public platform::ui::AlertView {
public:
    // Nothing when the device can call but the address holds no number ("tel:", "tel://").
    static std::shared_ptr<AdBrokerCallAlertView> initWithURL(const std::string& url,
                                                              std::weak_ptr<platform::ui::AlertViewDelegate> delegate);

    bool isDeviceCapable() const { return deviceCapable_; }
    const std::string& getRequestURL() const { return requestURL_; }

    // Use initWithURL.
    AdBrokerCallAlertView(std::string message, std::weak_ptr<platform::ui::AlertViewDelegate> delegate,
                          bool deviceCapable, std::string requestURL);

private:
    std::string requestURL_;
    bool deviceCapable_ = false;
};

}  // namespace broker
