#pragma once
// The HMAC-SHA1 signature method: Base64 of HMAC-SHA1 keyed with the secret's
// UTF-8 bytes over the text's UTF-8 bytes (always 28 characters).

#include "social/oauth/OASignatureProviding.h"

namespace social {

class OAHMAC_SHA1SignatureProvider : public OASignatureProviding {
public:
    std::string name() const override;  // "HMAC-SHA1"
    std::string signClearText(std::string_view text, std::string_view secret) const override;
};

}  // namespace social
