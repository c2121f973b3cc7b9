#pragma once
// A stand-in for the application behind the hub: it records what the radio
// core asks of the application. Register it with
// radio::StationPlayerAppDelegate::SetInstance(&fake); it withdraws itself
// when destroyed.

#include <optional>
#include <string>
#include <vector>

#include "radio/StationPlayerAppDelegate.h"

namespace radio::testing {

class FakeAppDelegate : public StationPlayerAppDelegate {
public:
    struct AlertRecord {
        std::string message;
        std::string title;
    };

    std::optional<LocationCoordinate> getCurrentLocation() const override { return location; }
    void Alert(const std::string& message, const std::string& title) override {
        alerts.push_back({message, title});
    }
    void InterruptionBegin() override { ++interruptionsBegun; }
    void InterruptionEnd(int state) override { interruptionsEnded.push_back(state); }
    void ShowForceUpgradeView() override { ++forcedUpgrades; }

    std::optional<LocationCoordinate> location;
    std::vector<AlertRecord> alerts;
    int interruptionsBegun = 0;
    std::vector<int> interruptionsEnded;
    int forcedUpgrades = 0;
};

}  // namespace radio::testing
