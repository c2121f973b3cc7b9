// The resumable download against the simulated server's ranged files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "ads/meridian/MMURLDownload.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "sim/Request.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

struct VideoDownloadRecorder : MMURLDownloadDelegate {
    int finished = 0;
    std::optional<platform::Error> error;
    void downloadDidFinish(MMURLDownload&) override { ++finished; }
    void downloadDidFail(MMURLDownload&, const platform::Error& e) override { error = e; }
    bool reported() const { return finished > 0 || error.has_value(); }
};

std::string VideoBytes() {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    return bytes;
}

class VideoDownload : public MeridianTest {
protected:
    void SetUp() override {
        MeridianTest::SetUp();
        path_ = platform::Paths::join(platform::Paths::temporary(), "download-" + std::to_string(::getpid()) + ".mp4");
        platform::FileManager::defaultManager().removeItem(path_);
    }
    void TearDown() override {
        platform::FileManager::defaultManager().removeItem(path_);
        MeridianTest::TearDown();
    }
    platform::net::URL url(const std::string& name) const {
        return *platform::net::URL::fromString(server_.baseURL() + sim::MeridianAdServer::kFilesPrefix + name);
    }
    // Runs one download to its report.
    std::shared_ptr<VideoDownloadRecorder> run(const std::string& name) {
        auto recorder = std::make_shared<VideoDownloadRecorder>();
        auto download = MMURLDownload::start(url(name), path_, recorder);
        EXPECT_TRUE(Pump([&] { return recorder->reported(); }));
        return recorder;
    }
    void writeFile(const std::string& bytes) {
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(path_, platform::Data::fromString(bytes)));
    }
    std::string fileBytes() const {
        auto data = platform::FileManager::defaultManager().contentsAtPath(path_);
        return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "<none>";
    }
    std::string lastRange() const {
        auto requests = server_.requests();
        return requests.empty() ? "<no request>" : requests.back().header("Range");
    }
    std::string path_;
};

TEST_F(VideoDownload, AFreshDownloadAsksForTheWholeFile) {
    host_->setFile("a.mp4", VideoBytes(), "video/mp4");
    auto recorder = run("a.mp4");
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(lastRange(), "");
    EXPECT_EQ(fileBytes(), VideoBytes());
}

TEST_F(VideoDownload, AContinuationAppendsTheRestByteForByte) {
    host_->setFile("a.mp4", VideoBytes(), "video/mp4");
    writeFile(VideoBytes().substr(0, 1000));
    auto recorder = run("a.mp4");
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(lastRange(), "bytes=1000-");
    EXPECT_EQ(fileBytes(), VideoBytes());
}

TEST_F(VideoDownload, AWholeAnswerToAContinuationReplacesTheFile) {
    // The server ignores the range: appending would double the first 1000 bytes.
    host_->setFile("a.mp4", VideoBytes(), "video/mp4", /*honourRange=*/false);
    writeFile(VideoBytes().substr(0, 1000));
    auto recorder = run("a.mp4");
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(lastRange(), "bytes=1000-");
    EXPECT_EQ(fileBytes(), VideoBytes());
}

TEST_F(VideoDownload, AnswersThatDoNotFitAreRefusedAndKeepTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> existing;  // the file before the download
        std::string served;                   // the file name asked for
        std::int64_t code;
    };
    const std::string video = VideoBytes();
    host_->setFile("a.mp4", video, "video/mp4");
    const Case cases[] = {
        {"missing file: a 404 page is not a video", std::nullopt, "gone.mp4", MMURLDownload::kErrorBadStatus},
        {"a 404 to a continuation", video.substr(0, 1000), "gone.mp4", MMURLDownload::kErrorBadStatus},
        {"a continuation past the end: 416", video + "extra", "a.mp4", MMURLDownload::kErrorBadStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileManager::defaultManager().removeItem(path_);
        if (c.existing) writeFile(*c.existing);
        auto recorder = run(c.served);
        EXPECT_EQ(recorder->finished, 0);
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->domain, MMURLDownload::kErrorDomain);
        EXPECT_EQ(recorder->error->code, c.code);
        if (c.existing) {
            EXPECT_EQ(fileBytes(), *c.existing);
        } else {
            EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(path_));
        }
    }
}

TEST_F(VideoDownload, ARangeThatStartsElsewhereIsNotAppended) {
    server_.respondInTurn("GET", "/files/odd.mp4",
                          {[] {
                              auto part = sim::Response::text("XYZ", "video/mp4", 206);
                              part.headers.set("Content-Range", "bytes 0-2/3");
                              return part;
                          }()});
    writeFile("ABCDEF");
    auto recorder = run("odd.mp4");
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, MMURLDownload::kErrorBadRange);
    EXPECT_EQ(fileBytes(), "ABCDEF");
}

// The file is written on a worker once the transfer ends. Whatever touches
// the file meanwhile waits for the write: a download of the same file reads
// its length afterwards, a removal removes it afterwards, and a download
// cancelled then has its file written whole and reports nothing.
TEST_F(VideoDownload, WhatTouchesTheFileWhileItIsWrittenWaitsForTheWrite) {
    // Turn by turn: a write's end is posted to the main loop, so it cannot
    // end in the turn that began it.
    const auto runUntilWriting = [](MMURLDownload& download, const VideoDownloadRecorder& recorder) {
        for (int i = 0; i < 30000 && !recorder.reported(); ++i) {
            platform::RunLoop::main().runPending();
            if (download.isWriting()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    enum class Meanwhile { Nothing, StartAnother, Remove, Cancel };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        int finished;      // reports of the first download
        std::string file;  // the file in the end
    };
    const std::string video = VideoBytes();
    host_->setFile("a.mp4", video, "video/mp4");
    const Case cases[] = {
        {"nothing", Meanwhile::Nothing, 1, video},
        {"another download of the file starts", Meanwhile::StartAnother, 1, video},
        {"the file is removed", Meanwhile::Remove, 1, "<none>"},
        {"the download is cancelled", Meanwhile::Cancel, 0, video},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileManager::defaultManager().removeItem(path_);
        server_.clearRequests();
        auto recorder = std::make_shared<VideoDownloadRecorder>();
        auto download = MMURLDownload::start(url("a.mp4"), path_, recorder);
        ASSERT_TRUE(runUntilWriting(*download, *recorder));
        std::shared_ptr<VideoDownloadRecorder> secondRecorder;
        std::shared_ptr<MMURLDownload> second;
        switch (c.meanwhile) {
        case Meanwhile::Nothing:
            break;
        case Meanwhile::StartAnother:
            secondRecorder = std::make_shared<VideoDownloadRecorder>();
            second = MMURLDownload::start(url("a.mp4"), path_, secondRecorder);
            EXPECT_EQ(server_.requests().size(), 1u) << "not before the write has ended";
            break;
        case Meanwhile::Remove:
            MMURLDownload::removeFile(path_);
            break;
        case Meanwhile::Cancel:
            download->cancel();
            break;
        }
        ASSERT_TRUE(Pump([&] { return !download->isWriting(); }));
        platform::RunLoop::main().runPending();
        // A removal waiting for the write runs on a worker once it has ended.
        ASSERT_TRUE(Pump([&] { return !MMURLDownload::isFileBusy(path_); }));
        EXPECT_EQ(recorder->finished, c.finished);
        EXPECT_FALSE(recorder->error);
        if (second) {
            // It continued the written file: the whole video is there, so
            // the server has nothing past its end.
            ASSERT_TRUE(Pump([&] { return secondRecorder->reported(); }));
            EXPECT_EQ(lastRange(), "bytes=" + std::to_string(video.size()) + "-");
            EXPECT_TRUE(second->isFirstDownload() == false);
        }
        EXPECT_EQ(fileBytes(), c.file);
    }
}

// Two downloads of one file (two ad views of one video) both finish and
// write it. What waits for "the write" waits for both: once the first write
// has ended the second still runs, and a removal or a continuation taken then
// would be undone or misread by it. The second write is held to show it.
TEST_F(VideoDownload, WhatTouchesTheFileWaitsForEveryWriteOfIt) {
    enum class Meanwhile { Remove, StartAnother };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        std::string file;  // the file in the end
    };
    const std::string video = VideoBytes();
    host_->setFile("a.mp4", video, "video/mp4");
    const Case cases[] = {
        {"the file is removed", Meanwhile::Remove, "<none>"},
        {"another download of the file starts", Meanwhile::StartAnother, video},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileManager::defaultManager().removeItem(path_);
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        // The first write waits until the second has begun, then ends; the
        // second waits for the test.
        auto bothBegun = std::make_shared<std::promise<void>>();
        std::shared_future<void> begun = bothBegun->get_future().share();
        auto passes = std::make_shared<std::atomic<int>>(0);
        MMURLDownload::SetWriteGateForTesting([passes, begun, bothBegun, released] {
            // Bounded, so that a test that fails before its release ends.
            if (passes->fetch_add(1) == 0) {
                begun.wait_for(std::chrono::seconds(30));
                return;
            }
            bothBegun->set_value();
            released.wait_for(std::chrono::seconds(30));
        });
        auto first = std::make_shared<VideoDownloadRecorder>();
        auto second = std::make_shared<VideoDownloadRecorder>();
        auto a = MMURLDownload::start(url("a.mp4"), path_, first);
        auto b = MMURLDownload::start(url("a.mp4"), path_, second);
        ASSERT_TRUE(a->isFirstDownload() && b->isFirstDownload());
        // One write has ended, the other is held.
        ASSERT_TRUE(Pump([&] { return first->finished + second->finished == 1 && passes->load() == 2; }));
        std::shared_ptr<VideoDownloadRecorder> thirdRecorder;
        std::shared_ptr<MMURLDownload> third;
        switch (c.meanwhile) {
        case Meanwhile::Remove:
            MMURLDownload::removeFile(path_);
            break;
        case Meanwhile::StartAnother:
            thirdRecorder = std::make_shared<VideoDownloadRecorder>();
            third = MMURLDownload::start(url("a.mp4"), path_, thirdRecorder);
            break;
        }
        platform::RunLoop::main().runPending();
        if (third) {
            EXPECT_TRUE(third->isFirstDownload()) << "it read the file's length before the last write ended";
        }
        release->set_value();
        ASSERT_TRUE(Pump([&] { return first->finished + second->finished == 2; }));
        MMURLDownload::SetWriteGateForTesting({});
        ASSERT_TRUE(Pump([&] { return !MMURLDownload::isFileBusy(path_); }));
        if (third) {
            ASSERT_TRUE(Pump([&] { return thirdRecorder->reported(); }));
            EXPECT_FALSE(third->isFirstDownload()) << "it read the file's length before the last write";
            EXPECT_EQ(lastRange(), "bytes=" + std::to_string(video.size()) + "-");
        }
        const std::string file = fileBytes();
        EXPECT_TRUE(file == c.file) << "the file ends " << (file == "<none>" ? "removed" : std::to_string(file.size()) + " bytes long")
                                    << ", not " << (c.file == "<none>" ? "removed" : "the video whole");
    }
}

// Two downloads continue one partial file at once (two ad views of one
// video): both ask for the same rest. The rest is appended once; the file is
// the video whole, and each download hears that it is there.
TEST_F(VideoDownload, TwoContinuationsOfOneFileAppendTheRestOnce) {
    const std::string video = VideoBytes();
    host_->setFile("a.mp4", video, "video/mp4");
    writeFile(video.substr(0, 1000));
    // Both writes are under way before either writes.
    auto bothBegun = std::make_shared<std::promise<void>>();
    std::shared_future<void> begun = bothBegun->get_future().share();
    auto passes = std::make_shared<std::atomic<int>>(0);
    MMURLDownload::SetWriteGateForTesting([passes, begun, bothBegun] {
        if (passes->fetch_add(1) == 0)
            begun.wait_for(std::chrono::seconds(30));
        else
            bothBegun->set_value();
    });
    auto first = std::make_shared<VideoDownloadRecorder>();
    auto second = std::make_shared<VideoDownloadRecorder>();
    auto a = MMURLDownload::start(url("a.mp4"), path_, first);
    auto b = MMURLDownload::start(url("a.mp4"), path_, second);
    ASSERT_TRUE(Pump([&] { return first->reported() && second->reported(); }));
    MMURLDownload::SetWriteGateForTesting({});
    EXPECT_EQ(a->offset(), 1000u);
    EXPECT_EQ(b->offset(), 1000u);
    const std::string file = fileBytes();
    EXPECT_TRUE(file == video) << "the file is " << file.size() << " bytes long, the video " << video.size();
    EXPECT_EQ(first->finished + second->finished, 2);
}

TEST_F(VideoDownload, ATransportFailureKeepsNothingAndReportsIt) {
    writeFile("ABC");
    auto recorder = std::make_shared<VideoDownloadRecorder>();
    auto download = MMURLDownload::start(*platform::net::URL::fromString("http://127.0.0.1:1/none.mp4"), path_, recorder);
    ASSERT_TRUE(Pump([&] { return recorder->reported(); }));
    EXPECT_TRUE(recorder->error);
    EXPECT_EQ(fileBytes(), "ABC");
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

TEST(MeridianRangedFiles, TheSimulatorAnswersRangesAsAServerDoes) {
    struct Case {
        const char* range;
        int status;
        std::string body;
        std::string contentRange;
    };
    const std::string bytes = "0123456789";
    const Case cases[] = {
        {"", 200, bytes, ""},
        {"bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=8-20", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-3", 200, bytes, ""},       // a suffix is not understood: whole
        {"bytes=1-2,4-5", 200, bytes, ""},  // nor a list
        {"items=1-", 200, bytes, ""},
        {"bytes=5-2", 200, bytes, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const auto answer = sim::MeridianAdServer::RangeAnswer(bytes, "video/mp4", c.range);
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 416) {
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(answer.headers.get("Content-Range"), c.contentRange);
    }
}

// A player asks with one apid per slot: a placement given answers of its
// own gets them in turn (the last repeating), every other request the
// common ones, and clearing the placement gives it the common ones again.
TEST(MeridianAdAnswers, APlacementGetsItsOwnAnswersInTurn) {
    sim::MeridianAdServer host;
    host.setAds({sim::Response::text("common", "text/html")});
    host.setAdsFor("video", {sim::MeridianAdServer::JSONAd("{\"first\":1}"),
                             sim::MeridianAdServer::JSONAd("{\"then\":2}")});
    const auto ask = [&](const std::string& query) {
        sim::Request request;
        request.method = "GET";
        request.path = sim::MeridianAdServer::kAdPath;
        request.query = query;
        request.target = request.path + "?" + query;
        return host.nextAd(request);
    };
    const std::pair<const char*, const char*> asked[] = {
        {"sdkapid=banner&adtype=MMBannerAdTop", "common"},
        {"sdkapid=video&adtype=MMFullScreenAdTransition", "{\"first\":1}"},
        {"adtype=MMBannerAdTop", "common"},
        {"sdkapid=video", "{\"then\":2}"},
        {"sdkapid=video", "{\"then\":2}"},
    };
    for (const auto& [query, body] : asked) {
        SCOPED_TRACE(query);
        EXPECT_EQ(ask(query).body, body);
    }
    EXPECT_EQ(ask("sdkapid=video").headers.get("Content-Type"), "application/json");
    host.setAdsFor("video", {});
    EXPECT_EQ(ask("sdkapid=video").body, "common");
}

}  // namespace
}  // namespace ads::meridian
