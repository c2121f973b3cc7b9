// The ad server's configuration list, as the ad server sends it. Any answer
// read as a configuration:
//  - names no cache item that leaves its folder, hides, or is a store's file
//    (an ad id is an item of the ad cache, and of nothing else);
//  - has its application settings narrowed to 32 bits without wrapping (a
//    number keeps its sign, one beyond 32 bits becomes the nearest limit);
//  - walks through a whole download pass, however long its list, without
//    deepening the stack: every package address is taken away first, so each
//    ad ends at once and nothing leaves the process, and every ad of the
//    pass has finished once the main loop has run what the walk handed it.
//
// The input is the configuration answer's bytes.

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMSlotZeroResponse.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace {

// The server with its stores in a folder of this run's own.
lumina::LuminaAdServer& Server() {
    static const std::shared_ptr<lumina::LuminaAdServer> server = [] {
        char home[] = "/tmp/tavio-fuzz-luminaconfig-XXXXXX";
        if (!::mkdtemp(home)) fuzz::violated("no folder for the stores");
        ::setenv("TAVIO_HOME", home, 1);
        auto made = lumina::LuminaAdServer::create();
        if (!made) fuzz::violated("the ad server could not be made");
        return made;
    }();
    return *server;
}

void CheckName(const std::string& id) {
    const std::string folder = "/cache/MMAdCache";
    const auto path = lumina::CacheItemPath(folder, id);
    if (!path) return;
    if (*path != folder + "/" + id) fuzz::violated("an ad id became a path that is not one item of its folder");
    if (id.empty() || id[0] == '.' || id.find('/') != std::string::npos) {
        fuzz::violated("an ad id that is no plain item name was taken");
    }
    if (lumina::IsStoreFileName(id)) fuzz::violated("an ad id that names a store's file was taken");
}

void CheckNarrowed(const platform::Value& source, std::int32_t narrowed, const char* key) {
    if (!source.isNumber()) {
        if (narrowed != 0) fuzz::violated("a setting that is no number was read as one");
        return;
    }
    const double v = source.asDouble();
    if (std::isnan(v)) return;
    if (v >= 1 && narrowed <= 0) fuzz::violated(key);
    if (v <= -1 && narrowed >= 0) fuzz::violated(key);
    if (v >= 2147483648.0 && narrowed != std::numeric_limits<std::int32_t>::max()) fuzz::violated(key);
    if (v < -2147483648.0 && narrowed != std::numeric_limits<std::int32_t>::min()) fuzz::violated(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto configuration = tracking::Decode<lumina::MMSlotZeroResponse>(fuzz::bytes(data, size));

    std::vector<lumina::MMAdDownload> downloads = configuration.adDownloads().value_or(std::vector<lumina::MMAdDownload>{});
    for (const auto& download : downloads) CheckName(download.adID().value_or(""));

    if (configuration.appSettingsIsSet() && configuration.appSettings()) {
        const auto text = *configuration.appSettings();
        const auto settings = lumina::LuminaAdServer::readAppSettings(text);
        const auto read = platform::PropertyList::read(platform::Data::fromString(text));
        if (settings.has_value() != (read && read->isDictionary())) {
            fuzz::violated("settings read although they are no dictionary, or the other way round");
        }
        if (settings) {
            CheckNarrowed((*read)["appCapImpressionMax"], settings->appCapImpressionMax, "appCapImpressionMax wrapped");
            CheckNarrowed((*read)["appCapImpressionTime"], settings->appCapImpressionTime, "appCapImpressionTime wrapped");
            CheckNarrowed((*read)["appCapImpressionTimeType"], settings->appCapImpressionTimeType,
                          "appCapImpressionTimeType wrapped");
            CheckNarrowed((*read)["internalEventUploadInterval"], settings->internalEventUploadInterval,
                          "internalEventUploadInterval wrapped");
        }
    }

    // The walk: nothing to fetch, so every ad ends inside the pass's own loop.
    bool everyControlReadable = true;
    for (auto& download : downloads) {
        download.setBundleURL("");
        if (download.adControlPlist()) {
            const auto control = platform::PropertyList::read(platform::Data::fromString(*download.adControlPlist()));
            // A control that is no dictionary ends its chain (and only it).
            if (!control || !control->isDictionary()) everyControlReadable = false;
        }
    }
    configuration.setAdDownloads(downloads);
    Server().downloadAdsFromAdServer(configuration);
    // The pass begins when the store's answer is applied on the main loop,
    // and a long walk goes on in slices of its turns: turns are run until
    // one moves nothing.
    std::int32_t finished = -1;
    for (int turn = 0; turn < 1000000; ++turn) {
        lumina::LuminaStoreThread::drain();
        platform::RunLoop::main().runPending();
        const auto now = lumina::LuminaAdServer::passState().finished;
        if (now == finished) break;
        finished = now;
    }
    const auto pass = lumina::LuminaAdServer::passState();
    if (pass.passSize != static_cast<std::int32_t>(downloads.size())) fuzz::violated("the pass lost ads");
    if (pass.finished > pass.passSize) fuzz::violated("more ads finished than the pass holds");
    if (everyControlReadable && pass.finished != pass.passSize) fuzz::violated("an ad of the pass never finished");
    return 0;
}
