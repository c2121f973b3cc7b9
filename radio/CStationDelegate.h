#pragma once
// What a station tells the screen that shows it.

namespace radio {

class CStationDelegate {
public:
    virtual ~CStationDelegate() = default;
    // The number of skips in use changed.
    virtual void SkipCountUpdated() {}
};

}  // namespace radio
