// A social action's fan check: the page's answer before the fan dialog and
// after it are compared in a main-loop task. The answers are the server's,
// of any size and nesting, so the check compares the answers themselves, not
// descriptions of them (which grow with each level's indentation: a few
// kilobytes of answer describe to megabytes).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ads/vireo/ActionHandler.h"
#include "ads/vireo/VIRPZSession.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::ActionHandler;
using vireo::VIRPZRequest;

// `depth` dictionaries one in another, the innermost holding `width` numbers
// that all equal `leaf`.
Value Deep(int depth, int width, std::int64_t leaf) {
    platform::Array numbers;
    for (int i = 0; i < width; ++i) numbers.push_back(Value(leaf));
    Value v{std::move(numbers)};
    for (int d = 1; d < depth; ++d) v = Value::dict({{"page", std::move(v)}});
    return v;
}

class ActionAnswerTest : public ServedActionTest {};

TEST_F(ActionAnswerTest, TheFanCheckComparesAnswersOfAnySizeInAMainLoopTask) {
    struct Case {
        const char* name;
        Value before;
        Value after;
        std::size_t hits;
    };
    const Case cases[] = {
        {"the same large answer twice: no tracker", Deep(64, 64, 0), Deep(64, 64, 0), 0},
        {"a large answer that changed: the tracker once", Deep(64, 64, 0), Deep(64, 64, 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        auto h = make("plaza:becomefan?pageid=7");
        ASSERT_TRUE(h);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return h->socialSession() != nullptr; }, 30));
        bool told = false;
        // As the two answers of the check arrive: each in a main-loop task.
        platform::RunLoop::main().post([&] {
            auto request = VIRPZRequest::requestWithSession(h->socialSession(), h);
            request->call("plaza.pages.isFan", {{"page_id", "7"}});
            vireo::VIRPZRequestDelegate& delegate = *h;
            delegate.requestDidLoad(*request, c.before);
            delegate.requestDidLoad(*request, c.after);
            request->cancel();
            told = true;
        });
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return told; }, 30));
        if (c.hits > 0) EXPECT_TRUE(PumpForRequest(server, "/adserver/vireo/track", 30));
        platform::testing::PumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(trackerHits(), c.hits);
        h.reset();
        platform::testing::PumpUntil([] { return false; }, 0.1);
    }
}

}  // namespace
}  // namespace vireotest
