#pragma once
// A station list entry: what lists and stores hold before the station itself
// is built. Entries are shared: every screen that shows an entry sees the same
// object, so a favourite flag or a stored row key is seen everywhere.

#include <memory>
#include <string>

namespace radio {

class CStation;

class CBaseStationInfo {
public:
    // The row key of an entry that is not stored (all ones).
    static constexpr unsigned kNoPrimaryKey = 0xFFFFFFFFu;

    CBaseStationInfo(std::string name, std::string slogan, unsigned orderNumber = 0);
    virtual ~CBaseStationInfo();
    CBaseStationInfo(const CBaseStationInfo&) = delete;
    CBaseStationInfo& operator=(const CBaseStationInfo&) = delete;

    unsigned favoritesPrimaryKey() const { return favoritesPrimaryKey_; }
    void setFavoritesPrimaryKey(unsigned key) { favoritesPrimaryKey_ = key; }
    unsigned historyPrimaryKey() const { return historyPrimaryKey_; }
    void setHistoryPrimaryKey(unsigned key) { historyPrimaryKey_ = key; }

    const std::string& name() const { return name_; }
    void AddName(std::string name) { name_ = std::move(name); }
    const std::string& slogan() const { return slogan_; }
    void AddSlogan(std::string slogan) { slogan_ = std::move(slogan); }

    unsigned orderNumber() const { return orderNumber_; }
    void setOrderNumber(unsigned n) { orderNumber_ = n; }
    bool favorite() const { return favorite_; }
    void setFavorite(bool f) { favorite_ = f; }

    const std::shared_ptr<CStation>& station() const { return station_; }
    void setStation(std::shared_ptr<CStation> station) { station_ = std::move(station); }

    // Builds the station from the entry when there is none yet.
    virtual void CreateStation();
    virtual bool IsValidStation() const { return true; }

private:
    unsigned favoritesPrimaryKey_ = kNoPrimaryKey;
    unsigned historyPrimaryKey_ = kNoPrimaryKey;
    std::string name_;
    std::string slogan_;
    unsigned orderNumber_ = 0;
    bool favorite_ = false;
    std::shared_ptr<CStation> station_;
};

}  // namespace radio
