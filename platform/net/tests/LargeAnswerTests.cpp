// An answer whose size the server chooses must cost the main loop no more
// per turn than a small one: its body is grown on the connection's worker
// (room for its announced length taken as the bytes come) and handed over whole,
// never grown on the main loop, where a buffer that grows copies all it
// holds in one turn (half of a 16 MiB answer).
//
// Each case serves its answer from the simulator (built here, in the test's
// body, which is no main-loop task) and checks the delegate was never handed
// a piece to append: the kind of work the main loop is given, which no load
// on the machine changes.

#include <gtest/gtest.h>
#include <zlib.h>



#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Thread.h"
#include "platform/testing/HeapWatch.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/net/tests/NetTestSupport.h"

using namespace platform;
using namespace platform::net;

namespace {

constexpr std::size_t kLarge = 16u * 1024 * 1024;

// The delegates' two ways of keeping a body.
struct Keeper : URLConnectionDelegate {
    bool collect = false;
    Data body;
    bool finished = false;
    std::optional<Error> error;
    std::size_t dataCalls = 0;

    bool collectsBody() const override { return collect; }
    void didReceiveData(URLConnection&, const Data& data) override {
        ++dataCalls;
        body.append(data);
    }
    void didFinishLoading(URLConnection& connection) override {
        finished = true;
        if (collect) body = connection.takeBody();
    }
    void didFailWithError(URLConnection&, const Error& e) override { error = e; }
};

std::string gzip(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}


class LargeAnswerTest : public nettest::SimTest {
protected:
    struct Run {
        std::shared_ptr<Keeper> keeper;
    };
    Run load(const std::string& path, bool collect) {
        Run run{std::make_shared<Keeper>()};
        run.keeper->collect = collect;
        URLRequest request(server.url(path));
        URLConnection::connectionWithRequest(request, run.keeper);
        EXPECT_TRUE(runUntil([&] { return run.keeper->finished || run.keeper->error; }, 60));
        return run;
    }
};

}  // namespace

TEST_F(LargeAnswerTest, ALargeAnswerArrivesInShortTurnsOfTheMainLoop) {
    const std::string plain(kLarge, 'a');
    std::string varied(kLarge, '\0');
    for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = char('a' + (i * 7919 + i / 4096) % 26);
    server.respond("GET", "/announced", sim::Response::text(varied, "application/octet-stream"));
    // Chunked: no length announced, so no room is taken ahead.
    server.route("GET", "/chunked", [&varied](const sim::Request&) {
        auto sent = std::make_shared<std::size_t>(0);
        sim::Response r;
        r.headers.set("Content-Type", "application/octet-stream");
        r.stream = [&varied, sent]() -> std::optional<std::string> {
            if (*sent >= varied.size()) return std::nullopt;
            const std::size_t n = std::min<std::size_t>(256 * 1024, varied.size() - *sent);
            std::string piece = varied.substr(*sent, n);
            *sent += n;
            return piece;
        };
        r.chunked = true;
        return r;
    });
    // Small on the wire, 16 MiB once inflated (on the worker, by the transfer).
    server.respond("GET", "/gzip", sim::Response::text(gzip(plain), "application/octet-stream")
                                      .withHeader("Content-Encoding", "gzip"));

    const struct {
        const char* name;
        const char* path;
        const std::string& body;
        bool roomTakenAhead;  // its length was announced
    } cases[] = {
        {"a body of announced length", "/announced", varied, true},
        {"a chunked body", "/chunked", varied, false},
        {"a gzip body", "/gzip", plain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run collected = load(c.path, true);
        ASSERT_TRUE(collected.keeper->finished) << (collected.keeper->error ? collected.keeper->error->description : "");
        EXPECT_EQ(collected.keeper->dataCalls, 0u);
        ASSERT_EQ(collected.keeper->body.length(), c.body.size());
        EXPECT_TRUE(collected.keeper->body.toString() == c.body);
        if (c.roomTakenAhead) {
            EXPECT_EQ(collected.keeper->body.vector().capacity(), c.body.size());
        }
    }
}

// What an answer costs is what it sends, not what it says it will send: a
// head that announces megabytes (within the request's limit) over a body of
// a few bytes takes room for those bytes, and an answer that sends all it
// announced still arrives whole.
TEST_F(LargeAnswerTest, RoomForABodyFollowsWhatCameNotWhatWasAnnounced) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::uint64_t> declared;  // the head's Content-Length, when not the body's
        bool whole;                             // the body arrives and is handed over
    };
    constexpr std::size_t kBound = 1024 * 1024;
    const Case cases[] = {
        {"a few bytes under an announced 8 MiB", "sixteen bytes...", kLarge / 2, false},
        {"an answer of half a megabyte, announced truly", std::string(kBound / 2, 'h'), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearMisbehaviours();
        server.respond("GET", "/announced", sim::Response::text(c.body, "application/octet-stream"));
        if (c.declared) server.setMisbehaviour("/announced", sim::Misbehaviour::hugeDeclaredLength(*c.declared));
        auto keeper = std::make_shared<Keeper>();
        keeper->collect = true;
        const auto heap = platform::testing::WatchHeapDuring([&] {
            URLConnection::connectionWithRequest(URLRequest(server.url("/announced")), keeper);
            EXPECT_TRUE(runUntil([&] { return keeper->finished || keeper->error; }, 60));
        });
        EXPECT_EQ(keeper->finished, c.whole);
        if (c.whole) EXPECT_EQ(keeper->body.length(), c.body.size());
        if (!heap) continue;  // no allocator that tells
        EXPECT_LE(heap->largest, 2 * kBound) << "the largest allocation while the answer came";
    }
}

// A collecting delegate's reader parses the whole body on the connection's
// worker, and the main loop takes what it made with the body; without a
// reader there is nothing to take.
TEST_F(LargeAnswerTest, ACollectedBodyIsReadOnTheWorkerAndHandedOverWithIt) {
    struct Reading : Keeper {
        bool reads = true;
        std::optional<std::size_t> read;
        bool readOnMain = false;
        BodyReader collectedBodyReader() const override {
            if (!reads) return {};
            return [](const Data& body) -> std::any {
                // Answered with where it ran; the test checks it on the main loop.
                return std::make_pair(body.length(), platform::Thread::isMainThread());
            };
        }
        void didFinishLoading(URLConnection& connection) override {
            Keeper::didFinishLoading(connection);
            std::any made = connection.takeReadBody();
            if (auto* pair = std::any_cast<std::pair<std::size_t, bool>>(&made)) {
                read = pair->first;
                readOnMain = pair->second;
            }
            EXPECT_FALSE(connection.takeReadBody().has_value()) << "handed over once";
        }
    };
    server.respond("GET", "/large", sim::Response::text(std::string(kLarge, 'r'), "application/octet-stream"));
    for (bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "with a reader" : "without one");
        auto delegate = std::make_shared<Reading>();
        delegate->collect = true;
        delegate->reads = reads;
        URLConnection::connectionWithRequest(URLRequest(server.url("/large")), delegate);
        ASSERT_TRUE(runUntil([&] { return delegate->finished || delegate->error; }, 60));
        ASSERT_TRUE(delegate->finished);
        EXPECT_EQ(delegate->body.length(), kLarge);
        if (reads) {
            EXPECT_EQ(delegate->read, kLarge);
            EXPECT_FALSE(delegate->readOnMain);
        } else {
            EXPECT_FALSE(delegate->read);
        }
    }
}

// Whatever a delegate does with the pieces handed to it on the main loop, a
// body grown there is seen by kind: past a small answer, a delegate that
// takes the pieces and neither collects nor streams them fails the main-loop
// check, whatever the answer held and however busy the machine is. Every
// other way of taking a body (collecting it, streaming it by name or by the
// request's policy, dropping it) meets no check with the same answer.
TEST_F(LargeAnswerTest, OnlyABodyGrownOnTheMainLoopMeetsTheCheck) {
    struct Taker : Keeper {
        bool streams = false;
        bool keeps = true;
        bool streamsBody() const override { return streams; }
        void didReceiveData(URLConnection& connection, const Data& data) override {
            if (keeps) {
                Keeper::didReceiveData(connection, data);
            } else {
                ++dataCalls;
            }
        }
    };
    // Takes the default, which drops every piece.
    struct Dropper : URLConnectionDelegate {
        bool finished = false;
        void didFinishLoading(URLConnection&) override { finished = true; }
        void didFailWithError(URLConnection&, const Error&) override { finished = true; }
    };
    const std::size_t kSmall = URLConnection::kMainLoopBodyBytes;
    const std::size_t kLarger = 1024 * 1024;
    server.respond("GET", "/small", sim::Response::text(std::string(kSmall, 's'), "application/octet-stream"));
    server.respond("GET", "/larger", sim::Response::text(std::string(kLarger, 'l'), "application/octet-stream"));
    server.respond("GET", "/moved", sim::Response::text(std::string(kLarger, 'm'), "text/html", 302)
                                        .withHeader("Location", "/small"));
    struct Case {
        const char* name;
        const char* path;
        bool collect, streams, keeps, dropsByDefault, streamingPolicy, refuseRedirect;
        std::vector<std::string> reported;
    };
    const std::vector<std::string> grown{"growing a received body"};
    const Case cases[] = {
        {"a body grown piece by piece", "/larger", false, false, true, false, false, false, grown},
        {"a small body grown piece by piece", "/small", false, false, true, false, false, false, {}},
        {"a refused redirect's body grown", "/moved", false, false, true, false, false, true, grown},
        {"a collected body", "/larger", true, false, false, false, false, false, {}},
        {"a body streamed by name", "/larger", false, true, false, false, false, false, {}},
        {"a body of a streaming request", "/larger", false, false, true, false, true, false, {}},
        {"a body dropped by the default", "/larger", false, false, false, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::MainThreadViolations violations;
        URLRequest request(server.url(c.path));
        if (c.streamingPolicy) request.setBodyPolicy(URLBodyPolicy::Streaming);
        if (c.dropsByDefault) {
            auto dropper = std::make_shared<Dropper>();
            URLConnection::connectionWithRequest(request, dropper);
            ASSERT_TRUE(runUntil([&] { return dropper->finished; }, 60));
        } else {
            struct Refusing : Taker {
                bool refuse = false;
                std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& next,
                                                          const URLResponse* redirect) override {
                    if (redirect && refuse) return std::nullopt;
                    return next;
                }
            };
            auto taker = std::make_shared<Refusing>();
            taker->collect = c.collect;
            taker->streams = c.streams;
            taker->keeps = c.keeps;
            taker->refuse = c.refuseRedirect;
            URLConnection::connectionWithRequest(request, taker);
            ASSERT_TRUE(runUntil([&] { return taker->finished || taker->error; }, 60));
            ASSERT_TRUE(taker->finished);
            EXPECT_EQ(taker->body.length(), c.keeps || c.collect ? (std::string(c.path) == "/small" ? kSmall : kLarger)
                                                                  : 0u);
        }
        EXPECT_EQ(violations.take(), c.reported);
    }
}
