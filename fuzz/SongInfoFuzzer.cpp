// The song information blocks of the live stream ("NowPlaying" followed by
// Title, Artist, Album, IMGURL and BuyNowURL fields), read from a chunk of
// stream data as the live engine reads each chunk it receives.

#include "fuzz/FuzzInput.h"
#include "radio/CRadio.h"
#include "radio/DataSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::Data marker = platform::Data::fromString("NowPlaying");
    const platform::Data chunk = fuzz::bytes(data, size);
    const radio::DataRange at = radio::rangeOfData(chunk, &marker, 0);
    if (at.location != radio::kNotFound) (void)radio::CRadio::ReadSongInformation(chunk, at);
    return 0;
}
