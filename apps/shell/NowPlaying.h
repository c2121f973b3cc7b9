#pragma once
// What the player is doing, as the desktop's sound applets are told it
// (MprisService): whether it plays, is paused or stopped, the station on the
// player screen, and the song: an interactive station's current song, or the
// last song a live stream announced ("Radio_SongInfo") while that stream
// still plays and no ad break ("Radio_AdInfo") has followed it. Between two
// items of an interactive station it still plays.
//
// Main thread only (song announcements from other threads are taken on the
// main run loop).

#include <memory>
#include <string>

#include "apps/shell/MprisService.h"

namespace radio {
class CStation;
}

namespace shell {

class NowPlaying {
public:
    NowPlaying();
    ~NowPlaying();
    NowPlaying(const NowPlaying&) = delete;
    NowPlaying& operator=(const NowPlaying&) = delete;

    MprisSnapshot snapshot() const;

    // The live stream's last song, and the station it played on.
    struct LiveSong {
        std::weak_ptr<radio::CStation> station;
        std::string title, artist, album, art;
    };

private:
    std::shared_ptr<LiveSong> live_ = std::make_shared<LiveSong>();
};

}  // namespace shell
