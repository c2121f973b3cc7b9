#include "ads/meridian/MMJSONBudget.h"

#include <vector>

namespace ads::meridian {

bool MMJSONWithinBudget(std::string_view text, std::size_t budget) {
    // Every value but the first begins a container or follows a ',' or a
    // ':' (a member's key and value are two). Counting those outside
    // strings overcounts an empty container's neighbour by none and a
    // member by one: an upper bound, reached in one pass.
    std::size_t values = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
            case ',':
            case ':':
                if (++values > budget) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

bool MMValueWithinBudget(const platform::Value& value, std::size_t budget) {
    // Without recursion: a deep tree walks as far as a wide one.
    std::size_t seen = 0;
    std::vector<const platform::Value*> open{&value};
    while (!open.empty()) {
        const platform::Value* next = open.back();
        open.pop_back();
        if (++seen > budget) return false;
        if (const auto* array = next->array()) {
            for (const auto& element : *array) open.push_back(&element);
        } else if (const auto* dictionary = next->dictionary()) {
            for (const auto& [key, element] : *dictionary) open.push_back(&element);
        }
        if (open.size() > budget) return false;
    }
    return true;
}

}  // namespace ads::meridian
