// Tracker macros and signing, the playlist request's query and signature
// (golden values), and the display records.

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/ServiceURL.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

using vireo::AdMetrics;
using platform::Value;

TEST(SigningTest, SignedAddresses) {
    platform::Clock::useManualTime(kStart);
    struct Case {
        const char* name;
        std::string url;
        std::string sent;
    };
    for (const Case& c : {
             Case{"signed", "http://h/a?x=1&y=2&s=[vir_sign]",
                  "http://h/a?x=1&y=2&s=3094c9a6ab27a2fced186195528b2879"},
             Case{"not asking to be signed keeps its time macro", "http://h/a?x=[vir_ts]&y=2",
                  "http://h/a?x=[vir_ts]&y=2"},
             Case{"one parameter only", "http://h/a?s=[vir_sign]", "http://h/a?s=[vir_sign]"},
             Case{"no query", "http://h/a[vir_sign]", "http://h/a[vir_sign]"},
             Case{"time stamped before signing", "http://h/a?t=[vir_ts]&s=[vir_sign]",
                  "http://h/a?t=1800000000&s=" + AdMetrics::simpleSign("t=1800000000")},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdMetrics::updateTracker({c.url}, "9").at(0), c.sent);
    }
    EXPECT_EQ(AdMetrics::updateTracker({"http://h/a?du=[vir_du]"}, "na").at(0), "http://h/a?du=na");
    platform::Clock::useRealTime();
}

// Runs `work` as one main-loop task, as a banner's display, a tap or a
// movie's end does, and waits for it.
void InMainLoopTask(const std::function<void()>& work) {
    bool done = false;
    platform::RunLoop::main().post([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return done; }));
}

// A tracker address is the server's template filled in, of the template's
// length: filling, stamping and signing it costs what it is long. Every ad
// event records its display in the main-loop task that tells it and hands
// the trackers, as they are, to the tracker's thread, which fills, signs and
// sends them; the host gets each address signed as a short one would be.
class TrackerThreadTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        VireoTest::SetUp();
    }
    sim::Server server;
};

TEST_F(TrackerThreadTest, EveryEventFillsAndSignsItsTrackersOffTheMainLoop) {
    platform::testing::MainThreadViolations violations;
    const std::string pad(16 * 1024, 'p');
    auto address = [&](const std::string& measure) {
        return server.url("/adserver/vireo/track?m=" + measure + "&du=[vir_du]&ts=[vir_ts]&pad=" + pad +
                          "&s=[vir_sign]");
    };

    // The check itself: a long address signed in a main-loop task is seen,
    // a short one, or a long one on the tracker's thread, is not.
    InMainLoopTask([&] { (void)AdMetrics::signURL(address("x")); });
    EXPECT_EQ(violations.take(), std::vector<std::string>{"signing a long tracker address"});
    InMainLoopTask([] { (void)AdMetrics::signURL("http://h/a?x=1&s=[vir_sign]"); });
    (void)OffMain([&] { return AdMetrics::signURL(address("x")); });
    EXPECT_TRUE(violations.take().empty());

    Value ad = Value::dict({{"at", "preapp"}, {"ci", 4}, {"ai", 40}});
    for (const auto& [key, measure] : std::vector<std::pair<const char*, const char*>>{
             {"tvi", "vi"}, {"tcl", "cl"}, {"tsk", "sk"}, {"tae", "ae"}, {"tws", "ws"}, {"twe", "we"}})
        ad.set(key, Value::array({address(measure)}));
    struct Event {
        const char* name;
        const char* measure;
        std::string duration;
        std::optional<double> playbackTime;
    };
    AdMetrics metrics;
    metrics.setDos(4.3f);
    const std::vector<Event> events = {
        {"ast", "vi", "na", std::nullopt},  {"act", "cl", "3", std::nullopt}, {"askt", "sk", "3", std::nullopt},
        {"awst", "ws", "2", 2.0},           {"awet", "we", "2", 2.0},         {"aet", "ae", "3", std::nullopt},
    };
    for (const auto& event : events) {
        SCOPED_TRACE(event.name);
        server.clearRequests();
        InMainLoopTask([&] { metrics.recordDateAndTime(event.name, ad, event.playbackTime); });
        EXPECT_TRUE(violations.take().empty()) << "nothing of the address's length in the event's task";
        const auto sent = PumpForRequest(server, 
            [&](const sim::Request& r) { return r.query.starts_with(std::string("m=") + event.measure + "&"); }, 30);
        ASSERT_TRUE(sent) << "the tracker is sent";
        const auto sign = sent->query.rfind("&s=");
        ASSERT_NE(sign, std::string::npos);
        const std::string signedText = sent->query.substr(0, sign);
        EXPECT_EQ(signedText, std::string("m=") + event.measure + "&du=" + event.duration + "&ts=" +
                                  std::to_string(static_cast<long long>(platform::Clock::now())) + "&pad=" + pad);
        EXPECT_EQ(sent->query.substr(sign + 3), AdMetrics::simpleSign(signedText));
        if (std::string(event.name) == "ast") platform::Clock::advance(3);
    }
    // The application's end, for an ad not yet ended, fires its end tracker
    // the same way (the engine's stop records it, on the main thread).
    const Value other = Value::dict({{"at", "banner"}, {"ci", 5}, {"ai", 50}, {"tae", Value::array({address("end")})}});
    InMainLoopTask([&] { metrics.recordDateAndTime("ast", other); });
    server.clearRequests();
    InMainLoopTask([&] { metrics.recordDateAndTime("apet", other); });
    EXPECT_TRUE(violations.take().empty());
    EXPECT_TRUE(PumpForRequest(server, [](const sim::Request& r) { return r.query.starts_with("m=end&du=0&"); }, 30));
}

class RequestTest : public VireoTest {};

TEST_F(RequestTest, TheQueryIsEscapedThenSigned) {
    engine->di = "dev1";
    engine->appKey = "k#1%";
    engine->dt = "Phone 4";
    engine->dos = vireo::AnalyticsNVIRAds::versionNumber("4.10");
    // The golden text: "#" and "%" in a value are escaped before signing, as is the space.
    const std::string query = engine->requestQuery("request");
    EXPECT_EQ(query,
              "ver=3_19&di=dev1&ak=k%231%25&nt=wifi&dt=Phone%204&al=0.00&lo=0.00&lt=0.00&st=1800000000&du=-1&rf=1&os=4.10");
    EXPECT_EQ(AdMetrics::simpleSign(query), "9cc2f2113b7d7f22ad8bc0a75740f3e7");
    EXPECT_TRUE(engine->requestURL("request").ends_with("/adserver/iphone.php?" + query +
                                                        "&t=9cc2f2113b7d7f22ad8bc0a75740f3e7"));
}

TEST_F(RequestTest, VersionNumbers) {
    for (const auto& [text, number] : std::vector<std::pair<std::string, float>>{
             {"4.3", 4.3f}, {"4.10", 4.1f}, {"3.1.3", 3.1f}, {"5", 5.0f}}) {
        SCOPED_TRACE(text);
        EXPECT_FLOAT_EQ(vireo::AnalyticsNVIRAds::versionNumber(text), number);
    }
}

TEST_F(RequestTest, AReportCarriesEveryDisplayUnlessThePlaylistSaysNo) {
    auto metrics = engine->adMetrics();
    const Value ad = Value::dict({{"at", "preapp"}, {"ci", 4}, {"ai", 40}});
    metrics->recordDateAndTime("ast", ad);
    platform::Clock::advance(7);
    metrics->recordDateAndTime("aet", ad);
    platform::Clock::advance(3);
    metrics->recordDateAndTime("apet", ad);  // ended already: vi stays
    const auto displays = metrics->returnDisplayArray();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->at(0).vi, 7);
    EXPECT_EQ(displays->at(0).bi, 4) << "bi defaults to the creative id";
    EXPECT_TRUE(engine->requestQuery("report").ends_with("&rf=0&os=4.10&ci[]=4&ai[]=40&at[]=preapp&cl[]=-1&sk[]=-1&vi[]=7&bi[]=4"))
        << engine->requestQuery("report");

    vireo::PropertyHandler::setPropsObject(Value::dict({{"shouldreport", 0}, {"ads", Value::array({})}}), "current_playlist");
    EXPECT_EQ(engine->requestQuery("report").find("ci[]"), std::string::npos);
}

// A duration is never below 0, whatever a movie player tells: -1 is "not
// recorded", and an ad whose end were recorded as -1 would stay unended and
// be ended again, with its end tracker, at the application's end.
TEST_F(RequestTest, AnAdsEndIsRecordedOnceWhateverThePlayerTells) {
    vireo::AdMetrics metrics;
    metrics.setDos(4.3f);
    const Value ad = Value::dict({{"at", "preapp"}, {"ci", 4}, {"ai", 40}});
    metrics.recordDateAndTime("ast", ad);
    platform::Clock::advance(7);
    metrics.recordDateAndTime("aet", ad, -1.0);
    EXPECT_EQ(metrics.returnDisplayArray()->at(0).vi, 0);
    metrics.recordDateAndTime("apet", ad);
    EXPECT_EQ(metrics.returnDisplayArray()->at(0).vi, 0) << "ended once";
}

TEST_F(RequestTest, TrackersAreMadeFromTheBase) {
    engine->di = "dev1";
    engine->dt = "Phone";
    Value ad = Value::dict({{"at", "banner"}, {"ci", 2}, {"ai", 20}});
    engine->createTrackers(ad, "http://t/x?c=[vir_ci]&a=[vir_ai]&t=[vir_at]&d=[vir_di]&m=[vir_measure]&du=[vir_du]");
    EXPECT_EQ(ad["tvi"], Value::array({"http://t/x?c=2&a=20&t=banner&d=dev1&m=vi&du=na"}));
    EXPECT_EQ(ad["tcl"], Value::array({"http://t/x?c=2&a=20&t=banner&d=dev1&m=cl&du=[vir_du]"}));
    for (const char* key : {"tsk", "tae", "tws", "twe"}) EXPECT_EQ(ad[key].size(), 1u) << key;
}

}  // namespace
}  // namespace vireotest
