// Downloads against the simulated Kestrel ad server: the conditional GET of
// the core script (200 with Last-Modified, then 304), a 404, a stalled
// answer, redirects, and the click tracker's pings on top.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::net::URL;

// Runs the client's cached downloads and its click tracker against a simulated server, and checks
// how they end, with what error, and what stays on disk. File() makes a download that reports to
// the fixture's current recorder, validate() starts it, and the test pumps the main loop until the
// recorder's ends and failures add up to the number awaited. Some tests put in a fresh recorder to
// count from zero, others go on counting with the same one. The tracker tests listen one level
// higher, through a delegate that hears of pings instead of files.
struct Recorder : KADCachedFileDelegate {
    int ended = 0;
    int failed = 0;
    std::optional<platform::Error> lastError;
    std::vector<std::string> redirects;
    // When unset, redirects are followed. When set, the download stops at the redirect and this
    // same error comes back in lastError.
    std::optional<platform::Error> refuseRedirectsWith;

    void cachedFileDownloadDidEnd(KADCachedFile&) override { ++ended; }
    void cachedFileDownloadDidFail(KADCachedFile&, const std::optional<platform::Error>& error) override {
        ++failed;
        lastError = error;
    }
    std::optional<platform::Error> cachedFileShouldRedirectToURL(KADCachedFile&, const URL& url) override {
        // Noted before the answer is given, so a refused redirect is on the list too.
        redirects.push_back(url.absoluteString());
        return refuseRedirectsWith;
    }
    // Waiting on the sum lets a wrong outcome end the wait at once, and the separate counts then
    // tell which one it was.
    int outcomes() const { return ended + failed; }
};

class KADCachedFileTest : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.installService("kestrel"));
        recorder_ = std::make_shared<Recorder>();
    }
    void TearDown() override {
        // Some tests end with an answer still held, such as /never, so these are let go before the
        // server is stopped.
        server_.releaseStalls();
        server_.stop();
        KestrelTest::TearDown();
    }
    // Takes the recorder as it is at the time of the call: a test that replaces recorder_ has to
    // do so first. The path must make a valid address, as the parsed URL is used without a check.
    std::shared_ptr<KADCachedFile> File(std::string_view path) {
        return KADCachedFile::initWithDelegate(recorder_, *URL::fromString(server_.url(path)));
    }
    // The count is a total over the recorder's life, not a number of new outcomes: a second
    // download on the same recorder waits for 2. More than the count also passes, so callers check
    // the exact numbers themselves.
    bool WaitForOutcomes(int count) {
        return platform::testing::PumpUntil([&] { return recorder_->outcomes() >= count; }, 60);
    }

    sim::Server server_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(KADCachedFileTest, ScriptIsStampedWithItsDateAndRevalidatedWith304) {
    KADNetworkUtilities::setUserAgentString("TavioTest/1.0");
    auto file = File("/kads/sdk-core-v40.js");
    // Also shows that no copy is left from an earlier test, which the empty If-Modified-Since
    // further down depends on.
    EXPECT_FALSE(file->hasContent());
    file->validate();
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(recorder_->ended, 1);
    EXPECT_EQ(file->httpStatusCode(), 200);
    ASSERT_TRUE(file->content() != nullptr);
    EXPECT_NE(file->content()->find("function KADS_buildAdURL"), std::string::npos);
    EXPECT_EQ(file->fileModificationDate(), "Tue, 01 Dec 2026 10:00:00 GMT");
    auto first = server_.requestsTo("/kads/sdk-core-v40.js");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].header("If-Modified-Since"), "");
    EXPECT_EQ(first[0].header("User-Agent"), "TavioTest/1.0");

    // The same URL, as after a restart: the file is found again and the
    // server is asked whether it changed.
    std::string before = *file->content();
    auto again = File("/kads/sdk-core-v40.js");
    // The path follows from the address alone, which is how a new object finds the copy and the
    // date stamped on it.
    EXPECT_EQ(again->filePath(), file->filePath());
    again->validate();
    ASSERT_TRUE(WaitForOutcomes(2));
    // A 304 is an end, not a failure.
    EXPECT_EQ(recorder_->ended, 2);
    EXPECT_EQ(again->httpStatusCode(), 304);
    // A 304 carries no body, so this text can only have come from the copy on disk.
    EXPECT_EQ(testing::TextOf(again->content()), before);
    EXPECT_EQ(again->fileModificationDate(), "Tue, 01 Dec 2026 10:00:00 GMT");
    auto second = server_.requestsTo("/kads/sdk-core-v40.js");
    ASSERT_EQ(second.size(), 2u);
    // The server's own date goes back to it letter for letter, not the time of the download.
    EXPECT_EQ(second[1].header("If-Modified-Since"), "Tue, 01 Dec 2026 10:00:00 GMT");
}

TEST_F(KADCachedFileTest, FailuresReportOnceAndLeaveNoFile) {
    struct Case {
        const char* name;
        sim::Response response;
        double timeout;
        // An HTTP status such as 404 fails without an error object and is told by the status
        // alone. The stalled answer is the reverse: an error, and status 0.
        std::optional<std::int64_t> errorCode;  // nothing: no error, an HTTP status
        int status;
    };
    const Case cases[] = {
        {"not found", sim::Response::withStatus(404, "gone"), 60, std::nullopt, 404},
        {"server error", sim::Response::withStatus(500), 60, std::nullopt, 500},
        // The connection's idle time-out runs in real time: kept short.
        {"stalled", sim::Response::text("late").stalled(), 0.5, platform::net::kURLErrorTimedOut, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each case, /case/1 to /case/3, so that none finds the file or the
        // answer of another.
        std::string path = "/case/" + std::to_string(++n);
        server_.respond("GET", path, c.response);
        recorder_ = std::make_shared<Recorder>();
        auto file = File(path);
        file->setTimeoutInterval(c.timeout);
        file->validate();
        file->validate();  // ignored while the first runs
        ASSERT_TRUE(WaitForOutcomes(1));
        // Goes on pumping after the first report, so that a second one, from the repeated
        // validate() for instance, would be counted.
        platform::testing::PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(recorder_->ended, 0);
        EXPECT_EQ(recorder_->failed, 1);
        EXPECT_EQ(recorder_->lastError.has_value(), c.errorCode.has_value());
        // The EXPECT above does not stop the test, so both sides are checked before they are read.
        if (c.errorCode && recorder_->lastError) {
            EXPECT_EQ(recorder_->lastError->code, *c.errorCode);
        }
        EXPECT_EQ(file->httpStatusCode(), c.status);
        EXPECT_FALSE(file->hasContent());
        EXPECT_FALSE(file->isFetching());
        server_.releaseStalls();
    }
}

TEST_F(KADCachedFileTest, RedirectsAreOfferedAndARefusalStopsTheDownload) {
    server_.respond("GET", "/hop", sim::Response::redirect("/kads/landing?ad=7"));
    auto file = File("/hop");
    file->validate();
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(recorder_->ended, 1);
    // The server sends a relative address; the delegate is offered it already resolved against the
    // server's.
    EXPECT_EQ(recorder_->redirects, std::vector<std::string>{server_.url("/kads/landing?ad=7")});
    EXPECT_EQ(file->httpDestinationURL().absoluteString(), server_.url("/kads/landing?ad=7"));
    EXPECT_NE(file->content()->find("landing page 7"), std::string::npos);

    recorder_ = std::make_shared<Recorder>();
    recorder_->refuseRedirectsWith = platform::Error("test", 9);
    auto refused = File("/hop");
    // The first half left a copy under this same address. Unless it is removed, hasContent() would
    // be true at the end whatever the refusal did.
    refused->invalidate();
    refused->validate();
    ASSERT_TRUE(WaitForOutcomes(1));
    // Leaves time for the redirect's target to arrive after all, which would show as an end next
    // to the failure.
    platform::testing::PumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(recorder_->ended, 0);
    EXPECT_EQ(recorder_->failed, 1);
    ASSERT_TRUE(recorder_->lastError.has_value());
    EXPECT_EQ(recorder_->lastError->code, 9);
    EXPECT_FALSE(refused->hasContent());
}

TEST_F(KADCachedFileTest, CacheBusterAddsTheTimeAndDroppingTheFileStopsReports) {
    auto file = File("/kads/track?imp=1");
    file->validateWithCacheBuster();
    ASSERT_TRUE(WaitForOutcomes(1));
    auto hits = server_.requestsTo("/kads/track");
    ASSERT_EQ(hits.size(), 1u);
    // The address's own query is kept beside the added parameter.
    EXPECT_EQ(hits[0].queryValue("imp"), "1");
    auto unique = hits[0].queryValue("unique");
    ASSERT_TRUE(unique.has_value());
    // An empty value would pass the digits check below, as nothing in it is a non-digit, so it is
    // ruled out first.
    EXPECT_FALSE(unique->empty());
    EXPECT_EQ(unique->find_first_not_of("0123456789"), std::string::npos) << *unique;

    // A file dropped while fetching reports nothing.
    server_.respond("GET", "/slow", sim::Response::text("x").withDelay(0.3));
    recorder_ = std::make_shared<Recorder>();
    auto slow = File("/slow");
    slow->validate();
    // The request has to have reached the server before the file is dropped; otherwise the test
    // might only show that a download not yet begun stays silent.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !server_.requestsTo("/slow").empty(); }, 60));
    slow.reset();
    // Twice the answer's delay of 0.3 seconds, so the answer has had time to come and be ignored.
    platform::testing::PumpUntil([] { return false; }, 0.6);
    EXPECT_EQ(recorder_->outcomes(), 0);
}

TEST_F(KADCachedFileTest, NoServerHostCanPlaceAFileOutsideTheCache) {
    namespace fs = std::filesystem;
    fs::path caches = fs::path(platform::Paths::caches()).lexically_normal();
    // Dots, an empty host and percent-encoded dots and slashes: hosts that would climb out of the
    // cache or collapse into it if used as a folder name as they are.
    for (const char* url : {"http://../x", "http://./x", "http:///x", "http://%2E%2E/x", "http://a%2F..%2F..%2Fb/x"}) {
        SCOPED_TRACE(url);
        auto parsed = URL::fromString(url);
        if (!parsed) continue;  // the URL type refuses it outright: nothing to place
        auto file = KADCachedFile::initWithDelegate(recorder_, *parsed);
        fs::path path = fs::path(file->filePath()).lexically_normal();
        // A file belongs exactly two levels down, in a folder of its host inside the caches. With
        // ".." taken as the folder, caches/../x would normalise to a place beside the caches; with
        // ".", caches/./x would become caches/x, one level too high.
        EXPECT_EQ(path.parent_path().parent_path(), caches) << path;
        EXPECT_NE(path.parent_path(), caches) << path;
    }
    // And invalidating such a file removes only its own file.
    std::string sentinel = platform::Paths::join(platform::Paths::library(), "keep");
    // Lies outside the caches, so it is lost if invalidating reaches further than the file itself.
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(sentinel, platform::Data::fromString("k")));
    if (auto parsed = URL::fromString("http://../x")) KADCachedFile::initWithDelegate(recorder_, *parsed)->invalidate();
    EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(sentinel));
    EXPECT_TRUE(platform::FileManager::defaultManager().isDirectory(platform::Paths::caches()));
}

// --- click tracking ---

struct TrackerRecorder : KADClickTrackerDelegate {
    // Also takes pings that met no redirect to elsewhere: the first ping test finds the tracked
    // address itself here, the application test finds the redirect's target.
    std::vector<std::string> redirected;
    int failed = 0;
    bool trackerDidFailWithError(KADClickTracker&, const std::optional<platform::Error>&) override {
        ++failed;
        return true;
    }
    bool trackerDidRedirect(KADClickTracker&, const URL& url) override {
        redirected.push_back(url.absoluteString());
        return true;
    }
    std::size_t outcomes() const { return redirected.size() + std::size_t(failed); }
};

// The ad page's address is built by the server's core script: one that is
// no web address is never read. A local file would be cached and shown as
// the ad page; a pipe no one writes blocks its reader where no bound
// reaches. Each fails at once with kURLErrorUnsupportedURL and caches
// nothing.
TEST_F(KADCachedFileTest, AnAddressThatIsNoWebAddressIsNeverRead) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string folder =
        platform::Paths::join(platform::Paths::temporary(), "kestrel-local-" + std::to_string(::getpid()));
    platform::FileManager::defaultManager().createDirectory(folder, true);
    const std::string fifo = platform::Paths::join(folder, "pipe");
    ::unlink(fifo.c_str());
    // mkfifo fails on a path that already exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string local = platform::Paths::join(folder, "secret.html");
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(local, platform::Data::fromString("secret")));
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"a local file", "file://" + local},
        {"a pipe no one writes", "file://" + fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_ = std::make_shared<Recorder>();
        auto file = KADCachedFile::initWithDelegate(recorder_, *URL::fromString(c.url));
        file->validate();
        // An EXPECT with a short bound: if the reader does hang on the pipe, the test still goes
        // on to the lines below that free it.
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return recorder_->outcomes() >= 1; }, 3)) << "it never ended";
        EXPECT_EQ(recorder_->failed, 1);
        // A missing error counts as 0, so the comparison fails instead of reading an empty
        // optional.
        EXPECT_EQ(recorder_->lastError ? recorder_->lastError->code : 0, platform::net::kURLErrorUnsupportedURL);
        EXPECT_FALSE(file->hasContent()) << "the local file was cached as the page";
        file->invalidate();
        // A reader still blocked on the pipe is let go.
        const int end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        // Opened for reading and writing, the pipe has a writer for a moment, which lets a blocked
        // open through; closing it then gives that reader the end of the file. O_NONBLOCK keeps
        // the test itself from waiting.
        if (end >= 0) ::close(end);
    }
    platform::FileManager::defaultManager().removeItem(folder);
}

TEST_F(KADCachedFileTest, ClickTrackerPingsUnderABackgroundTask) {
    auto& app = platform::ui::Application::sharedApplication();
    auto tracker = KADClickTracker::create();
    auto delegate = std::make_shared<TrackerRecorder>();
    tracker->setDelegate(delegate);
    tracker->trackURL(*URL::fromString(server_.url("/kads/ct/T42")));
    // Checked before the loop is pumped: the background task is begun inside trackURL() itself,
    // not once the request is under way.
    EXPECT_EQ(app.runningBackgroundTaskCount(), 1u);
    // With a background task to protect the ping, the process-wide count is not used; the second
    // half shows the other way round.
    EXPECT_FALSE(KADClickTracker::activeTrackings());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return delegate->outcomes() >= 1; }, 60));
    EXPECT_EQ(delegate->redirected, std::vector<std::string>{server_.url("/kads/ct/T42")});
    EXPECT_TRUE(tracker->hasTracked());
    EXPECT_EQ(app.runningBackgroundTaskCount(), 0u);
    EXPECT_EQ(server_.requestsTo("/kads/ct/T42").size(), 1u);

    // Without multitasking the process-wide count keeps the ping alive.
    platform::ui::Device::currentDevice().setMultitaskingSupported(false);
    tracker->trackURL(*URL::fromString(server_.url("/kads/track?imp=2")));
    // The same tracker is used again, and starting a new ping clears the mark left by the first.
    EXPECT_FALSE(tracker->hasTracked());
    EXPECT_TRUE(KADClickTracker::activeTrackings());
    // The delegate is the same one as before, so the second ping brings its total to 2.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return delegate->outcomes() >= 2; }, 60));
    EXPECT_FALSE(KADClickTracker::activeTrackings());
}

TEST_F(KADCachedFileTest, RedirectToAnApplicationCountsAsDoneAndIsNotFollowed) {
    server_.respond("GET", "/kads/click-app", sim::Response::redirect("itms-apps://store.example/app/1"));
    auto tracker = KADClickTracker::create();
    auto delegate = std::make_shared<TrackerRecorder>();
    tracker->setDelegate(delegate);
    tracker->trackURL(*URL::fromString(server_.url("/kads/click-app")));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return delegate->outcomes() >= 1; }, 60));
    // Time for a second report, or for an attempt to follow the address, to come in.
    platform::testing::PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(delegate->redirected, std::vector<std::string>{"itms-apps://store.example/app/1"});
    EXPECT_EQ(delegate->failed, 0);
    EXPECT_EQ(platform::ui::Application::sharedApplication().runningBackgroundTaskCount(), 0u);
    // The tracker reports the application's address but does not open it.
    EXPECT_TRUE(platform::ui::Application::sharedApplication().openedURLs().empty());
}

TEST_F(KADCachedFileTest, OnlyTheFirstOutcomeOfAPingCounts) {
    // Held back so that no real outcome can get in before the ones the test delivers by hand.
    server_.respond("GET", "/never", sim::Response::text("x").stalled());
    auto tracker = KADClickTracker::create();
    auto delegate = std::make_shared<TrackerRecorder>();
    tracker->setDelegate(delegate);
    tracker->trackURL(*URL::fromString(server_.url("/never")));
    // This file is not fetched; it is there to be passed as the argument of the tracker's
    // callbacks.
    auto file = KADCachedFile::initWithDelegate({}, *URL::fromString(server_.url("/never")));
    std::optional<platform::Error> failure;
    failure.emplace("test", 1);
    tracker->cachedFileDownloadDidFail(*file, failure);
    // Comes after the failure and must change nothing: failed stays at 1 and no redirect is added.
    tracker->cachedFileDownloadDidEnd(*file);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_TRUE(delegate->redirected.empty());
    // Time ran out in the background: the ping is dropped with its task.
    tracker->trackURL(*URL::fromString(server_.url("/never")));
    // One, not two: the first ping gave up its task when it failed, and this one belongs to the
    // new ping.
    EXPECT_EQ(platform::ui::Application::sharedApplication().runningBackgroundTaskCount(), 1u);
    platform::ui::Application::sharedApplication().expireBackgroundTasks();
    EXPECT_EQ(platform::ui::Application::sharedApplication().runningBackgroundTaskCount(), 0u);
    // A ping cut off by the system has had no outcome, so it does not count as tracked.
    EXPECT_FALSE(tracker->hasTracked());
}

// Every way a server's answer or a cached file comes into the client, each
// with an ordinary answer: the file is written, stamped, read and deleted
// off the main thread (each step checks where it runs, as do the platform's
// file calls), and the delegate hears the outcome with the file's text known.
TEST_F(KADCachedFileTest, EveryAnswerAndCachedFileIsReadAndWrittenOffTheMainThread) {
    int flakyAnswers = 0;
    // The first request leaves a good copy on disk and later ones fail, so the row that uses this
    // path has an earlier copy to fall back on.
    server_.route("GET", "/flaky", [&flakyAnswers](const sim::Request&) {
        return ++flakyAnswers == 1 ? sim::Response::text("earlier copy", "text/html")
                                   : sim::Response::withStatus(500, "down");
    });
    // Far past what the main loop may be handed piece by piece, well within
    // the file's bound: grown there, each growth would copy all so far.
    const std::string large(1024 * 1024, 'k');
    server_.respond("GET", "/large", sim::Response::text(large, "text/html"));
    struct Row {
        const char* name;
        // True if the path came to its outcome and the text, where the row checks it, is the one
        // expected.
        std::function<bool()> drive;
    };
    const Row rows[] = {
        {"a large answer, collected whole on the connection's worker",
         [this, &large] {
             auto file = File("/large");
             file->validate();
             // The rows share one recorder, so each waits for one more than the present total.
             // That total is read before the loop is pumped, when the outcome just asked for
             // cannot have been delivered yet.
             return WaitForOutcomes(recorder_->outcomes() + 1) && testing::TextOf(file->content()) == large;
         }},
        {"a new answer, written and stamped",
         [this] {
             auto file = File("/kads/sdk-core-v40.js");
             // Removes any copy first, so the server has to send the whole script and the client
             // has to write it.
             file->invalidate();
             file->validate();
             return WaitForOutcomes(recorder_->outcomes() + 1) && file->content() &&
                    file->content()->find("KADS_buildAdURL") != std::string::npos;
         }},
        {"a 304 answer: the copy on disk is read",
         [this] {
             // The row before may have left a copy, in which case this first round gets a 304 as
             // well. Either way the second object starts with a copy on disk.
             auto fetched = File("/kads/sdk-core-v40.js");
             fetched->validate();
             if (!WaitForOutcomes(recorder_->outcomes() + 1)) return false;
             auto again = File("/kads/sdk-core-v40.js");
             again->validate();
             return WaitForOutcomes(recorder_->outcomes() + 1) &&
                    testing::TextOf(again->content()) == testing::TextOf(fetched->content());
         }},
        {"a failed answer: the earlier copy is known",
         [this] {
             auto fetched = File("/flaky");
             fetched->validate();
             if (!WaitForOutcomes(recorder_->outcomes() + 1)) return false;
             auto failing = File("/flaky");
             // The cache buster changes the address that is asked for but not the file: the text
             // found after the 500 is the one stored by the plain request.
             failing->validateWithCacheBuster();
             return WaitForOutcomes(recorder_->outcomes() + 1) && testing::TextOf(failing->content()) == "earlier copy";
         }},
        {"a cached file read by itself",
         [this] {
             // Asks the server for nothing and relies on the copy the earlier rows left, so it has
             // to stay behind them.
             auto file = File("/kads/sdk-core-v40.js");
             bool loaded = false;
             file->loadThen([&] { loaded = true; });
             return platform::testing::PumpUntil([&] { return loaded; }, 30) && file->hasContent();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so a violation is reported under the name of the path that
        // caused it.
        platform::testing::MainThreadViolations violations;
        EXPECT_TRUE(row.drive()) << "the path gave no outcome";
        // File work may still be going on after the delegate has heard the outcome. It is waited
        // for, and what it posted to the main loop is run, before the violations are read; a late
        // one would otherwise be missed.
        KADCachedFile::waitForFiles();
        platform::RunLoop::main().runPending();
        EXPECT_EQ(violations.take(), std::vector<std::string>()) << "worked on the main thread";
    }
}

}  // namespace
}  // namespace ads::kestrel
