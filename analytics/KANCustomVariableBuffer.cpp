/*
 * Keeps at most one variable per slot in a map keyed by the variable's own index;
 * addCustomVariable admits only valid slots, so customVariableAt needs no range check.
 */
#include "analytics/KANCustomVariableBuffer.h"

#include "analytics/KANConstants.h"

namespace analytics {

namespace {
bool validSlot(unsigned index) { return index >= 1 && index <= kKANMaxCustomVariables; }
}  // namespace

bool KANCustomVariableBuffer::addCustomVariable(const KANCustomVariable& variable) {
    if (!validSlot(variable.index())) return false;
    // A plain insert would keep the slot's earlier variable.
    slots_.insert_or_assign(variable.index(), variable);
    return true;
}

std::optional<KANCustomVariable> KANCustomVariableBuffer::customVariableAt(unsigned index) const {
    const auto it = slots_.find(index);
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

bool KANCustomVariableBuffer::isSlotAvailable(unsigned index) const {
    return validSlot(index) && !slots_.contains(index);
}

}  // namespace analytics
