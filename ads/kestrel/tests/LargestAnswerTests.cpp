// The largest answers the client takes, served at its fetch's bound
// (KADCachedFile::kMaximumBodyLength): the core script and the ad page,
// each its ordinary text padded with blanks (sim::Misbehaviour::paddedBody).
// The main loop only hands them on: no main-loop task copies one (a block of
// the answer's size allocated there) or does a worker's work with it (the
// checks by kind of platform::AssertOffMainLoop), whatever the machine's
// load. The ad is shown all the same, and so is the next one, served
// ordinarily (for the core script: read back from the cache).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "ads/kestrel/tests/MainLoopAllocations.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "sim/Misbehaviour.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;
using Lines = std::vector<std::string>;

// "shown" for a page of the simulated server's ads, else what was shown.
std::string Shown(const std::string& title) {
    return title.rfind("Kestrel ad ", 0) == 0 ? "shown" : "shown \"" + title + "\"";
}

// Public: the rows name the ways to ask.
class KestrelLargestAnswer : public testing::ServedKestrelTest {
public:
    // Runs `call` as one main-loop task, as the mediation layer's calls come
    // (a test's own body is no task, and is not watched).
    static bool InTask(const std::function<bool()>& call) {
        std::optional<bool> answer;
        platform::RunLoop::main().post([&] { answer = call(); });
        PumpUntil([&] { return answer.has_value(); }, 30);
        return answer.value_or(false);
    }
    // A banner on screen asks once: whether it shows the ad, or how it failed.
    std::string AskWithBanner() {
        auto events = std::make_shared<testing::BannerEvents>();
        auto banner = MakeBanner("a14e5f", events, true);
        if (!InTask([&] { return banner->loadRequest(nullptr); })) return "refused";
        PumpUntil([&] { return events->outcomes() > 0; }, 120);
        std::string outcome =
            events->received == 1 ? Shown(banner->webView()->title()) : "failed " + std::to_string(events->failed);
        banner->removeFromSuperview();
        return outcome;
    }
    // An interstitial asks once and is presented: whether its canvas shows the ad.
    std::string AskWithInterstitial() {
        auto events = std::make_shared<testing::Outcomes>();
        auto interstitial = KADInterstitial::create();
        interstitial->setAdUnitID("a14e5f");
        interstitial->setDelegate(events);
        if (!InTask([&] { return interstitial->loadRequest(nullptr); })) return "refused";
        PumpUntil([&] { return events->total() > 0; }, 120);
        if (events->received != 1) return "failed " + std::to_string(events->failed);
        if (!InTask([&] { return interstitial->presentFromRootViewController(root_); })) return "not presented";
        auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(root_->modalViewController());
        if (!canvas) return "no canvas";
        PumpUntil([&] { return canvas->webView() && canvas->isLoaded(); }, 120);
        std::string title = canvas->webView() ? Shown(canvas->webView()->title()) : "no page";
        canvas->relinquishScreen();
        PumpUntil([&] { return root_->modalViewController() == nullptr; }, 30);
        return "presented " + title;
    }
};

TEST_F(KestrelLargestAnswer, TheLargestScriptAndPageAreHandedOnNotCopiedAndTheNextAdIsShown) {
    struct Row {
        const char* name;
        const char* path;  // the route answered at the bound
        std::function<std::string(KestrelLargestAnswer&)> ask;
        std::string shown;  // what ask answers when the ad is shown
    };
    const Row rows[] = {
        {"a banner's ad page", "/kads/ad", &KestrelLargestAnswer::AskWithBanner, "shown"},
        {"an interstitial's ad page, shown on its canvas", "/kads/ad", &KestrelLargestAnswer::AskWithInterstitial,
         "presented shown"},
        // The next request reads the padded script back from the cache.
        {"the core script", "/kads/sdk-core-v40.js", &KestrelLargestAnswer::AskWithBanner, "shown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetTheCoreScript();
        server_.clearRequests();
        platform::testing::MainThreadViolations violations;
        testing::LargeMainLoopAllocations copies(KADCachedFile::kMaximumBodyLength);
        server_.setMisbehaviour(row.path, sim::Misbehaviour::paddedBody(KADCachedFile::kMaximumBodyLength));
        EXPECT_EQ(row.ask(*this), row.shown) << "the largest answer";
        EXPECT_EQ(Hits(row.path), 1u) << "the padded route was asked";
        server_.setMisbehaviour(row.path, {});
        EXPECT_EQ(row.ask(*this), row.shown) << "the next request, answered ordinarily";
        KADCachedFile::waitForFiles();
        EXPECT_EQ(copies.take(), Lines{}) << "the answer copied on the main loop";
        EXPECT_EQ(violations.take(), Lines{}) << "work of a worker's kind on the main loop";
    }
}

}  // namespace
}  // namespace ads::kestrel
