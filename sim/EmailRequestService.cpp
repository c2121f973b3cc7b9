/*
 * Receives enciphered messages over one GET route, deciphers them, splits them into fields and
 * keeps them for later inspection. A request runs through Decipher and then Parse, and the result
 * is stored whether or not it was accepted. The stored list belongs to one server and is shared
 * between the route and Messages under a mutex.
 */
#include "sim/EmailRequestService.h"

#include <mutex>

#include "platform/crypto/Cryptor.h"
#include "platform/foundation/Text.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

struct EmailState {
    std::mutex mutex;
    std::vector<EmailMessage> messages;
};

Response Receive(EmailState& state, const Request& request) {
    // A "+" that came through unescaped reads as a space.
    const std::string value = platform::ReplaceAll(request.queryValue("encryptedMsg").value_or(""), " ", "+");
    // A missing parameter has become an empty value by now; Decipher gives nothing for it, so an
    // empty, unaccepted message is recorded and 400 answered.
    const auto text = EmailRequestService::Decipher(value);
    EmailMessage message = text ? EmailRequestService::Parse(*text) : EmailMessage{};
    {
        // The lock covers only the append; the answer is built from the local copy.
        std::lock_guard lock(state.mutex);
        state.messages.push_back(message);
    }
    if (!message.accepted) return Response::text("The message could not be read.", "text/plain; charset=utf-8", 400);
    return Response::xml(xml::Document("boolean", "true"));
}

ServiceRegistration emailRequestRegistration{
    "email", "the e-mail request service: deciphers and records messages (/SecuredEmailRequestService/...)",
    [](Server& server) {
        auto state = ServiceState<EmailState>::Install(server);
        server.route("GET", EmailRequestService::kPath, [state](const Request& r) { return Receive(*state, r); });
    }};

}  // namespace

std::optional<std::string> EmailRequestService::Decipher(const std::string& base64) {
    namespace crypto = platform::crypto;
    const auto bytes = platform::Base64Decode(base64);
    // CBC works on whole blocks. Refusing empty input here also keeps text.back() below from
    // reading an empty string.
    if (!bytes || bytes->length() == 0 || bytes->length() % crypto::kAESBlockSize != 0) return std::nullopt;
    // The key is the leading characters themselves, not bytes decoded from hexadecimal digits.
    const platform::Data key(kRequestKey, crypto::kAESKeySize128);
    const auto plain = crypto::Cryptor::crypt(crypto::Operation::Decrypt, 0, key, nullptr, *bytes);
    if (!plain) return std::nullopt;
    std::string text = plain->toString();
    // Whole-block messages come without padding: strip only valid PKCS#7 padding.
    const auto n = static_cast<unsigned char>(text.back());
    // For 32 bytes ending in five bytes of value 5, n is 5, the loop checks positions 27 to 31 and
    // 27 bytes remain. A text ending in "a" (97) exceeds the block size and stays whole.
    bool padded = n >= 1 && n <= crypto::kAESBlockSize && n <= text.size();
    for (std::size_t i = text.size() - (padded ? n : 0); padded && i < text.size(); ++i)
        padded = static_cast<unsigned char>(text[i]) == n;
    if (padded) text.resize(text.size() - n);
    return text;
}

// Any early return leaves `accepted` false but keeps the text and the fields read so far.
EmailMessage EmailRequestService::Parse(const std::string& text) {
    EmailMessage message;
    message.text = text;
    const std::string prefix = std::string(kRequestKey) + "||";
    if (text.rfind(prefix, 0) != 0) return message;
    // from, to, "", "", subject, "", type&applicationID=..&parameters
    const auto fields = platform::Split(std::string_view(text).substr(prefix.size()), "<deli>");
    if (fields.size() != 7) return message;
    message.from = fields[0];
    message.to = fields[1];
    message.subject = fields[4];
    // A Request serves as query parser: "101&applicationID=11&a=b" gives messageType "101", taken
    // from the first pair's name, applicationID "11" and one parameter.
    Request tail;
    tail.query = fields[6];
    auto pairs = tail.queryPairs();
    if (pairs.size() < 2 || pairs[1].first != "applicationID") return message;
    message.messageType = pairs[0].first;
    message.applicationID = pairs[1].second;
    message.parameters.assign(pairs.begin() + 2, pairs.end());
    message.accepted = true;
    return message;
}

std::vector<EmailMessage> EmailRequestService::Messages(const Server& server) {
    auto state = ServiceState<EmailState>::Of(server);
    if (!state) return {};
    // The returned copy is made before the lock is released, so callers can read it while new
    // messages arrive.
    std::lock_guard lock(state->mutex);
    return state->messages;
}

}  // namespace sim
