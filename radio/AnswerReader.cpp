#include "radio/AnswerReader.h"

#include "platform/foundation/MainThreadCheck.h"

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

void AnswerReader::foundCharacters(platform::net::XMLParser&, const std::string& characters) {
    if (collecting_) collecting_->append(characters);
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
