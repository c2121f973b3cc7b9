#pragma once
// A slot's delegate for tests that drive the mediation layer in process:
// it names the screen the slot's ads show over and notes each answer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "platform/ui/ViewController.h"

namespace apptest {

struct SlotDelegate : broker::AdBrokerDelegate {
    std::shared_ptr<platform::ui::ViewController> controller;
    std::vector<std::string> notices;
    std::shared_ptr<platform::ui::ViewController> applicationUIViewController() override { return controller; }
    std::string siteId() override { return "site"; }
    std::string partnerId() override { return "partner"; }
    std::optional<bool> animationsEnabled() override { return false; }
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool note(std::string notice) {
        notices.push_back(std::move(notice));
        return true;
    }
};

}  // namespace apptest
