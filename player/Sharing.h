#pragma once
// What the sharing paths have in common: the partner music site that share
// texts and "find" links point at, and the sharing agents as the application
// delegate sees them (the Warbler and Plaza agents).

#include <memory>

#include "player/PlayerSeams.h"

namespace player {

inline constexpr const char* kPartnerMusicSite = "http://music.tavio.example/";

std::shared_ptr<SharingAgents> MakeSharingAgents();

}  // namespace player
