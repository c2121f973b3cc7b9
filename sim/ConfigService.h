#pragma once
// The player-content host's remote configuration files.
//
// Routes (service "config"), both XML:
//   GET /player/mobile/iphone/iphone_tavio_new_config.xml        production
//   GET /player/mobile/iphone/iphone_tavio_new_stage_config.xml  staging
//
// Both files name the version of the running build (so no upgrade is asked),
// switch prerolls on every third station, the static banner on, prerolls on
// Wi-Fi only, and carry list limits, sharing texts, the analytics account and
// the support address. The staging file differs in its ad placement ids, its
// limits and its switches, so a test can tell which file was read.

#include <string>

namespace sim {

class ConfigService {
public:
    static constexpr const char* kProductionPath = "/player/mobile/iphone/iphone_tavio_new_config.xml";
    static constexpr const char* kStagingPath = "/player/mobile/iphone/iphone_tavio_new_stage_config.xml";

    // A configuration file's text with this version in "versionInfo".
    static std::string ProductionFile(const std::string& version = "0.1", bool upgrade = false);
    static std::string StagingFile(const std::string& version = "0.1", bool upgrade = false);
};

}  // namespace sim
