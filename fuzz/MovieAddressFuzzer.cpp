// The movie player's address check: whatever the address, mpv is given a
// web address with a host or the absolute path of a local file, never one
// of its own protocols.

#include "fuzz/FuzzInput.h"
#include "platform/media/MpvMoviePlayer.h"
#include "platform/net/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = platform::net::URL::fromString(fuzz::text(data, size));
    if (!url) return 0;
    const auto target = platform::media::MpvMoviePlayer::engineAddressFor(*url);
    if (!target) return 0;
    const std::string& t = *target;
    if (t.starts_with("/")) {
        if (!url->isFileURL()) fuzz::violated("a local path for an address that is not a file URL");
        if (t.find('\0') != std::string::npos) fuzz::violated("a path with a NUL");
        return 0;
    }
    const bool web = t.starts_with("http://") || t.starts_with("https://");
    if (!web) fuzz::violated("an address that is neither the web nor a local path");
    const std::size_t host = t.find("://") + 3;
    if (host >= t.size() || t[host] == '/' || t[host] == '?' || t[host] == '#')
        fuzz::violated("a web address without a host");
    return 0;
}
