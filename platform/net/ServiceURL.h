#pragma once
// Where a remote service lives. Every service address is one setting: the
// process environment variable named after the key wins, else the key's
// value in the application's Info.plist. Tests and the simulator point a
// service elsewhere by setting the variable.

#include <string>
#include <string_view>

namespace platform::net {

// The address text for `key`, or "" when neither source has it.
std::string ServiceURL(std::string_view key);

}  // namespace platform::net
