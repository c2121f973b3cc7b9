/*
 * Tells the user, in an alert, that a web or mail address could not be opened on this computer.
 */
#include "apps/shell/DesktopLinks.h"

#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/DesktopPrograms.h"

namespace shell {

std::string UnopenedAddressMessage(const std::string& url) {
    // Exactly the seven characters of "mailto:" are compared, in lower case, so "MailTo:" counts
    // as mail too; a shorter address is compared whole and reads as a web address.
    const bool mail = platform::ToLower(url.substr(0, 7)) == "mailto:";
    return std::string(mail ? "No mail program" : "No web browser") + " on this computer could open " + url + ".";
}

void SayWhenAddressesDoNotOpen() {
    platform::ui::DesktopPrograms::setOpenFailedHandler([](const std::string& url) {
        const bool mail = platform::ToLower(url.substr(0, 7)) == "mailto:";
        auto alert = std::make_shared<platform::ui::AlertView>(
            mail ? "Email is currently unavailable." : "Web browser unavailable", UnopenedAddressMessage(url),
            std::weak_ptr<platform::ui::AlertViewDelegate>(), std::optional<std::string>("OK"),
            std::vector<std::string>{});
        alert->show();
    });
}

}  // namespace shell
