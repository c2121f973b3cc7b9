// Every answer of the radio core's web services, read as each service reads
// the answer of its own request: the guide's genres, stations, station
// information and live-stream lookup, the cities, the site ids, the relay's
// login, items, mixes, ad spot and song id, the configuration, the pre-play,
// preroll and banner answers, the e-mail request, and the audience
// measurement's one-line answer. The first byte picks the service and the
// request type; the rest is the answer.

#include <functional>
#include <memory>
#include <optional>

#include "fuzz/FuzzInput.h"
#include "platform/foundation/RunLoop.h"
#include "radio/AriaReporting.h"
#include "radio/CEmailService.h"
#include "radio/CGenreGuideService.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationPrerollService.h"
#include "radio/CStaticBannerService.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/SonafySiteIDService.h"

namespace {

// A fresh service of kind S that parses `answer` as the answer of a request of `type`.
template <typename S>
struct Reader : S {
    using S::StartParse;
};

template <typename S>
void read(const platform::Data& answer, unsigned type) {
    auto service = std::make_shared<Reader<S>>();
    service->StartParse(answer, type);
}

using ReadFunction = std::function<void(const platform::Data&)>;

template <typename S>
ReadFunction as(unsigned type) {
    return [type](const platform::Data& answer) { read<S>(answer, type); };
}

const ReadFunction kReaders[] = {
    as<radio::CGenreGuideService>(radio::CGenreGuideService::kTypeGenreHierarchy),
    as<radio::CGenreGuideService>(radio::CGenreGuideService::kTypeGenresByDistribution),
    as<radio::CStationGuideService>(radio::CStationGuideService::kTypeStationsByGenre),
    as<radio::CStationGuideService>(radio::CStationGuideService::kTypeStationInfoByID),
    as<radio::CStationGuideService>(radio::CStationGuideService::kTypeStationsByCity),
    as<radio::CStationGuideService>(radio::CStationGuideService::kTypeFLVInfo),
    as<radio::CStationGeoGuideService>(radio::CStationGeoGuideService::kTypeCityList),
    as<radio::CStationGeoGuideService>(radio::CStationGeoGuideService::kTypeCityGeocode),
    as<radio::CStationGeoGuideService>(radio::CStationGeoGuideService::kTypeReverseGeocode),
    as<radio::SonafySiteIDService>(radio::SonafySiteIDService::kTypeSiteIDs),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeUserAuth),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeNextItemLow),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeNextItemHigh),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeNextMixLow),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeNextMixHigh),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeAd),
    as<radio::CInteractiveRadioService>(radio::CInteractiveRadioService::kTypeSongHash),
    as<radio::CVersionAndPrerollConfigService>(1),
    as<radio::CStationGuidePrerollService>(radio::CStationGuidePrerollService::kTypeStationInfo),
    as<radio::CStationPrerollService>(radio::CStationPrerollService::kTypeStationInfo),
    as<radio::CStationPrerollService>(radio::CStationPrerollService::kTypeVideo),
    as<radio::CStationPrerollService>(radio::CStationPrerollService::kTypeCompanion),
    as<radio::CStaticBannerService>(radio::CStaticBannerService::kTypeStationInfo),
    as<radio::CStaticBannerService>(radio::CStaticBannerService::kTypeVideo),
    as<radio::CStaticBannerService>(radio::CStaticBannerService::kTypeCompanion),
    as<radio::CStaticBannerService>(radio::CStaticBannerService::kTypeStaticBanner),
    as<radio::CEmailService>(0),
    [](const platform::Data& answer) {
        static radio::AriaReporting reporter;  // never opened: it only reads
        if (reporter.Parse(answer) && (reporter.pingInterval() <= 0 || reporter.sPing().empty()))
            fuzz::violated("an audience answer read without an interval or a session");
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr std::size_t kCount = sizeof kReaders / sizeof kReaders[0];
    kReaders[data[0] % kCount](fuzz::bytes(data + 1, size - 1));
    // What a parse handed to the main loop (alerts, events) runs and goes.
    platform::RunLoop::main().runPending();
    return 0;
}
