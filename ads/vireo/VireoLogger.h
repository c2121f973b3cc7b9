#pragma once
// The Vireo client's one log function: levels 0 and 1 go to the system log,
// levels 2 and 3 (chatty diagnostics) are dropped. Any thread.

#include <string_view>

namespace vireo {

void vireoLogger(int level, std::string_view message);

}  // namespace vireo
