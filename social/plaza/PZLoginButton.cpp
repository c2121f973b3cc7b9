/*
 * Keeps a button's pictures in step with a single logged-in flag. The constructor and the setter
 * both end in updateImage, which asks the two name methods for bundle paths and loads the
 * pictures. The flag must therefore be set before updateImage runs, as the setter does.
 */
#include "social/plaza/PZLoginButton.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"

namespace social {

PZLoginButton::PZLoginButton() { updateImage(); }

void PZLoginButton::setIsLoggedIn(bool loggedIn) {
    isLoggedIn_ = loggedIn;
    updateImage();
}

std::string PZLoginButton::buttonImage() const {
    return isLoggedIn_ ? "PZConnect.bundle/images/LogoutNormal.png" : "PZConnect.bundle/images/LoginNormal.png";
}

std::string PZLoginButton::buttonHighlightedImage() const {
    return isLoggedIn_ ? "PZConnect.bundle/images/LogoutPressed.png" : "PZConnect.bundle/images/LoginPressed.png";
}

void PZLoginButton::updateImage() {
    auto normal = platform::ui::Image::imageNamed(buttonImage());
    if (auto view = imageView()) view->setImage(normal);
    setImage(normal, platform::ui::kControlStateNormal);
    setImage(platform::ui::Image::imageNamed(buttonHighlightedImage()),
             platform::ui::kControlStateHighlighted | platform::ui::kControlStateSelected);
}

}  // namespace social
