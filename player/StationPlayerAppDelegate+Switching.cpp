// Station switching, the preroll gate, the engines, the background keep-alive,
// interruptions, station links and termination.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/media/AudioPlayer.h"
#include "platform/net/URL.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/ViewController.h"
#include "player/CFavoritesTableViewController.h"
#include "player/CHistoryTableViewController.h"
#include "player/PrerollGate.h"
#include "player/StationPlayerAppDelegate.h"
#include "ads/broker/AdBrokerView.h"
#include "radio/Analytics.h"
#include "radio/AriaReporting.h"
#include "radio/CBaseRadio.h"
#include "radio/CEventMgr.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CSkipMgr.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "radio/Trace.h"

namespace player {

namespace {
constexpr float kSilentVolume = 0.0f;
}

// Opens the player on a station. Another station than the one on the player screen first stops the
// services' threads and the engine, then passes the preroll gate, and a preroll ends this call
// early. When the preroll has failed or cannot be shown, this method is called again with
// upcomingStation_. The same station skips all that and only brings the screen back.
void StationPlayerAppDelegate::ShowPlayerForStation(std::shared_ptr<radio::CStationInfo> station) {
    if (!station) return;
    // These two outlive the player screen. After the no-internet screen has destroyed it, ShowTabs
    // reads them to open the same station again.
    bIsPlaying_ = true;
    upcomingStation_ = station;
    const int counter = stationCounter_;
    const bool sameStation = playerScreen_ && playerScreen_->stationInfo() == station;

    if (!sameStation) {
        radio::CInteractiveRadioService::Instance()->stopLatestThread();
        radio::CStationGuideService::Instance()->stopLatestThread();
        auto engine = CurrentEngine();
        if (engine && engine->playStyle() == radio::CBaseRadio::kPlayStyleInteractive && interactiveEngine_) {
            // The flag is up only during these two calls, so the interactive engine sees this stop
            // as part of a station change. Later stops must find it down again.
            interactiveEngine_->setBStationChange(true);
            Stop();
            StopInteractiveRadioConnection();
            interactiveEngine_->setBStationChange(false);
        } else {
            // Stop reaches only the current engine. An interactive engine made earlier is kept
            // while a live one is current, so its connection is closed separately.
            Stop();
            StopInteractiveRadioConnection();
        }

        PrerollGateInput gate;
        gate.counter = counter;
        gate.period = m_perturns();
        gate.showPreroll = showPreroll();
        gate.onlyOnWiFi = showPrerollOnlyOnWiFi();
        // Wi-Fi is asked for only when the setting needs it. With onlyOnWiFi false, hasWiFi is
        // false even on Wi-Fi, so the gate's hasWiFi means something only together with
        // onlyOnWiFi.
        gate.hasWiFi = gate.onlyOnWiFi && radio::CUtil::HasWifiConnection();
        switch (DecidePreroll(gate)) {
        case PrerollDecision::kSkipAndHideLoading:
            HideLoadingView();
            break;
        case PrerollDecision::kSkip:
            break;
        case PrerollDecision::kPreroll:
            bannerDisplay_ = false;
            // Counted before the preroll, so the pass that follows it gives the gate a new number.
            // With the counter at 4, the preroll makes it 5, and the second pass asks the gate
            // with 5 and makes it 6 once the station is set. The screen keeps its old station
            // until then, so that pass still counts as a station change.
            ++stationCounter_;
            ShowPreroll(station);
            return;
        }
    }

    if (!playerScreen_ || playerScreen_->stationInfo() != station) {
        if (!playerScreen_) playerScreen_ = seams_.screens->MakePlayerScreen();
        if (!playerScreen_) return;
        playerScreen_->SetStationInfo(station);
        ++stationCounter_;
    }
    ShowPlayerView();
    HideLoadingView();
}

void StationPlayerAppDelegate::ShowPreroll(std::shared_ptr<radio::CStationInfo> station) {
    bInterstitialRequested_ = true;
    ++prerollGeneration_;
    interstitialAskedAfresh_ = false;
    upcomingStation_ = station;
    // The default pre-play lookup does nothing for an info without a station. No complete or
    // failed event would then follow, and the request would stay open.
    if (station && !station->station()) station->CreateStation();
    if (prePlayLookup_ && station) prePlayLookup_(*station);
}

// The pre-play answer: the interstitial when the ad layer is there, else the player.
void StationPlayerAppDelegate::OnStationInfoPrerollByID() {
    if (!bInterstitialRequested_) return;  // a late answer of an abandoned preroll
    // Asked now and not when the preroll began, since the player may have gone to the background
    // during the lookup. On the ad path bInterstitialRequested_ stays up, because
    // OnStationPrerollFailed acts only while it is.
    if (doesSupportAds() && adBrokerView_) {
        platform::Log("getInterstitialAd!");
        adBrokerView_->getInterstitialAd();  // the ad delegate's notices go on
        return;
    }
    // Cleared before the call and not after it: ShowPlayerForStation may start another preroll,
    // whose request a later clearing would wipe out.
    bInterstitialRequested_ = false;
    ShowPlayerForStation(upcomingStation_);
}

void StationPlayerAppDelegate::OnStationPrerollFailed() {
    if (!bInterstitialRequested_) return;
    bInterstitialRequested_ = false;
    interstitialPlaying_ = false;
    ShowPlayerForStation(upcomingStation_);
}

bool StationPlayerAppDelegate::doesSupportAds() const {
    if (bInBackground()) return false;
    return seams_.ads;
}

// The live engine is made once, with its first station, and is moved to later ones by
// ChangeStation. Whatever engine is current stops first, and a factory that gives no engine leaves
// the radio null.
void StationPlayerAppDelegate::PlayRadio(std::shared_ptr<radio::CStation> station) {
    if (auto engine = CurrentEngine()) engine->Stop();
    if (!liveEngine_) {
        liveEngine_ = seams_.engines->MakeLive(station);
    } else {
        liveEngine_->ChangeStation(station);
    }
    setRadio(liveEngine_ ? liveEngine_->engine() : nullptr);
}

// With no interactive engine yet, one is made for the station. With one on another station, it
// changes station, and with one already on this station it goes to another song. False means that
// no engine could be made or that the engine refused the station.
bool StationPlayerAppDelegate::PlayInteractiveRadio(std::shared_ptr<radio::CStation> station) {
    if (interactiveEngine_) {
        auto current = interactiveEngine_->engine() ? interactiveEngine_->engine()->station() : nullptr;
        const bool preBuffering = current && current->isBuffer() && !current->isFinish();
        // A station that is still filling its buffer keeps the current engine running. In every
        // other case, also when the interactive engine has no station, the current engine stops
        // before the change.
        if (!preBuffering) {
            if (auto engine = CurrentEngine()) engine->Stop();
        }
        // Stations are compared as pointers, so a second object for the same station counts as a
        // change. The radio is set even when ChangeStation refuses.
        if (current != station) {
            const bool taken = interactiveEngine_->ChangeStation(station);
            setRadio(interactiveEngine_->engine());
            return taken;
        }
        interactiveEngine_->ChangeSong();
    } else {
        interactiveEngine_ = seams_.engines->MakeInteractive(station);
        if (!interactiveEngine_) return false;
    }
    setRadio(interactiveEngine_->engine());
    return true;
}

void StationPlayerAppDelegate::StopInteractiveRadioConnection() {
    if (interactiveEngine_) interactiveEngine_->ConnectStop();
}

void StationPlayerAppDelegate::Play() {
    if (auto engine = CurrentEngine()) engine->Play();
}

void StationPlayerAppDelegate::Pause() {
    if (auto engine = CurrentEngine()) engine->pause();
}

void StationPlayerAppDelegate::Stop() {
    if (auto engine = CurrentEngine()) {
        engine->Stop();
        setInteractiveSongSkip(false);
    }
}

bool StationPlayerAppDelegate::RadioIsPlaying() const {
    auto engine = CurrentEngine();
    return engine && engine->IsPlaying();
}

void StationPlayerAppDelegate::ShowPlayerView() {
    if (!playerScreen_ || !mainController_) return;
    std::string title;
    if (tabBarController_) {
        if (auto selected = tabBarController_->selectedViewController()) {
            auto* nav = dynamic_cast<platform::ui::NavigationController*>(selected.get());
            auto top = nav ? nav->topViewController() : nullptr;
            // The back button names the screen the listener came from: the title of the tab's top
            // screen, or the tab's own label when that title is empty or the tab holds no
            // navigation controller.
            title = top && !top->title().empty() ? top->title() : selected->tabBarItem()->title();
        }
    }
    playerScreen_->SetBackButtomTitle(title);
    auto controller = playerScreen_->controller();
    const auto& stack = mainController_->viewControllers();
    // A controller already on the stack is not pushed a second time. This is the usual case when
    // the same station is chosen while its player is showing.
    if (controller && std::find(stack.begin(), stack.end(), controller) == stack.end())
        mainController_->pushViewController(controller, true);
}

// Leaves the player but keeps its screen while the engine plays or is paused. Choosing that
// station again then finds it on the screen and goes on without a stop or a preroll. Only an idle
// engine, or none, lets the screen go, and the event is fired after the reset so that its
// listeners find it gone.
void StationPlayerAppDelegate::RemovePlayerView() {
    if (mainController_) mainController_->popViewControllerAnimated(true);
    auto engine = CurrentEngine();
    const bool engineIdle = !engine || (!engine->IsPlaying() && engine->state() != radio::CBaseRadio::kStatePaused);
    if (engineIdle && playerScreen_ && playerScreen_->readyToDestroy()) {
        playerScreen_.reset();
        radio::CEventMgr::FireEvent(this, radio::kPlayerViewRemovedEvent);
    }
}

void StationPlayerAppDelegate::GetInteractiveRadioSongPlaytime() {
    if (auto engine = CurrentEngine()) setInteractiveSongPlaytime(static_cast<unsigned>(engine->GetElapsedTime()));
}

// --- the background keep-alive ---

void StationPlayerAppDelegate::playBgMusic() {
    if (audioPlayer_ && !audioPlayer_->isPlaying()) audioPlayer_->play();
}

// Works as a toggle: a playing loop pauses and a paused one plays. Two calls in a row leave the
// sound as it was, unlike playBgMusic, which can be repeated without effect.
void StationPlayerAppDelegate::pauseBgMusic() {
    if (!audioPlayer_) return;
    if (audioPlayer_->isPlaying()) {
        audioPlayer_->pause();
    } else {
        audioPlayer_->play();
    }
}

void StationPlayerAppDelegate::applicationDidEnterBackground(platform::ui::Application&) {
    // Set before the interruption check, because InterruptionBegin reads it.
    setBInBackground(true);
    auto engine = CurrentEngine();
    // An interruption that began in the foreground has only set its flags so far. Running it again
    // with the background flag up records the background and pauses or stops the engine.
    if (engine && engine->playbackWasInterrupted()) {
        InterruptionBegin();
        return;
    }
    radio::CSkipMgr::Instance()->ClearStations();
    radio::CSkipMgr::Instance()->SaveSkipCounts();
    DismissSheets();
    if (RadioIsPlaying()) {
        // Made the first time the player goes to the background while playing, and kept for later
        // times. If the sound is missing the pointer stays null, and playback goes on without the
        // keep-alive.
        if (!audioPlayer_) {
            // A silent loop keeps the process playing while the stream is between buffers.
            if (auto path = platform::Bundle::main().pathForResource("bg", "wav")) {
                const platform::ScopedOwnResourceRead own;  // the program's own sound
                audioPlayer_ = platform::media::AudioPlayer::withContentsOfFile(*path);
            }
            if (audioPlayer_) audioPlayer_->setNumberOfLoops(-1);
        }
        if (audioPlayer_) {
            audioPlayer_->play();
            audioPlayer_->setVolume(kSilentVolume);
        }
    } else if (audioPlayer_) {
        audioPlayer_->pause();
    }
}

void StationPlayerAppDelegate::applicationDidBecomeActive(platform::ui::Application&) {
    // Before the start-up is complete there is nothing to bring back, and onStartUp clears the
    // background flag itself.
    if (!bStartupComplete_) return;
    setBInBackground(false);
    auto engine = CurrentEngine();
    if (engine && engine->playbackWasInterrupted()) {
        // The background flag is already down here, but InterruptionEnd goes by the one recorded
        // on the engine when the interruption began, so playback can still be restored.
        InterruptionEnd(engine->stateOnInterruption());
        return;
    }
    if (audioPlayer_ && audioPlayer_->isPlaying()) audioPlayer_->pause();
    if (!RadioIsPlaying()) {
        if (engine) engine->pause();
        if (playerScreen_) playerScreen_->UpdateStopButton();
    }
    radio::CSkipMgr::Instance()->ClearStations();
    if (playerScreen_ && playerScreen_->IsLoadingVisible()) playerScreen_->RefreshArtwork();
}

// Open action sheets go without animation, as if their first button were
// pressed: the player screen's, and the favourites' or history's when that tab
// is the one showing.
void StationPlayerAppDelegate::DismissSheets() {
    if (playerScreen_) playerScreen_->DismissSheet();
    if (!tabBarController_) return;
    const std::size_t tab = tabBarController_->selectedIndex();
    // Tabs 1 and 2 are the favourites and the history, by the order of the table in
    // CreateControllers. A change of that order must be made here too.
    if (tab != 1 && tab != 2) return;
    const auto& tabs = tabBarController_->viewControllers();
    if (tab >= tabs.size()) return;
    auto top = tabs[tab];
    // CreateControllers wraps each tab's root in a navigation controller, so the screen on top has
    // to be taken out of it. If another kind of screen is on top, neither cast below matches and
    // no sheet is closed.
    if (auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(top)) top = nav->topViewController();
    std::shared_ptr<platform::ui::ActionSheet> sheet;
    if (auto favourites = std::dynamic_pointer_cast<CFavoritesTableViewController>(top)) sheet = favourites->sheet();
    if (auto history = std::dynamic_pointer_cast<CHistoryTableViewController>(top)) sheet = history->sheet();
    if (sheet && sheet->isVisible()) sheet->dismissWithClickedButtonIndex(0, false);
}

void StationPlayerAppDelegate::StopButtonPress() {
    if (playerScreen_) playerScreen_->OnStopButtonPressed();
}

void StationPlayerAppDelegate::SkipButtonPress() {
    if (playerScreen_) playerScreen_->OnSkipButtonPressed();
}

void StationPlayerAppDelegate::applicationWillResignActive(platform::ui::Application&) {
    platform::Log("applicationWillResignActive");
}

// Called by the engines' interruption handlers (any thread) and by the life cycle.
void StationPlayerAppDelegate::InterruptionBegin() {
    OnMain([](StationPlayerAppDelegate& self) {
        auto engine = self.CurrentEngine();
        if (!engine) return;
        engine->setInBackgroundOnInterruption(self.bInBackground());
        engine->setPlaybackWasInterrupted(true);
        // In the foreground only the two flags are recorded. The engine is left alone unless the
        // player goes to the background before the interruption ends.
        if (!self.bInBackground()) return;
        if (engine->state() != radio::CBaseRadio::kStateNone) {
            // A live engine is stopped and later started afresh with Play, while the others are
            // paused so that InterruptionEnd can resume them. An engine in kStateNone has nothing
            // to stop.
            if (engine->playStyle() != radio::CBaseRadio::kPlayStyleLive) {
                engine->pause();
            } else {
                engine->Stop();
            }
        }
        if (self.audioPlayer_) self.audioPlayer_->pause();
    });
}

void StationPlayerAppDelegate::InterruptionEnd(int state) {
    OnMain([state](StationPlayerAppDelegate& self) {
        auto engine = self.CurrentEngine();
        // An interruption that began in the foreground paused nothing here, so nothing is
        // restarted. Its interrupted flag stays up, which is what applicationDidEnterBackground
        // looks for.
        if (!engine || !engine->inBackgroundOnInterruption()) return;
        // A listener's own pause is kept: with kStatePaused only the flag is cleared. Otherwise a
        // live engine plays again from any state but kStateNone, and the others resume only if
        // they were playing.
        if (state != radio::CBaseRadio::kStatePaused) {
            if (engine->playStyle() == radio::CBaseRadio::kPlayStyleLive) {
                if (state != radio::CBaseRadio::kStateNone) {
                    if (self.playerScreen_) self.playerScreen_->ShowBufferView();
                    engine->Play();
                }
            } else if (state == radio::CBaseRadio::kStatePlaying) {
                engine->resume();
            }
            if (self.audioPlayer_) self.audioPlayer_->play();
        }
        engine->setPlaybackWasInterrupted(false);
    });
}

// --- station links: "<scheme>://<station id>" ---

std::optional<bool> StationPlayerAppDelegate::handleOpenURL(platform::ui::Application&, const std::string& text) {
    // The result is dropped: a link counts as handled even when it is refused.
    OpenStationLink(text);
    return true;
}

namespace {

// The station id a link's host names: a decimal number of a station (1 to
// the largest int), nothing else.
std::optional<unsigned> LinkStationID(const std::string& host) {
    // The largest int, 2147483647, has ten digits, so ten characters are enough and the sum below
    // cannot overflow. "0042" gives 42, "9999999999" is added up and then refused by the range
    // check, and eleven characters are refused even when they are leading zeros.
    if (host.empty() || host.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (char c : host) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > unsigned(std::numeric_limits<int>::max())) return std::nullopt;
    return unsigned(value);
}

constexpr const char* kStationLinkTitle = "Station Link";

}  // namespace

// True means that the link was taken, not that its station opened. The answer tells that: at once
// for a known station, a sharing link or a refusal, and otherwise when the guide's lookup ends or
// a later link replaces this one.
bool StationPlayerAppDelegate::OpenStationLink(const std::string& text, LinkAnswer answer) {
    const auto say = [&answer](bool opened) {
        if (answer) answer(opened);
    };
    auto url = platform::net::URL::fromString(text);
    if (!url || url->host().empty()) {
        say(false);
        return false;
    }
    const auto id = LinkStationID(url->host());
    if (auto station = id ? radio::CStationGuideService::Instance()->GetStationForID(*id) : nullptr) {
        radio::Analytics::shared().event(kEventStationChange);
        ShowPlayerForStation(station);
        say(true);
        return true;
    }
    // Asked only after the known stations, and before a host that is no number is refused, since a
    // sharing link need not name a station id.
    if (seams_.sharing && seams_.sharing->isPZURLScheme(text)) {
        seams_.sharing->handlePlazaURL(text);
        say(true);
        return true;
    }
    if (!id) {
        say(false);
        return false;
    }
    // A station the player has not seen yet (a link from another machine's
    // mail): the guide knows it by its id.
    if (linkLookup_ && linkLookup_->stationID == *id) {
        if (answer) linkLookup_->answers.push_back(std::move(answer));
        return true;
    }
    // The answers are taken out of the list before any is called, so an answer that opens a link
    // in turn cannot change the list being walked.
    if (linkLookup_) {
        // The later link wins; the earlier one is not opened.
        for (auto& earlier : std::exchange(linkLookup_->answers, {}))
            if (earlier) earlier(false);
    }
    // The lookup and its count are in place before the request goes out, so an answer finds them
    // however early it comes.
    linkLookup_ = LinkLookup{*id, {}};
    if (answer) linkLookup_->answers.push_back(std::move(answer));
    ++lookupsOutstanding_;
    ShowLoadingView();
    radio::CStationGuideService::Instance()->LookUpStation(*id);
    return true;
}

void StationPlayerAppDelegate::OnStationLookupComplete(const platform::Notification& n) {
    // Counts the requests still unanswered, those of replaced links included. If a link to 7 is
    // followed by one to 9, the count is 2. The answer for 7 makes it 1 and, with 9 still unknown,
    // the wait goes on, until the answer for 9 makes it 0 and ends it.
    if (lookupsOutstanding_ > 0) --lookupsOutstanding_;
    if (!linkLookup_) return;
    // The notification is not read, as it may belong to another link. The guide is asked for the
    // pending id instead.
    auto station = radio::CStationGuideService::Instance()->GetStationForID(linkLookup_->stationID);
    // Another link's (earlier) lookup: this one's answer is still to come.
    if (!station && lookupsOutstanding_ > 0) return;
    lookupRefused_ = true;  // answered, and with no such station
    FinishLinkLookup(std::move(station));
}

void StationPlayerAppDelegate::OnStationLookupFailed(const std::optional<platform::Error>& error) {
    if (lookupsOutstanding_ > 0) --lookupsOutstanding_;
    // A status other than 200 is the guide's own answer: no station of that id.
    lookupRefused_ = error && error->domain == "HTTP";
    if (!linkLookup_) return;
    // A failed request need not mean that the station is missing: an earlier answer may have
    // brought it into the guide.
    auto station = radio::CStationGuideService::Instance()->GetStationForID(linkLookup_->stationID);
    if (!station && lookupsOutstanding_ > 0) return;
    FinishLinkLookup(std::move(station));
}

void StationPlayerAppDelegate::FinishLinkLookup(std::shared_ptr<radio::CStationInfo> station) {
    // Needs a pending lookup, which both callers check for. It is moved out and cleared first,
    // because the answers called at the end may open another link, and clearing later would lose
    // that one.
    LinkLookup lookup = std::move(*linkLookup_);
    linkLookup_.reset();
    HideLoadingView();
    if (station) {
        radio::Analytics::shared().event(kEventStationChange);
        ShowPlayerForStation(station);
    } else if (lookupRefused_) {
        Alert(platform::StringWithFormat("This link is to station %u, which does not exist.",
                                         lookup.stationID),
              kStationLinkTitle);
    } else {
        Alert("The station guide cannot be reached to open this link.  Please try again later.", kStationLinkTitle);
    }
    for (auto& answer : lookup.answers)
        if (answer) answer(station != nullptr);
}

// Opens the launch link once. Until the tabs are showing it returns false and may be called again,
// and after that it repeats the first result.
bool StationPlayerAppDelegate::OpenLaunchURL() {
    if (launchURLTaken_) return launchURLHandled_;
    if (launchURL_.empty() || !ReadyForStationLinks()) return false;
    launchURLTaken_ = true;
    // The answer may wait in linkLookup_, which the delegate owns, so a strong reference would
    // make the delegate keep itself alive. For a station already known the answer runs inside this
    // call, before launchURLHandled_ is set.
    launchURLHandled_ = OpenStationLink(launchURL_, [weak = weak_from_this()](bool opened) {
        auto self = weak.lock();
        if (!self) return;
        self->launchURLOpened_ = opened;
        if (self->launchAnswer_) self->launchAnswer_(opened);
    });
    return launchURLHandled_;
}

bool StationPlayerAppDelegate::ReadyForStationLinks() const {
    if (!bStartupComplete_ || !tabBarController_ || !mainController_) return false;
    // Having made the tabs is not enough: the no-internet and forced-upgrade screens empty the
    // stack while the tab controller lives on.
    for (const auto& controller : mainController_->viewControllers())
        if (controller == tabBarController_) return true;
    return false;
}

// --- termination ---

void StationPlayerAppDelegate::applicationWillTerminate(platform::ui::Application&) { shutdown(); }

void StationPlayerAppDelegate::shutdown() {
    if (bShutdown()) return;
    // Set before the work, so a second call returns at once. The upgrade link's completion reads
    // it too, and puts up no alert once the player is shutting down.
    setBShutdown(true);
    radio::Analytics::shared().event(kEventShutdown);
    Stop();
    StopInteractiveRadioConnection();
    // Closed only if ShowTabs opened it, which a quit during the start-up comes before.
    if (audienceOpened_) radio::AriaReporting::Instance().Close();
    radio::Analytics::shared().close();
    radio::CSkipMgr::Instance()->ClearStations();
    radio::CSkipMgr::Instance()->SaveSkipCounts();
    StopRetryThread();
    // A quit during the first start's copy lets it end: the program exits
    // without waiting for its workers.
    if (databaseThread_) databaseThread_->join();
    radio::CEventMgr::Unregister(this);
}

}  // namespace player
