// The wire-record reader, on any bytes: the tracking server's answer, the
// upload request (which nests every other tracking record) and the ad
// server's configuration answer (which nests every configuration record). Reading never
// fails nor reads past the data, and what it read writes and reads back to
// the same bytes.

#include "ads/lumina/MMSlotZeroResponse.h"
#include "fuzz/FuzzInput.h"
#include "tracking/ECActionResponse.h"
#include "tracking/MMClientRequest.h"

namespace {

template <class Record>
void Check(const platform::Data& input) {
    const Record record = tracking::Decode<Record>(input);
    const platform::Data written = tracking::Encode(record);
    const Record again = tracking::Decode<Record>(written);
    if (tracking::Encode(again) != written) fuzz::violated("a record read back from its own bytes changed");
    if (again.description() != record.description()) fuzz::violated("a record's description changed on a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::Data input = fuzz::bytes(data, size);
    Check<tracking::ECActionResponse>(input);
    Check<tracking::MMClientRequest>(input);
    Check<lumina::MMSlotZeroResponse>(input);
    return 0;
}
