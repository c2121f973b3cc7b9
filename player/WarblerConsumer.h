#pragma once
// The player's Warbler application: the consumer key and secret it signs
// every request with. Header-only and standing on nothing, so the simulator
// (which plays the Warbler service that registered this application) checks
// signatures against the very same credentials the player ships.

namespace player {

inline constexpr const char* kWarblerConsumerKey = "T4v1oPl4yerC0nsumerK3";
inline constexpr const char* kWarblerConsumerSecret = "Wq8Zr2Lm5Nx7Pc3Vb9Hd1Jf6Gk4Ts0Ya2Ue8Io5Ep";

}  // namespace player
