// Property lists in every form the reader detects (binary, XML in UTF-8 or
// UTF-16, old-style text). What the reader accepts must write as binary and
// read back to the same bytes (unless it holds a date that is not finite,
// which no writer stores), and whatever the XML writer agrees to write must
// read back.

#include <cmath>

#include "fuzz/FuzzInput.h"
#include "platform/foundation/PropertyList.h"

using platform::PropertyList;

namespace {

bool holdsNonFiniteDate(const platform::Value& v) {
    if (const platform::Date* date = v.date()) return !std::isfinite(date->timeIntervalSince1970());
    if (const platform::Array* array = v.array()) {
        for (const platform::Value& item : *array)
            if (holdsNonFiniteDate(item)) return true;
    }
    if (const platform::Dictionary* dict = v.dictionary()) {
        for (const auto& entry : *dict)
            if (holdsNonFiniteDate(entry.second)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PropertyList::parseOldStyle(fuzz::text(data, size));
    auto value = PropertyList::read(fuzz::bytes(data, size));
    if (!value) return 0;
    const platform::Data binary = PropertyList::write(*value, PropertyList::Format::Binary);
    if (binary.empty() && holdsNonFiniteDate(*value)) return 0;
    if (binary.empty()) fuzz::violated("a value the reader gave cannot be written as binary");
    auto again = PropertyList::read(binary);
    if (!again) fuzz::violated("binary written by us does not read back");
    if (PropertyList::write(*again, PropertyList::Format::Binary) != binary) {
        fuzz::violated("binary round trip changed the value");
    }
    const platform::Data xml = PropertyList::write(*value, PropertyList::Format::XML);
    if (!xml.empty() && !PropertyList::read(xml)) fuzz::violated("XML written by us does not read back");
    PropertyList::writeOldStyle(*value);
    return 0;
}
