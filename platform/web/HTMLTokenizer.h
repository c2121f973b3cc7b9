#pragma once
// A small, tolerant HTML tokenizer: start and end tags with their attributes,
// text, and the raw content of script, style, title and textarea elements.
// It never fails: whatever is not markup is text, and an unfinished tag at
// the end of the input is dropped. Entities in text and attribute values are
// decoded (the named ones a page commonly uses, and numeric ones).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::web {

struct HTMLToken {
    enum class Kind { StartTag, EndTag, Text };
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    Kind kind = Kind::Text;
    std::string name;        // tags: lower-cased
    Attributes attributes;   // start tags: names lower-cased, values decoded, first of a name wins
    bool selfClosing = false;
    std::string text;        // text: decoded (raw for script and style content)

    // The value of an attribute, or nothing when absent.
    std::optional<std::string> attribute(std::string_view name) const;
};

class HTMLTokenizer {
public:
    // At most this many tokens are made from one input; the rest is ignored.
    static constexpr std::size_t kMaximumTokens = 200000;

    // `mostStartTags`: what follows that many start tags is ignored too, so
    // that markup a script hands over is refused after a look at its first
    // elements, not after tokenizing all of it.
    static std::vector<HTMLToken> tokenize(std::string_view html, std::size_t mostStartTags = kMaximumTokens);
    // Decodes character references ("&amp;", "&#39;", "&#x2F;" ...); unknown
    // or malformed ones stay as written.
    static std::string decodeEntities(std::string_view text);
};

}  // namespace platform::web
