#pragma once
// The player on the session D-Bus (MPRIS), so the desktop's media keys and
// sound applets control it: "org.mpris.MediaPlayer2.tavio" at
// /org/mpris/MediaPlayer2. Play, pause, next, previous and stop become the
// player's remote-control events on the main run loop; the song of the last
// "Radio_SongInfo" event is the track's metadata.
//
// The bus is served on a thread of its own with its own GLib main context;
// every call into the player is posted to the main run loop.

#include <functional>
#include <memory>
#include <string>

namespace shell {

class MprisService {
public:
    // Null (with `error` set) when no session bus runs or the name cannot be
    // had; the player runs on without it. `quit` is called on the main run
    // loop when the desktop asks the player to quit.
    static std::unique_ptr<MprisService> Start(std::function<void()> quit, std::string& error);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.tavio";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    struct State;

private:
    explicit MprisService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell
