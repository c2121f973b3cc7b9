// The simulated live streams: their layout, and the misbehaving mounts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "sim/LiveStreamService.h"
#include "sim/Server.h"

using namespace platform;
using namespace platform::net;
using sim::LiveStreamItem;
using sim::LiveStreamOptions;
using sim::LiveStreamService;

namespace {

// Reads a stream through the platform's connection on the main run loop.
class Reader : public URLConnectionDelegate {
public:
    // Called before the first request and again for a redirect; `redirect` is null the first time,
    // so only real redirects are recorded. Handing the request back unchanged lets the load follow
    // the redirect.
    std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& request,
                                              const URLResponse* redirect) override {
        if (redirect) redirects.push_back(redirect->statusCode());
        return request;
    }
    // A later response overwrites the status, so after a followed redirect this holds the status
    // of the final answer and `redirects` holds the one before it.
    void didReceiveResponse(URLConnection&, const URLResponse& r) override { status = r.statusCode(); }
    void didReceiveData(URLConnection&, const Data& data) override {
        // The length is passed along because the stream contains zero bytes, at which a plain C
        // string would end.
        body.append(reinterpret_cast<const char*>(data.bytes()), data.length());
        ++reads;
    }
    // A clean end and a failure are kept apart, so a test can tell a completed answer from a
    // connection that broke off.
    void didFinishLoading(URLConnection&) override { finished = true; }
    void didFailWithError(URLConnection&, const Error& e) override { error = e; }

    // Stays 0 until a response has arrived.
    int status = 0;
    std::vector<int> redirects;
    std::string body;
    int reads = 0;
    bool finished = false;
    std::optional<Error> error;
};

// Pumps the main run loop until `done` holds or the time is up, and returns whether it held. The
// delegate calls arrive on this thread during runPending(), so `done` may read the Reader without
// a lock. A loop that only slept would never see any data.
bool RunUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // Checked after `done`, so a condition met by the last pump still counts even when the
        // deadline has passed meanwhile.
        if (std::chrono::steady_clock::now() > deadline) return false;
        RunLoop::main().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LiveStreams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.installService("livestream"));
        ASSERT_TRUE(server.start());
    }
    // The caller keeps the returned connection, and cancels it where the stream has no end of its
    // own.
    std::shared_ptr<URLConnection> Open(const std::string& path, const std::shared_ptr<Reader>& reader) {
        // Read as the radio engine reads a live stream: no deadline, no body limit.
        URLRequest request(server.url(path));
        request.setBodyPolicy(platform::net::URLBodyPolicy::Streaming);
        return URLConnection::connectionWithRequest(request, reader);
    }
    sim::Server server;
};

TEST(LiveStreamLayout, ItemsStartWithTheirBlockAndFillWholePieces) {
    LiveStreamOptions options;
    // With an ad at every third item, items 3 and 6 of the six below are ads and the other four
    // are songs.
    options.adEvery = 3;
    for (std::uint64_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const LiveStreamItem item = LiveStreamService::Item(options, n);
        EXPECT_EQ(item.ad, n % 3 == 0);
        const std::string bytes = LiveStreamService::ItemBytes(options, item);
        // Items are a whole number of pieces long, so an item always starts on a piece boundary.
        EXPECT_EQ(bytes.size() % LiveStreamService::kPieceBytes, 0u);
        const std::string block = LiveStreamService::InformationBlock(item);
        EXPECT_EQ(bytes.compare(0, block.size(), block), 0);
        // The frames follow the block at once.
        EXPECT_EQ(static_cast<unsigned char>(bytes[block.size()]), 0xFF);
        if (item.ad) {
            // The explicit length 4 keeps the closing zero byte; without it the string would end
            // after "Ads".
            EXPECT_EQ(block, std::string("Ads\0", 4));
            // An ad has no title, artist or other field to compare, so the rest is for songs only.
            continue;
        }
        EXPECT_EQ(item.title, "Song " + std::to_string(n));
        // After "NowPlaying" and a zero byte, each field is its name, a zero byte, one length
        // byte, the value and another zero byte. For item 1 the title "Song 1" has six characters,
        // so the field reads "Title", 0, 6, "Song 1", 0. The order of the fields is part of what
        // is checked.
        const std::string expected = std::string("NowPlaying") + '\0' + "Title" + '\0' + char(item.title.size()) +
                                     item.title + '\0' + "Artist" + '\0' + char(item.artist.size()) + item.artist +
                                     '\0' + "Album" + '\0' + char(item.album.size()) + item.album + '\0' + "IMGURL" +
                                     '\0' + char(item.image.size()) + item.image + '\0' + "BuyNowURL" + '\0' +
                                     char(item.buyNowHash.size()) + item.buyNowHash + '\0';
        EXPECT_EQ(block, expected);
        // Lengths chosen so that the length byte is a control character, a
        // printable character and a space respectively.
        EXPECT_LT(item.title.size(), 32u);
        EXPECT_GE(item.image.size(), 32u);
        EXPECT_LT(item.image.size(), 128u);
        EXPECT_EQ(item.buyNowHash.size(), 32u);
        // The audio holds none of the markers the player looks for.
        const std::string audio = bytes.substr(block.size());
        // The search starts behind the block, since the block itself begins with such a marker.
        // One inside the audio would look like the start of another item.
        EXPECT_EQ(audio.find("Ads"), std::string::npos);
        EXPECT_EQ(audio.find("NowPlaying"), std::string::npos);
    }
    // Eight tones in turn, and another for the ad breaks.
    EXPECT_NE(LiveStreamService::ToneFrequency(1, false), LiveStreamService::ToneFrequency(2, false));
    // Items 1 and 9 are eight apart, so the cycle of tones is back at its start.
    EXPECT_EQ(LiveStreamService::ToneFrequency(1, false), LiveStreamService::ToneFrequency(9, false));
    EXPECT_NE(LiveStreamService::ToneFrequency(1, true), LiveStreamService::ToneFrequency(1, false));
}

TEST(LiveStreamLayout, BitRatesAndFrameSizes) {
    struct Case {
        int bitRate;
        // The bounds fit the MPEG-1 Layer III rule of 144 * bit rate / sample rate at 44100 Hz.
        // For 128 kbit/s that is 18432000 / 44100 = 417.96, for 32 kbit/s 4608000 / 44100 =
        // 104.49. A frame therefore has the rounded-down size or one padding byte more.
        std::size_t minFrame, maxFrame;
    } cases[] = {{128, 417, 418}, {32, 104, 105}};
    for (const auto& c : cases) {
        const auto frames = LiveStreamService::ToneFrames(c.bitRate, 612.5, 40);
        ASSERT_EQ(frames.size(), 40u);
        for (const auto& f : frames) {
            EXPECT_GE(f.size(), c.minFrame);
            EXPECT_LE(f.size(), c.maxFrame);
        }
    }
    EXPECT_EQ(LiveStreamService::SampleRate(128), 44100);
    EXPECT_EQ(LiveStreamService::Channels(32), 1);
}

TEST_F(LiveStreams, AFastStreamGoesOnAsLongAsTheClientReads) {
    auto reader = std::make_shared<Reader>();
    auto connection = Open("/stream/TAVIO128/fast?streamhost_user=1", reader);
    LiveStreamOptions options;
    // The offsets below rest on every item having this size, whichever song it carries and whether
    // or not the image host is set.
    const std::size_t item = LiveStreamService::ItemBytes(options, LiveStreamService::Item(options, 1)).size();
    ASSERT_TRUE(RunUntil([&] { return reader->body.size() >= 6 * item; }));
    // The stream does not end by itself, so the test has to stop it.
    connection->cancel();
    EXPECT_EQ(reader->status, 200);
    // Item after item, from the first.
    options.imageHost = server.baseURL().substr(7);
    // Item n starts at (n - 1) * item, so item 2 follows directly on the bytes of item 1. The
    // expected items are built with this server's own host, which is not known before it has
    // started.
    for (std::uint64_t n = 1; n <= 6; ++n) {
        const std::string expected = LiveStreamService::ItemBytes(options, LiveStreamService::Item(options, n));
        EXPECT_EQ(reader->body.compare((n - 1) * item, item, expected), 0) << n;
    }
    // The request is found by its path alone; the query is recorded with it and read separately.
    EXPECT_EQ(server.requestsTo("/stream/TAVIO128/fast").at(0).queryValue("streamhost_user"), "1");
}

TEST_F(LiveStreams, APacedStreamSendsItsBurstAndThenKeepsTime) {
    auto reader = std::make_shared<Reader>();
    auto connection = Open("/stream/TAVIO32", reader);
    LiveStreamOptions options;
    // Must match the 32 in the mount's name, because the size of the burst is worked out from
    // these options.
    options.bitRate = 32;
    const std::size_t burst = LiveStreamService::BurstBytes(options);
    EXPECT_GT(burst, 196'608u);
    ASSERT_TRUE(RunUntil([&] { return reader->body.size() >= burst; }));
    // The next piece is due at once, the one after a piece's play time later (4 s at 32 kbit/s).
    ASSERT_TRUE(RunUntil([&] { return reader->body.size() >= burst + LiveStreamService::kPieceBytes; }));
    // 0.3 s is far below the play time of a piece, so one more piece in this time would mean that
    // the stream is not paced.
    RunLoop::main().runFor(0.3);
    EXPECT_EQ(reader->body.size(), burst + LiveStreamService::kPieceBytes);
    connection->cancel();
}

TEST_F(LiveStreams, MisbehavingMounts) {
    // The defaults have to describe the TAVIO128 mounts used below, as the drop and stall cases
    // compare the received size with this burst exactly.
    LiveStreamOptions options;
    const std::size_t burst = LiveStreamService::BurstBytes(options);
    {
        auto reader = std::make_shared<Reader>();
        auto c = Open("/stream/TAVIO128/status/503", reader);
        // An error status is still a complete answer: the load finishes and does not fail.
        ASSERT_TRUE(RunUntil([&] { return reader->finished; }));
        EXPECT_EQ(reader->status, 503);
        EXPECT_EQ(reader->body, "Stream unavailable\n");
    }
    {
        auto reader = std::make_shared<Reader>();
        auto c = Open("/stream/TAVIO128/moved", reader);
        // Any amount above the ten bytes compared below would do; waiting for data shows that the
        // redirect led to a running stream.
        ASSERT_TRUE(RunUntil([&] { return reader->body.size() >= 1000; }));
        EXPECT_EQ(reader->redirects, std::vector<int>{302});
        EXPECT_EQ(reader->status, 200);
        EXPECT_EQ(reader->body.compare(0, 10, "NowPlaying"), 0);
        c->cancel();
    }
    {
        auto reader = std::make_shared<Reader>();
        auto c = Open("/stream/TAVIO128/drop", reader);
        // Waits for either ending, so a wrongly clean end shows at the next check and not as a
        // timeout.
        ASSERT_TRUE(RunUntil([&] { return reader->error.has_value() || reader->finished; }));
        EXPECT_TRUE(reader->error.has_value());
        // The whole burst arrives before the break, and nothing after it.
        EXPECT_EQ(reader->body.size(), burst);
    }
    {
        auto reader = std::make_shared<Reader>();
        auto c = Open("/stream/TAVIO128/stall", reader);
        ASSERT_TRUE(RunUntil([&] { return reader->body.size() >= burst; }));
        // In a normal paced stream the piece after the burst is due at once, so 0.3 s without a
        // byte is enough to tell a stall.
        RunLoop::main().runFor(0.3);
        EXPECT_EQ(reader->body.size(), burst);
        // A stalled stream keeps its connection open: it neither ends nor fails, and only the
        // missing data gives it away.
        EXPECT_FALSE(reader->finished);
        EXPECT_FALSE(reader->error.has_value());
        c->cancel();
    }
    {
        auto reader = std::make_shared<Reader>();
        auto c = Open("/stream/TAVIO999", reader);
        ASSERT_TRUE(RunUntil([&] { return reader->finished; }));
        EXPECT_EQ(reader->status, 404);
    }
}

}  // namespace
