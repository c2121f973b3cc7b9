#pragma once
// A signature method of OAuth 1.0: its name and how it signs a text.

#include <string>
#include <string_view>

namespace social {

class OASignatureProviding {
public:
    virtual ~OASignatureProviding() = default;
    // The method's name as sent in oauth_signature_method.
    virtual std::string name() const = 0;
    virtual std::string signClearText(std::string_view text, std::string_view secret) const = 0;
};

}  // namespace social
