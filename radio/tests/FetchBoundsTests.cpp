// Every fetch path of the radio's web services against every way a server
// can hold a client (a trickle, an endless body, a stall after the head, a
// huge declared length): each reports its outcome once the transfer's bound
// is reached, and works again on the next attempt once the server behaves.
// The deadline runs on the platform clock; the tests advance manual time past
// it instead of waiting. The body limit is the platform's default: an answer
// past it ends the load (the platform's own tests check that nothing past the
// limit is held).
//
// The paths (every synchronous load of the module; the audio streams are the
// only streaming loads and have their own tests):
//   worker fetch   CBaseXMLService::RunFetch (the guide, relay, login and
//                  site-id services), here the genre guide
//   simple form    CBaseXMLService::InvokeService (configuration, pre-play,
//                  static banner), here the configuration file
//   impression     CStationPrerollService::ProImpressionCall
//   e-mail         CEmailService::Send
//   play history   CInteractiveRadioService::SendPlayHistory
// The audience-measurement reporter's update and ping have the same table in
// AriaReportingTests (they run on the reporter's own threads), the
// migration's artwork download in ArtworkTests.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "radio/CEmailService.h"
#include "radio/CGenreGuideService.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CStation.h"
#include "radio/CStationPrerollService.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/RadioEvents.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "sim/ConfigService.h"
#include "sim/EmailRequestService.h"

namespace radio {
namespace {

using testing::RemoteServiceTest;
using testing::ServiceEvents;

// Past every deadline the module's requests have (twice their idle time-out,
// at most 120 s).
constexpr double kPastEveryDeadline = 121;

// A synchronous call run on a thread of its own, as the module's callers do.
class Call {
public:
    explicit Call(std::function<bool()> body)
        : thread_([this, body = std::move(body)] {
              result_ = body();
              done_ = true;
          }) {}
    ~Call() { thread_.join(); }
    std::optional<bool> outcome() const { return done_ ? std::optional(result_.load()) : std::nullopt; }

private:
    std::atomic<bool> result_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class FetchBounds : public RemoteServiceTest {
protected:
    struct Path {
        const char* name;
        std::string path;  // the route put in a misbehaving mode
        // Starts one attempt; the answer polls its outcome (true: success)
        // and is empty while it runs.
        std::function<std::function<std::optional<bool>()>()> start;
        bool reportsOutcome = true;  // false: the call only has to end
    };

    // An attempt that fires `complete` or `failed` when it ends.
    std::function<std::optional<bool>()> ByEvents(const std::shared_ptr<ServiceEvents>& events,
                                                  const char* complete, const char* failed) {
        return [events, complete, failed]() -> std::optional<bool> {
            if (events->count(complete) > 0) return true;
            if (events->count(failed) > 0) return false;
            return std::nullopt;
        };
    }
    static std::function<std::optional<bool>()> OnThread(std::function<bool()> body) {
        auto call = std::make_shared<Call>(std::move(body));
        return [call] { return call->outcome(); };
    }

    std::string Login() {
        ServiceEvents events({kUserAuthCompleteEvent, kUserAuthFailedEvent});
        CInteractiveRadioService::Instance()->GetUserAuth();
        EXPECT_TRUE(events.waitFor(kUserAuthCompleteEvent));
        return CInteractiveRadioService::Instance()->listenerID();
    }

    std::vector<Path> Paths() {
        const std::string listener = Login();
        return {
            {"worker fetch: the genre guide", "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution",
             [this] {
                 CGenreGuideService::ResetInstance();
                 auto events = std::make_shared<ServiceEvents>(
                     std::vector<std::string>{kGenresByDistributionCompleteEvent, kGenresByDistributionFailedEvent});
                 CGenreGuideService::Instance()->GetGenresByDistribution("tavio");
                 return ByEvents(events, kGenresByDistributionCompleteEvent, kGenresByDistributionFailedEvent);
             }},
            {"simple form: the configuration file", sim::ConfigService::kProductionPath,
             [] {
                 CVersionAndPrerollConfigService::ResetInstance();
                 auto events = std::make_shared<ServiceEvents>(
                     std::vector<std::string>{kVersionInfoCompleteEvent, kVersionInfoFailedEvent});
                 return OnThread([events] {
                     CVersionAndPrerollConfigService::Instance()->GetVersionPrerollInfo();
                     return events->count(kVersionInfoCompleteEvent) > 0;
                 });
             }},
            {"the pre-play impression", "/adserver/impression/tavio.station1002",
             [this] {
                 auto service = CStationPrerollService::Instance();
                 service->setM_ImpressionUrl(server.url("/adserver/impression/tavio.station1002"));
                 return OnThread([service] {
                     service->ProImpressionCall();
                     return true;
                 });
             },
             false},
            {"e-mail", CEmailService::kRequestPath,
             [this] {
                 auto events = std::make_shared<ServiceEvents>(
                     std::vector<std::string>{kSendEmailCompleteEvent, kSendEmailFailedEvent});
                 CStation station("Hits 101", "slogan", false);
                 station.setStationID(1001);
                 CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", station);
                 return ByEvents(events, kSendEmailCompleteEvent, kSendEmailFailedEvent);
             }},
            {"play history", CInteractiveRadioService::kUpdateStatusPath,
             [listener] {
                 CInteractiveRadioService::PlayHistoryReport report;
                 report.listenerID = listener;
                 report.stationID = 1026;
                 report.trackID = 7003;
                 report.secondsPlayed = 31;
                 return OnThread([report] {
                     return CInteractiveRadioService::Instance()->sendPlayHistoryUpdateStatus(report);
                 });
             }},
        };
    }

    // Runs one attempt to its end, moving the clock past the deadline once
    // the server has the request when `advance`; the outcome, or nothing
    // when there was none within 20 s of real time.
    std::optional<bool> Attempt(const Path& path, bool advance) {
        server.clearRequests();
        const auto outcome = path.start();
        if (advance) {
            EXPECT_TRUE(platform::testing::PumpUntil(
                [&] { return !server.requestsTo(path.path).empty() || outcome().has_value(); }, 10));
            platform::Clock::advance(kPastEveryDeadline);
        }
        if (!platform::testing::PumpUntil([&] { return outcome().has_value(); }, 20)) {
            server.stop();  // lets the call go rather than hang the run
            return std::nullopt;
        }
        return outcome();
    }
};

TEST_F(FetchBounds, EveryPathEndsEveryMisbehaviourAndWorksNextTime) {
    struct Mode {
        const char* name;
        sim::Misbehaviour how;
        bool advance;  // only the deadline ends it
    };
    const Mode modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1.0), true},
        {"endless body", sim::Misbehaviour::endlessBody(), false},
        {"stall after the head", sim::Misbehaviour::stallAfterHead(), true},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), false},
    };
    platform::Clock::useManualTime();
    auto& app = platform::ui::Application::sharedApplication();
    for (const Path& path : Paths()) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(path.name) + ", " + mode.name);
            server.setMisbehaviour(path.path, mode.how);
            // Another loader's share of the network-activity indicator: the
            // fetch's end, however it ends, gives back its own share only.
            auto bystander = app.holdNetworkActivity();
            const auto bad = Attempt(path, mode.advance);
            ASSERT_TRUE(bad.has_value()) << "no outcome";
            if (path.reportsOutcome) {
                EXPECT_FALSE(*bad) << "a misbehaving answer reported as success";
            }
            EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "another loader's share was taken";
            bystander.release();
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return !app.isNetworkActivityIndicatorVisible(); }, 5))
                << "the failed fetch kept its share";

            server.setMisbehaviour(path.path, {});
            const auto next = Attempt(path, false);
            ASSERT_TRUE(next.has_value()) << "no outcome on the next attempt";
            EXPECT_TRUE(*next);
            EXPECT_EQ(server.requestsTo(path.path).size(), 1u);
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return !app.isNetworkActivityIndicatorVisible(); }, 5))
                << "the fetch kept its share";
        }
    }
}

}  // namespace
}  // namespace radio
