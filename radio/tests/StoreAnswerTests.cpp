#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "radio/StoreSupport.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio::testing {
namespace {

// What a write's answer holds (a screen, a manager's last reference) is the
// main loop's: it must be let go there after the answer ran, never on the
// writer because a copy of the answer was left behind there.
struct Record {
    std::mutex mutex;
    std::string letGoOn = "(alive)";
    std::atomic<int> copies{0};
    bool answered = false;
};

struct Token {
    Record* record;
    ~Token() {
        std::lock_guard lock(record->mutex);
        record->letGoOn = platform::Thread::currentName();
    }
};

// Captured by an answer: counts its copies; the last one lets the token go.
struct Held {
    Record* record;
    std::shared_ptr<Token> token;
    explicit Held(Record& r) : record(&r), token(std::make_shared<Token>(Token{&r})) {}
    Held(const Held& other) : record(other.record), token(other.token) { ++record->copies; }
    Held(Held&&) noexcept = default;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
};

TEST_F(StoreTest, AWritesAnswerIsLetGoOnTheMainLoopAfterItRan) {
    struct Case {
        const char* name;
        std::function<void(Record&)> write;
    } cases[] = {
        {"update",
         [](Record& r) {
             ASSERT_TRUE(store::Update("UPDATE favorites SET name=name WHERE 0", {},
                                       [h = Held(r)](bool) { h.record->answered = true; }));
         }},
        {"insert",
         [](Record& r) {
             ASSERT_TRUE(store::Insert("INSERT INTO favorites DEFAULT VALUES", {},
                                       [h = Held(r)](std::optional<unsigned>) { h.record->answered = true; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        c.write(record);
        store::WaitForWrites();
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return record.answered; }, 10));
        // The writer's job is let go after it posted the answer: wait for it.
        store::WaitForWrites();
        platform::RunLoop::main().runPending();
        EXPECT_EQ(record.copies, 0) << "the answer was copied";
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.letGoOn, "main");
    }
}

}  // namespace
}  // namespace radio::testing
