#include "radio/AnswerReader.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"

#include <utility>

namespace radio {

void AnswerReader::Read(const platform::Data& answer) {
    // An answer is as large as the server makes it: never read on the main loop.
    platform::AssertOffMainThread("reading a web-service answer");
    platform::net::XMLParser parser(answer);
    parser.setDelegate(this);
    parser.setShouldResolveExternalEntities(false);
    parser.parse();
}

void AnswerReader::parserDidEndDocument(platform::net::XMLParser&) { ended_ = true; }

void AnswerReader::parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) {
    if (enough_) return;  // the stop asked for, not the answer's fault
    failed_ = true;
}

bool AppendAnswerText(std::string& field, std::string_view characters) {
    if (field.size() + characters.size() <= kMaximumAnswerTextBytes) {
        field.append(characters);
        return true;
    }
    if (field.size() < kMaximumAnswerTextBytes) {
        std::size_t cut = kMaximumAnswerTextBytes - field.size();
        // Back off continuation bytes (10xxxxxx) so the text ends on a whole character.
        while (cut > 0 && (static_cast<unsigned char>(characters[cut]) & 0xC0) == 0x80) --cut;
        field.append(characters.substr(0, cut));
    }
    return false;
}

void AnswerReader::foundCharacters(platform::net::XMLParser&, const std::string& characters) {
    if (!collecting_ || AppendAnswerText(*collecting_, characters)) return;
    // The rest of this text is dropped, its later runs too.
    collecting_ = nullptr;
    if (!std::exchange(clipped_, true)) {
        platform::Logf("A web-service answer's text was kept to its first %zu bytes", kMaximumTextBytes);
    }
}

void AnswerReader::Collect(std::string& field) {
    field.clear();
    collecting_ = &field;
}

void AnswerReader::Enough(platform::net::XMLParser& parser) {
    if (enough_) return;
    enough_ = true;
    ended_ = true;
    parser.abortParsing();
}

}  // namespace radio
