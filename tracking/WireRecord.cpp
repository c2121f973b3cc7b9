#include "tracking/WireRecord.h"

namespace tracking::wire {

std::string DescribeText(const WireString& text) {
    return "\"" + (text ? *text : std::string("(null)")) + "\"";
}

// The platform's array layout, with each record's own description.
std::string DescribeList(const std::vector<std::string>& descriptions) {
    if (descriptions.empty()) return "()";
    std::string out = "(\n";
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        out += "    " + descriptions[i];
        out += i + 1 < descriptions.size() ? ",\n" : "\n";
    }
    return out + ")";
}

}  // namespace tracking::wire
