#pragma once
// Reads a web-service answer on the worker that fetched it, with the
// event-driven XML parser, into a typed result that the main loop then only
// applies: a guide answer of many megabytes is parsed off the main loop, and
// a list keeps no more entries than were asked for.
//
// A reader is a parser delegate of its own, one per answer. Subclasses
// collect an element's text with Collect() and turn finished elements into
// their result; Enough() stops the parse once the result holds what was asked
// (the answer then counts as whole).

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/net/XMLParser.h"

namespace radio {

// A text of an answer is kept to its first this many bytes (on a whole
// character), whatever the answer sent: names, titles and addresses go into
// labels and log lines on the main loop, whose cost must not be the
// server's choice.
inline constexpr std::size_t kMaximumAnswerTextBytes = 8 * 1024;

// Appends a run of an element's text to `field` within that bound; false
// once the bound is reached (the rest of the text, later runs too, is then
// not the caller's to keep).
bool AppendAnswerText(std::string& field, std::string_view characters);

class AnswerReader : public platform::net::XMLParserDelegate {
public:
    static constexpr std::size_t kMaximumTextBytes = kMaximumAnswerTextBytes;

    // Parses `answer` (external entities are never resolved).
    void Read(const platform::Data& answer);
    // The parser reported an error (not counting a stop by Enough()).
    bool failed() const { return failed_; }
    // The end of the document was reached (or the reader had enough).
    bool ended() const { return ended_; }

    void parserDidEndDocument(platform::net::XMLParser& parser) override;
    void parseErrorOccurred(platform::net::XMLParser& parser, const platform::Error& error) override;
    void foundCharacters(platform::net::XMLParser& parser, const std::string& characters) override;

protected:
    // The text of the element that starts now goes into `field`, from empty.
    void Collect(std::string& field);
    // Any other element: its text is not collected.
    void CollectNothing() { collecting_ = nullptr; }
    // The result holds what was asked: the rest of the answer is not read.
    void Enough(platform::net::XMLParser& parser);

private:
    std::string* collecting_ = nullptr;
    bool clipped_ = false;
    bool failed_ = false;
    bool ended_ = false;
    bool enough_ = false;
};

}  // namespace radio
