#pragma once
// The player's Warbler application: the consumer key and secret it signs
// every request with. The simulator's Warbler service keeps its own copy of
// the registration (sim/WarblerService.h), as the real service does; the
// sharing tests log in and post with this pair against it.

namespace player {

inline constexpr const char* kWarblerConsumerKey = "T4v1oPl4yerC0nsumerK3";
inline constexpr const char* kWarblerConsumerSecret = "Wq8Zr2Lm5Nx7Pc3Vb9Hd1Jf6Gk4Ts0Ya2Ue8Io5Ep";

}  // namespace player
