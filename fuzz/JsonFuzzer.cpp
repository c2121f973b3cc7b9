// The JSON reader, on any text: a value or a failure, never a crash.

#include "fuzz/FuzzInput.h"
#include "social/json/PZ_SJsonParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    social::PZ_SJsonParser().objectWithString(text);
    social::PZ_SJsonParser().fragmentWithString(text);
    return 0;
}
