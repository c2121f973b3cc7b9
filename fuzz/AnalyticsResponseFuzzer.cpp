// The analytics dispatcher's reading of the collector's answers: pipelined
// HTTP/1.1 responses arriving in pieces of any size. The first byte sets the
// piece size; the rest is what the collector sent.

#include <algorithm>

#include "analytics/KANHTTPResponseParser.h"
#include "fuzz/FuzzInput.h"

namespace {

class Counter : public analytics::KANHTTPResponseParserDelegate {
public:
    void responseParsed(bool) override { ++parsed; }
    void parseError(int) override { ++errors; }
    std::size_t parsed = 0;
    std::size_t errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t(data[0] % 64) + 1;
    Counter counter;
    analytics::KANHTTPResponseParser parser(&counter);
    for (std::size_t at = 1; at < size; at += piece)
        parser.parseResponse(data + at, std::min(piece, size - at));
    // Every response needs at least a status line and a blank line.
    if (counter.parsed > size / 4 + 1) fuzz::violated("more responses than the bytes can hold");
    return 0;
}
