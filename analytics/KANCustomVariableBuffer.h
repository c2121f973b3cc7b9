#pragma once
// The five slots of custom variables that travel with one record. A later
// variable in a slot replaces the earlier one.

#include <map>
#include <optional>

#include "analytics/KANCustomVariable.h"

namespace analytics {

class KANCustomVariableBuffer {
public:
    // Refuses a slot of 0 or above 5.
    bool addCustomVariable(const KANCustomVariable& variable);
    // Nothing for an empty slot or one outside 1..5.
    std::optional<KANCustomVariable> customVariableAt(unsigned index) const;
    // True for an empty slot 1..5 only.
    bool isSlotAvailable(unsigned index) const;
    bool hasCustomVariables() const { return !slots_.empty(); }
    // Filled slots in slot order.
    const std::map<unsigned, KANCustomVariable>& slots() const { return slots_; }
    bool operator==(const KANCustomVariableBuffer&) const = default;

private:
    std::map<unsigned, KANCustomVariable> slots_;
};

}  // namespace analytics
