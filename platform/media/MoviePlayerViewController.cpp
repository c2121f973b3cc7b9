/*
 * Makes the player first and the controller only if that succeeded; loadView then adopts the
 * player's own view.
 */
#include "platform/media/MoviePlayerViewController.h"

#include "platform/media/MoviePlayerView.h"

namespace platform::media {

std::shared_ptr<MoviePlayerViewController> MoviePlayerViewController::create(const net::URL& url) {
    auto player = MoviePlayerController::create(url);
    if (!player) return nullptr;
    return std::make_shared<MoviePlayerViewController>(std::move(player));
}

// loadView dereferences the player unchecked, so a direct caller must pass a non-null one.
MoviePlayerViewController::MoviePlayerViewController(std::shared_ptr<MoviePlayerController> player)
    : player_(std::move(player)) {}

void MoviePlayerViewController::loadView() { setView(player_->view()); }

}  // namespace platform::media
