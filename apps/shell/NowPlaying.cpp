/*
 * Puts together the player's state for the desktop each time snapshot() is called, reading the
 * screen, the engine and its station afresh. A live stream's song arrives just as a notice, so the
 * constructor's two observers keep the last one in live_ for snapshot() to read. Their changes to
 * it are posted to the main run loop, where snapshot() runs too, so live_ needs no lock.
 */
#include "apps/shell/NowPlaying.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "player/PlayerSeams.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/CBaseRadio.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationInfo.h"

namespace shell {

namespace {

std::shared_ptr<radio::CBaseRadio> Engine() {
    auto* player = player::StationPlayerAppDelegate::Player();
    return player ? player->radio() : nullptr;
}

// A notice without a sender is the application's own.
bool FromPlayingEngine(const std::shared_ptr<radio::CBaseRadio>& engine, const void* sender) {
    // The sender serves just for comparison, as its engine may be gone by now. With no engine, a
    // named sender is refused.
    return !sender || (engine && engine->IsSender(sender));
}

}  // namespace

NowPlaying::NowPlaying() {
    // Removing the observers does not take back tasks already posted, so these hold the song
    // weakly and do nothing once this object is gone.
    std::weak_ptr<LiveSong> weak = live_;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "Radio_SongInfo", nullptr, [weak](const platform::Notification& n) {
            const platform::Dictionary* info = n.userInfo.dictionary();
            auto text = [info](const char* key) {
                if (!info) return std::string();
                auto it = info->find(key);
                return it == info->end() ? std::string() : it->second.asString();
            };
            // The texts are copied out here because the task runs after the notification has been
            // delivered.
            LiveSong song{{}, text("title"), text("artist"), text("album"), text("image")};
            platform::RunLoop::main().post([weak, song = std::move(song), sender = n.object]() mutable {
                auto live = weak.lock();
                if (!live) return;
                // The song belongs to the station the engine plays now, and
                // only if that engine sent it: one stopped and replaced meanwhile
                // announced its own station's song.
                auto engine = Engine();
                if (!FromPlayingEngine(engine, sender)) return;
                // Without an engine the station stays empty, and snapshot() then never shows this
                // song.
                song.station = engine ? engine->station() : nullptr;
                *live = std::move(song);
            });
        });
    // A live station's ad break: its song is over.
    platform::NotificationCenter::defaultCenter().addObserver(this, "Radio_AdInfo", nullptr,
                                                              [weak](const platform::Notification& n) {
        platform::RunLoop::main().post([weak, sender = n.object] {
            // An ad notice from a replaced engine must not clear the new station's song.
            if (!FromPlayingEngine(Engine(), sender)) return;
            if (auto live = weak.lock()) *live = LiveSong{};
        });
    });
}

NowPlaying::~NowPlaying() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

MprisSnapshot NowPlaying::snapshot() const {
    using Status = MprisSnapshot::Status;
    MprisSnapshot now;
    auto* player = player::StationPlayerAppDelegate::Player();
    if (!player) return now;
    const auto& screen = player->playerViewController();
    now.hasStation = screen && screen->stationInfo();
    auto engine = Engine();
    if (!engine || !now.hasStation) return now;
    // Set before the state is looked at, so a stopped live stream also reports that it cannot
    // pause.
    now.live = engine->playStyle() != radio::CBaseRadio::kPlayStyleInteractive;
    switch (engine->state()) {
        // Opening and buffering count as playing, so a pause key pressed meanwhile still acts.
        case radio::CBaseRadio::kStateBuffering:
        case radio::CBaseRadio::kStateOpen:
        case radio::CBaseRadio::kStatePlaying: now.status = Status::Playing; break;
        case radio::CBaseRadio::kStatePaused: now.status = Status::Paused; break;
        default:
            // Between two items of an interactive station the player plays on.
            now.status = screen->ChangingItem() && engine->playStyle() == radio::CBaseRadio::kPlayStyleInteractive
                             ? Status::Playing
                             : Status::Stopped;
            break;
    }
    // A stopped player reports no song and no skipping, though live_ may still hold one.
    if (now.status == Status::Stopped) return now;
    auto station = engine->station();
    if (!station) return now;
    if (engine->playStyle() == radio::CBaseRadio::kPlayStyleInteractive) {
        auto song = station->GetPlaySong();
        // For an item of another type the status stands, but the track stays empty and next stays
        // off.
        if (song && song->type() == radio::CSong::kTypeSong) {
            now.title = song->title();
            now.artist = song->artist();
            now.album = song->album();
            now.artUrl = song->artworkURL();
            now.canGoNext = station->CanSkip();
        }
        return now;
    }
    // A song announced on one station is not shown once the engine plays another. An expired
    // station locks to null, which cannot match, as null was ruled out above.
    if (live_->station.lock() == station) {
        now.title = live_->title;
        now.artist = live_->artist;
        now.album = live_->album;
        now.artUrl = live_->art;
    }
    return now;
}

}  // namespace shell
