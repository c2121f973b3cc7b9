#pragma once
// How long a stream engine may keep its listener waiting: from the request
// to the end of the answer's head ("Loading..."), and from the tap (or a fall
// back to buffering) to the first audio ("Buffering..."). The audio requests
// have no overall deadline, as streams must not, and their idle time-out
// ends only a connection on which nothing moves: a server that trickles a
// byte now and then would hold the listener for ever without these bounds.
//
// One per engine, on the main thread; the times run on platform::Clock (a
// timer of the main run loop), so tests drive them in manual time. When a
// bound runs out the engine is told which one, once; the engine ends the
// download as it ends a lost connection.

#include <functional>
#include <memory>

namespace platform {
class Timer;
}

namespace radio {

class StreamStartBound {
public:
    enum class Stage { Head, FirstAudio };
    // The bounds of a request whose idle time-out is `requestTimeout`: its
    // head within half of it (a head is a few hundred bytes), its first
    // audio within the whole of it (the start threshold at a rate a stream
    // can still be played at).
    static double HeadSeconds(double requestTimeout) { return requestTimeout / 2; }
    static double FirstAudioSeconds(double requestTimeout) { return requestTimeout; }
    using Expired = std::function<void(Stage)>;

    StreamStartBound() = default;
    ~StreamStartBound();
    StreamStartBound(const StreamStartBound&) = delete;
    StreamStartBound& operator=(const StreamStartBound&) = delete;

    // A new request: the head is due within `headSeconds` and the first
    // audio within `audioSeconds`, both from now. Replaces what was armed.
    void Start(double headSeconds, double audioSeconds, Expired expired);
    // Falling back to buffering with the head long in: audio is due again
    // within `audioSeconds` from now.
    void AwaitAudio(double audioSeconds, Expired expired);
    // The head has ended: only the audio bound remains.
    void HeadEnded();
    // Audio has arrived (or the download ended or failed): nothing is due.
    void Cancel();
    bool IsArmed() const;

private:
    void Schedule();
    void Fire();

    std::shared_ptr<platform::Timer> timer_;
    Expired expired_;
    bool awaitingHead_ = false;
    double headDue_ = 0;   // platform::Clock::monotonic() time
    double audioDue_ = 0;
    // Shared with the timer's callback, which must not outlive this object.
    std::shared_ptr<StreamStartBound*> self_ = std::make_shared<StreamStartBound*>(this);
};

}  // namespace radio
