// Ad selection as a table: types, caps, targeting, validity windows, the
// campaign lock, the cache state and network, and banner rotation.

#include <set>
#include <thread>

#include "ads/vireo/tests/VireoTestSupport.h"

namespace vireotest {
namespace {

using vireo::PropertyHandler;
using platform::Value;

// Selection runs against two inputs the helpers control: the ad list stored as current_playlist,
// and the counters, profile values and settings kept under their own keys in the same property
// store. Tests can therefore swap the list and still keep what was counted.
class SelectionTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        // isPreAppAvailable waits while the engine is not loaded, so the fixture marks it loaded
        // up front; the test about that wait turns it off again.
        engine->setLoaded(true);
    }
    static void setAds(Value ads) {
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", std::move(ads)}}), "current_playlist");
    }
    // The ci also names the ad's counters: ci 1 is capped through kDC1 and kMC1, ci 3 through
    // kDC3. Extras are set after the defaults, so {"cached", 0} replaces the 1 given here.
    static Value ad(int ci, const char* type, std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
        Value record = Value::dict({{"at", type}, {"ci", ci}, {"ai", ci * 10}, {"cached", 1}});
        for (const auto& [k, v] : extra) record.set(k, v);
        return record;
    }
    // Returns 0 when no ad is eligible, so a test's ads need a ci other than 0.
    int pick(const std::string& type, const std::string& size = {}) {
        auto chosen = engine->checkForAd(type, size);
        return chosen ? static_cast<int>((*chosen)["ci"].asInt()) : 0;
    }
};

TEST_F(SelectionTest, RulesForOneAd) {
    // The window cases hold only while the test clock stands between these two dates, one second
    // before kStart and 100 s after it.
    const Value past = platform::Date::fromTimeIntervalSince1970(kStart - 1);
    const Value future = platform::Date::fromTimeIntervalSince1970(kStart + 100);
    struct Case {
        const char* name;
        Value ad;
        // Written to the property store before the pick. In the network field below, 2 stands for
        // Wi-Fi and 1 for carrier.
        std::vector<std::pair<std::string, Value>> store;
        int network;
        bool picked;
    };
    // Caps compare the count so far: with cdm:3, a kDC1 of 2 still lets the ad through and 3
    // refuses it. A stg clause is strict and a wtg clause weak: lacking birth data, age:18-
    // refuses the ad in stg but passes it in wtg. With yob 1990 and a clock in 2027 the age is
    // about 37, which misses 18-30 but falls in 35-40.
    const std::vector<Case> cases = {
        {"cached", ad(1, "preapp"), {}, 2, true},
        {"other type", ad(1, "inapp"), {}, 2, false},
        {"not cached, stream on Wi-Fi", ad(1, "preapp", {{"cached", 0}, {"fu_low", "http://x/l.mp4"}}), {}, 2, true},
        {"not cached, no stream over carrier", ad(1, "preapp", {{"cached", 0}, {"fu_low", "http://x/l.mp4"}}), {}, 1, false},
        {"not cached, nothing to stream", ad(1, "preapp", {{"cached", 0}}), {}, 2, false},
        {"same campaign group", ad(1, "preapp", {{"cg", 5}}), {{"kTempcg", 5}}, 2, true},
        {"other campaign group", ad(1, "preapp", {{"cg", 6}}), {{"kTempcg", 5}}, 2, false},
        {"no group while one is set", ad(1, "preapp"), {{"kTempcg", 5}}, 2, false},
        {"daily cap reached", ad(1, "preapp", {{"wtg", "cdm:3"}}), {{"kDC1", 3}}, 2, false},
        {"daily cap not reached", ad(1, "preapp", {{"wtg", "cdm:3"}}), {{"kDC1", 2}}, 2, true},
        {"monthly cap reached", ad(1, "preapp", {{"stg", "cmm:1"}}), {{"kMC1", 1}}, 2, false},
        {"type's daily maximum", ad(1, "preapp"),
         {{"preappdaycounter", 2}, {"chsettings", Value::dict({{"preappdaymax", 2}})}}, 2, false},
        {"expired", ad(1, "preapp", {{"expiresOn", past}}), {}, 2, false},
        {"not started", ad(1, "preapp", {{"startsFrom", future}}), {}, 2, false},
        {"within its window", ad(1, "preapp", {{"expiresOn", future}, {"startsFrom", past}}), {}, 2, true},
        {"wifi clause ends the check", ad(1, "preapp", {{"stg", "nt:wifi"}, {"wtg", "nt:wifi"}, {"expiresOn", past}}), {}, 2, true},
        {"wifi clause over carrier", ad(1, "preapp", {{"stg", "nt:wifi"}, {"fu_low", "x"}}), {}, 1, false},
        {"age range, weak, no birth data", ad(1, "preapp", {{"wtg", "age:18-"}}), {}, 2, true},
        {"age range, strict, no birth data", ad(1, "preapp", {{"stg", "age:18-"}}), {}, 2, false},
        {"age range matches", ad(1, "preapp", {{"stg", "age:18-30,35-40"}}), {{"yob", 1990}}, 2, true},
        {"age range misses", ad(1, "preapp", {{"stg", "age:-20"}}), {{"yob", 1990}}, 2, false},
        {"text field matches", ad(1, "preapp", {{"stg", "city:paris,rome"}}), {{"city", "rome"}}, 2, true},
        {"text field misses", ad(1, "preapp", {{"stg", "city:paris"}}), {{"city", "rome"}}, 2, false},
        {"malformed clause ignored", ad(1, "preapp", {{"stg", "city;x:y:z"}}), {}, 2, true},
        {"web interstitial counts as in-app form", ad(1, "ininter", {{"cached", 0}}), {}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a kTempcg or counter left by one case would decide the next. It has to
        // come before the case's own store entries, which it would otherwise wipe.
        PropertyHandler::cleanup();
        for (const auto& [k, v] : c.store) PropertyHandler::setPropsObject(v, k);
        setAds(Value::array({c.ad}));
        setNetwork(c.network);
        EXPECT_EQ(pick("preapp") == 1, c.picked);
    }
    // The same uncached ad with nothing to stream that the last case refused as preapp is now
    // asked for as an in-app form, and is found.
    PropertyHandler::cleanup();
    setAds(Value::array({ad(1, "ininter", {{"cached", 0}})}));
    auto form = engine->checkForAd("inappforms");
    ASSERT_TRUE(form);
    EXPECT_EQ((*form)["at"], Value("ininter")) << "the web interstitial keeps its type";
    EXPECT_EQ(PropertyHandler::propsObjectForKey("current_playlist")["ads"][0]["at"], Value("ininter"));
}

TEST_F(SelectionTest, BannersRotateThroughEveryEligibleOne) {
    setAds(Value::array({ad(1, "banner", {{"re", "320X48"}}), ad(2, "banner", {{"re", "320X48"}}),
                         ad(3, "banner", {{"re", "320X48"}}), ad(4, "banner", {{"re", "728X90"}})}));
    // Three picks giving a set of three means no banner repeats within a round; the order inside a
    // round is left open. Banner 4 has another size and must not turn up.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::set<int> seen;
        for (int i = 0; i < 3; ++i) seen.insert(pick("banner", "320X48"));
        EXPECT_EQ(seen, (std::set<int>{1, 2, 3}));
    }
    EXPECT_EQ(pick("banner", "728X90"), 4);
}

TEST_F(SelectionTest, RotationGoesOnWhenTheRestTurnIneligible) {
    setAds(Value::array({ad(1, "banner", {{"re", "320X48"}}), ad(2, "banner", {{"re", "320X48"}}),
                         ad(3, "banner", {{"re", "320X48"}, {"wtg", "cdm:1"}})}));
    // Show two, then let the third hit its cap before its turn.
    std::set<int> first;
    // The order of rotation is not fixed, so the loop runs until 1 and 2 have both been shown and
    // 3 has not. A repeated ci leaves the set as it is.
    while (first.size() < 2) {
        const int ci = pick("banner", "320X48");
        ASSERT_NE(ci, 0);
        if (ci == 3) {
            // Start over so that 3 is the one left.
            PropertyHandler::cleanup();
            // The rotation level is a field of the engine, so it is set back by hand beside the
            // store.
            engine->k320x48CurrentLevel = 1;
            setAds(Value::array({ad(1, "banner", {{"re", "320X48"}}), ad(2, "banner", {{"re", "320X48"}}),
                                 ad(3, "banner", {{"re", "320X48"}, {"wtg", "cdm:1"}})}));
            first.clear();
            continue;
        }
        first.insert(ci);
    }
    // One showing counted against cdm:1 puts banner 3 at its cap just when its turn is due.
    PropertyHandler::setPropsObject(Value(1), "kDC3");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each pair of picks must hold both banners: a rotation still waiting for 3 would give a 0
        // or the same ci twice.
        std::set<int> seen{pick("banner", "320X48"), pick("banner", "320X48")};
        EXPECT_EQ(seen, (std::set<int>{1, 2})) << "both remaining banners keep coming";
    }
}

TEST_F(SelectionTest, AvailabilityWaitsForTheFirstPlaylistOnThePlatformClock) {
    engine->setLoaded(false);
    setAds(Value::array({ad(1, "preapp")}));
    // Shared by the asking thread and this one; -1 means no answer yet.
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = engine->isPreAppAvailable() ? 1 : 0; });
    // The asker waits until the clock passes 2 s; give it time to start waiting.
    for (int i = 0; i < 200 && answer == -1; ++i) {
        // A single jump could fall before the asker has begun its wait and be lost to it, so the
        // clock moves in half-second steps until an answer comes, for 200 steps at most.
        platform::Clock::advance(0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    asker.join();
    EXPECT_EQ(answer, 0) << "not loaded in time";

    // The load may land before or during the call, and either way the answer must be yes. The
    // clock is not advanced here.
    std::thread second([&] { answer = engine->isPreAppAvailable() ? 1 : 0; });
    engine->setLoaded(true);
    second.join();
    EXPECT_EQ(answer, 1);
}

// Birth data from an edited or damaged store is read saturating: a date
// no calendar holds and a year at the end of the integers give answers at
// the ends of the range, never undefined arithmetic (the sanitizer build checks).
TEST_F(SelectionTest, BirthDataOutOfRangeIsReadSaturating) {
    using vireo::AnalyticsNVIRAds;
    // The age is the current year less yob: 2027 - INT64_MIN passes the top of the range and must
    // stop at INT64_MAX. With INT64_MAX as yob, the difference still fits and comes out as a huge
    // negative age.
    PropertyHandler::setPropsObject(Value(INT64_MIN), "yob");
    auto age = AnalyticsNVIRAds::getSpecialFields("age");
    ASSERT_TRUE(age);
    EXPECT_EQ(age->asInt(), INT64_MAX);
    PropertyHandler::setPropsObject(Value(INT64_MAX), "yob");
    EXPECT_EQ(AnalyticsNVIRAds::getSpecialFields("age")->asInt(), 2027 - INT64_MAX);
    EXPECT_FALSE(AnalyticsNVIRAds::checkAge());
    for (double seconds : {1e300, -1e300}) {
        SCOPED_TRACE(seconds);
        // The yob of INT64_MAX is still stored, yet for -1e300 the year must not exceed 2027, so
        // the answer has to come from dob.
        PropertyHandler::setPropsObject(platform::Date::fromTimeIntervalSince1970(seconds), "dob");
        for (const char* name : {"age", "yob", "mob", "dtb"}) {
            SCOPED_TRACE(name);
            (void)AnalyticsNVIRAds::getSpecialFields(name);
        }
        const auto year = AnalyticsNVIRAds::getSpecialFields("yob");
        ASSERT_TRUE(year);
        EXPECT_EQ(year->asInt() > 2027, seconds > 0) << "at the end of the range it went past";
    }
}

TEST_F(SelectionTest, ChannelSettings) {
    EXPECT_EQ(vireo::AnalyticsNVIRAds::forcePreAppAfter(), 300);
    EXPECT_EQ(vireo::AnalyticsNVIRAds::returnSkipAdDuration(), 5);
    struct Case {
        int value;
        int timeout;
        int killTimer;
    };
    // One value feeds three settings, with skipas taking its negative. A timeout of 1 is raised to
    // 2 and 21 is lowered to 20, while 0, 2 and 20 give 5; the kill timer keeps 1 and 2 and gives
    // 10 for the rest.
    for (const Case& c : {Case{0, 5, 10}, Case{1, 2, 1}, Case{2, 5, 2}, Case{20, 5, 10}, Case{21, 20, 10}}) {
        SCOPED_TRACE(c.value);
        PropertyHandler::setPropsObject(Value::dict({{"preapptimeout", c.value}, {"kTimer", c.value}, {"skipas", -c.value}}),
                                        "chsettings");
        EXPECT_EQ(vireo::AnalyticsNVIRAds::returnPreAppTimeOut(), c.timeout);
        EXPECT_EQ(vireo::AnalyticsNVIRAds::returnAdBufferKillTimer(), c.killTimer);
        // A skipas of 0 is kept as a real setting, while a negative one falls back to the 5 seen
        // before any settings were written.
        EXPECT_EQ(vireo::AnalyticsNVIRAds::returnSkipAdDuration(), c.value == 0 ? 0 : 5);
    }
}

}  // namespace
}  // namespace vireotest
