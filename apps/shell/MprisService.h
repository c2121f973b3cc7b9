#pragma once
// The player on the session D-Bus (MPRIS 2), so the desktop's media keys and
// sound applets control it: "org.mpris.MediaPlayer2.tavio" at
// /org/mpris/MediaPlayer2.
//
// What the desktop reads (the playback status, the song as the track's
// metadata, what can be done) is a snapshot of the player taken on the main
// run loop; each change of it is announced with PropertiesChanged. Play,
// pause, play-pause, stop and next become the player's remote-control events
// (the player knows only toggle and next, so play, pause and stop toggle only
// when the status says they would change something). OpenUri takes station
// links ("tavio:"), which is how a second start of the program hands its link
// to the running player (OpenStationLink).
//
// The bus is served on a thread of its own with its own GLib main context;
// every call into the player is posted to the main run loop.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Event.h"

namespace shell {

// What the desktop is told about the player.
struct MprisSnapshot {
    enum class Status { Stopped, Paused, Playing };
    Status status = Status::Stopped;
    // A station is on the player screen: play and pause can act.
    bool hasStation = false;
    // The next key skips (an interactive station's song).
    bool canGoNext = false;
    // The song; no title and no artist: no track.
    std::string title, artist, album, artUrl;
    // A live stream: pausing it stops it (as its stop button does), so it
    // cannot pause (CanPause false); Play starts it again.
    bool live = false;

    bool canPause() const { return hasStation && !live; }

    bool operator==(const MprisSnapshot&) const = default;
    bool hasTrack() const { return !title.empty() || !artist.empty(); }
    static const char* StatusName(Status status);
};

class MprisService {
public:
    struct Hooks {
        // The player's state, called on the main run loop.
        std::function<MprisSnapshot()> snapshot;
        // The desktop asks the player to quit (main run loop).
        std::function<void()> quit;
        // A station link to open (main run loop); `answer` says, once, whether
        // the player opened it (now or later), and goes back to the caller.
        std::function<void(const std::string& link, std::function<void(bool opened)> answer)> openLink;
        // A key for the player (main run loop); by default sent to the application.
        std::function<void(platform::ui::EventSubtype)> remoteControl;
    };

    // Null (with `error` set) when no session bus runs or the name is taken;
    // the player runs on without it.
    static std::unique_ptr<MprisService> Start(Hooks hooks, std::string& error);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Takes a new snapshot and announces what changed (main run loop). The
    // service also does this on a timer and after every control it passes on.
    void refresh();

    // Hands a station link to the player that owns the bus name and waits
    // for its answer: Opened; Ignored (with `error` set) when it did not open
    // it (a station it does not know) or did not answer; NoPlayer (with
    // `error` set) when no player runs there.
    enum class LinkAnswer { NoPlayer, Opened, Ignored };
    static LinkAnswer OpenStationLink(const std::string& link, std::string& error);

    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.tavio";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    // Where the tracks' ids live (MPRIS keeps /org/mpris to itself).
    static constexpr const char* kTrackPathPrefix = "/org/tavio/track/";
    static constexpr const char* kLinkScheme = "tavio";
    // The longest link OpenUri takes: a station's link is a few dozen bytes,
    // and any program on the session bus may send one, of the length it likes.
    static constexpr std::size_t kMaximumLinkLength = 2048;

    struct State;

private:
    explicit MprisService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell
