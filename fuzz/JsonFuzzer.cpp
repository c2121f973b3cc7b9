// The JSON reader, on any text: a value or a failure, never a crash. What it
// reads, written and read again, is the same value of the same kinds (an
// integer stays an integer, a real a real with its sign), and writing that
// gives the same text again.

#include <cmath>

#include "fuzz/FuzzInput.h"
#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"

namespace {

// Value equality, and a real's sign too (-0.0 == 0.0 otherwise).
bool same(const platform::Value& a, const platform::Value& b) {
    if (!(a == b)) return false;
    if (a.isReal() && std::signbit(a.asDouble()) != std::signbit(b.asDouble())) return false;
    if (const platform::Array* array = a.array()) {
        for (std::size_t i = 0; i < array->size(); ++i)
            if (!same((*array)[i], (*b.array())[i])) return false;
    }
    if (const platform::Dictionary* dict = a.dictionary()) {
        for (auto i = dict->begin(), j = b.dictionary()->begin(); i != dict->end(); ++i, ++j)
            if (!same(i->second, j->second)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    social::PZ_SJsonParser().objectWithString(text);
    social::PZ_SJsonParser parser;
    const std::optional<platform::Value> value = parser.fragmentWithString(text);
    if (!value) {
        if (parser.errorTrace().empty() || parser.errorTrace().size() > social::PZ_SJsonBase::kMaxErrorTrace) {
            fuzz::violated("a failed read has no error trace, or an unbounded one");
        }
        return 0;
    }
    social::PZ_SJsonWriter writer;
    const std::optional<std::string> written = writer.stringWithFragment(*value);
    if (!written) fuzz::violated("what the reader gave cannot be written");
    const std::optional<platform::Value> again = parser.fragmentWithString(*written);
    if (!again) fuzz::violated("what the writer wrote does not read back");
    if (!same(*again, *value)) fuzz::violated("a round trip changed a value or its kind");
    if (writer.stringWithFragment(*again) != written) fuzz::violated("written again, the text changed");
    return 0;
}
