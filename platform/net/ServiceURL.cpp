/*
 * Looks the key up afresh on each call and caches nothing; a variable that is set but empty falls
 * through to Info.plist.
 */
#include "platform/net/ServiceURL.h"

#include <cstdlib>

#include "platform/foundation/Bundle.h"

namespace platform::net {

std::string ServiceURL(std::string_view key) {
    const std::string name(key);
    if (const char* value = std::getenv(name.c_str()); value && *value) return value;
    const Value& info = Bundle::main().objectForInfoDictionaryKey(key);
    if (const platform::ValueString* text = info.string()) return *text;
    return {};
}

}  // namespace platform::net
