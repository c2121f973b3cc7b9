#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ads/vireo/PictureFetch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Image.h"

namespace {

// A picture's answer (and what it holds: a banner, a screen) is the main
// loop's: moved there, never copied, so it is let go on the main loop after
// it ran and not on the worker that fetched or read the picture.
struct Record {
    std::mutex mutex;
    std::string letGoOn = "(alive)";
    std::atomic<int> copies{0};
    std::atomic<bool> answered{false};
};

struct Token {
    Record* record;
    ~Token() {
        std::lock_guard lock(record->mutex);
        record->letGoOn = platform::Thread::currentName();
    }
};

struct Held {
    Record* record;
    std::shared_ptr<Token> token;
    explicit Held(Record& r) : record(&r), token(std::make_shared<Token>(Token{&r})) {}
    Held(const Held& other) : record(other.record), token(other.token) { ++record->copies; }
    Held(Held&&) noexcept = default;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
};

TEST(PictureAnswerTest, ThePictureAnswerIsLetGoOnTheMainLoopAfterItRan) {
    using Done = std::function<void(std::shared_ptr<platform::ui::Image>)>;
    struct Case {
        const char* name;
        std::function<void(Done)> start;
    } cases[] = {
        {"read from the cache", [](Done done) { vireo::ReadPictureLater("/nonexistent/picture.png", std::move(done)); }},
        // Port 1 on loopback: refused at once, no request leaves the machine.
        {"fetched", [](Done done) { vireo::FetchPictureLater("http://127.0.0.1:1/picture.png", std::move(done)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        c.start([h = Held(record)](std::shared_ptr<platform::ui::Image>) { h.record->answered = true; });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return record.answered.load(); }, 30));
        platform::RunLoop::main().runPending();
        EXPECT_EQ(record.copies, 0) << "the answer was copied";
        // A copy left on the worker would be let go when its body ends.
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(record.mutex);
                return record.letGoOn != "(alive)";
            },
            30));
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.letGoOn, "main");
    }
}

}  // namespace
