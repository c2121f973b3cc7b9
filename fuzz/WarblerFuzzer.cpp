// The Warbler API's answers: the XML readers of statuses, users, direct
// messages and the miscellaneous answers, and the xAuth exchange's token
// string (the pairs of the access token and the screen name). The first
// byte picks the reader; the rest is the answer.

#include <memory>

#include "fuzz/FuzzInput.h"
#include "platform/foundation/Text.h"
#include "social/oauth/OAToken.h"
#include "social/warbler/KelvoWarblerLibXMLParser.h"
#include "social/warbler/XAuthWarblerEngine.h"

namespace {

class QuietDelegate : public social::KelvoWarblerParserDelegate {
public:
    void parsingSucceededForRequest(const std::string&, int, const platform::Array& objects) override {
        for (const auto& object : objects)
            if (!object.isDictionary()) fuzz::violated("a parsed item that is not a dictionary");
    }
    void parsingFailedForRequest(const std::string&, int, const platform::Error&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const platform::Data answer = fuzz::bytes(data + 1, size - 1);
    const platform::net::URL url = *platform::net::URL::fromString("http://api.example/statuses/update.xml");
    QuietDelegate delegate;
    switch (data[0] % 5) {
    case 0:
        social::KelvoWarblerStatusesLibXMLParser::parserWithXML(answer, &delegate, "id", 0, 0, url);
        break;
    case 1:
        social::KelvoWarblerUsersLibXMLParser::parserWithXML(answer, &delegate, "id", 0, 2, url);
        break;
    case 2:
        social::KelvoWarblerMessagesLibXMLParser::parserWithXML(answer, &delegate, "id", 0, 4, url);
        break;
    case 3:
        social::KelvoWarblerMiscLibXMLParser::parserWithXML(answer, &delegate, "id", 0, 8, url);
        break;
    default: {
        // The exchange takes only UTF-8 answers, then reads the token from them.
        const std::string text = answer.toString();
        if (!platform::IsValidUTF8(text)) break;
        static const auto engine =
            social::XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(std::weak_ptr<social::XAuthWarblerEngineDelegate>());
        engine->setAccessTokenFromTokenString(text);
        social::OAToken::fromHTTPResponseBody(text);
        break;
    }
    }
    return 0;
}
