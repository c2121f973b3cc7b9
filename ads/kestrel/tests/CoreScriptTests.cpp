// The simulated server's core script, run as the client runs it: the
// script file fetched through the download cache, the request's parameters
// as JSON into "KADS_buildAdURL" in a hidden web view, and the answer taken
// from the "kmsg" navigation the script makes. Then the ad page it names is
// fetched, with its control headers.

#include <gtest/gtest.h>

#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADMacros.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNotification.h"
#include "ads/kestrel/KADRequestPrivate.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/testing/Pump.h"
#include "platform/web/WebView.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::net::URL;

// Fetches the core script from a simulated server, runs it in a web view and checks the message it
// sends back. FetchScript gives the script text, Build runs it with one set of parameters, and
// Messages catches the navigation that carries the answer. Both kinds of download, script and ad
// page, report to the one Downloads object of the fixture. Its counts are not reset within a test,
// so a later wait has to allow for the downloads before it.
struct Downloads : KADCachedFileDelegate {
    int ended = 0, failed = 0;
    void cachedFileDownloadDidEnd(KADCachedFile&) override { ++ended; }
    void cachedFileDownloadDidFail(KADCachedFile&, const std::optional<platform::Error>&) override { ++failed; }
    std::optional<platform::Error> cachedFileShouldRedirectToURL(KADCachedFile&, const URL&) override {
        return std::nullopt;
    }
};

// Refuses every message URL and keeps it, as the bridge will.
struct Messages : platform::web::WebViewDelegate {
    std::vector<URL> received;
    bool shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType) override {
        // Anything that is not a message loads as usual, so the view's own page is not held back.
        if (!KADNotification::isNotificationURL(request.url())) return true;
        received.push_back(request.url());
        return false;
    }
};

class CoreScriptTest : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        // A fatal failure here skips the test body, but gtest still runs TearDown, so the stop
        // there is also reached when the start failed.
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.installService("kestrel"));
        downloads_ = std::make_shared<Downloads>();
    }
    void TearDown() override {
        server_.stop();
        KestrelTest::TearDown();
    }

    std::string FetchScript() {
        auto script = KADCachedFile::initWithDelegate(downloads_, *URL::fromString(server_.url("/kads/sdk-core-v40.js")));
        script->validate();
        // Failures count towards the wait too, so a failed download ends it at once instead of
        // using up the 60 seconds. The text then decides: callers assert that it is not empty.
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return downloads_->ended + downloads_->failed > 0; }, 60));
        return testing::TextOf(script->content()).value_or("");
    }

    // The message the script sends for these parameters.
    std::optional<URL> Build(const std::string& script, const platform::Dictionary& parameters) {
        std::string json = KADMacros::jsonify(parameters).value_or("");
        // The script goes in an element of its own ahead of the call, so the function is defined
        // by the time the second element runs.
        std::string html = "<html><head><script>" + script + "</script><script>KADS_buildAdURL(" + json +
                           ");</script></head><body></body></html>";
        auto webView = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 1, 1});
        // Held here so that the delegate outlives the pump below. It is set before the load, so
        // that a message sent while the page is still being parsed is not missed.
        auto messages = std::make_shared<Messages>();
        webView->setDelegate(messages);
        webView->loadHTMLString(html, URL::fromString(server_.baseURL()));
        // The result of the wait is not needed: after a timeout the list is still empty, which
        // becomes nullopt.
        platform::testing::PumpUntil([&] { return !messages->received.empty(); }, 30);
        if (messages->received.empty()) return std::nullopt;
        return messages->received.front();
    }

    sim::Server server_;
    std::shared_ptr<Downloads> downloads_;
};

TEST_F(CoreScriptTest, ScriptBuildsTheAdURLFromTheRequestAndTheAdPageCarriesItsHeaders) {
    std::string script = FetchScript();
    ASSERT_FALSE(script.empty());
    auto request = KADRequestPrivate::create();
    request->addKeyword("jazz");
    request->setCounter(1);
    platform::Dictionary parameters = request->parameters();
    // Added on top of what the request itself supplies, such as the keyword and the counter set
    // above.
    parameters["slotname"] = "a14e5f";
    parameters["ad_frame"] = platform::Value::dict({{"x", 0.0}, {"y", 0.0}, {"w", 320.0}, {"h", 50.0}});

    auto message = Build(script, parameters);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->scheme(), "kmsg");
    EXPECT_EQ(message->path(), "/loadAdURL");
    auto user = KADNetworkUtilities::dictionaryFromQueryString(message->query());
    EXPECT_EQ(user["type"], platform::Value("kestrel"));
    EXPECT_EQ(KADRequestPrivate::requestTypeFromString(user["type"].asString()), 4);
    // The ad URL travels as one value inside the message's query, so it is parsed as a URL in its
    // own right and its query is split a second time.
    auto adURL = URL::fromString(user["url"].asString());
    ASSERT_TRUE(adURL.has_value()) << user["url"].asString();
    EXPECT_EQ(adURL->path(), "/kads/ad");
    auto query = KADNetworkUtilities::dictionaryFromQueryString(adURL->query());
    EXPECT_EQ(query["slotname"], platform::Value("a14e5f"));
    EXPECT_EQ(query["js"], platform::Value("kads-sdk-i-v4.1.0"));
    // The keyword list arrives as JSON text, so the single keyword jazz is compared with its
    // brackets and quotes.
    EXPECT_EQ(query["kw"], platform::Value("[\"jazz\"]"));
    EXPECT_EQ(query["preqs"], platform::Value("1"));
    EXPECT_EQ(query["isu"], parameters["isu"]);

    auto page = KADCachedFile::initWithDelegate(downloads_, *adURL);
    page->validate();
    // The script's download has already brought the sum to 1, so the page's end makes it 2.
    // Waiting for more than 0 would return before the page had arrived.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return downloads_->ended + downloads_->failed > 1; }, 60));
    EXPECT_EQ(page->httpStatusCode(), 200);
    EXPECT_EQ(page->httpHeaders().value("X-Kads-Tracking-Urls"), server_.url("/kads/track?imp=1"));
    EXPECT_EQ(page->httpHeaders().value("X-Kads-Click-Tracking-Urls"), server_.url("/kads/ct/T1"));
    EXPECT_EQ(page->httpHeaders().value("X-Kads-Refresh-Rate"), "30");
    EXPECT_NE(page->content()->find("/kads/click?ai=AI1"), std::string::npos);
}

TEST_F(CoreScriptTest, ScriptRefusesRequestsItCannotServe) {
    std::string script = FetchScript();
    ASSERT_FALSE(script.empty());
    struct Case {
        const char* name;
        platform::Dictionary parameters;
        const char* message;
    };
    const Case cases[] = {
        {"no slot", {{"js", "kads-sdk-i-v4.1.0"}}, "/invalidRequest"},
        {"no fill", {{"slotname", "nofill"}}, "/unableToServe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is fetched once, but each case loads it into a new web view, so no message or
        // script state carries over.
        auto message = Build(script, c.parameters);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->path(), c.message);
        // Only the presence of a reason is checked, so its wording can change freely.
        EXPECT_TRUE(KADNetworkUtilities::dictionaryFromQueryString(message->query()).count("reason"));
    }
}

}  // namespace
}  // namespace ads::kestrel
