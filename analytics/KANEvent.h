#pragma once
// One analytics record: an event (category, action, optional label and value)
// or a page view (the page-view category with the page URL as action), with
// the custom variables that travel with it. A new record has every number -1;
// one read back from the store carries its row id and visit bookkeeping.

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/KANCustomVariableBuffer.h"

namespace analytics {

struct KANEvent {
    std::int64_t eventID = -1;
    std::int32_t randomVal = -1;
    std::int32_t timestampFirst = -1;
    std::int32_t timestampPrevious = -1;
    std::int32_t timestampCurrent = -1;
    std::int32_t visits = -1;
    std::string category;
    std::string action;
    std::optional<std::string> label;
    std::int32_t value = -1;  // -1: no value
    std::optional<KANCustomVariableBuffer> customVariableBuffer;

    static KANEvent WithCategory(std::string category, std::string action,
                                 std::optional<std::string> label, std::int32_t value) {
        KANEvent event;
        event.category = std::move(category);
        event.action = std::move(action);
        event.label = std::move(label);
        event.value = value;
        return event;
    }
    bool isPageview() const;
    bool hasCustomVariables() const {
        return customVariableBuffer && customVariableBuffer->hasCustomVariables();
    }
};

}  // namespace analytics
