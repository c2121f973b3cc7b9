/*
 * Checks how a tracked event becomes log text, ISO 8601 dates, a connection number, visit counts
 * and wire records. The fixture pins the time zone to UTC and the clock to a fixed instant, so
 * expected strings can be written out in full. The tests fill in an event by hand, or call a
 * helper directly, and compare the result. Locale and time zone belong to the whole process, so
 * the test that switches locales puts them back itself.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>

#include "platform/foundation/Clock.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

// A locale that groups digits: the year would read "2,027" through it.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The string holds the byte value 3, not the digit '3': groups of three digits, repeated to
    // the left.
    std::string do_grouping() const override { return "\3"; }
};

class TrackedEventTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        setEnv("TZ", "UTC");
        // The C library may keep using the old zone until tzset() rereads TZ, so it follows the
        // change of the variable.
        tzset();
        platform::Clock::useManualTime(1800000000.0);
    }
    void TearDown() override {
        platform::Clock::useRealTime();
        TrackingTest::TearDown();
        // Runs after the base TearDown so that the C library picks up TZ as the base class leaves
        // it.
        tzset();
    }
};

TEST_F(TrackedEventTest, AnEventHasNoIdUntilItIsQueued) {
    EXPECT_EQ(LuminaTrackedEvent().eventID, 0u);
    EXPECT_EQ(LuminaTrackedEvent().dbID, -1);
}

TEST_F(TrackedEventTest, LogTextAndDescription) {
    LuminaTrackedEvent e;
    e.dbID = 7;
    e.eventID = 7;
    e.runID = 1000;
    e.runDuration = 3;
    e.runNumber = 2;
    e.timestamp = platform::Date::fromTimeIntervalSince1970(1800000000.0);
    e.eventType = "tap";
    e.connStatus = "WiFiConnected";
    e.isFirstForHour = true;
    e.isFirstForDay = true;
    e.location = TrackedLocation{40.5, -73.25, 12, 65, 10};
    e.adID = "ad-1";
    e.userCount = 2;
    e.userDuration = 9;
    e.userDict = {{"k", "v v"}};
    e.stringValues = {{"MMAdSlot", "banner"}};
    e.numericValues = {{"n", 2.5}};
    e.durationValues = {{"d", 7}};
    e.appVersion = "1.0";
    e.systemVersion = "4.2";
    // The bracket holds runNumber:runID:runDuration, here 2:1000:3. userDict is set but has no
    // place in this text; description() below prints it instead.
    EXPECT_EQ(e.loggingDescription(),
              "=> [2:1000:3] 2027-01-15 08:00:00 +0000: 7 \"tap\" (WiFiConnected)\n"
              "Location: 40.50 lat, -73.25 lon, 12.00 alt\n"
              "adId: ad-1\n"
              "userCount: 2\n"
              "userDur: 9\n"
              "stringValues: {\n    MMAdSlot = banner;\n}\n"
              "numericValues: {\n    n = 2.5;\n}\n"
              "durationValues: {\n    d = 7;\n}");
    // Starts with dbID, eventID, runID, runDuration and runNumber. "v v" is quoted because of its
    // space, while a plain word such as banner above is not.
    EXPECT_EQ(e.description(),
              "7 7 1000 3 2 2027-01-15 08:00:00 +0000 tap WiFiConnected 0 1 1 0 40.50/-73.25/12.00 "
              "{\n    k = \"v v\";\n} 1.0 4.2");

    // Only what is there: no location, ad, counts or values.
    LuminaTrackedEvent bare;
    bare.eventType = "tap";
    EXPECT_EQ(bare.loggingDescription(), "=> [0:0:0] (null): 0 \"tap\" ((null))");
    bare.location = TrackedLocation{1, 2, 3, -1, -1};  // not a valid position
    // The negative accuracy turns coordinates 1, 2, 3 into zeros. The versions are read from the
    // event itself, since a new event may already carry them.
    EXPECT_EQ(bare.description(),
              "-1 0 0 0 0 (null) tap (null) 0 0 0 0 0.00/0.00/0.00 (null) " + bare.appVersion.value_or("(null)") +
                  " " + bare.systemVersion.value_or("(null)"));
}

TEST_F(TrackedEventTest, DatesAreGregorianWithAsciiDigitsWhateverTheLocale) {
    const auto date = platform::Date::fromTimeIntervalSince1970(1800000000.0);
    EXPECT_EQ(ISO8601StringFromDate(date), "2027-01-15T08:00:00+0000");
    // A locale with another calendar or digits must not change the text.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(ISO8601StringFromDate(date), "2027-01-15T08:00:00+0000");
    // The old name was copied into a string because a later setlocale() call may overwrite the
    // buffer it returned.
    std::setlocale(LC_ALL, saved.c_str());
    // The new locale owns the facet and deletes it. Streams created from here on take up the
    // grouping.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    EXPECT_EQ(ISO8601StringFromDate(date), "2027-01-15T08:00:00+0000");
    std::locale::global(previous);
    setEnv("TZ", "PST8PDT");
    tzset();
    // 08:00 UTC less eight hours is midnight on the same day; January falls outside daylight time,
    // hence -0800.
    EXPECT_EQ(ISO8601StringFromDate(date), "2027-01-15T00:00:00-0800");
}

TEST_F(TrackedEventTest, ConnectionStatusNumbers) {
    // 1 is the fallback: an empty, unknown or absent status all give it.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {"NotConnected", 0}, {"CDNConnected", 2}, {"WiFiConnected", 3}, {"", 1}, {"other", 1}, {std::nullopt, 1}};
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name.value_or("nil"));
        LuminaTrackedEvent e;
        e.connStatus = name;
        EXPECT_EQ(e.connStatusEnum(), number);
    }
}

TEST_F(TrackedEventTest, VisitCountsAndBreadcrumbs) {
    std::vector<MMAdEventURL> counts;
    std::vector<MMAdEventBreadcrumb> trail;
    // A visit lasts until the next entry's time, and the closing entry only ends the last one. A
    // runs 10 to 25, B 25 to 40, A again 40 to 70, giving 15, 15 and 30 seconds.
    LuminaTrackedEvent::getVisitCounts(counts, trail,
                                       {{"A", 10}, {"B", 25}, {"A", 40}, {MMEmbeddedBrowserClosedURL, 70}});
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].url(), "A");
    EXPECT_EQ(counts[0].id(), 1);
    EXPECT_EQ(counts[0].visitCount(), 2);
    EXPECT_EQ(counts[1].url(), "B");
    EXPECT_EQ(counts[1].id(), 2);
    EXPECT_EQ(counts[1].visitCount(), 1);
    // An assertion, because the loop below indexes three elements and would read past the end of a
    // shorter trail.
    ASSERT_EQ(trail.size(), 3u);
    // The trail is newest first, so the 30-second visit to A leads. Both visits to A share id 1.
    const std::pair<int, double> expected[] = {{1, 30}, {2, 15}, {1, 15}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(trail[i].urlID(), expected[i].first);
        EXPECT_EQ(trail[i].duration(), expected[i].second);
    }
    // The vectors still hold the earlier results, so this also shows that the call empties them. A
    // closing entry alone counts as no visit.
    LuminaTrackedEvent::getVisitCounts(counts, trail, {{MMEmbeddedBrowserClosedURL, 5}});
    EXPECT_TRUE(counts.empty());
    EXPECT_TRUE(trail.empty());
}

TEST_F(TrackedEventTest, WireRecords) {
    LuminaTrackedEvent e;
    e.eventType = "MMAdViewed";
    e.timestamp = platform::Date::fromTimeIntervalSince1970(1800000000.0);
    e.connStatus = "WiFiConnected";
    // The literal text "(null)" counts as no ad, so the plain Event record is chosen below.
    e.adID = "(null)";
    e.location = TrackedLocation{1, 2, 3, -1, 0};
    EXPECT_TRUE(std::holds_alternative<Event>(e.thriftRepresentation()));
    const Event plain = e.eventRecord();
    EXPECT_EQ(plain.eventID(), std::to_string(e.eventID));
    EXPECT_EQ(plain.time(), "2027-01-15T08:00:00+0000");
    EXPECT_EQ(plain.conn(), 3);
    EXPECT_FALSE(plain.latIsSet());  // accuracy -1: no position
    EXPECT_FALSE(plain.uCountIsSet());

    e.adID = "ad-1";
    e.userCount = 2;
    e.stringValues = {{"MMAdSlot", "banner"}};
    // With an accuracy of zero or more the same coordinates are now sent.
    e.location->horizontalAccuracy = 5;
    // Kept in a local because the reference taken below points into it.
    const auto record = e.thriftRepresentation();
    ASSERT_TRUE(std::holds_alternative<LuminaAdEvent>(record));
    const auto& ad = std::get<LuminaAdEvent>(record);
    EXPECT_EQ(ad.adID(), "ad-1");
    // The slot name is taken from the MMAdSlot entry, which also stays in the string values
    // checked at the end.
    EXPECT_EQ(ad.adSlotName(), "banner");
    EXPECT_EQ(ad.lat(), 1);
    EXPECT_EQ(ad.uCount(), 2);
    EXPECT_EQ(ad.adIsAClone(), 0);
    ASSERT_TRUE(ad.stringValues());
    EXPECT_EQ((*ad.stringValues())[0].value(), "banner");
}

}  // namespace
}  // namespace tracking
