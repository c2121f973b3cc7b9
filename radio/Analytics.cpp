/*
 * Usage events, given as numbers, become category, action, label and value reports to the
 * KANTracker. Until the tracker is open, events and visitor variables wait in bounded queues;
 * opening starts the tracker on a thread of its own and then replays them, variables first. The
 * category doubles as the sign that the tracker is open, so it decides between sending and
 * queueing. One recursive mutex guards an instance's state, and methods ending in Locked expect
 * the caller to hold it. Creating the shared instance also makes it the sink for UsageEvents, and
 * resetting it takes the sink away.
 */
#include "radio/Analytics.h"

#include <memory>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/UsageEvents.h"

namespace radio {

namespace {

using analytics::KANTracker;

// Not recursive: code that runs while it is held must not call shared() on the same thread.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touched only with sharedMutex held.
std::unique_ptr<Analytics>& sharedSlot() {
    static std::unique_ptr<Analytics> instance;
    return instance;
}

// The event each player state reports, or -1.
int EventForState(int state) {
    // The number returned indexes Events(). State 4, for example, gives 16, "Play"; state 5 gives
    // 23, whose action is empty, so nothing is sent or queued for it. States without a case, such
    // as 2 and 6, report nothing at all.
    switch (state) {
        case 1: return 2;   // started
        case 3: return 14;  // paused
        case 4: return 16;  // playing
        case 5: return 23;  // stream paused
        case 7: return 22;  // interstitial playing
        case 8: return 47;  // connection dropped
        case 9: return 3;   // shut down
        default: return -1;
    }
}

}  // namespace

// The position of a row is its event number, so a row put in the middle renumbers those after it
// and breaks EventForState and the other callers that pass numbers. The name goes only to the log;
// the action is what the tracker receives, and an empty one keeps the event from being reported.
const std::array<Analytics::EventInfo, Analytics::kEventCount>& Analytics::Events() {
    static const std::array<EventInfo, kEventCount> events{{
        {"evt_unknown", ""},  // 0
        {"evt_newuser", "New User"},  // 1
        {"evt_startup", "Application Start"},  // 2
        {"evt_shutdown", "Application Shutdown"},  // 3
        {"evt_station_view", "Station View Select"},  // 4
        {"evt_station_change", "Station Change"},  // 5
        {"evt_station_fav", "Station Favorite"},  // 6
        {"evt_station_unfav", ""},  // 7
        {"evt_station_find", "Station Search"},  // 8
        {"evt_station_share", "Station Share"},  // 9
        {"evt_station_history_select", ""},  // 10
        {"evt_station_featured_select", "Featured Station Select"},  // 11
        {"evt_station_map_select", ""},  // 12
        {"evt_song_stop", ""},  // 13
        {"evt_song_pause", "Pause"},  // 14
        {"evt_song_resume", ""},  // 15
        {"evt_song_play", "Play"},  // 16
        {"evt_song_skip", "Skip"},  // 17
        {"evt_song_fav", "Song Favorite"},  // 18
        {"evt_song_unfav", ""},  // 19
        {"evt_song_find", ""},  // 20
        {"evt_song_share", "Song Share"},  // 21
        {"evt_interstitial_playing", "Interstitial Play"},  // 22
        {"evt_stream_pause", ""},  // 23
        {"evt_lastfm_login", ""},  // 24
        {"evt_lastfm_logout", ""},  // 25
        {"evt_scrobble_on", "Scrobble On Click"},  // 26
        {"evt_scrobble_off", "Scrobble Off Click"},  // 27
        {"evt_scrobbled", "Song Scrobbled"},  // 28
        {"evt_volume_lower", ""},  // 29
        {"evt_volume_higher", ""},  // 30
        {"evt_volume_adjusted", "Volume Adjusted"},  // 31
        {"evt_image_browse", "Artist Image Browse"},  // 32
        {"evt_image_view", "Artist Image Select"},  // 33
        {"evt_artist_view", "Artist View Select"},  // 34
        {"evt_artist_ecomm", ""},  // 35
        {"evt_artist_bio_browse", "Artist Bio Browse"},  // 36
        {"evt_faq_view", "FAQ Select"},  // 37
        {"evt_terms_view", "Terms Select"},  // 38
        {"evt_policy_view", "Privacy Policy Select"},  // 39
        {"evt_credits_view", "Credits Select"},  // 40
        {"evt_featured_view", "Home Screen Select"},  // 41
        {"evt_signup", "Last.fm Sign Up"},  // 42
        {"evt_signup_cancel", "Last.fm Sign Up Cancel"},  // 43
        {"evt_signup_complete", "Sign Up Complete"},  // 44
        {"evt_tag", ""},  // 45
        {"evt_interactive_failure", "Interactive Stream Fail"},  // 46
        {"evt_connection_dropped", "Streaming Connection Dropped"},  // 47
        {"evt_connection_established", "Streaming Connection Establish"},  // 48
        {"evt_song_fav_history", "Song Favorite from History"},  // 49
        {"evt_song_fav_nowplaying", "Song Favorite from Now Playing"},  // 50
        {"evt_default_station_fav", "Default Station Selected from Favorites"},  // 51
        {"evt_default_station_nowplaying", "Default Station Selected from Now Playing"},  // 52
        {"evt_home_screen_view", "Home Screen Select"},  // 53
        {"evt_artist_info_find", "Find Artist Info"},  // 54
        {"evt_artist_info_find_fav", "Find Artist Info Favorites"},  // 55
        {"evt_artist_info_find_history", "Find Artist Info History"},  // 56
        {"evt_artist_info_find_nowplaying", "Find Artist Info Now Playing"},  // 57
        {"evt_stations_near_me", "Find Stations Near Me"},  // 58
        {"evt_share_plaza", "Share on Plaza"},  // 59
        {"evt_share_plaza_fav", "Share on Plaza from Favorites"},  // 60
        {"evt_share_plaza_nowplaying", "Share on Plaza from Now Playing"},  // 61
        {"evt_share_plaza_complete", "Share on Plaza Complete"},  // 62
        {"evt_share_warbler", "Share on Warbler"},  // 63
        {"evt_share_warbler_fav", "Share on Warbler from Favorites"},  // 64
        {"evt_share_warbler_nowplaying", "Share on Warbler from Now Playing"},  // 65
        {"evt_share_warbler_complete", "Share on Warbler Complete"},  // 66
        {"evt_station_fav_genres", "Station Favorite Genre"},  // 67
        {"evt_station_fav_history", "Station Favorite History"},  // 68
        {"evt_station_fav_cities", "Station Favorite Cities"},  // 69
        {"evt_station_fav_nowplaying", "Station Favorite Now Playing"},  // 70
        {"evt_location_svc_active", "Location Services Active"},  // 71
        {"evt_share_email", "Share Email"},  // 72
        {"evt_email_complete", "Share Email Complete"},  // 73
        {"evt_find_itunes", "Find on iTunes"},  // 74
    }};
    return events;
}

Analytics& Analytics::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_unique<Analytics>();
        // The sink looks the instance up at each event instead of capturing a pointer, so it
        // cannot hold on to one that ResetShared has destroyed.
        UsageEvents::SetSink([](int eventNumber) { Analytics::shared().event(eventNumber); });
    }
    return *slot;
}

// The instance is swapped out under the lock but destroyed after its release, when the function
// returns: its destructor may wait for an open to finish, and shared() should not block on that.
// References obtained from shared() before this dangle afterwards.
void Analytics::ResetShared() {
    std::unique_ptr<Analytics> old;
    {
        std::lock_guard lock(sharedMutex());
        old.swap(sharedSlot());
    }
    if (old) UsageEvents::SetSink({});
}

Analytics::Analytics() = default;

Analytics::~Analytics() {
    {
        // The tracker keeps a plain pointer to its delegate until it stops.
        std::unique_lock lock(mutex_);
        waitForOpenLocked(lock);
        // The category is set only once finishOpen has started the tracker, so an instance that
        // was not opened leaves the shared tracker alone.
        if (sCategory_) KANTracker::sharedTracker().stopTracker();
    }
    // The opener's work is over by now, but a std::thread destroyed while still joinable ends the
    // program.
    if (opener_.joinable()) opener_.join();
}

// The caller must hold the mutex exactly once. The wait releases a single level of the recursive
// lock, so with a second level held finishOpen could not get in to clear opening_, and the wait
// would not end.
void Analytics::waitForOpenLocked(std::unique_lock<std::recursive_mutex>& lock) const {
    opened_.wait(lock, [this] { return !opening_; });
}

// Empty for a number outside the table and for a row without an action: 16 gives "Play", while 7
// and -1 give nothing.
std::optional<std::string> Analytics::getGAAction(int eventNumber) {
    if (eventNumber < 0 || eventNumber >= kEventCount) return std::nullopt;
    const char* action = Events()[static_cast<std::size_t>(eventNumber)].action;
    if (!*action) return std::nullopt;
    return std::string(action);
}

// True only when the tracker took the event. A queued event returns false, just as a dropped one
// does. It does not wait for an open in progress.
bool Analytics::event(int eventNumber) {
    std::unique_lock lock(mutex_);
    return eventLocked(eventNumber);
}

bool Analytics::eventLocked(int eventNumber) {
    const auto action = getGAAction(eventNumber);
    if (!action) return false;
    if (sCategory_) {
        const bool sent = KANTracker::sharedTracker().trackEvent(*sCategory_, *action, std::string(kLabel),
                                                                 currentState_);
        platform::Logf("\n\n\n==ANALYTICS EVENT ID: %s==KESTREL TAG: %s==CATEGORY: %s\n\n\n",
                       Events()[static_cast<std::size_t>(eventNumber)].name, action->c_str(),
                       platform::ClipForLog(*sCategory_).c_str());
        // Counts attempts, including those the tracker refused.
        if (++sentSinceDispatch_ >= kEventsPerDispatch) {
            flushLocked();
            sentSinceDispatch_ = 0;
        }
        return sent;
    }
    // A full queue drops the newcomers and keeps the earliest events. The state is stored too,
    // because it may have changed by the time of the replay.
    if (iStartupCount_ < kStartupQueueSize) {
        startupEvents_[static_cast<std::size_t>(iStartupCount_++)] = {currentState_, eventNumber};
    }
    return false;
}

// True means that opening has begun, not that it is done; isOpen() waits for the end. Without an
// account or a category it returns false and starts nothing.
bool Analytics::open() {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    const auto configuration = CVersionAndPrerollConfigService::Instance();
    const std::string account = configuration->kestrelAccount();
    const std::string category = configuration->kestrelCategory();
    if (account.empty() || category.empty()) return false;

    // Set under the lock before the thread exists, so whoever takes the lock next already sees the
    // open in progress.
    opening_ = true;
    if (opener_.joinable()) opener_.join();  // the last opener has ended: opening_ was clear
    // The strings are captured by copy, since the thread outlives this call.
    opener_ = std::thread([this, account, category] { finishOpen(account, category); });
    return true;
}

void Analytics::finishOpen(const std::string& account, const std::string& category) {
    // The tracker starts, and its store opens, outside the wrapper's lock: a
    // report meanwhile joins the queue rather than waiting for the disk.
    KANTracker::sharedTracker().startTrackerWithAccountID(account, -1, this);
    // Held to the end, so that no new event slips in between the queued ones.
    std::unique_lock lock(mutex_);
    sCategory_ = category;

    // The visitor variables set before the tracker started go first, so that
    // they travel with the first event sent.
    const auto variables = std::move(startupVariables_);
    // A moved-from container has unspecified contents, so it is emptied explicitly.
    startupVariables_.clear();
    for (const auto& [name, value] : variables) sendVisitorCustomLocked(name, value);

    // eventLocked sends currentState_ as the value, so the replay puts each event's own state
    // there for a moment. If states 1, 4 and 6 were set before opening, the queue holds events 2
    // and 16; they go out with values 1 and 4, and then currentState_ returns to 6.
    const int savedState = currentState_;
    const int count = iStartupCount_;
    iStartupCount_ = 0;
    for (int i = 0; i < count; ++i) {
        const StartupEvent queued = startupEvents_[static_cast<std::size_t>(i)];
        currentState_ = queued.state;
        eventLocked(queued.event);
    }
    currentState_ = savedState;
    opening_ = false;
    opened_.notify_all();
}

// Waits first, or the opener could start the tracker after this stop.
void Analytics::close() {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    KANTracker::sharedTracker().stopTracker();
}

bool Analytics::flush() {
    std::unique_lock lock(mutex_);
    return flushLocked();
}

// True says only that a dispatch was run or posted, not that anything was delivered.
bool Analytics::flushLocked() {
    platform::Log("\n\n\n==============ANALYTICS: FLUSH=================\n\n\n");
    // The tracker dispatches on the main run loop.
    if (platform::Thread::isMainThread()) {
        KANTracker::sharedTracker().dispatch();
    } else {
        // Captures nothing of this object, which may be gone when the main loop gets to it.
        platform::RunLoop::main().post([] { KANTracker::sharedTracker().dispatch(); });
    }
    return true;
}

// False before opening even when the variable was kept for later; those beyond the tracker's limit
// are dropped.
bool Analytics::sendVisitorCustom(const std::string& name, const std::string& value) {
    std::unique_lock lock(mutex_);
    if (!sCategory_) {
        // Before open the tracker is not started and would refuse it.
        if (startupVariables_.size() < analytics::kKANMaxCustomVariables) startupVariables_.emplace_back(name, value);
        return false;
    }
    return sendVisitorCustomLocked(name, value);
}

bool Analytics::sendVisitorCustomLocked(const std::string& name, const std::string& value) {
    const bool accepted = KANTracker::sharedTracker().setCustomVariableAtIndex(nextCustomIndex_, name, value,
                                                                               analytics::kKANVisitorScope);
    // A refused variable leaves its index free for the next one. Names are not compared, so the
    // same name accepted twice takes two indexes.
    if (accepted) ++nextCustomIndex_;
    return accepted;
}

// The state is stored first, so the event carries the new one. A state with no event returns true;
// otherwise the result is that of eventLocked, false when the event was only queued.
bool Analytics::state(int newState) {
    std::unique_lock lock(mutex_);
    currentState_ = newState;
    const int eventNumber = EventForState(newState);
    return eventNumber < 0 ? true : eventLocked(eventNumber);
}

// Drops the queued events only; visitor variables waiting for the open stay.
void Analytics::resetStartupEvents() {
    std::unique_lock lock(mutex_);
    iStartupCount_ = 0;
}

// The states finishOpen puts in during its replay are not seen here, because it holds the lock
// until the real one is back.
int Analytics::currentState() const {
    std::unique_lock lock(mutex_);
    return currentState_;
}

// Blocks while an open is in progress, so the answer is its outcome.
bool Analytics::isOpen() const {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    return sCategory_.has_value();
}

// Takes no lock, so it may be called while flushLocked is dispatching with the mutex held.
void Analytics::trackerDispatchDidComplete(KANTracker&, unsigned, unsigned) {
    platform::Log("Analytic items dispatch/flush complete");
}

}  // namespace radio
