/*
 * Chooses a station's stream address, places its songs in two slots and keeps the expiry times of
 * its used skips. currSongUseState_ names the slot playing and currSongBufferState_ the slot being
 * prepared; CreateSong sets the second and syncSong copies it into the first. A used skip enters
 * skipArray_ through AddSkip and leaves it through UpdateSkips.
 */
#include "radio/CStation.h"

#include "platform/foundation/UserDefaults.h"
#include "radio/CSkipMgr.h"
#include "radio/CSong.h"
#include "radio/CStationDelegate.h"
#include "radio/CUtil.h"
#include "radio/ShortDateTimeFormat.h"

namespace radio {

namespace {

// The address the device should play of a high- and a low-speed pair.
std::string ChooseAddress(const std::string& high, const std::string& low) {
    const bool wantHigh =
        CUtil::HasWifiConnection() || platform::UserDefaults::standard().boolForKey("high_quality");
    const std::string& chosen = wantHigh ? high : low;
    const std::string& other = wantHigh ? low : high;
    return chosen.empty() ? other : chosen;
}

}  // namespace

CStation::CStation(std::string name, std::string slogan, bool favorite)
    : name_(std::move(name)), slogan_(std::move(slogan)), callSign_("Tavio"), favorite_(favorite) {}

CStation::~CStation() = default;

void CStation::AddStream(std::string url, int bitrate) {
    (bitrate < 33 ? lowSpeedURL_ : highSpeedURL_) = std::move(url);
}

void CStation::AddInteractiveStream(std::string url, int bitrate) {
    (bitrate < 33 ? lowSpeedInteractiveURL_ : highSpeedInteractiveURL_) = std::move(url);
}

void CStation::SetPlaybackURL() { playbackURL_ = ChooseAddress(highSpeedURL_, lowSpeedURL_); }

void CStation::SetInteractivePlaybackURL() {
    playbackURL_ = ChooseAddress(highSpeedInteractiveURL_, lowSpeedInteractiveURL_);
}

void CStation::SetFailOver() {
    interactive_ = false;
    // Reset reads this flag to turn interactive_ on again.
    failover_ = true;
    SetPlaybackURL();
}

void CStation::Reset() {
    DestroySong();
    delegate_.reset();
    // playbackURL_ is not touched here: it keeps its address until the next call that sets it.
    if (failover_) interactive_ = true;
    failover_ = false;
}

void CStation::CreateSong() {
    switch (currSongUseState_) {
    case kNoSong:
        currSongA_ = std::make_shared<CSong>();
        currSongUseState_ = currSongBufferState_ = kSlotA;
        break;
    case kSlotA:
    case kSlotB:
        // With slot A playing and isBuffer_ set, the new song goes to B and getIsBuffering turns
        // true until syncSong. With isBuffer_ off, the playing slot itself gets the new song.
        if (isBuffer_) {
            const unsigned other = currSongUseState_ == kSlotA ? kSlotB : kSlotA;
            (other == kSlotA ? currSongA_ : currSongB_) = std::make_shared<CSong>();
            currSongBufferState_ = other;
        } else {
            (currSongUseState_ == kSlotA ? currSongA_ : currSongB_) = std::make_shared<CSong>();
            currSongBufferState_ = currSongUseState_;
        }
        break;
    default:
        break;
    }
}

// The slot numbers stay as they are, so GetPlaySong gives null afterwards and CreateSong goes on
// from the same slot.
void CStation::DestroySong() {
    currSongA_.reset();
    currSongB_.reset();
}

std::shared_ptr<CSong> CStation::GetPlaySong() const {
    if (currSongUseState_ == kSlotA) return currSongA_;
    if (currSongUseState_ == kSlotB) return currSongB_;
    return nullptr;
}

std::shared_ptr<CSong> CStation::GetCurrentSong() const {
    if (currSongUseState_ == kNoSong) return nullptr;
    if (isBuffer_) {
        if (currSongBufferState_ == kSlotA) return currSongA_;
        if (currSongBufferState_ == kSlotB) return currSongB_;
        return nullptr;
    }
    return GetPlaySong();
}

void CStation::syncSong() {
    isBuffer_ = false;
    isFinish_ = false;
    currSongUseState_ = currSongBufferState_;
}

void CStation::AddSkip() {
    if (!skipArray_) skipArray_.emplace();
    skipArray_->push_back(platform::Date::now().addingTimeInterval(kSkipLifetime));
    // Only the step from none to one registers the station. A station that no shared_ptr owns
    // gives null here and is not registered.
    if (skipArray_->size() == 1) {
        if (auto self = weak_from_this().lock()) CSkipMgr::Instance()->AddStation(self);
    }
    NotifySkipCountUpdated();
}

void CStation::AddSkip(const std::string& expiry) {
    if (auto date = ParseShortDateTime(expiry)) AddSkip(*date);
}

// Unlike a skip used now, a restored one neither registers the station nor tells the delegate.
void CStation::AddSkip(platform::Date expiry) {
    if (!SkipStillCounts(expiry)) return;
    if (!skipArray_) skipArray_.emplace();
    skipArray_->push_back(expiry);
}

bool CStation::SkipStillCounts(platform::Date expiry) {
    // At 15:00 an expiry of 14:10 is still taken, and the next UpdateSkips drops it; one of
    // exactly 14:00 is refused.
    return expiry > platform::Date::now().addingTimeInterval(-kSkipLifetime);
}

bool CStation::UpdateSkips() {
    if (!skipArray_ || skipArray_->empty()) return true;
    const platform::Date now = platform::Date::now();
    // Expiry times are in time order: drop up to the last one that has passed.
    std::size_t expired = 0;
    for (std::size_t i = 0; i < skipArray_->size(); ++i) {
        // At 15:00 the expiries 14:10, 14:50 and 15:20 give expired = 2, and the third stays. An
        // expiry equal to now has passed.
        if ((*skipArray_)[i] <= now) expired = i + 1;
    }
    if (expired > 0) {
        skipArray_->erase(skipArray_->begin(), skipArray_->begin() + static_cast<std::ptrdiff_t>(expired));
        NotifySkipCountUpdated();
    }
    return skipArray_->empty();
}

std::string CStation::GetSkipInfoAtIndex(unsigned index) const {
    if (!skipArray_ || index >= skipArray_->size()) return {};
    return FormatShortDateTime((*skipArray_)[index]);
}

unsigned CStation::GetSkipCount() const {
    return skipArray_ ? static_cast<unsigned>(skipArray_->size()) : 0;
}

void CStation::NotifySkipCountUpdated() {
    if (auto d = delegate_.lock()) d->SkipCountUpdated();
}

}  // namespace radio
