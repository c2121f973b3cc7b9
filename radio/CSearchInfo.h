#pragma once
// An entry for a mix built from a song or an artist rather than a guide station:
// it always plays interactively and has no station id.

#include "radio/CBaseStationInfo.h"

namespace radio {

class CSearchInfo : public CBaseStationInfo {
public:
    static constexpr const char* kSlogan = "QuickMix";

    CSearchInfo(std::string name, unsigned musicID, unsigned type);

    unsigned musicID() const { return musicID_; }
    void setMusicID(unsigned id) { musicID_ = id; }
    unsigned type() const { return type_; }
    void setType(unsigned type) { type_ = type; }

    bool IsValidStation() const override { return false; }
    void CreateStation() override;

private:
    unsigned musicID_ = 0;
    unsigned type_ = 0;
};

}  // namespace radio
