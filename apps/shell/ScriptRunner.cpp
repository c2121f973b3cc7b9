#include "apps/shell/ScriptRunner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "apps/shell/EventPrinter.h"
#include "apps/shell/ScreenComposer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"

namespace shell {

namespace {

constexpr const char* kGenreStationsComplete = "StationGuideService_StationsByGenreComplete";
constexpr const char* kGenreStationsFailed = "StationGuideService_StationByGenreFailed";
// What the player asks the guide for when a genre is opened.
constexpr const char* kDistribution = "tavio";
constexpr int kFirstPage = 1;
constexpr int kPageSize = 300;
// Start-up (its 2.0 s pause, the configuration, the login) gets at least this
// long, whatever the steps get.
constexpr double kTabBarSeconds = 60;
// Taps wait this long at most for running animations to end. Each ends by
// itself (the longest slide is a fraction of a second), but on a busy
// machine the loop may turn past its end seconds later: with a second, a
// tap meant for an interstitial's close button, still sliding in, landed on
// the ad and opened its page.
constexpr double kTapSettleSeconds = 10.0;
// Screenshots wait a second at most: what they show may itself be due to
// fade a few seconds later (a movie's controls), which a longer wait saw go.
constexpr double kShotSettleSeconds = 1.0;
// A --see-colour step looks at the screen this often, and takes a colour
// within this much of the one asked for in each channel (drawing smooths edges).
constexpr double kLookSeconds = 0.2;
constexpr int kColourTolerance = 24;

std::string Hex(std::uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", unsigned(colour & 0xffffff));
    return text;
}

std::string GenreName(unsigned genreID) {
    auto guide = radio::CGenreGuideService::Instance();
    for (unsigned i = 0; guide && i < guide->GetGenreCount(); ++i) {
        auto genre = guide->GetGenreAtIndex(i);
        if (genre && genre->genreID() == genreID) return genre->genreName();
    }
    return {};
}

}  // namespace

ScriptRunner::ScriptRunner(std::vector<ScriptStep> script, double stepSeconds, EventPrinter& events)
    : script_(std::move(script)), stepSeconds_(stepSeconds), events_(events) {
    // Captured (and still written to the log file) from the start, so a line
    // logged before its step begins is not lost; kept only when asked for.
    if (std::any_of(script_.begin(), script_.end(), [](const ScriptStep& s) { return s.kind == ScriptStep::Kind::WaitLog; }))
        log_ = std::make_unique<platform::LogCapture>(false);
}

std::size_t ScriptRunner::logLinesWith(const std::string& text) {
    if (!log_) return 0;
    auto lines = log_->lines();
    for (std::size_t i = logSeen_.size(); i < lines.size(); ++i) logSeen_.push_back(std::move(lines[i]));
    return std::size_t(std::count_if(logSeen_.begin(), logSeen_.end(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

ScriptRunner::~ScriptRunner() = default;

bool ScriptRunner::TabBarStands() {
    auto* player = player::StationPlayerAppDelegate::Player();
    if (!player || !player->bStartupComplete() || !player->tabBarController()) return false;
    // Built, and on screen (the navigation puts it there on a later turn),
    // or covered by a screen pushed over the tabs (the default station's or
    // a link's now-playing screen at start).
    const auto& bar = player->tabBarController()->tabBar();
    if (bar && bar->window() && !bar->isHidden()) return true;
    const auto& main = player->mainController();
    return player->ReadyForStationLinks() && main && main->viewControllers().size() > 1;
}

ScriptRunner::Status ScriptRunner::tick() {
    if (status_ != Status::Running) return status_;
    const double now = platform::Clock::monotonic();
    if (!stepStarted_) {
        beginStep(now);
        eventCursor_ = events_.sequence();
    }
    if (!tabsSeen_) {
        // A forced upgrade makes no tabs: the steps act on its screen and alert.
        auto* shown = player::StationPlayerAppDelegate::Player();
        if (shown && shown->bStartupComplete() && shown->bForcedUpgrade()) {
            tabsSeen_ = true;
            stepStart_ = now;
            events_.say("forced upgrade: no tab bar");
        } else if (!(tabBarStands ? tabBarStands() : TabBarStands())) {
            if (now - stepStart_ > std::max(stepSeconds_, kTabBarSeconds))
                fail("the tab bar did not appear within " + std::to_string(int(std::max(stepSeconds_, kTabBarSeconds))) + " s");
            return status_;
        } else {
            tabsSeen_ = true;
            stepStart_ = now;  // the first step's time starts now
            std::string tabs;
            if (auto* player = player::StationPlayerAppDelegate::Player(); player && player->tabBarController())
                if (const auto& bar = player->tabBarController()->tabBar())
                    for (const auto& item : bar->items())
                        if (item) tabs += (tabs.empty() ? "" : ", ") + item->title();
            events_.say("tab bar: " + tabs);
        }
    }
    // Steps that are done at once follow one another in the same tick, but
    // for those that act on the screens.
    while (status_ == Status::Running && next_ < script_.size()) {
        const ScriptStep& current = script_[next_];
        if (current.kind == ScriptStep::Kind::Quit) {
            events_.say("quit");
            return status_ = Status::Quit;
        }
        if (!step(current)) {
            if (status_ == Status::Running && now - stepStart_ > stepSeconds_)
                fail(current.describe() + " was not done within " + std::to_string(int(stepSeconds_)) + " s" +
                     (waitingFor_.empty() ? "" : ": " + waitingFor_));
            return status_;
        }
        ++next_;
        // After a --wait the cursor stays on the event it took.
        const bool waited = current.kind == ScriptStep::Kind::Wait;
        beginStep(now);
        if (!waited) eventCursor_ = events_.sequence();
        // A tap or a remote-control event changes the screens on later turns
        // of the main loop, and so do the screens' handlers of an event that
        // came from another thread: the next step waits for the next tick.
        if (current.kind == ScriptStep::Kind::Tap || current.kind == ScriptStep::Kind::TapAt ||
            current.kind == ScriptStep::Kind::TapGenre ||
            current.kind == ScriptStep::Kind::TapStation || current.kind == ScriptStep::Kind::Remote ||
            current.kind == ScriptStep::Kind::Wait || current.kind == ScriptStep::Kind::WaitLog)
            return status_;
    }
    if (status_ == Status::Running && next_ >= script_.size() && !script_.empty()) status_ = Status::Finished;
    return status_;
}

void ScriptRunner::beginStep(double now) {
    stepStarted_ = true;
    stepStart_ = now;
    eventsAtStart_ = 0;
    waitingFor_.clear();
    if (next_ >= script_.size()) return;
    // Steps that wait for an event wait for one after they begin.
    const auto& s = script_[next_];
    if (s.kind == ScriptStep::Kind::TapGenre) {
        eventsAtStart_ = events_.count(kGenreStationsComplete);
        failuresAtStart_ = events_.count(kGenreStationsFailed);
    }
}

bool ScriptRunner::step(const ScriptStep& s) {
    switch (s.kind) {
        case ScriptStep::Kind::TapGenre: return openGenre(s);
        case ScriptStep::Kind::TapStation: return tapStation(s);
        case ScriptStep::Kind::Tap: return tapText(s.argument);
        case ScriptStep::Kind::TapAt: return tapPoint(s);
        case ScriptStep::Kind::SeeColour: return seesColour(s);
        case ScriptStep::Kind::See:
            if (!FindShownText(s.argument)) return false;
            events_.say("see \"" + s.argument + "\"");
            return true;
        case ScriptStep::Kind::Gone:
            if (FindShownText(s.argument)) return false;
            events_.say("gone \"" + s.argument + "\"");
            return true;
        case ScriptStep::Kind::Remote:
            if (auto subtype = RemoteControlSubtype(s.argument)) {
                events_.say("remote " + s.argument);
                platform::ui::Application::sharedApplication().sendEvent(platform::ui::Event::remoteControlEvent(*subtype));
            }
            return true;
        case ScriptStep::Kind::Wait:
            if (auto place = events_.firstAfter(s.argument, eventCursor_)) {
                eventCursor_ = *place;
                events_.say("saw " + s.argument);
                return true;
            }
            waitingFor_ = "no " + s.argument + " event came";
            return false;
        case ScriptStep::Kind::WaitLog:
            // Each such step takes the next line: one logged before the step
            // began (the answer came quickly) still counts, once.
            if (logLinesWith(s.argument) <= logTaken_[s.argument]) {
                waitingFor_ = "no log line held \"" + s.argument + "\"";
                return false;
            }
            ++logTaken_[s.argument];
            events_.say("logged \"" + s.argument + "\"");
            return true;
        case ScriptStep::Kind::Screenshot: return screenshot(s.argument);
        case ScriptStep::Kind::PrintTexts:
            for (const auto& shown : ShownTexts()) events_.say("text \"" + shown.text + "\"");
            return true;
        case ScriptStep::Kind::Quit: return true;
    }
    return true;
}

bool ScriptRunner::openGenre(const ScriptStep& s) {
    if (genre_) {
        // Asked the guide ourselves: done when the genre's list has come.
        if (events_.count(kGenreStationsFailed) > failuresAtStart_) {
            fail("the guide did not list the stations of genre " + s.argument);
            return false;
        }
        if (events_.count(kGenreStationsComplete) <= eventsAtStart_) return false;
        genre_.reset();
        return true;
    }
    // A genre row on screen is tapped as a person would, once it has settled.
    if (settling(kTapSettleSeconds)) {
        waitingFor_ = "animations are still running";
        return false;
    }
    const std::string name = GenreName(s.id);
    if (name.empty()) {
        waitingFor_ = "the guide has not listed genre " + s.argument;
        return false;
    }
    // A genre row on screen is tapped as a person would.
    if (tapText(name)) {
        genreThroughGuide_ = false;
        return true;
    }
    // Until the genre list is drawn, its row may still come: wait for it. Once
    // the list shows other genres and not this one, the genre lies further
    // down than the first screen, and the script opens it as the row would:
    // it asks the guide for the genre's stations, and says so.
    if (!GenreListShows()) {
        waitingFor_ = "the genre list is not showing";
        return false;
    }
    events_.say("open genre " + s.argument + " through the guide (its row is not on the first screen)");
    genreThroughGuide_ = true;
    genre_ = std::make_shared<radio::CGenreInfo>(s.id, name);
    radio::CStationGuideService::Instance()->GetStationsForGenre(*genre_, kDistribution, kFirstPage, kPageSize);
    return false;
}

bool ScriptRunner::GenreListShows() {
    auto guide = radio::CGenreGuideService::Instance();
    if (!guide) return false;
    std::unordered_set<std::string> shown;
    for (const auto& text : ShownTexts()) shown.insert(text.text);
    for (unsigned i = 0; i < guide->GetGenreCount(); ++i)
        if (auto genre = guide->GetGenreAtIndex(i); genre && shown.count(genre->genreName())) return true;
    return false;
}

bool ScriptRunner::tapStation(const ScriptStep& s) {
    auto station = radio::CStationGuideService::Instance()->GetStationForID(s.id);
    if (!station) {
        waitingFor_ = "the guide has not listed station " + s.argument;
        return false;
    }
    // The station's row, tapped where it is drawn once its list shows it.
    if (settling(kTapSettleSeconds)) {
        waitingFor_ = "animations are still running";
        return false;
    }
    if (tapText(station->name())) {
        if (onStationTapped) onStationTapped();
        return true;
    }
    if (!genreThroughGuide_) {
        waitingFor_ = "no row shows \"" + station->name() + "\"";
        return false;
    }
    // Its genre was opened through the guide, so no list on screen holds the
    // row: the station is played as its row would play it, and the script says so.
    auto* player = player::StationPlayerAppDelegate::Player();
    if (!player) return false;
    events_.say("play station " + s.argument + " \"" + station->name() + "\" (its genre was opened through the guide)");
    if (onStationTapped) onStationTapped();
    player->ShowPlayerForStation(station);
    return true;
}

bool ScriptRunner::settling(double most) const {
    return platform::ui::View::pendingAnimationCount() > 0 && platform::Clock::monotonic() - stepStart_ < most;
}

bool ScriptRunner::tapText(const std::string& text) {
    // What has settled is tapped, not a sheet still sliding in.
    if (settling(kTapSettleSeconds)) {
        waitingFor_ = "animations are still running";
        return false;
    }
    auto shown = FindTappableText(text);
    if (!shown) {
        waitingFor_ = FindShownText(text) ? "\"" + text + "\" is covered by another view"
                                          : "no row or button shows \"" + text + "\"";
        return false;
    }
    events_.say("tap \"" + text + "\"");
    shown->window->tap(shown->center);
    return true;
}

bool ScriptRunner::tapPoint(const ScriptStep& s) {
    if (settling(kTapSettleSeconds)) {
        waitingFor_ = "animations are still running";
        return false;
    }
    const platform::ui::Point point{s.x, s.y};
    auto window = WindowAt(point);
    if (!window) {
        waitingFor_ = "no window is under " + s.argument;
        return false;
    }
    events_.say("tap at " + s.argument);
    // The window's own coordinates (it may not start at the screen's corner).
    const platform::ui::Rect frame = window->frame();
    window->tap({point.x - frame.origin.x, point.y - frame.origin.y});
    return true;
}

bool ScriptRunner::seesColour(const ScriptStep& s) {
    const double now = platform::Clock::monotonic();
    if (lastLook_ >= 0 && now - lastLook_ < kLookSeconds) return false;
    lastLook_ = now;
    // The one pixel looked at is drawn, not the screen.
    auto image = RenderScreenArea(platform::ui::Rect(std::floor(s.x), std::floor(s.y), 1, 1), 1);
    if (!image) return false;
    const auto p = image->pixelAt(0, 0);
    const std::uint32_t seen = (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
    const auto near = [](std::uint32_t a, std::uint32_t b, int shift) {
        return std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) <= kColourTolerance;
    };
    if (!near(seen, s.colour, 16) || !near(seen, s.colour, 8) || !near(seen, s.colour, 0)) {
        waitingFor_ = "the screen shows " + Hex(seen) + " there";
        return false;
    }
    events_.say("see colour " + Hex(s.colour) + " at " + s.argument.substr(0, s.argument.rfind(',')));
    return true;
}

struct ScriptRunner::ShotWrite {
    std::mutex mutex;
    bool done = false;
    std::string error;  // why it was not written; empty when it was
};

bool ScriptRunner::screenshot(const std::string& file) {
    if (shot_) {
        bool done = false;
        std::string error;
        {
            std::lock_guard lock(shot_->mutex);
            done = shot_->done;
            error = shot_->error;
        }
        if (!done) {
            waitingFor_ = "the screenshot is still being written";
            return false;
        }
        shot_.reset();
        if (!error.empty()) {
            fail("cannot write the screenshot " + file + ": " + error);
            return false;
        }
        events_.say("screenshot " + file);
        return true;
    }
    // The screen as it settles, not half-way through a transition.
    if (settling(kShotSettleSeconds)) return false;
    // Drawn here, where the views live; the picture is the worker's alone from
    // then on. Encoding it and writing the file take as long as the screen is
    // large and the disk busy, which the main loop never waits for.
    auto image = RenderScreen(platform::ui::Screen::mainScreen().scale());
    if (!image) {
        fail("cannot write the screenshot " + file + ": the screen could not be drawn");
        return false;
    }
    auto shot = std::make_shared<ShotWrite>();
    shot_ = shot;
    platform::Thread::detachNew("Screenshot", [shot, image = std::move(image), file](platform::Thread&) {
        const auto png = image->pngRepresentation();
        platform::Error error;
        const bool written = png && platform::FileManager::defaultManager().writeAtomically(file, *png, &error);
        std::lock_guard lock(shot->mutex);
        shot->done = true;
        if (!png) shot->error = "the screen could not be encoded as PNG";
        else if (!written) shot->error = error.description.empty() ? "the file was not written" : error.description;
    });
    waitingFor_ = "the screenshot is still being written";
    return false;
}

void ScriptRunner::fail(const std::string& why) {
    events_.say("failed: " + why);
    // What the screen showed when the step gave up, to tell why from the log.
    std::string shown;
    for (const auto& text : ShownTexts()) shown += (shown.empty() ? "" : ", ") + ("\"" + text.text + "\"");
    events_.say("shown: " + (shown.empty() ? std::string("nothing") : shown));
    status_ = Status::Failed;
}

}  // namespace shell
