#pragma once
// Text someone else chose (a page's message, an address a server gave, an
// error an answer carries) goes into a log line clipped: the main loop only
// logs short lines (platform::Log), and a line's cost must not be the
// sender's choice. The first `keep` bytes stay, with a note of how many were
// left out; a cut never splits a UTF-8 sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kLoggedTextBytes = 512;

inline std::string ClipForLog(std::string_view text, std::size_t keep = kLoggedTextBytes) {
    if (text.size() <= keep) return std::string(text);
    std::size_t cut = keep;
    // Back off continuation bytes (10xxxxxx) so the kept part ends on a whole character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... [" + std::to_string(text.size() - cut) + " more bytes]";
}

}  // namespace platform
