#pragma once
// A small image button that shows whether the user is logged in to Plaza:
// the login pictures while logged out, the logout pictures while logged in.
// What a tap does is its owner's business (Control actions). Main thread only;
// make it with std::make_shared.

#include <string>

#include "platform/ui/Button.h"

namespace social {

class PZLoginButton : public platform::ui::Button {
public:
    PZLoginButton();
    std::string className() const override { return "PZLoginButton"; }

    bool isLoggedIn() const { return isLoggedIn_; }
    // Changes the pictures to match.
    void setIsLoggedIn(bool loggedIn);

    // The bundle names of the pictures for the current state.
    std::string buttonImage() const;
    std::string buttonHighlightedImage() const;
    // The normal picture on the image view and for the normal state, the
    // pressed one for the highlighted-and-selected state.
    void updateImage();

private:
    bool isLoggedIn_ = false;
};

}  // namespace social
