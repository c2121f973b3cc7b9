#include "ads/lumina/MMBridgeLink.h"

namespace lumina {

namespace {

MMBridgeLink& Current() {
    static MMBridgeLink link;
    return link;
}

// "mmbridge" and its colon.
constexpr std::size_t kBridgePrefixLength = 9;

}  // namespace

void SetBridgeLink(MMBridgeLink link) { Current() = std::move(link); }
const MMBridgeLink& BridgeLink() { return Current(); }

std::string MethodFromBridgeURL(const std::string& absoluteURL) {
    if (absoluteURL.size() <= kBridgePrefixLength) return {};
    const std::string rest = absoluteURL.substr(kBridgePrefixLength);
    return rest.substr(0, rest.find('?'));
}

}  // namespace lumina
