#pragma once
// The movies an ad-layer controller watches to their end. For each player:
// its leaving full screen and the end of its playback both call the owner's
// `ended` with the player's address, until the watch is forgotten (which ends
// both observations; a post being delivered keeps its own copy). Main thread.

#include <functional>
#include <map>
#include <memory>

#include "ads/broker/AdBrokerObservation.h"
#include "platform/media/MoviePlayerController.h"

namespace broker {

class AdBrokerMovieWatches {
public:
    using Ended = std::function<void(const platform::media::MoviePlayerController*)>;

    // Watches `player` (replacing an earlier watch of it); nothing for none.
    void watch(const std::shared_ptr<platform::media::MoviePlayerController>& player, Ended ended) {
        if (!player) return;
        const auto* key = player.get();
        auto call = [ended = std::move(ended), key](const platform::Notification&) { ended(key); };
        Watch w;
        w.player = player;
        w.exitFullscreen = AdBrokerObservation::make(platform::media::kMoviePlayerWillExitFullscreenNotification, key, call);
        w.finished = AdBrokerObservation::make(platform::media::kMoviePlayerPlaybackDidFinishNotification, key, call);
        watches_[key] = std::move(w);
    }

    void forget(const platform::media::MoviePlayerController* player) { watches_.erase(player); }

    // For a watched player: stops it unless it is already stopped or
    // interrupted (a player already gone is left), and answers true. False
    // when the player is not watched.
    bool stopIfWatched(const platform::media::MoviePlayerController* key) {
        auto it = watches_.find(key);
        if (it == watches_.end()) return false;
        if (auto player = it->second.player.lock()) {
            const auto state = player->playbackState();
            if (state != platform::media::MoviePlaybackState::Stopped &&
                state != platform::media::MoviePlaybackState::Interrupted)
                player->stop();
        }
        return true;
    }

private:
    struct Watch {
        std::weak_ptr<platform::media::MoviePlayerController> player;
        std::unique_ptr<AdBrokerObservation> exitFullscreen, finished;
    };
    std::map<const platform::media::MoviePlayerController*, Watch> watches_;
};

}  // namespace broker
