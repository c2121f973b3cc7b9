// The Meridian client's untrusted inputs: a JSON ad from the ad server, a
// handshake answer, and the saved handshake state (a file that may be
// damaged or come from a clock that went back). The first byte picks which
// one the rest is.
//
// A JSON ad has one of its three types, its video part survives the archive
// (an archived ad is a video ad), and a video ad's files stay in their
// folders: the video in its own, never on a name the client's records or
// files can take. An answer or a state schedules
// the next handshake within one period, the period within its ceiling, and
// each ad type's refresh within the ad view's bounds.

#include <string>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMVideoCache.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace {

using ads::meridian::MMAdView;
using ads::meridian::MMHandshake;
using ads::meridian::MMJSONAd;
using ads::meridian::MMVideoCache;

bool InFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

void JSONAd(const platform::Data& bytes) {
    auto ad = std::make_shared<MMJSONAd>(bytes, std::weak_ptr<ads::meridian::MMJSONAdView>());
    if (ad->adType != MMJSONAd::kImageAd && ad->adType != MMJSONAd::kVideoAd && ad->adType != MMJSONAd::kNoAd)
        fuzz::violated("an ad of no known type");
    // An archive holds a video ad (the cache's), whatever it was made from.
    const auto again = MMJSONAd::fromArchive(ad->archive());
    if (!again || again->adType != MMJSONAd::kVideoAd || again->videoId != ad->videoId ||
        again->videoButtons.size() != ad->videoButtons.size())
        fuzz::violated("an ad changed on its archive's round trip");
    const auto cache = MMVideoCache::withAd(ad);
    if (!cache) return;
    if (!InFolder(cache->localPath(), MMVideoCache::videoFolderPath()))
        fuzz::violated("a video file outside the video folder");
    if (!InFolder(cache->archivedFilePath(), ads::meridian::MMFolderPath()))
        fuzz::violated("a record outside the client's folder");
    if (cache->localPath() == cache->archivedFilePath() || cache->localPath() == MMHandshake::statePath())
        fuzz::violated("a video on a name of the client's own");
}

// What any applied answer or state may schedule.
void CheckSchedule(const MMHandshake& handshake) {
    const double period = handshake.handshakeCallbackDuration();
    if (!(period > 0 && period <= MMHandshake::kMaximumCallbackSeconds)) fuzz::violated("a handshake period out of bounds");
    if (!(handshake.secondsUntilSavedHandshake() <= period)) fuzz::violated("a next handshake beyond one period");
    for (int type = 0; type <= 6; ++type) {
        const double refresh = handshake.configurationForAdType(type).adRefresh;
        if (refresh == -1.0) continue;
        if (!(refresh > 0)) fuzz::violated("a refresh that is neither none nor positive");
        const int seconds = MMAdView::refreshSecondsFromServer(refresh);
        if (seconds < MMAdView::kMinimumRefreshSeconds || seconds > MMAdView::kMaximumRefreshSeconds)
            fuzz::violated("a refresh period out of bounds");
    }
}

void Answer(const platform::Data& bytes) {
    // An error of type "prompt" puts up an alert, a window this harness has
    // no screen for; every other answer is read as the client reads it.
    if (bytes.toString().find("prompt") != std::string::npos) return;
    auto handshake = MMHandshake::detached();
    handshake->applyAnswer(bytes, false);
    CheckSchedule(*handshake);
}

void State(const platform::Data& bytes) {
    const auto state = platform::PropertyList::read(bytes);
    if (!state) return;
    auto handshake = MMHandshake::detached();
    if (!handshake->loadState(*state)) return;
    handshake->parseResponseAndSetupNextHandshake(false);
    CheckSchedule(*handshake);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto rest = fuzz::bytes(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: JSONAd(rest); break;
        case 1: Answer(rest); break;
        default: State(rest); break;
    }
    return 0;
}
