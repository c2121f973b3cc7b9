// The cached ad model: what a control dictionary gives, the date forms, and
// every eligibility rule as a table of named cases over the ad cache store.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"

namespace lumina {
namespace {

using platform::Date;
using platform::Value;

// Checks MMCachedAd through its public fields and rule methods. Ads come either from
// initWithDictionary, which exercises parsing, or from a plain object whose fields are set by
// hand, which isolates a single rule. The rules that depend on past impressions also need the ad
// cache store, so those cases write impressions first and ask the ad afterwards. Results depend on
// process-wide state: the manual clock standing at testing::kStart, the time zone, and the main
// screen's bounds and scale. A test that moves one of these has to do so before the call that
// reads it.
class MMCachedAdTest : public testing::LuminaTest {};

TEST_F(MMCachedAdTest, ADictionaryWithOnlyAnIDTakesEveryDefault) {
    // The slot type and the main file are given because two defaults derive from them: the size
    // comes from the slot type, and the controller class from the kind of main file, here .html.
    auto ad = MMCachedAd::initWithDictionary(
        {{"adID", Value("ad-1")}, {"adSlotType", Value(5)}, {"mainFile", Value("index.html")}});
    EXPECT_EQ(ad->adID, "ad-1");
    // With no limit in the dictionary the field holds the largest int, so a count compared with it
    // does not reach it in practice.
    EXPECT_EQ(ad->maxImpressions, 2147483647);
    EXPECT_EQ(ad->maxRunImpressions, 2147483647);
    EXPECT_EQ(ad->impressions, 0);
    EXPECT_EQ(ad->blockList, std::vector<std::string>{});
    EXPECT_EQ(ad->slotTargetNames, std::vector<std::string>{});
    EXPECT_EQ(ad->slotTargetKeywords, std::vector<std::string>{});
    // Absent dates stay empty here, while a default-constructed ad holds the distant past and
    // future. The date rule must accept both forms as an open window.
    EXPECT_EQ(ad->startDate, std::nullopt);
    EXPECT_EQ(ad->endDate, std::nullopt);
    EXPECT_EQ(ad->lastModDate, std::nullopt);
    // The dictionary names no fetch date, so the ad takes the current time, which is the manual
    // clock's start.
    EXPECT_EQ(ad->fetchDate, Date::fromTimeIntervalSince1970(testing::kStart));
    EXPECT_EQ(ad->adWeight, 1.0f);
    EXPECT_EQ(ad->width, 320);  // the slot type's frame
    EXPECT_EQ(ad->height, 480);
    EXPECT_EQ(ad->avcClassName, "MMHTMLAdViewController");
    EXPECT_EQ(ad->minimumNetwork, 0);

    // Each plain ad draws its own random value.
    EXPECT_NE(MMCachedAd().randomValue, MMCachedAd().randomValue);
    MMCachedAd plain;
    EXPECT_EQ(plain.startDate, MMCachedAd::kDistantPast);
    EXPECT_EQ(plain.endDate, MMCachedAd::kDistantFuture);
    // Its dictionary form is always empty, whatever it holds.
    EXPECT_TRUE(ad->dictionaryRepresentation().empty());
}

// A stored ad's picture is decoded before anything knows where it will be
// drawn: at no more than the screen's pixels (320 x 480, covered), keeping
// its size in points for the layout that shows it.
TEST_F(MMCachedAdTest, AStoredAdsPictureIsDecodedAtTheScreensPixels) {
    // The expected pixels come from covering the screen without enlarging. For 2048 x 1024 the
    // factors are 320/2048 = 0.156 and 480/1024 = 0.469; the larger one covers both sides and
    // gives 960 x 480. For 100 x 60 the larger factor would be 8, above 1, so the picture keeps
    // its own pixels.
    const struct {
        const char* name;
        // Size of the source PNG in pixels, which is also the size in points the decoded image
        // must report.
        int width, height;
        int pixelWidth, pixelHeight;
    } cases[] = {
        {"larger than the screen", 2048, 1024, 960, 480},
        {"smaller than the screen", 100, 60, 100, 60},
    };
    platform::ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
    // A scale of 1 makes points and pixels equal, so the pixel limit is exactly 320 x 480.
    platform::ui::Screen::mainScreen().setScale(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = MMCachedAd::initWithDictionary({{"adID", Value("pictured")}});
        ad->imageData = platform::Data::fromString(testing::GreyPNG(c.width, c.height));
        // The checks below read ad->image at once, so they count on OnWorker returning only after
        // the decode has finished.
        platform::testing::OnWorker([&] { ad->decodePicture(); });  // as the store thread does
        ASSERT_TRUE(ad->image);
        EXPECT_EQ(ad->image->pixelWidth(), c.pixelWidth);
        EXPECT_EQ(ad->image->pixelHeight(), c.pixelHeight);
        // The size in points stays that of the source even when fewer pixels were decoded: the
        // large picture holds 960 x 480 pixels but still lays out as 2048 x 1024.
        EXPECT_EQ(ad->image->size(), (platform::ui::Size{double(c.width), double(c.height)}));
    }
    // The bounds and scale set above belong to the shared main screen, not to this test, so they
    // are put back for the tests that follow.
    platform::ui::Screen::resetMain();
}

TEST_F(MMCachedAdTest, SizesAndTypedFieldsFromTheDictionary) {
    // Width is given twice on purpose: the explicit 300 wins over the frame's 320, while the
    // height, named only by the frame, stays 50.
    auto ad = MMCachedAd::initWithDictionary({{"adID", Value("a")},
                                              {"viewFrame", Value("{{0, 0}, {320, 50}}")},
                                              {"width", Value(300)},
                                              {"mainFile", Value("banner.png")},
                                              {"blockList", Value::array({"Rock", 7, "POP"})},
                                              {"slotTargetNames", Value::array({"Home"})},
                                              {"minNetwork", Value("WiFiConnected")},
                                              {"closeButtonOrientation", Value("Horizonal")},
                                              {"displaysCloseButton", Value(true)},
                                              {"transparentView", Value(true)},
                                              {"adWeight", Value(2.5)},
                                              {"capImpressionTimeType", Value(2)}});
    EXPECT_EQ(ad->width, 300);
    EXPECT_EQ(ad->height, 50);
    // The same choice by main file as for index.html above, this time with a .png.
    EXPECT_EQ(ad->avcClassName, "MMImageAdViewController");
    EXPECT_EQ(ad->blockList, (std::vector<std::string>{"rock", "pop"}));  // lower case, strings only
    EXPECT_EQ(ad->slotTargetNames, std::vector<std::string>{"home"});
    EXPECT_EQ(ad->minimumNetwork, 2);
    EXPECT_EQ(ad->closeButtonOrientation, 1);
    EXPECT_TRUE(ad->displaysCloseButton);
    EXPECT_TRUE(ad->transparentBackground);
    EXPECT_EQ(ad->adWeight, 2.5f);
    EXPECT_EQ(ad->capImpressionTimeType, 2);

    // An update overwrites only what it names; "displayTimes" feeds the slices.
    ad->updateWithDictionary({{"maxImpressions", Value(3)},
                              {"displayTimes", Value::array({Value::dict({{"startTime", Value(60)}})})},
                              {"blockList", Value::array({"Jazz"})},
                              {"closeButtonLibID", Value(7)}});
    // Only maxImpressions was named, so the width of 300 from the first dictionary must survive
    // the update.
    EXPECT_EQ(ad->maxImpressions, 3);
    EXPECT_EQ(ad->width, 300);
    ASSERT_TRUE(ad->displayTimeSlices);
    EXPECT_EQ(ad->displayTimeSlices->size(), 1u);
    EXPECT_EQ(ad->blockList, std::vector<std::string>{"Jazz"});  // as it is
    // The field is text, so a number in the dictionary is turned into its decimal form instead of
    // being dropped.
    EXPECT_EQ(ad->closeButtonLibID, "7");

    // Sizes and numbers no field holds are clamped, not undefined.
    auto huge = MMCachedAd::initWithDictionary({{"viewSize", Value("{1e20, -1e20}")},
                                                {"adWeight", Value(1e300)},
                                                {"startDate", Value(-1e300)}});
    EXPECT_EQ(huge->width, 2147483647);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    EXPECT_EQ(huge->height, -2147483647 - 1);
    // 1e300 is beyond the largest float, about 3.4e38, so narrowing it gives infinity.
    EXPECT_TRUE(std::isinf(huge->adWeight));
    ASSERT_TRUE(huge->startDate);
    // The start lies far in the past and there is no end date, so the window is open now.
    EXPECT_FALSE(huge->blockedByStartEndDates());
}

TEST_F(MMCachedAdTest, DateForms) {
    setEnv("TZ", "Europe/Berlin");
    // Makes the C library take up the new TZ value before any local time is converted.
    tzset();
    struct Case {
        const char* name;
        Value value;
        std::optional<Date> expected;
    };
    // Numbers pass through a float, whose neighbours near 1.3 billion are 128 apart. 1300000000 is
    // a multiple of 128, so 1300000001 and 1300000063, both less than 64 above it, round down to
    // it. Text is read as local time: 07:06:40 in Berlin in mid-March is 06:06:40 UTC, hence the
    // 3600 seconds less.
    const Case cases[] = {
        {"seconds as a single-precision float", Value(1300000001.0), Date::fromTimeIntervalSince1970(1300000000.0)},
        {"another point of the same 128-second step", Value(1300000063.0),
         Date::fromTimeIntervalSince1970(1300000000.0)},
        {"local time text (an hour ahead of UTC)", Value("2011-03-13 07:06:40"), Date::fromTimeIntervalSince1970(1300000000.0 - 3600)},
        {"a date without time", Value("2011-03-13"), std::nullopt},
        {"trailing text", Value("2011-03-13 07:06:40x"), std::nullopt},
        {"no such day", Value("2011-02-30 07:06:40"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback, one second after 1970, differs from every expected value. The empty
        // results therefore show that text which cannot be read gives no date instead of the
        // fallback.
        EXPECT_EQ(MMCachedAd::dateFromObject(&c.value, Date::fromTimeIntervalSince1970(1)), c.expected);
    }
    // A value that is neither number nor text, such as an array, does give the fallback.
    const Value wrongKind = Value::array({});
    EXPECT_EQ(MMCachedAd::dateFromObject(&wrongKind, Date::fromTimeIntervalSince1970(1)),
              Date::fromTimeIntervalSince1970(1));
    EXPECT_EQ(MMCachedAd::dateFromObject(nullptr, std::nullopt), std::nullopt);
}

TEST_F(MMCachedAdTest, DatesBeyondAnyCalendarAreDescribedAsNumbers) {
    MMCachedAd ad;
    ad.adID = "far";
    ad.endDate = platform::Date::fromTimeIntervalSince1970(INFINITY);
    ad.startDate = platform::Date::fromTimeIntervalSince1970(-INFINITY);
    ad.lastModDate = platform::Date::fromTimeIntervalSince1970(NAN);
    ad.fetchDate = platform::Date::fromTimeIntervalSince1970(1e300);
    // The one ordinary date among them, showing that the calendar form in UTC is still used where
    // it can be.
    ad.lastDisplayDate = platform::Date::fromTimeIntervalSince1970(0);
    const std::string text = ad.description();
    EXPECT_NE(text.find("endDate: inf"), std::string::npos) << text;
    EXPECT_NE(text.find("startDate: -inf"), std::string::npos) << text;
    EXPECT_NE(text.find("lastModDate: nan"), std::string::npos) << text;
    EXPECT_NE(text.find("fetchDate: 1e+300"), std::string::npos) << text;
    EXPECT_NE(text.find("lastDisplayDate: 1970-01-01 00:00:00 +0000"), std::string::npos) << text;
    // Converting NaN, an infinity or a huge double to an integer is undefined in C++, so such
    // times must be handled before the conversion. Whatever the input, the result has to be a
    // valid second of a day, 0 to 86399, because time slices are expressed in that range.
    for (const double t : {double(INFINITY), double(-INFINITY), double(NAN), 1e300, -1e300}) {
        SCOPED_TRACE(t);
        const auto seconds = MMCachedAd::secondsSinceStartOfDay(platform::Date::fromTimeIntervalSince1970(t));
        EXPECT_GE(seconds, 0);
        EXPECT_LT(seconds, 86400);
    }
}

TEST_F(MMCachedAdTest, CloseButtonOrientationNames) {
    EXPECT_EQ(MMCachedAd::closebuttonOrientationStringtoInt("Vertical"), 0);
    EXPECT_EQ(MMCachedAd::closebuttonOrientationStringtoInt("Horizonal"), 1);
    EXPECT_EQ(MMCachedAd::closebuttonOrientationStringtoInt("Horizontal"), 2);
    EXPECT_EQ(MMCachedAd::closebuttonOrientationStringtoInt("vertical"), 2);
}

// One rule asked of one ad in one situation.
struct RuleCase {
    // Shown through SCOPED_TRACE, so a failure names its row.
    const char* name;
    // Prepares the ad, whose ID is already "ad", and the freshly emptied store. It must leave the
    // clock at testing::kStart, since the rule is asked right after it.
    std::function<void(MMCachedAd&, MMCachedAdDatabase&)> setUp;
    std::function<bool(const MMCachedAd&)> rule;
    // Each rule in the table answers whether the ad is blocked, so true means it may not be shown.
    bool expected;
};

void AtTime(double t) { platform::Clock::useManualTime(t); }
// Caps counted in days turn over at local midnight, not 24 hours after an impression, so the cases
// place impressions a minute to either side of this moment.
constexpr double kMidnight = testing::kStart - 8 * 3600;  // local midnight of the start day (UTC)

TEST_F(MMCachedAdTest, EligibilityRules) {
    using Ad = MMCachedAd;
    using DB = MMCachedAdDatabase;
    // These wrappers give the member functions one common signature, so that a table row can name
    // its rule as a plain value.
    const auto dates = [](const Ad& a) { return a.blockedByStartEndDates(); };
    const auto slices = [](const Ad& a) { return a.blockedByTimeSlices(); };
    const auto network = [](const Ad& a) { return a.blockedByNetworkRequirements(); };
    const auto run = [](const Ad& a) { return a.blockedByRunImpressions(); };
    const auto adCap = [](const Ad& a) { return a.blockedbyAdCap(); };
    const auto appCap = [](const Ad& a) { return a.blockedbyAppCap(); };
    const Date now = Date::fromTimeIntervalSince1970(testing::kStart);
    // Records one impression of the given ad at time t. The save takes no time argument and uses
    // the clock, so the clock is moved there and then back to the start, where the rule is
    // evaluated. The size matters because the application's cap counts 320 x 480 and 1024 x 768
    // but not 320 x 50.
    auto capAt = [](DB& db, const char* id, double t, int w, int h) {
        Ad shown;
        shown.adID = id;
        shown.width = w;
        shown.height = h;
        AtTime(t);
        ASSERT_TRUE(db.saveCapImpressionDataForAd(shown));
        AtTime(testing::kStart);
    };
    // Times are seconds since local midnight, so 09:00 is 32400 and now is 28800. A missing side
    // is left out of the dictionary and leaves the slice open there: no start means from midnight,
    // no end means to the end of the day.
    auto slice = [](std::optional<int> start, std::optional<int> end) {
        platform::Dictionary d;
        if (start) d["startTime"] = Value(*start);
        if (end) d["endTime"] = Value(*end);
        return Value(std::move(d));
    };
    // Date windows and slices include both bounds, and an ad with slices is blocked only when none
    // of them holds now. Cap type 1 counts hours, type 2 counts calendar days including today, and
    // type 3 sets no cap. A one-day cap thus ignores an impression at 23:59 yesterday, while a
    // two-day cap counts it. A cap blocks once the count reaches the maximum, so a maximum of 0
    // blocks with no impression at all; a run limit of 0, by contrast, means no limit.
    const RuleCase cases[] = {
        // dates
        {"inside the window", [&](Ad& a, DB&) { a.startDate = now.addingTimeInterval(-1); a.endDate = now.addingTimeInterval(1); }, dates, false},
        {"before the start", [&](Ad& a, DB&) { a.startDate = now.addingTimeInterval(1); }, dates, true},
        {"after the end", [&](Ad& a, DB&) { a.endDate = now.addingTimeInterval(-1); }, dates, true},
        {"on both bounds", [&](Ad& a, DB&) { a.startDate = now; a.endDate = now; }, dates, false},
        {"no dates at all", [&](Ad& a, DB&) { a.startDate.reset(); a.endDate.reset(); }, dates, false},
        // time slices (now is 08:00:00 local)
        {"no slices", [](Ad&, DB&) {}, slices, false},
        {"a slice from 09:00", [&](Ad& a, DB&) { a.displayTimeSlices = platform::Array{slice(9 * 3600, {})}; }, slices, true},
        {"a slice from 01:00 to the end of the day", [&](Ad& a, DB&) { a.displayTimeSlices = platform::Array{slice(3600, {})}; }, slices, false},
        {"a slice of exactly now", [&](Ad& a, DB&) { a.displayTimeSlices = platform::Array{slice(8 * 3600, 8 * 3600)}; }, slices, false},
        {"a slice ending a second ago, and one later", [&](Ad& a, DB&) { a.displayTimeSlices = platform::Array{slice({}, 8 * 3600 - 1), slice(9 * 3600, {})}; }, slices, true},
        // network (the device is on carrier data)
        {"Wi-Fi required on carrier data", [](Ad& a, DB&) { a.minimumNetwork = 2; }, network, true},
        {"carrier data required on carrier data", [](Ad& a, DB&) { a.minimumNetwork = 1; }, network, false},
        // impressions per run
        {"run limit reached", [](Ad& a, DB& db) { a.maxRunImpressions = 2; db.incrementRunImpressionsForAdWithID("ad"); db.incrementRunImpressionsForAdWithID("ad"); }, run, true},
        {"run limit not reached", [](Ad& a, DB& db) { a.maxRunImpressions = 2; db.incrementRunImpressionsForAdWithID("ad"); }, run, false},
        {"another ad's run impressions", [](Ad& a, DB& db) { a.maxRunImpressions = 1; db.incrementRunImpressionsForAdWithID("other"); }, run, false},
        {"a run limit below 1 is none", [](Ad& a, DB& db) { a.maxRunImpressions = 0; db.incrementRunImpressionsForAdWithID("ad"); }, run, false},
        // the ad's own cap
        {"a cap of one a day, shown today", [&](Ad& a, DB& db) { a.capImpressionTimeType = 2; a.capImpressionTime = 1; a.capImpressionMax = 1; capAt(db, "ad", kMidnight + 60, 320, 50); }, adCap, true},
        {"a cap of one a day, shown yesterday", [&](Ad& a, DB& db) { a.capImpressionTimeType = 2; a.capImpressionTime = 1; a.capImpressionMax = 1; capAt(db, "ad", kMidnight - 60, 320, 50); }, adCap, false},
        {"a cap of two days counts yesterday", [&](Ad& a, DB& db) { a.capImpressionTimeType = 2; a.capImpressionTime = 2; a.capImpressionMax = 1; capAt(db, "ad", kMidnight - 60, 320, 50); }, adCap, true},
        {"a cap of two an hour, shown twice", [&](Ad& a, DB& db) { a.capImpressionTimeType = 1; a.capImpressionTime = 1; a.capImpressionMax = 2; capAt(db, "ad", testing::kStart - 1800, 320, 50); capAt(db, "ad", testing::kStart - 60, 320, 50); }, adCap, true},
        {"an hourly cap, shown two hours ago", [&](Ad& a, DB& db) { a.capImpressionTimeType = 1; a.capImpressionTime = 1; a.capImpressionMax = 1; capAt(db, "ad", testing::kStart - 7200, 320, 50); }, adCap, false},
        {"another ad's impressions", [&](Ad& a, DB& db) { a.capImpressionTimeType = 1; a.capImpressionTime = 1; a.capImpressionMax = 1; capAt(db, "ad2", testing::kStart - 60, 320, 50); }, adCap, false},
        {"a maximum of 0 always blocks", [](Ad& a, DB&) { a.capImpressionTimeType = 1; a.capImpressionMax = 0; }, adCap, true},
        {"no cap type", [&](Ad& a, DB& db) { a.capImpressionTimeType = 3; a.capImpressionMax = 0; capAt(db, "ad", testing::kStart - 60, 320, 50); }, adCap, false},
        // the application's cap on full-screen impressions
        {"the app cap ignores banners", [&](Ad&, DB& db) { ASSERT_TRUE(db.updateAppImpressionData(1, 1, 1, 0)); capAt(db, "x", testing::kStart - 60, 320, 50); }, appCap, false},
        {"the app cap counts any ad's interstitial", [&](Ad&, DB& db) { ASSERT_TRUE(db.updateAppImpressionData(1, 1, 1, 0)); capAt(db, "x", testing::kStart - 60, 320, 480); }, appCap, true},
        {"landscape tablet sizes are full screen", [&](Ad&, DB& db) { ASSERT_TRUE(db.updateAppImpressionData(1, 1, 1, 0)); capAt(db, "x", testing::kStart - 60, 1024, 768); }, appCap, true},
        {"no app cap set", [&](Ad&, DB& db) { capAt(db, "x", testing::kStart - 60, 320, 480); }, appCap, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store.
        restart();
        // Rows reuse the ID "ad", so leftovers would change later answers: the impression from
        // "shown today" would also block "shown yesterday". The file has to be gone before setUp
        // uses the store.
        platform::FileManager::defaultManager().removeItem(tracking::MMSQLite3DB::pathForDatabase("MMAdCache", "Lumina/MMAdCache"));
        // A plain ad starts with an open date window, which is why a row need only set the bound
        // it is about.
        Ad ad;
        ad.adID = "ad";
        c.setUp(ad, db());
        EXPECT_EQ(c.rule(ad), c.expected);
    }
}

TEST_F(MMCachedAdTest, KeywordsNamesAndKeys) {
    MMCachedAd ad;
    // The ad's own keywords are the patterns and the slot's words are the text searched. A hit
    // anywhere is enough, so "jazz|blues" finds "delta blues", while "^rock" must stand at the
    // start and misses "hard rock".
    ad.slotTargetKeywords = std::vector<std::string>{"^rock", "jazz|blues"};
    ad.blockList = std::vector<std::string>{"talk.*"};
    ad.slotTargetKey = "Sports";
    // Held in lower case, as initWithDictionary stores it; the slot's name is compared without
    // regard to case and as a whole, so "Home" matches and "homepage" does not.
    ad.slotTargetNames = std::vector<std::string>{"home"};
    struct Case {
        const char* name;
        // Already computed when the table is built, so the loop below only compares and reports.
        bool actual;
        bool expected;
    };
    using V = std::vector<std::string>;
    // The first argument of blockedByBlockKeywords is the slot's block list, tested against the
    // ad's keywords; the second is the slot's keywords, tested against the ad's block list. A hit
    // in either half blocks: "rock and roll" meets "^rock", and "talkradio" meets "talk.*".
    const Case cases[] = {
        {"a slot block keyword hit by an ad keyword", ad.blockedByBlockKeywords(V{"rock and roll"}, V{}), true},
        {"a slot keyword hit by the ad's block list", ad.blockedByBlockKeywords(V{}, V{"talkradio"}), true},
        {"neither half hits", ad.blockedByBlockKeywords(V{"hard rock"}, V{"news"}), false},
        {"empty slot lists block nothing", ad.blockedByBlockKeywords(V{}, V{}), false},
        {"keywords match by pattern", ad.matchesSlotTargetKeywords(V{"delta blues"}), true},
        {"anchored keyword misses", ad.matchesSlotTargetKeywords(V{"hard rock"}), false},
        {"no slot keywords", ad.matchesSlotTargetKeywords(V{}), false},
        {"the ad has keywords", ad.hasSlotTargetKeywords(), true},
        {"the key without regard to case", ad.matchesSlotTargetKey("sPORTS"), true},
        {"another key", ad.matchesSlotTargetKey("news"), false},
        {"an empty key", ad.matchesSlotTargetKey(""), false},
        {"a slot name in lower case", ad.matchesSlotName("Home"), true},
        {"a longer slot name", ad.matchesSlotName("homepage"), false},
        {"no slot name", ad.matchesSlotName(""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }

    // A keyword from ad data that does not compile is no match, not an error.
    MMCachedAd broken;
    // An unclosed group here and an unclosed bracket below, so neither pattern compiles. For
    // targeting that means the ad does not match; for blocking it means the ad is not blocked.
    broken.slotTargetKeywords = std::vector<std::string>{"(rock"};
    broken.blockList = std::vector<std::string>{"[talk"};
    EXPECT_FALSE(broken.matchesSlotTargetKeywords(V{"rock"}));
    EXPECT_FALSE(broken.blockedByBlockKeywords(V{"rock"}, V{"talk"}));
    // The log names the pattern that failed, which is the only trace of it, since the caller just
    // sees false.
    EXPECT_TRUE(log_.contains("Could not compile regex \"(rock\""));
}

}  // namespace
}  // namespace lumina
