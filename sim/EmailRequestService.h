#pragma once
// The maker's e-mail request service: it receives a whole message enciphered
// (AES-128-CBC, zero initialisation vector, the key's first 16 characters;
// PKCS#7 padding only on messages that are not a whole number of blocks),
// Base64-encoded, as one query value, deciphers it and records it.
//
// Route (service "email"):
//   GET /SecuredEmailRequestService/SecuredEmailRequestService.asmx/CreateEmailEntryFromEncryptMsg4iPhone
//         ?encryptedMsg=
//       200 and recorded when the message deciphers and starts with the
//       request key and "||"; 400 otherwise (also recorded, with `accepted` false).

#include <string>
#include <vector>

#include "sim/Request.h"

namespace sim {

class Server;

struct EmailMessage {
    bool accepted = false;
    std::string text;  // the deciphered message
    std::string from, to, subject;
    std::string messageType;      // "101"
    std::string applicationID;    // "11"
    Request::Pairs parameters;    // the station's or song's, decoded
};

class EmailRequestService {
public:
    static constexpr const char* kPath =
        "/SecuredEmailRequestService/SecuredEmailRequestService.asmx/CreateEmailEntryFromEncryptMsg4iPhone";
    static constexpr const char* kRequestKey = "3f9c2a7d1e6b4805a2c7f01d9e4b6a38";

    // Deciphers a Base64 value; nothing when it is not whole blocks. Padding
    // is removed only where it is valid PKCS#7.
    static std::optional<std::string> Decipher(const std::string& base64);
    // The fields of a deciphered message.
    static EmailMessage Parse(const std::string& text);
    // Messages received by the service installed on `server`, oldest first.
    static std::vector<EmailMessage> Messages(const Server& server);
};

}  // namespace sim
