// The video cache record: its files, downloads, expiry and the names it refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMVideoCache.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "social/json/SJsonParser.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

// Passes the download's reports on to the record, as the video view does.
struct Forwarder : MMURLDownloadDelegate {
    std::shared_ptr<MMVideoCache> cache;
    int finished = 0;
    int failed = 0;
    void downloadDidFinish(MMURLDownload& download) override {
        cache->downloadDidFinish(download);
        ++finished;
    }
    void downloadDidFail(MMURLDownload& download, const platform::Error& error) override {
        cache->downloadDidFail(download, error);
        ++failed;
    }
};

std::string Video() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i * 13));
    return bytes;
}

class VideoCache : public MeridianTest {
protected:
    void SetUp() override {
        MeridianTest::SetUp();
        makeFolders();  // the tests write their own files there
    }
    std::shared_ptr<MMJSONAd> ad(const std::string& id, const std::string& url,
                                 const std::string& expiration = "2099-01-01 00:00:00 +0000") {
        return testing::ReadAdOnWorker(
            platform::Data::fromString(R"({"type":"video","video":{"id":")" + id + R"(","content-url":")" + url +
                                       R"(","expiration":")" + expiration + R"(","duration":10}})"),
            std::weak_ptr<MMJSONAdView>());
    }
    std::string videoURL(const std::string& name) const { return server_.baseURL() + "/files/" + name; }
    std::string folderFile(const std::string& name) const { return platform::Paths::join(MMFolderPath(), name); }
    std::string videoFile(const std::string& name) const {
        return platform::Paths::join(MMVideoCache::videoFolderPath(), name);
    }
    // Downloads through the record to its report.
    std::shared_ptr<Forwarder> download(const std::shared_ptr<MMVideoCache>& cache) {
        auto forwarder = std::make_shared<Forwarder>();
        forwarder->cache = cache;
        cache->startOrFinishDownloadWithDelegate(forwarder);
        EXPECT_TRUE(Pump([&] { return forwarder->finished + forwarder->failed > 0; }));
        return forwarder;
    }
    std::string bytesAt(const std::string& path) const {
        auto data = platform::FileManager::defaultManager().contentsAtPath(path);
        return data ? data->toString() : "<none>";
    }
    platform::FileManager& files() { return platform::FileManager::defaultManager(); }
};

TEST_F(VideoCache, AFinishedDownloadLeavesTheVideoTheRecordAndTheMarker) {
    host_->setFile("abc.mp4", Video(), "video/mp4");
    auto cache = MMVideoCache::withAd(ad("abc", videoURL("abc.mp4")));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->localPath(), videoFile("abc.mp4"));
    EXPECT_EQ(cache->archivedFilePath(), folderFile("abc.mmarchive"));
    EXPECT_FALSE(cache->isDownloadComplete());
    EXPECT_EQ(download(cache)->finished, 1);
    EXPECT_EQ(bytesAt(videoFile("abc.mp4")), Video());
    EXPECT_EQ(MMVideoCache::pendingVideo(), "abc");
    auto loaded = MMVideoCache::loadFromArchive("abc");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isDownloadComplete());
    EXPECT_EQ(loaded->ad()->videoId, "abc");
    EXPECT_EQ(loaded->ad()->adType, 2);
    EXPECT_EQ(MMVideoCache::cachedVideoPaths(), std::vector<std::string>{folderFile("abc.mmarchive")});
    loaded->incrementNumPlaysBy(1);
    loaded->save();
    EXPECT_EQ(MMVideoCache::loadFromArchive("abc")->numPlays(), 1);
}

// The play count is the record file's, shared by every ad view's copy of
// the record: two copies of one record that each count a play and save
// leave two plays, and a copy that counted none leaves them as they are.
TEST_F(VideoCache, TwoCopiesOfOneRecordEachAddTheirOwnPlays) {
    host_->setFile("abc.mp4", Video(), "video/mp4");
    auto cache = MMVideoCache::withAd(ad("abc", videoURL("abc.mp4")));
    ASSERT_TRUE(cache);
    EXPECT_EQ(download(cache)->finished, 1);
    MMVideoCache::waitForRecordFiles();
    auto first = MMVideoCache::loadFromArchive("abc");
    auto second = MMVideoCache::loadFromArchive("abc");
    auto idle = MMVideoCache::loadFromArchive("abc");
    ASSERT_TRUE(first && second && idle);
    first->incrementNumPlaysBy(1);
    ASSERT_TRUE(first->save());
    second->incrementNumPlaysBy(1);
    ASSERT_TRUE(second->save());
    MMVideoCache::waitForRecordFiles();
    EXPECT_EQ(MMVideoCache::loadFromArchive("abc")->numPlays(), 2) << "each copy's play counted";
    ASSERT_TRUE(idle->save());  // its buttons came, say: it counted no play
    ASSERT_TRUE(first->save());  // saved again: its play is counted once
    MMVideoCache::waitForRecordFiles();
    EXPECT_EQ(MMVideoCache::loadFromArchive("abc")->numPlays(), 2) << "no play lost or counted twice";
}

TEST_F(VideoCache, ADownloadContinuesAPartialFileByteForByte) {
    host_->setFile("abc.mp4", Video(), "video/mp4");
    auto cache = MMVideoCache::withAd(ad("abc", videoURL("abc.mp4")));
    ASSERT_TRUE(files().writeAtomically(cache->localPath(), platform::Data::fromString(Video().substr(0, 1000))));
    EXPECT_EQ(download(cache)->finished, 1);
    EXPECT_EQ(server_.requestsTo("/files/abc.mp4").back().header("Range"), "bytes=1000-");
    EXPECT_EQ(bytesAt(cache->localPath()), Video());
}

TEST_F(VideoCache, AFailedDownloadMarksNothing) {
    auto cache = MMVideoCache::withAd(ad("abc", videoURL("gone.mp4")));
    EXPECT_EQ(download(cache)->failed, 1);
    EXPECT_FALSE(files().fileExists(cache->localPath()));
    EXPECT_FALSE(MMVideoCache::pendingVideo());
    EXPECT_FALSE(cache->downloadFinished());
    // A restart deletes what was there and fetches again.
    host_->setFile("gone.mp4", Video(), "video/mp4");
    ASSERT_TRUE(files().writeAtomically(cache->localPath(), platform::Data::fromString("corrupt")));
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->cache = cache;
    cache->restartDownloadWithDelegate(forwarder);
    ASSERT_TRUE(Pump([&] { return forwarder->finished > 0; }));
    EXPECT_EQ(bytesAt(cache->localPath()), Video());
}

// An ad view restarts a download in a main-loop task: the partial file (up
// to the download's 64 MiB) is removed off the main loop, and the new
// download still starts from nothing, not from what was being removed.
TEST_F(VideoCache, ARestartInAMainLoopTaskRemovesThePartialFileOffTheLoop) {
    host_->setFile("abc.mp4", Video(), "video/mp4");
    auto cache = MMVideoCache::withAd(ad("abc", videoURL("abc.mp4")));
    ASSERT_TRUE(files().writeAtomically(cache->localPath(), platform::Data::fromString("corrupt")));
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->cache = cache;
    platform::RunLoop::main().post([cache, forwarder] { cache->restartDownloadWithDelegate(forwarder); });
    ASSERT_TRUE(Pump([&] { return forwarder->finished + forwarder->failed > 0; }));
    EXPECT_EQ(forwarder->finished, 1);
    EXPECT_EQ(bytesAt(cache->localPath()), Video());
    ASSERT_FALSE(server_.requestsTo("/files/abc.mp4").empty());
    EXPECT_EQ(server_.requestsTo("/files/abc.mp4").back().header("Range"), "") << "from the start";
}

TEST_F(VideoCache, NamesThatWouldLeaveTheFolderAreRefused) {
    struct Case {
        const char* name;
        std::string id;
        std::string url;
    };
    const Case cases[] = {
        {"a parent id", "../escape", "http://videos.invalid/a.mp4"},
        {"the parent itself", "..", "http://videos.invalid/a.mp4"},
        {"a nested id", "sub/abc", "http://videos.invalid/a.mp4"},
        {"a hidden id", ".abc", "http://videos.invalid/a.mp4"},
        {"an empty id", "", "http://videos.invalid/a.mp4"},
        {"a back-slashed id", "..\\\\x", "http://videos.invalid/a.mp4"},
        {"an extension that climbs", "abc", "http://videos.invalid/a.%5C..%5C..%5Cescape"},
        {"an extension with a NUL", "abc", "http://videos.invalid/a.mp%004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MMVideoCache::withAd(ad(c.id, c.url)));
        EXPECT_FALSE(MMVideoCache::loadFromArchive(c.id));
        // Nor may a fresh answer move a good record onto such names.
        auto good = MMVideoCache::withAd(ad("good", "http://videos.invalid/good.mp4"));
        ASSERT_TRUE(good);
        EXPECT_FALSE(good->updateWithNewAd(ad(c.id, c.url)));
        EXPECT_EQ(good->vid(), "good");
    }
}

// The server names the video files; beside the client's own files those
// names could take a record's, the handshake state's or the marker's place.
TEST_F(VideoCache, AVideoNeverTakesTheNameOfAFileOfTheClient) {
    const std::string handshake = MMHandshake::statePath();
    const std::string marker = folderFile(MMVideoCache::kMarkerFile);
    ASSERT_TRUE(files().writeAtomically(handshake, platform::Data::fromString("handshake state")));
    ASSERT_TRUE(files().writeAtomically(marker, platform::Data::fromString("marker")));
    struct Case {
        const char* name;
        std::string id;
        std::string file;  // the served video's name, whose extension counts
    };
    const Case cases[] = {
        {"its own record", "v1", "v1.mmarchive"},
        {"the handshake state", "mmhandshake", "x.archive"},
        {"the play marker", "cachedVideo", "x.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->setFile(c.file, Video(), "video/mp4");
        auto cache = MMVideoCache::withAd(ad(c.id, videoURL(c.file)));
        ASSERT_TRUE(cache);
        EXPECT_EQ(download(cache)->finished, 1);
        EXPECT_TRUE(bytesAt(cache->localPath()) == Video()) << "the video is whole";
        EXPECT_NE(cache->localPath(), cache->archivedFilePath());
        auto loaded = MMVideoCache::loadFromArchive(c.id);
        ASSERT_TRUE(loaded);  // the record is still a record
        EXPECT_TRUE(loaded->isDownloadComplete());
        EXPECT_EQ(bytesAt(handshake), "handshake state");
        files().writeAtomically(marker, platform::Data::fromString("marker"));
    }
}

TEST_F(VideoCache, AnArchiveThatPointsOutsideIsNeitherLoadedNorRemoved) {
    const std::string outside = platform::Paths::join(platform::Paths::library(), "precious.txt");
    ASSERT_TRUE(files().writeAtomically(outside, platform::Data::fromString("keep me")));
    platform::Value record{platform::Dictionary{}};
    record.set("vid", "abc");
    record.set("url", "http://videos.invalid/abc.mp4");
    record.set("localPath", outside);
    record.set("experation", platform::Date::fromTimeIntervalSince1970(1));  // long expired
    ASSERT_TRUE(platform::PropertyList::writeFile(record, folderFile("abc.mmarchive"),
                                                  platform::PropertyList::Format::XML));
    EXPECT_FALSE(MMVideoCache::loadFromArchive("abc"));
    platform::testing::OnWorker([] { MMVideoCache::removeExpiredCaches(); });
    EXPECT_EQ(bytesAt(outside), "keep me");
}

TEST_F(VideoCache, ExpiredRecordsGoAndUndatedOnesStay) {
    const auto past = platform::Date::fromTimeIntervalSince1970(platform::Date::now().timeIntervalSince1970() - 1);
    auto expired = MMVideoCache::withAd(ad("old", "http://videos.invalid/old.mp4", "2001-01-01 00:00:00 +0000"));
    auto undated = MMVideoCache::withAd(ad("undated", "http://videos.invalid/undated.mp4", "none"));
    ASSERT_TRUE(expired && undated);
    EXPECT_TRUE(expired->isCacheExpired());
    EXPECT_LT(*expired->experation(), past);
    EXPECT_FALSE(undated->isCacheExpired());
    for (const auto& cache : {expired, undated}) {
        ASSERT_TRUE(cache->save());
        ASSERT_TRUE(files().writeAtomically(cache->localPath(), platform::Data::fromString("video")));
    }
    ASSERT_TRUE(files().writeAtomically(folderFile("junk.mmarchive"), platform::Data::fromString("not a plist")));
    platform::testing::OnWorker([] { MMVideoCache::removeExpiredCaches(); });
    EXPECT_FALSE(files().fileExists(folderFile("old.mmarchive")));
    EXPECT_FALSE(files().fileExists(videoFile("old.mp4")));
    EXPECT_TRUE(files().fileExists(folderFile("undated.mmarchive")));
    EXPECT_TRUE(files().fileExists(videoFile("undated.mp4")));
    EXPECT_TRUE(files().fileExists(folderFile("junk.mmarchive")));
}

// A scan on a worker reads a record, then removes it: a save of the record
// or a download of its video begun in between keeps both files.
TEST_F(VideoCache, AScanRemovesNothingThatWasSavedOrDownloadedSinceItsRead) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<MMVideoCache>&)> meanwhile;
        bool removed;
    };
    std::shared_ptr<MMURLDownload> running;
    const Case cases[] = {
        {"nothing", [](const std::shared_ptr<MMVideoCache>&) {}, true},
        {"the record saved", [](const std::shared_ptr<MMVideoCache>& cache) { ASSERT_TRUE(cache->save()); }, false},
        {"its video downloaded",
         [&](const std::shared_ptr<MMVideoCache>& cache) {
             running = MMURLDownload::start(cache->url(), cache->localPath(), {});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = MMVideoCache::withAd(ad("old", "http://videos.invalid/old.mp4", "2001-01-01 00:00:00 +0000"));
        ASSERT_TRUE(cache && cache->save());
        MMVideoCache::waitForRecordFiles();  // on disk before the scan reads it
        ASSERT_TRUE(files().writeAtomically(cache->localPath(), platform::Data::fromString("video")));
        const auto readAt = MMURLDownload::changeClock();
        c.meanwhile(cache);
        MMVideoCache::waitForRecordFiles();
        EXPECT_EQ(MMURLDownload::removeFilesIfUnchanged({cache->archivedFilePath(), cache->localPath()}, readAt),
                  c.removed);
        EXPECT_EQ(files().fileExists(cache->archivedFilePath()), !c.removed);
        EXPECT_EQ(files().fileExists(cache->localPath()), !c.removed);
        if (running) running->cancel();
        running.reset();
    }
}

TEST_F(VideoCache, AFreshAnswerForTheCachedVideoKeepsTheCachedButtons) {
    auto cached = ad("abc", "http://videos.invalid/abc.mp4");
    cached->videoButtons = MMJSONAd::arrayForVideoButtons(
        *social::SJsonParser().objectWithString(R"([{"image":"http://img.invalid/a.png","component":"old"}])"));
    cached->buttonsHaveBeenDownloaded = true;
    auto cache = MMVideoCache::withAd(cached);
    auto fresh = ad("abc", "http://videos.invalid/abc.mp4");
    fresh->videoButtons = MMJSONAd::arrayForVideoButtons(
        *social::SJsonParser().objectWithString(R"([{"image":"http://img.invalid/a.png","component":"new"}])"));
    fresh->buttonsHaveBeenDownloaded = true;
    auto adopted = cached->videoButtons[0];
    ASSERT_TRUE(cache->updateWithNewAd(fresh));
    EXPECT_EQ(cache->ad(), fresh);
    EXPECT_EQ(fresh->videoButtons[0], adopted);
    EXPECT_EQ(adopted->component, "new");
    EXPECT_TRUE(MMVideoCache::loadFromArchive("abc"));
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

class VideoCacheRecords : public VideoCache {};

// A scan racing saves of the record it reads: whatever the timing, a record
// saved while a scan runs is there afterwards, as saved. The scan and the
// save are started as close together as the test can, many times over, with
// the save a little later each time, so that a save landing between the
// scan's read and its removal would show.
TEST_F(VideoCacheRecords, ASaveDuringAScanIsNeverRemoved) {
    constexpr int kRounds = 200;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        // An expired record of the video is on disk.
        auto old = MMVideoCache::withAd(ad("race", "http://videos.invalid/race.mp4", "2001-01-01 00:00:00 +0000"));
        ASSERT_TRUE(old && old->save());
        MMVideoCache::waitForRecordFiles();
        ASSERT_TRUE(files().writeAtomically(old->localPath(), platform::Data::fromString("video")));

        bool scanned = false;
        MMVideoCache::removeExpiredCachesThen([&] { scanned = true; });
        // Saved again, fresh, while the scan runs (a little later each round).
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round % 20) * 25);
        while (std::chrono::steady_clock::now() < until) {
        }
        auto fresh = MMVideoCache::withAd(ad("race", "http://videos.invalid/race.mp4"));
        ASSERT_TRUE(fresh->save());
        ASSERT_TRUE(Pump([&] { return scanned; }));
        MMVideoCache::waitForRecordFiles();
        auto loaded = MMVideoCache::loadFromArchive("race");
        if (!loaded || loaded->isCacheExpired() || !files().fileExists(fresh->archivedFilePath())) ++lost;
        fresh->removeCache();
        MMVideoCache::waitForRecordFiles();
    }
    EXPECT_EQ(lost, 0) << lost << " of " << kRounds << " saves made during a scan were lost";
}

// The largest record the client makes (every button it keeps, each with a
// picture, all of them at the ad's bound): saved and read back whole, and
// the main loop's part of a save and of a read is short (encoding, writing
// and reading are the records' worker's).
TEST_F(VideoCacheRecords, TheLargestRecordIsSavedAndReadOffTheMainLoopWhole) {
    struct Case {
        const char* name;
        std::size_t buttons;
        std::size_t pictureBytes;
    };
    const Case cases[] = {
        {"no buttons", 0, 0},
        {"one small button", 1, 512},
        {"every button, the ad's whole picture bound",
         MMJSONAd::kMaximumVideoButtons, MMJSONAd::kMaximumButtonImageBytes / MMJSONAd::kMaximumVideoButtons},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto video = ad("big", "http://videos.invalid/big.mp4");
        std::string list;
        for (std::size_t i = 0; i < c.buttons; ++i)
            list += std::string(i ? "," : "") + R"({"image":"http://img.invalid/)" + std::to_string(i) + R"(.png"})";
        video->videoButtons = MMJSONAd::arrayForVideoButtons(*social::SJsonParser().objectWithString("[" + list + "]"));
        for (auto& button : video->videoButtons)
            button->imageData = platform::Data::fromString(std::string(c.pictureBytes, 'p'));
        video->buttonsHaveBeenDownloaded = true;
        auto cache = MMVideoCache::withAd(video);
        ASSERT_TRUE(cache);

        bool saved = false;
        platform::RunLoop::main().post([&] { saved = cache->save(); });
        ASSERT_TRUE(Pump([&] { return saved; }));
        MMVideoCache::waitForRecordFiles();
        ASSERT_TRUE(files().fileExists(cache->archivedFilePath()));

        // Read on the records' worker; the main loop only takes the result.
        std::shared_ptr<MMVideoCache> loaded;
        bool read = false;
        platform::RunLoop::main().post([&] {
            MMVideoCache::loadFromArchiveThen("big", [&](std::shared_ptr<MMVideoCache> record) {
                loaded = std::move(record);
                read = true;
            });
        });
        ASSERT_TRUE(Pump([&] { return read; }));
        ASSERT_TRUE(loaded && loaded->ad());
        ASSERT_EQ(loaded->ad()->videoButtons.size(), c.buttons);
        for (const auto& button : loaded->ad()->videoButtons) {
            ASSERT_TRUE(button->imageData);
            EXPECT_EQ(button->imageData->length(), c.pictureBytes);
        }
        cache->removeCache();
        MMVideoCache::waitForRecordFiles();
        EXPECT_FALSE(files().fileExists(cache->archivedFilePath()));
    }
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

class VideoCacheScanHeld : public VideoCache {
protected:
    void TearDown() override {
        MMVideoCache::SetScanGateForTesting({});
        VideoCache::TearDown();
    }
};

// A save of a record asked while a scan waits to read it lands after the
// scan: the scan reads the old, expired record from disk, and must not take
// the video the fresh record names with it (nor the record: the save is
// written after it). The scan is held before its read, so the order is
// certain, not a race.
TEST_F(VideoCacheScanHeld, ASaveAskedBeforeTheScanReadsKeepsItsVideo) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<MMVideoCache>&)> meanwhile;
    };
    const Case cases[] = {
        {"a fresh record saved",
         [this](const std::shared_ptr<MMVideoCache>&) {
             ASSERT_TRUE(MMVideoCache::withAd(ad("held", "http://videos.invalid/held.mp4"))->save());
         }},
        {"the record updated with a fresh ad",
         [this](const std::shared_ptr<MMVideoCache>& old) {
             ASSERT_TRUE(old->updateWithNewAd(ad("held", "http://videos.invalid/held.mp4")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = MMVideoCache::withAd(ad("held", "http://videos.invalid/held.mp4", "2001-01-01 00:00:00 +0000"));
        ASSERT_TRUE(old && old->save());
        MMVideoCache::waitForRecordFiles();
        ASSERT_TRUE(files().writeAtomically(old->localPath(), platform::Data::fromString("video")));

        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        MMVideoCache::SetScanGateForTesting([released] { released.wait(); });
        bool scanned = false;
        MMVideoCache::removeExpiredCachesThen([&] { scanned = true; });
        c.meanwhile(old);
        release->set_value();
        ASSERT_TRUE(Pump([&] { return scanned; }));
        MMVideoCache::SetScanGateForTesting({});
        MMVideoCache::waitForRecordFiles();

        auto loaded = MMVideoCache::loadFromArchive("held");
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->isCacheExpired());
        EXPECT_TRUE(files().fileExists(old->localPath())) << "the saved record's video was removed by the scan";
        loaded->removeCache();
        MMVideoCache::waitForRecordFiles();
        platform::FileManager::defaultManager().removeItem(old->localPath());
    }
}

}  // namespace
}  // namespace ads::meridian
