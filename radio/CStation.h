#pragma once
// One station: its stream addresses, its two song slots (the song playing and
// the one being prepared) and its skip allowance of 6 per rolling hour.
// Stations are made with std::make_shared: the skip store keeps the stations
// that have skips in use.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"

namespace radio {

class CSong;
class CStationDelegate;

class CStation : public std::enable_shared_from_this<CStation> {
public:
    static constexpr unsigned kMaxSkips = 6;
    static constexpr double kSkipLifetime = 3600.0;  // a skip returns after an hour
    // Song slots.
    static constexpr unsigned kNoSong = 0;
    static constexpr unsigned kSlotA = 1;
    static constexpr unsigned kSlotB = 2;

    CStation(std::string name, std::string slogan, bool favorite);
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    std::shared_ptr<CStationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CStationDelegate> d) { delegate_ = std::move(d); }

    unsigned stationID() const { return stationID_; }
    void setStationID(unsigned v) { stationID_ = v; }
    unsigned musicID() const { return musicID_; }
    void setMusicID(unsigned v) { musicID_ = v; }
    unsigned musicType() const { return musicType_; }
    void setMusicType(unsigned v) { musicType_ = v; }

    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& slogan() const { return slogan_; }
    void setSlogan(std::string v) { slogan_ = std::move(v); }
    const std::string& stationArtURL() const { return stationArtURL_; }
    void AddStationArt(std::string v) { stationArtURL_ = std::move(v); }
    const std::string& bannerURL() const { return bannerURL_; }
    void AddBannerURL(std::string v) { bannerURL_ = std::move(v); }
    const std::string& callSign() const { return callSign_; }
    void AddCallSign(std::string v) { callSign_ = std::move(v); }

    const std::string& highSpeedURL() const { return highSpeedURL_; }
    const std::string& lowSpeedURL() const { return lowSpeedURL_; }
    const std::string& highSpeedInteractiveURL() const { return highSpeedInteractiveURL_; }
    const std::string& lowSpeedInteractiveURL() const { return lowSpeedInteractiveURL_; }
    // Below 33 kbit/s the low-speed address, else the high-speed one.
    void AddStream(std::string url, int bitrate);
    void AddInteractiveStream(std::string url, int bitrate);

    const std::string& playbackURL() const { return playbackURL_; }
    void AddPlaybackURL(std::string v) { playbackURL_ = std::move(v); }
    const std::string& sequenceID() const { return sequenceID_; }
    void AddSequenceID(std::string v) { sequenceID_ = std::move(v); }
    const std::optional<std::string>& ariamediaID() const { return ariamediaID_; }
    void AddAriamediaID(std::optional<std::string> v) { ariamediaID_ = std::move(v); }
    const std::string& stationSource() const { return stationSource_; }
    void AddStationSource(std::string v) { stationSource_ = std::move(v); }
    const std::string& format() const { return format_; }
    void AddFormat(std::string v) { format_ = std::move(v); }

    bool interactive() const { return interactive_; }
    void AddInteractive(bool v) { interactive_ = v; }
    bool favorite() const { return favorite_; }
    void setFavorite(bool v) { favorite_ = v; }
    bool populated() const { return populated_; }
    void setPopulated(bool v) { populated_ = v; }
    bool failover() const { return failover_; }

    // The high-speed address, unless the device has no Wi-Fi and the user
    // setting "high_quality" is off. When the chosen address is missing the
    // other one is used.
    void SetPlaybackURL();
    void SetInteractivePlaybackURL();
    // The interactive station falls back to its live stream.
    void SetFailOver();
    // Drops the songs and the delegate and undoes a fail-over.
    void Reset();

    // --- song slots ---
    void CreateSong();
    void DestroySong();
    std::shared_ptr<CSong> GetCurrentSong() const;
    std::shared_ptr<CSong> GetPlaySong() const;
    bool getIsBuffering() const { return currSongUseState_ != currSongBufferState_; }
    // The buffered song becomes the playing one.
    void syncSong();
    const std::shared_ptr<CSong>& currSongA() const { return currSongA_; }
    void setCurrSongA(std::shared_ptr<CSong> s) { currSongA_ = std::move(s); }
    const std::shared_ptr<CSong>& currSongB() const { return currSongB_; }
    void setCurrSongB(std::shared_ptr<CSong> s) { currSongB_ = std::move(s); }
    unsigned currSongUseState() const { return currSongUseState_; }
    void setCurrSongUseState(unsigned v) { currSongUseState_ = v; }
    unsigned currSongBufferState() const { return currSongBufferState_; }
    void setCurrSongBufferState(unsigned v) { currSongBufferState_ = v; }
    bool isBuffer() const { return isBuffer_; }
    void setIsBuffer(bool v) { isBuffer_ = v; }
    bool isFinish() const { return isFinish_; }
    void setIsFinish(bool v) { isFinish_ = v; }
    bool isSkip() const { return isSkip_; }
    void setIsSkip(bool v) { isSkip_ = v; }

    // --- skips ---
    // Uses a skip: it expires an hour from now. The first skip in use puts the
    // station into the skip store.
    void AddSkip();
    // Restores a skip saved as text; kept only when it expired less than an
    // hour ago (or has not expired yet).
    void AddSkip(const std::string& expiry);
    void AddSkip(platform::Date expiry);
    // Whether a saved skip of this expiry is restored (AddSkip above).
    static bool SkipStillCounts(platform::Date expiry);
    // Drops the expired skips; true when none is left.
    bool UpdateSkips();
    // The skip's expiry as short date and time text.
    std::string GetSkipInfoAtIndex(unsigned index) const;
    unsigned GetSkipCount() const;
    unsigned GetRemainingSkipCount() const { return kMaxSkips - std::min(GetSkipCount(), kMaxSkips); }
    bool CanSkip() const { return GetSkipCount() < kMaxSkips; }
    const std::optional<std::vector<platform::Date>>& skipArray() const { return skipArray_; }

private:
    void NotifySkipCountUpdated();

    std::weak_ptr<CStationDelegate> delegate_;
    unsigned stationID_ = 0, musicID_ = 0, musicType_ = 0;
    std::string name_, slogan_, stationArtURL_, bannerURL_, callSign_;
    std::string highSpeedURL_, lowSpeedURL_, highSpeedInteractiveURL_, lowSpeedInteractiveURL_;
    std::string playbackURL_;
    std::string sequenceID_ = "0";
    std::optional<std::string> ariamediaID_;
    std::string stationSource_, format_;
    bool interactive_ = false, favorite_ = false, populated_ = false, failover_ = false;
    unsigned currSongUseState_ = kNoSong, currSongBufferState_ = kNoSong;
    bool isBuffer_ = false, isFinish_ = false;
    std::shared_ptr<CSong> currSongA_, currSongB_;
    bool isSkip_ = false;
    std::optional<std::vector<platform::Date>> skipArray_;
};

}  // namespace radio
