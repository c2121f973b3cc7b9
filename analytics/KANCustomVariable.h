#pragma once
// One custom variable: a named value in slot 1..5 with its scope
// (1 visitor, 2 session, 3 page). Immutable once made.

#include <string>

namespace analytics {

class KANCustomVariable {
public:
    KANCustomVariable(unsigned index, std::string name, std::string value, unsigned scope)
        : index_(index), scope_(scope), name_(std::move(name)), value_(std::move(value)) {}

    unsigned index() const { return index_; }
    unsigned scope() const { return scope_; }
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    bool operator==(const KANCustomVariable&) const = default;

private:
    unsigned index_;
    unsigned scope_;
    std::string name_;
    std::string value_;
};

}  // namespace analytics
