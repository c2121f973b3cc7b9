// Every Kestrel download (the core script, the ad page, the tracking and
// click pings all go through KADCachedFile; the canvas and the browser load
// through the platform web view, bounded there) is bounded, whatever the
// server does: a table of every fetch path against every way a server can
// hold a client. Each gives one outcome within its bound, keeps no more than the
// body limit, and leaves the client taking the next request. Time is
// manual: only the test moves the deadline on.

#include <gtest/gtest.h>

#include <memory>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADViewController.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;
// Every way a server can hold a client that only an overall deadline or a
// body limit ends. A trickle sends one byte every 10 real seconds: far
// slower than any case lasts, so only the deadline ends it.
struct MisbehaviourCase {
    const char* name;
    sim::Misbehaviour how;
    // Ended by the body limit at once, before any deadline; the others only
    // by the deadline.
    bool endsByLength;
};
const MisbehaviourCase kMisbehaviours[] = {
    {"trickle", sim::Misbehaviour::trickle(10), false},
    {"endless body", sim::Misbehaviour::endlessBody(), true},
    {"stall after the head", sim::Misbehaviour::stallAfterHead(), false},
    {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), true},
};

struct FileRecorder : KADCachedFileDelegate {
    int ended = 0;
    int failed = 0;
    std::optional<platform::Error> lastError;
    void cachedFileDownloadDidEnd(KADCachedFile&) override { ++ended; }
    void cachedFileDownloadDidFail(KADCachedFile&, const std::optional<platform::Error>& error) override {
        ++failed;
        lastError = error;
    }
    std::optional<platform::Error> cachedFileShouldRedirectToURL(KADCachedFile&, const platform::net::URL&) override {
        return std::nullopt;
    }
    int outcomes() const { return ended + failed; }
};

class KestrelBoundedFetch : public testing::ServedKestrelTest {
protected:
    // Waits for `ended` as the misbehaviour allows: at once for one the body
    // limit ends, else once the deadline has passed.
    static bool OutcomeWithinTheBound(bool endsByLength, const std::function<bool()>& ended) {
        if (endsByLength) return PumpUntil(ended, 60);
        // A short answer may end by itself (a trickled ping of a few
        // bytes); else only the deadline ends it.
        if (PumpUntil(ended, 0.3)) return true;
        platform::Clock::advance(KADCachedFile::kFetchDeadline + 1);
        return PumpUntil(ended, 60);
    }


};

TEST_F(KestrelBoundedFetch, ADownloadEndsAtItsBoundWithTheErrorThatSaysWhyAndTakesTheNextFetch) {
    for (const auto& c : kMisbehaviours) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<FileRecorder>();
        const std::string path = "/bounded/" + std::to_string(static_cast<int>(c.how.mode));
        server_.route("GET", path, [](const sim::Request&) { return sim::Response::text("whole", "text/html"); });
        server_.setMisbehaviour(path, c.how);
        auto file = KADCachedFile::initWithDelegate(recorder, *platform::net::URL::fromString(server_.url(path)));
        file->validate();
        ASSERT_TRUE(file->isFetching());
        // Its transfer under way (and so its deadline set) before the clock
        // passes the deadline: on a busy machine the worker may start it later.
        ASSERT_TRUE(PumpUntil([&] { return Hits(path) > 0; }, 30));
        ASSERT_TRUE(OutcomeWithinTheBound(c.endsByLength, [&] { return recorder->outcomes() > 0; }));
        EXPECT_EQ(recorder->failed, 1);
        ASSERT_TRUE(recorder->lastError.has_value());
        EXPECT_EQ(recorder->lastError->code, c.endsByLength ? platform::net::kURLErrorDataLengthExceedsMaximum
                                                            : platform::net::kURLErrorTimedOut);
        EXPECT_FALSE(file->isFetching());
        EXPECT_FALSE(file->hasContent());  // nothing of the bad answer is kept

        server_.setMisbehaviour(path, {});
        file->validate();
        ASSERT_TRUE(PumpUntil([&] { return recorder->outcomes() > 1; }, 60));
        EXPECT_EQ(recorder->ended, 1);
        EXPECT_EQ(testing::TextOf(file->content()), "whole");
        file->invalidate();
    }
}

TEST_F(KestrelBoundedFetch, EveryFetchOfTheLoadCycleEndsAtItsBoundAndTheNextRequestIsServed) {
    struct Path {
        const char* name;
        const char* path;
        // What the banner's core is doing while that fetch runs.
        int stateWhileFetching;
    };
    const Path paths[] = {
        {"core script", "/kads/sdk-core-v40.js", KADObjectPrivate::kStateFetchingScript},
        {"ad page", "/kads/ad", KADObjectPrivate::kStateFetchingAdPage},
        {"tracking ping", "/kads/track", KADObjectPrivate::kStateShown},
        // Fired once the click's canvas is up ("/kads/ct/T<n>").
        {"click tracking ping", "/kads/ct/", KADObjectPrivate::kStateShown},
    };
    for (const auto& p : paths) {
        for (const auto& c : kMisbehaviours) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            ForgetTheCoreScript();
            server_.clearRequests();
            server_.setMisbehaviour(p.path, c.how);
            const bool click = std::string_view(p.path) == "/kads/ct/";
            const auto calls = [&] {
                if (!click) return Hits(p.path);
                std::size_t hits = 0;
                for (const auto& request : server_.requests()) hits += request.path.rfind(p.path, 0) == 0;
                return hits;
            };
            const auto clickThrough = [&](KADBannerView& shown) {
                // Its screen up, the click's trackers fire.
                EXPECT_TRUE(shown.webView()->clickLink(0));
                EXPECT_TRUE(PumpUntil([&] { return root_->modalViewController() != nullptr; }, 30));
            };
            const auto closeScreen = [&] {
                if (auto screen = std::dynamic_pointer_cast<KADViewController>(root_->modalViewController()))
                    screen->relinquishScreen();
                EXPECT_TRUE(PumpUntil([&] { return root_->modalViewController() == nullptr; }, 30));
            };
            auto events = std::make_shared<testing::BannerEvents>();
            // Seen, so that it counts and refreshes; let go with the case.
            auto banner = MakeBanner("a14e5f", events, true);
            const struct OffScreenAtEnd {
                std::shared_ptr<KADBannerView> view;
                ~OffScreenAtEnd() { view->removeFromSuperview(); }
            } offScreenAtEnd{banner};
            ASSERT_TRUE(banner->loadRequest(nullptr));
            if (click) {
                ASSERT_TRUE(PumpUntil([&] { return events->received == 1 && banner->core().pendingTrackers() == 0; }, 60));
                clickThrough(*banner);
            }
            ASSERT_TRUE(PumpUntil([&] { return calls() > 0; }, 60));
            // The misbehaving fetch is under way.
            EXPECT_EQ(banner->core().state(), p.stateWhileFetching);

            if (p.stateWhileFetching == KADObjectPrivate::kStateShown) {
                // The ad is shown; its ping is what the server holds.
                EXPECT_EQ(events->received, 1);
                EXPECT_EQ(banner->core().pendingTrackers(), 1u);
                ASSERT_TRUE(OutcomeWithinTheBound(c.endsByLength, [&] { return banner->core().pendingTrackers() == 0; }));
                server_.setMisbehaviour(p.path, {});
                if (click) {
                    // The next click's ping goes through.
                    closeScreen();
                    clickThrough(*banner);
                    EXPECT_TRUE(PumpUntil([&] { return calls() >= 2 && banner->core().pendingTrackers() == 0; }, 60));
                    closeScreen();
                    continue;
                }
                // The next ad's ping goes through. Its refresh came due with
                // the deadline, or comes now.
                if (!banner->core().isMakingRequest() && events->received < 2)
                    platform::Clock::advance(KADObjectPrivate::kMaximumRefreshSeconds + 1);
                ASSERT_TRUE(PumpUntil([&] { return events->received >= 2 && calls() >= 2; }, 60));
                EXPECT_TRUE(PumpUntil([&] { return banner->core().pendingTrackers() == 0; }, 60));
                continue;
            }
            ASSERT_TRUE(OutcomeWithinTheBound(c.endsByLength, [&] { return events->outcomes() > 0; }));
            ASSERT_EQ(events->failed, 1);
            EXPECT_EQ(events->codes[0], kKADErrorNetworkError);
            EXPECT_FALSE(banner->core().isMakingRequest());

            // The next request is taken and served.
            server_.setMisbehaviour(p.path, {});
            ASSERT_TRUE(banner->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return events->outcomes() > 1; }, 60));
            EXPECT_EQ(events->received, 1);
            EXPECT_EQ(events->failed, 1);
        }
    }
}

// The platform bounds a transfer from when it began; the core bounds its
// wait from when it asked. A clock that moves on before the transfer has
// begun (a busy loop, a machine asleep) must still end the request: the
// core script and the ad page, each against a server that never finishes.
TEST_F(KestrelBoundedFetch, AFetchWhoseTransferBeganLateStillEndsTheRequest) {
    struct Path {
        const char* name;
        const char* path;
        int state;
    };
    const Path paths[] = {
        {"core script", "/kads/sdk-core-v40.js", KADObjectPrivate::kStateFetchingScript},
        {"ad page", "/kads/ad", KADObjectPrivate::kStateFetchingAdPage},
    };
    const sim::Misbehaviour hows[] = {sim::Misbehaviour::trickle(1), sim::Misbehaviour::endlessBody(1),
                                      sim::Misbehaviour::stallAfterHead()};
    for (const auto& p : paths) {
        for (const auto& how : hows) {
            SCOPED_TRACE(std::string(p.name) + ", " + sim::Misbehaviour::nameOf(how.mode));
            ForgetTheCoreScript();
            server_.setMisbehaviour(p.path, how);
            auto events = std::make_shared<testing::BannerEvents>();
            auto banner = MakeBanner("a14e5f", events, false);
            ASSERT_TRUE(banner->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return banner->core().state() == p.state; }, 60));
            // An hour passes at once, before the transfer has had a turn.
            platform::Clock::advance(3600);
            ASSERT_TRUE(PumpUntil([&] { return events->outcomes() > 0; }, 30)) << "no outcome an hour later";
            EXPECT_EQ(events->failed, 1);
            EXPECT_EQ(events->codes.at(0), kKADErrorNetworkError);
            EXPECT_FALSE(banner->core().isMakingRequest());

            server_.clearMisbehaviours();
            server_.releaseStalls();
            ASSERT_TRUE(banner->loadRequest(nullptr)) << "the next request is refused";
            ASSERT_TRUE(PumpUntil([&] { return events->outcomes() > 1; }, 60));
            EXPECT_EQ(events->received, 1);
        }
    }
}

}  // namespace
}  // namespace ads::kestrel
