// What a server chooses the size of (the fields of a head, the number of
// cookies it sets) stays within bounds of ours before any of it reaches the
// main loop, which copies a head whole and looks through every cookie of
// the jar for each page and request.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/HTTPTransfer.h"
#include "platform/net/URLError.h"
#include "platform/net/tests/NetTestSupport.h"

using namespace platform;
using namespace platform::net;

namespace {

class ServerChosenSizesTest : public nettest::SimTest {
protected:
    std::shared_ptr<nettest::Recorder> load(const std::string& path) {
        auto recorder = std::make_shared<nettest::Recorder>();
        URLConnection::connectionWithRequest(URLRequest(server.url(path)), recorder);
        EXPECT_TRUE(runUntil([&] { return recorder->ended(); }, 30));
        return recorder;
    }
};

std::size_t cookiesOf(const std::string& domain) {
    std::size_t n = 0;
    for (const auto& c : HTTPCookieStorage::shared().cookies()) n += c.domain() == domain;
    return n;
}

}  // namespace

TEST_F(ServerChosenSizesTest, AHeadOfAnySizeIsRefusedBeforeTheMainLoopSeesIt) {
    const struct {
        const char* name;
        std::size_t fields;
        bool refused;
    } cases[] = {
        {"a head of many fields within the bound", 4'000, false},
        {"a head that goes on past the bound", 100'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Response response = sim::Response::text("body");
        for (std::size_t i = 0; i < c.fields; ++i) response.headers.add("X-Field-" + std::to_string(i), "value");
        server.respond("GET", "/head", response);
        const auto recorder = load("/head");
        if (c.refused) {
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code, kURLErrorBadServerResponse);
            EXPECT_TRUE(recorder->responses.empty());
        } else {
            ASSERT_TRUE(recorder->finished);
            ASSERT_EQ(recorder->responses.size(), 1u);
            EXPECT_GE(recorder->responses[0].allHeaderFields().size(), c.fields);
        }
    }
}

TEST_F(ServerChosenSizesTest, TheCookieJarKeepsItsBoundsWhateverServersSet) {
    // One answer that sets far more cookies than a domain may keep: the newest stay.
    sim::Response many = sim::Response::text("ok");
    for (int i = 0; i < 1000; ++i) many.withCookie("c" + std::to_string(i) + "=v; Path=/");
    server.respond("GET", "/cookies", many);
    ASSERT_TRUE(load("/cookies")->finished);
    EXPECT_EQ(cookiesOf("127.0.0.1"), HTTPCookieStorage::kMaximumCookiesPerDomain);
    const auto sent = HTTPCookieStorage::shared().cookieHeaderForURL(*URL::fromString(server.url("/")));
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->find("c999=v"), std::string::npos);
    EXPECT_EQ(sent->find("c0=v"), std::string::npos);

    // Many domains: the jar as a whole is bounded, the oldest going first.
    HTTPCookieStorage& jar = HTTPCookieStorage::shared();
    const std::size_t domains = HTTPCookieStorage::kMaximumCookies / 10 + 50;
    for (std::size_t d = 0; d < domains; ++d)
        for (int i = 0; i < 10; ++i)
            jar.setCookie(HTTPCookie("n" + std::to_string(i), "v", "site" + std::to_string(d) + ".example"));
    EXPECT_EQ(jar.cookies().size(), HTTPCookieStorage::kMaximumCookies);
    EXPECT_EQ(cookiesOf("127.0.0.1"), 0u);
    EXPECT_EQ(cookiesOf("site" + std::to_string(domains - 1) + ".example"), 10u);

    // A replaced cookie takes no more room.
    jar.setCookie(HTTPCookie("n0", "w", "site" + std::to_string(domains - 1) + ".example"));
    EXPECT_EQ(jar.cookies().size(), HTTPCookieStorage::kMaximumCookies);
    jar.deleteAllCookies();
}
