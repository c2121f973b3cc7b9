#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ads/vireo/PictureFetch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"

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

// A cached picture is decoded at no more pixels than it is drawn with: for
// the view it is read for, or, where that is not known, for the screen
// (320 x 480, covered), keeping its own size in points.
TEST(PictureAnswerTest, ACachedPictureIsDecodedForWhereItIsDrawn) {
    namespace ui = platform::ui;
    using Done = std::function<void(std::shared_ptr<ui::Image>)>;
    const std::string path = platform::Paths::join(platform::Paths::home(), "picture.png");
    const auto png = platform::testing::OnWorker([] { return ui::Image::blank(2048, 1024)->pngRepresentation(); });
    ASSERT_TRUE(png);
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(path, *png));
    ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
    ui::Screen::mainScreen().setScale(1);
    struct Case {
        const char* name;
        std::function<void(Done)> start;
        int pixelWidth, pixelHeight;
        ui::Size size;
    } cases[] = {
        {"read by a worker", [&](Done done) { done(platform::testing::OnWorker([&] { return vireo::ReadPicture(path); })); },
         960, 480, {2048, 1024}},
        {"read for no view", [&](Done done) { vireo::ReadPictureLater(path, std::move(done)); }, 960, 480, {2048, 1024}},
        {"read for a banner",
         [&](Done done) { vireo::ReadPictureLater(path, std::move(done), {ui::ContentMode::ScaleToFill, {320, 50}}); },
         320, 50, {320, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = std::make_shared<std::shared_ptr<ui::Image>>();
        auto answered = std::make_shared<bool>(false);
        c.start([picture, answered](std::shared_ptr<ui::Image> image) {
            *picture = std::move(image);
            *answered = true;
        });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return *answered; }, 30));
        ASSERT_TRUE(*picture);
        EXPECT_EQ((*picture)->pixelWidth(), c.pixelWidth);
        EXPECT_EQ((*picture)->pixelHeight(), c.pixelHeight);
        EXPECT_EQ((*picture)->size(), c.size);
    }
    ui::Screen::resetMain();
}

}  // namespace
