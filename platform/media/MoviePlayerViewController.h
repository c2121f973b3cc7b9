#pragma once
// A view controller that shows a movie player: its view is the player's
// view, so presenting the controller shows the movie. The player is made
// from the URL (MoviePlayerController::create) when the controller is.

#include <memory>

#include "platform/media/MoviePlayerController.h"
#include "platform/ui/ViewController.h"

namespace platform::media {

class MoviePlayerViewController : public ui::ViewController {
public:
    // Null when no player can be made for the URL.
    static std::shared_ptr<MoviePlayerViewController> create(const net::URL& url);

    const std::shared_ptr<MoviePlayerController>& moviePlayer() const { return player_; }

    void loadView() override;

    explicit MoviePlayerViewController(std::shared_ptr<MoviePlayerController> player);

private:
    std::shared_ptr<MoviePlayerController> player_;
};

}  // namespace platform::media
