#pragma once
// One name and value of a signed request's query or form body.

#include <string>

namespace social {

class OARequestParameter {
public:
    OARequestParameter() = default;
    OARequestParameter(std::string name, std::string value)
        : name_(std::move(name)), value_(std::move(value)) {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& value() const { return value_; }
    void setValue(std::string value) { value_ = std::move(value); }

    // Percent-encoded (every byte but A-Z a-z 0-9 - . _ ~, as %XX).
    std::string URLEncodedName() const;
    std::string URLEncodedValue() const;
    // "name=value", both encoded.
    std::string URLEncodedNameValuePair() const;

    bool operator==(const OARequestParameter&) const = default;

private:
    std::string name_;
    std::string value_;
};

}  // namespace social
