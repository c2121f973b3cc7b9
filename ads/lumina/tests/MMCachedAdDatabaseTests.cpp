// The ad cache store: ads stored and read back whole, values that hold
// quotes, the slot queries, the upgrade of an older file, the counters
// across restarts, expiry and folder housekeeping, and the tracking
// server's ad instructions.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/testing/Pump.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Image.h"

namespace lumina {
namespace {

using platform::Date;
using platform::Value;

// Stores and reads ads through db(), and changes the same file behind the store's back through
// Sql, so a test can set up rows that the store's own calls would not write. Tests that must prove
// a value reached the file call restart() between the write and the read. Ads come from makeAd and
// are compared by ID through Ids. The store's file lies inside the ad cache folder, which is why
// the folder tests also check that the file outlives each cleaning.
class MMCachedAdDatabaseTest : public testing::LuminaTest {
protected:
    static std::string storePath() { return tracking::MMSQLite3DB::pathForDatabase("MMAdCache", "Lumina/MMAdCache"); }
    std::string folder() { return link_->cachedAdsFolderPath(); }

    // Fills in only the ID, slot type and size, and leaves the rest to MMCachedAd's defaults. A
    // test that depends on an impression limit, an end date or a close button therefore sets it on
    // the returned ad before inserting it.
    std::shared_ptr<MMCachedAd> makeAd(const std::string& id, int slotType = 3) {
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = id;
        ad->adSlotType = slotType;
        ad->width = 320;
        ad->height = 50;
        return ad;
    }
    // Runs SQL on the store's file through a connection of its own.
    // On a worker, as another program's connection would be: never on the main thread.
    static void Sql(const std::string& sql) {
        // A failed ASSERT in here leaves only this lambda: the SQL is skipped and the failure
        // recorded, but the calling test runs on.
        platform::testing::OnWorker([&] {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
            // After a success error is still null, which sqlite3_free accepts, so both outcomes
            // share this one path.
            sqlite3_free(error);
            sqlite3_close(db);
        });
    }
    // The store's own column test, on its thread.
    bool HasColumn(const char* column, const char* table) {
        return LuminaStoreThread::run([&] { return db().columnNamedExistsInTable(column, table); });
    }
    // A query that failed (nullopt) and one that found nothing both come out as an empty list, so
    // this helper cannot tell them apart. The order of the ads is kept, because the slot query
    // tests compare order as well as content.
    static std::vector<std::string> Ids(const std::optional<MMCachedAdDatabase::Ads>& ads) {
        std::vector<std::string> out;
        for (const auto& ad : ads.value_or(MMCachedAdDatabase::Ads{})) out.push_back(ad->adID.value_or("nil"));
        return out;
    }
};

TEST_F(MMCachedAdDatabaseTest, AnAdComesBackAsItWasStored) {
    // The dictionary below gives no user agent. The ad is expected to come back with this one, so
    // the value has to be in place before the ad is stored and read.
    link_->agent = "Agent/1.0";
    auto ad = MMCachedAd::initWithDictionary({
        {"adID", Value("full")},
        {"adVersion", Value(4)},
        {"mainFile", Value("index.html")},
        {"expandedMainFile", Value("big.html")},
        {"expandedTitle", Value("Big")},
        {"lastModDate", Value(1300000000)},
        {"adType", Value(3)},
        {"adSlotType", Value(5)},
        {"clipType", Value(2)},
        {"expandedWidth", Value(640)},
        {"expandedHeight", Value(960)},
        {"clickThroughURLString", Value("http://ads.example/click?a=1&b='2'")},
        {"htmlResources", Value::dict({{"page", Value("index.html")}})},
        {"maxImpressions", Value(10)},
        {"maxRunImpressions", Value(3)},
        {"startDate", Value("2027-01-01 00:00:00")},
        {"endDate", Value("2027-12-31 23:59:59")},
        {"displayTimeSlices", Value::array({Value::dict({{"startTime", Value(3600)}, {"endTime", Value(7200)}})})},
        {"blockList", Value::array({"talk", "news"})},
        {"slotTargetKey", Value("Home")},
        {"slotTargetNames", Value::array({"home", "player"})},
        {"slotTargetKeywords", Value::array({"rock.*"})},
        {"isTest", Value(true)},
        {"minNetwork", Value("CDNConnected")},
        {"closeButtonLibID", Value("RoundClose")},
        {"closeButtonOrientation", Value("Horizonal")},
        {"displaysCloseButton", Value(true)},
        {"adWeight", Value(0.5)},
        {"trackingPixels", Value::array({"http://pixel.example/1?id=[MM_DEVICEID]"})},
        {"notForAdRotation", Value(true)},
        {"transparentView", Value(true)},
        {"expandableType", Value(1)},
        {"offsetExpandableCorner", Value(2)},
        {"offsetExpandableX", Value(-5)},
        {"offsetExpandableY", Value(6)},
        {"expandableRelocation", Value(1)},
        {"capImpressionMax", Value(2)},
        {"capImpressionTime", Value(3)},
        {"capImpressionTimeType", Value(1)},
    });
    // The sides differ, so an image that came back with width and height exchanged would fail the
    // size checks.
    ad->image = platform::ui::Image::blank(4, 3);
    ASSERT_TRUE(db().insertCachedAd(*ad));
    // Inserting an ad that displays a close button also asks the link for that button by name, and
    // here exactly once.
    EXPECT_EQ(link_->closeButtons, std::vector<std::string>{"RoundClose"});

    restart();
    auto back = db().adWithID("full");
    ASSERT_TRUE(back);
    ad->userAgent = "Agent/1.0";  // the ad server's, for an ad without its own
    // The description covers nearly every field; the rest are compared one by one.
    back->randomValue = ad->randomValue;
    // The two descriptions can only match once randomValue has been copied across, since it
    // belongs to the object and would otherwise be free to differ.
    EXPECT_EQ(back->description(), ad->description());
    EXPECT_EQ(back->adVersion, 4);
    EXPECT_EQ(back->mainFile, "index.html");
    EXPECT_EQ(back->expandedMainFile, "big.html");
    EXPECT_EQ(back->expandedTitle, "Big");
    EXPECT_EQ(back->expandedWidth, 640);
    EXPECT_EQ(back->expandedHeight, 960);
    EXPECT_EQ(back->htmlResources, ad->htmlResources);
    EXPECT_EQ(back->slotTargetNames, ad->slotTargetNames);
    // The dictionary gave the network as the word "CDNConnected"; the ad holds and stores it as
    // the number 1.
    EXPECT_EQ(back->minimumNetwork, 1);
    EXPECT_TRUE(back->displaysCloseButton);
    EXPECT_EQ(back->fetchDate, ad->fetchDate);
    ASSERT_TRUE(back->image);
    EXPECT_EQ(back->image->pixelWidth(), 4);
    EXPECT_EQ(back->image->pixelHeight(), 3);
    ASSERT_TRUE(back->displayTimeSlices);
    EXPECT_EQ((*back->displayTimeSlices)[0]["endTime"].asInt(), 7200);

    // An update changes the ad but not its impressions nor when it was last shown.
    ASSERT_TRUE(db().saveImpressionDataForAd(*back));  // one impression counted each time
    ASSERT_TRUE(db().saveImpressionDataForAd(*back));
    back->adWeight = 3;
    // The store holds 2 after the two saves above, and 9 is a count it never held. Reading 2 back
    // after the update, next to the new weight of 3, shows that updateOrInsertCachedAd writes the
    // ad's fields but passes over the copy's count. With a maximum of 10 the ad is still below its
    // limit, so adWithID can find it.
    back->impressions = 9;
    ASSERT_TRUE(db().updateOrInsertCachedAd(*back));
    auto again = db().adWithID("full");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->adWeight, 3.0f);
    EXPECT_EQ(again->impressions, 2);
    // Still one row: the update found the ad by its ID and did not add a second.
    EXPECT_EQ(db().retrieveAllAds()->size(), 1u);
}

TEST_F(MMCachedAdDatabaseTest, ServerStringsHoldingQuotesAreStoredAsTheyAre) {
    auto ad = makeAd("it's 'quoted'");
    ad->slotTargetKeywords = std::vector<std::string>{"o'clock", "\"double\""};
    // Pasted into the statement's text, this value would close the string and the value list and
    // then run a second statement that drops the table. It has to come back as plain text in the
    // list.
    ad->blockList = std::vector<std::string>{"x'); DROP TABLE cachedAds; --"};
    ad->mainFile = "a'b.html";
    ASSERT_TRUE(db().insertCachedAd(*ad));
    auto back = db().adWithID("it's 'quoted'");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->slotTargetKeywords, ad->slotTargetKeywords);
    EXPECT_EQ(back->blockList, ad->blockList);
    EXPECT_EQ(back->mainFile, "a'b.html");
    // A quote cannot widen a query either.
    EXPECT_FALSE(db().haveAdWithID("x' OR '1'='1"));
    EXPECT_EQ(db().adWithID("x' OR '1'='1"), nullptr);

    // False is the expected answer and not an error: it says that no row existed for this web view
    // and one was created. A later request from the same view gets true.
    ASSERT_FALSE(db().incrementWebViewLocatingForAdSlotID("slot'1", "it's 'quoted'", 3, {320, 50}, {"a'b"}, {"c'd"}, "view'1"));
    auto slot = db().slotWithWebView("view'1");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->adSlotID, "slot'1");
    EXPECT_EQ(slot->blockList, std::vector<std::string>{"a'b"});
    ASSERT_TRUE(db().saveCapImpressionDataForAd(*ad));
    EXPECT_EQ(db().retreiveAdCapImpressions()->at(0).adID, "it's 'quoted'");
}

TEST_F(MMCachedAdDatabaseTest, SlotQueries) {
    // Stored in the order in which they were last shown, least recent first.
    const std::pair<const char*, int> ads[] = {{"i5b", 5}, {"i5a", 5}, {"i6", 6}, {"m7", 7}, {"b3", 3}};
    // The date drops by one second with each ad: i5b gets kStart, i5a kStart - 1, and so on down
    // to b3 at kStart - 4. Sorting by display date thus gives the reverse of the insertion order,
    // and a query that returned rows as they were inserted would fail.
    double shown = testing::kStart;
    for (const auto& [id, type] : ads) {
        auto ad = makeAd(id, type);
        ad->lastDisplayDate = Date::fromTimeIntervalSince1970(shown--);
        ASSERT_TRUE(db().insertCachedAd(*ad));
    }
    auto used = makeAd("used", 6);
    used->maxImpressions = 1;
    used->impressions = 1;
    ASSERT_TRUE(db().insertCachedAd(*used));

    // The slot type ranks before the date. By date alone the order would be m7, i6, i5a, i5b;
    // instead the requested type 6 leads, the type 5 ads follow with the least recently shown
    // first, and type 7 comes last. With false as the second argument only the exact type is
    // returned, and a request for type 7 does not fall back to 5 or 6.
    EXPECT_EQ(Ids(db().retrieveAdsForSlotType(6, true)), (std::vector<std::string>{"i6", "i5a", "i5b", "m7"}));
    EXPECT_EQ(Ids(db().retrieveAdsForSlotType(5, true)), (std::vector<std::string>{"i5a", "i5b", "i6", "m7"}));
    EXPECT_EQ(Ids(db().retrieveAdsForSlotType(5, false)), (std::vector<std::string>{"i5a", "i5b"}));
    EXPECT_EQ(Ids(db().retrieveAdsForSlotType(7, true)), std::vector<std::string>{"m7"});
    // All the ads are 320 by 50, so the size query ignores slot type and orders by date alone,
    // from b3 at kStart - 4 up to i5b at kStart.
    EXPECT_EQ(Ids(db().retrieveAdsForSlotSize({320, 50})), (std::vector<std::string>{"b3", "m7", "i6", "i5a", "i5b"}));
    EXPECT_EQ(Ids(db().retrieveAdsMatchingQueryDictionary({{"adSlotType", Value(7)}})), std::vector<std::string>{"m7"});
    // An empty dictionary finds nothing; it does not mean "no condition" and return the whole
    // table.
    EXPECT_TRUE(db().retrieveAdsMatchingQueryDictionary({}).empty());
    // An ad that has used up its impressions is found by no query, but is still stored.
    EXPECT_EQ(db().adWithID("used"), nullptr);
    EXPECT_TRUE(db().haveAdWithID("used"));
}

TEST_F(MMCachedAdDatabaseTest, VersionsAndModificationDates) {
    auto ad = makeAd("a");
    ad->adVersion = 3;
    ad->lastModDate = Date::fromTimeIntervalSince1970(1300000000);
    ASSERT_TRUE(db().insertCachedAd(*ad));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("a", 3));
    EXPECT_FALSE(db().haveAdWithIDAndVersion("a", 4));
    // The stored date is 1300000000. A difference of 29 seconds either way still counts as the
    // same date, while 30 seconds does not. Without a date only the ID has to match, which is why
    // "a" is found and "b" is not.
    EXPECT_TRUE(db().haveAdWithIDAndLastModDate("a", Date::fromTimeIntervalSince1970(1300000029)));
    EXPECT_TRUE(db().haveAdWithIDAndLastModDate("a", Date::fromTimeIntervalSince1970(1299999971)));
    EXPECT_FALSE(db().haveAdWithIDAndLastModDate("a", Date::fromTimeIntervalSince1970(1300000030)));
    EXPECT_TRUE(db().haveAdWithIDAndLastModDate("a", std::nullopt));
    EXPECT_FALSE(db().haveAdWithIDAndLastModDate("b", std::nullopt));

    // Stored values that mean "none".
    Sql("UPDATE cachedAds SET lastModTimestamp = 0.05, fetchTimestamp = 0, endTimestamp = 0, startTimestamp = NULL");
    auto back = db().adWithID("a");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lastModDate, std::nullopt);
    // The fetch date is the exception among these: a stored 0 reads as the date 1970-01-01,
    // whereas 0 as an end date and 0.05 as a modification date read as no date at all.
    EXPECT_EQ(back->fetchDate, Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(back->startDate, std::nullopt);
    EXPECT_EQ(back->endDate, std::nullopt);
}

TEST_F(MMCachedAdDatabaseTest, ACloseButtonIsNamedAndFetchedWhenTheAdShowsOne) {
    auto ad = makeAd("c");
    ad->displaysCloseButton = true;
    ASSERT_TRUE(db().insertCachedAd(*ad));
    // The ad was given no button name, so the insert chose the default, and that same name is the
    // one asked of the link.
    EXPECT_EQ(db().adWithID("c")->closeButtonLibID, "PageCurlCornerCloseAd1");
    EXPECT_EQ(link_->closeButtons, std::vector<std::string>{"PageCurlCornerCloseAd1"});

    // The repairs: a full-screen ad without a name gets the default one; every ad shows a button.
    auto full = makeAd("full", 5);
    full->width = 480;
    full->height = 320;
    ASSERT_TRUE(db().insertCachedAd(*full));
    // An insert fills in the missing name itself, as shown above, so a row that displays a button
    // without a name has to be written directly for the repair to have work to do.
    Sql("UPDATE cachedAds SET displaysCloseButton = 1, closeButtonLibID = NULL WHERE adID = 'full'");
    db().fixCloseButtonNameValues();
    EXPECT_EQ(db().adWithID("full")->closeButtonLibID, "PageCurlCornerCloseAd1");
    auto plain = makeAd("plain");
    ASSERT_TRUE(db().insertCachedAd(*plain));
    db().fixCloseButtonValues();
    EXPECT_TRUE(db().adWithID("plain")->displaysCloseButton);
}

// A file as an older version left it: the ads table without the columns
// added since, and the counter tables without their sizes.
constexpr const char* kOldSchema =
    "CREATE TABLE cachedAds ( adID CHAR(50) NOT NULL PRIMARY KEY, fetchTimestamp REAL NOT NULL, lastModTimestamp "
    "REAL, lastDisplayTimestamp REAL, adType INTEGER NOT NULL, adSlotType INTEGER NOT NULL, adClipType INTEGER NOT "
    "NULL, width INT NOT NULL, height INT NOT NULL, image BLOB, imageName TEXT, clickThroughURLString TEXT, "
    "htmlResources TEXT, otherResources TEXT, impressions INT NOT NULL, maxImpressions INT NOT NULL, "
    "maxRunImpressions INT NOT NULL, startTimestamp REAL, endTimestamp REAL, displayTimeSlices TEXT, blockList TEXT, "
    "slotTargetKey TEXT, slotTargetKeywords TEXT, avcClassName TEXT, mainFile TEXT, isTest INT NOT NULL);"
    "CREATE TABLE runImpressions ( adID CHAR(50) NOT NULL PRIMARY KEY, impressions INT NOT NULL);"
    "CREATE TABLE webViewLocating ( currentWebView CHAR(50) NOT NULL PRIMARY KEY, requests INT NOT NULL, currentadID "
    "TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords TEXT, adSlotID CHAR(50));"
    "INSERT INTO cachedAds (adID, fetchTimestamp, lastModTimestamp, lastDisplayTimestamp, adType, adSlotType, "
    "adClipType, width, height, impressions, maxImpressions, maxRunImpressions, startTimestamp, endTimestamp, "
    "blockList, slotTargetKeywords, mainFile, isTest) VALUES ('old', 1700000000, 0, 0, 1, 3, 0, 320, 50, 1, 5, 9, 0, "
    "0, '(talk)', '(rock, pop)', 'ad.png', 0);";

std::string SchemaOnThisThread(const std::string& path);

std::string Schema(const std::string& path) {
    return platform::testing::OnWorker([&] { return SchemaOnThisThread(path); });
}

// Joins the SQL text of the file's tables and indexes into one string that can be compared before
// and after a reopening. Sorting by name keeps the text independent of the order of creation.
// SQLite stores no SQL for the indexes it makes itself for a primary key, so a null column becomes
// an empty line.
std::string SchemaOnThisThread(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, "SELECT sql FROM sqlite_master ORDER BY name",
        [](void* o, int, char** values, char**) {
            *static_cast<std::string*>(o) += std::string(values[0] ? values[0] : "") + "\n";
            // Zero lets sqlite3_exec go on to the next row; another value would end the listing
            // early.
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

TEST_F(MMCachedAdDatabaseTest, AnOlderFileGainsItsMissingColumnsAndKeepsItsAds) {
    restart();
    // SQLite creates a missing file but not a missing folder, so the folder comes first. The old
    // tables must then be in place before the first db() call after the restart, which HasColumn
    // makes below, because that call is what opens and upgrades the file.
    platform::FileManager::defaultManager().createDirectory(folder(), true);
    Sql(kOldSchema);
    // Opening the file upgrades it.
    for (const char* column : {"adVersion", "minimumNetwork", "expandedMainFile", "expandedWidth", "expandedHeight",
                               "displaysCloseButton", "expandedTitle", "slotTargetNames", "closeButtonLibID",
                               "closeButtonOrientation", "adWeight", "trackingPixels", "notForAdRotation",
                               "transparentBackground", "userAgent", "offsetExpandableCorner", "expandableType",
                               "offsetExpandableX", "offsetExpandableY", "expandableRelocation", "capImpressionMax",
                               "capImpressionTime", "capImpressionTimeType"}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(HasColumn(column, "cachedAds"));
    }
    EXPECT_TRUE(HasColumn("adSlotWidth", "webViewLocating"));
    // The old schema has neither runForecasting nor appImpressionCap, so these two tables must
    // have been created whole, while webViewLocating above had columns added to an existing table.
    EXPECT_TRUE(HasColumn("adSlotHeight", "runForecasting"));
    EXPECT_TRUE(HasColumn("internalEventUploadInterval", "appImpressionCap"));

    // The old row reads, with its bare-word lists, and the 0 its version wrote for "no end".
    auto old = db().adWithID("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->blockList, std::vector<std::string>{"talk"});
    EXPECT_EQ(old->slotTargetKeywords, (std::vector<std::string>{"rock", "pop"}));
    EXPECT_EQ(old->endDate, std::nullopt);
    EXPECT_EQ(old->impressions, 1);
    EXPECT_TRUE(db().retrieveExpiredAds()->empty());
    // New ads go into the upgraded table.
    auto ad = makeAd("new");
    // The close button and the weight use columns the old table lacked, so this insert depends on
    // the upgrade having added them.
    ad->displaysCloseButton = true;
    ad->adWeight = 2;
    ASSERT_TRUE(db().insertCachedAd(*ad));
    EXPECT_EQ(db().adWithID("new")->adWeight, 2.0f);

    // The ads table's schema text ran whole: its indexes stand too.
    const std::string before = Schema(storePath());
    for (const char* index : {"adIDIndx", "adSlotTypeIndx", "lastDisplayIndx"}) {
        SCOPED_TRACE(index);
        EXPECT_NE(before.find(std::string("CREATE INDEX ") + index), std::string::npos);
    }
    // A file that has every column is not changed by opening it again.
    restart();
    ASSERT_TRUE(db().dbOK());
    EXPECT_EQ(Schema(storePath()), before);
}

TEST_F(MMCachedAdDatabaseTest, RunImpressionsAndCapsSurviveARestart) {
    EXPECT_FALSE(db().incrementRunImpressionsForAdWithID("a"));  // created with 1
    EXPECT_TRUE(db().incrementRunImpressionsForAdWithID("a"));   // raised to 2
    EXPECT_FALSE(db().incrementRunImpressionsForAdWithID("b"));
    restart();
    EXPECT_EQ(db().runImpressionsForAdID("a"), 2);
    EXPECT_EQ(db().runImpressionsForAdID("none"), 0);
    EXPECT_EQ(db().runImpressionData(),
              (std::optional<std::vector<std::pair<std::string, std::int64_t>>>{{{"a", 2}, {"b", 1}}}));
    ASSERT_TRUE(db().clearRunImpressions());
    EXPECT_EQ(db().runImpressionsForAdID("a"), 0);
    // Clearing sets the counts to zero and keeps the rows, and runImpressionData leaves out the
    // zero ones. The list is therefore empty although the next increment still returns true for an
    // existing row.
    EXPECT_TRUE(db().runImpressionData()->empty());
    EXPECT_TRUE(db().incrementRunImpressionsForAdWithID("a"));  // the row was kept

    // Two cap impressions within one second are two rows.
    MMCachedAd ad;
    ad.adID = "a";
    ad.width = 320;
    ad.height = 480;
    ASSERT_TRUE(db().saveCapImpressionDataForAd(ad));
    platform::Clock::advance(0.25);
    ASSERT_TRUE(db().saveCapImpressionDataForAd(ad));
    restart();
    const auto caps = db().retreiveAdCapImpressions();
    ASSERT_TRUE(caps);
    ASSERT_EQ(caps->size(), 2u);
    EXPECT_NE((*caps)[0].adIDUnique, (*caps)[1].adIDUnique);
    // The key is the ad's ID followed by the time with seven decimals. The clock moved a quarter
    // of a second between the two saves, so the second key differs although the ad and the whole
    // second are the same.
    EXPECT_EQ((*caps)[0].adIDUnique, "a1800000000.0000000");
    EXPECT_EQ((*caps)[1].timestamp, testing::kStart + 0.25);
    EXPECT_EQ((*caps)[1].adSlotHeight, 480);

    // The application's cap: one row, inserted then updated.
    EXPECT_EQ(db().getAppImpressionCapData(), std::nullopt);
    ASSERT_TRUE(db().updateAppImpressionData(1, 2, 3, 4));
    ASSERT_TRUE(db().updateAppImpressionData(5, 6, 7, 8));
    restart();
    // The four values of the second call replaced those of the first. The leading 1 is not among
    // the arguments of either call.
    EXPECT_EQ(db().getAppImpressionCapData(), (MMAppImpressionCap{1, 5, 6, 7, 8}));

    // The selection date.
    auto shown = makeAd("shown");
    ASSERT_TRUE(db().insertCachedAd(*shown));
    platform::Clock::advance(10);
    ASSERT_TRUE(shown->recordSelection());
    // The clock has moved twice in this test, by 0.25 for the second cap row and by 10 just now,
    // which gives kStart + 10.25.
    EXPECT_EQ(db().adWithID("shown")->lastDisplayDate, Date::fromTimeIntervalSince1970(testing::kStart + 10.25));
    // One recorded impression raises two counters, the ad's own in the ads table and the one for
    // the run, and both are checked below.
    ASSERT_TRUE(shown->recordImpression());
    EXPECT_EQ(db().adWithID("shown")->impressions, 1);
    EXPECT_EQ(db().runImpressionsForAdID("shown"), 1);
}

TEST_F(MMCachedAdDatabaseTest, WebViewSlotsAreKeptUpToDateAndCleared) {
    EXPECT_FALSE(db().incrementWebViewLocatingForAdSlotID("top", "a1", 3, {320.7, 50.2}, {"talk"}, {"rock"}, "view-1"));
    EXPECT_FALSE(db().incrementWebViewLocatingForAdSlotID("bottom", "a2", 1, {300, 50}, {}, {}, "view-2"));
    // The second request from a view brings its whole row up to date, the type included.
    EXPECT_TRUE(db().incrementWebViewLocatingForAdSlotID("full", "a3", 5, {320, 480}, {}, {"jazz"}, "view-1"));
    // Rows are keyed by the view and not by the slot, so the request for "full" took over the row
    // that "top" had made and raised its count to 2. The new request gave no block list, and the
    // row reads back without one: the earlier "talk" is not carried over.
    EXPECT_EQ(db().slotWithWebView("view-1"),
              (MMSlotData{"view-1", 2, "a3", 5, std::nullopt, std::vector<std::string>{"jazz"}, "full", 320, 480}));
    EXPECT_EQ(db().slotWithWebView("view-2")->adSlotWidth, 300);

    // Clearing with two rows stored succeeds and forgets both.
    ASSERT_TRUE(db().clearWebViewLocating());
    EXPECT_EQ(db().slotWithWebView("view-1"), std::nullopt);
    EXPECT_EQ(db().slotWithWebView("view-2"), std::nullopt);
    // False and a count of 1 show that clearing removed the rows here, unlike clearRunImpressions,
    // which keeps them at zero.
    EXPECT_FALSE(db().incrementWebViewLocatingForAdSlotID("top", "a1", 3, {320, 50}, {}, {}, "view-1"));
    EXPECT_EQ(db().slotWithWebView("view-1")->requests, 1);

    // A statement that fails is a failure, not a success.
    Sql("DROP TABLE webViewLocating");
    EXPECT_FALSE(db().clearWebViewLocating());
    EXPECT_TRUE(log_.contains("Error clearing webViewLocating"));

    // The slot forecasts.
    Sql("INSERT INTO runForecasting (adSlotID, requests, currentadID, adSlotType, adSlotWidth, adSlotHeight) "
        "VALUES ('top', 3, 'a1', 3, 320, 50)");
    EXPECT_EQ(db().retrieveCurrentAdForSlotName("top"), "a1");
    EXPECT_EQ(db().retrieveCurrentAdForSlotName("nowhere"), std::nullopt);
    ASSERT_TRUE(db().clearRunForecasting());
}

TEST_F(MMCachedAdDatabaseTest, ExpiryAndFolders) {
    auto& files = platform::FileManager::defaultManager();
    auto makeFolder = [&](const std::string& name) {
        ASSERT_TRUE(files.createDirectory(platform::Paths::join(folder(), name), true));
    };
    auto expired = makeAd("expired");
    // One second before the clock's present time, against one second after it for the running ad.
    // The pair brackets the moment of expiry, and the ad with no end date must not count as
    // expired.
    expired->endDate = Date::fromTimeIntervalSince1970(testing::kStart - 1);
    auto endless = makeAd("endless");
    endless->endDate.reset();
    auto running = makeAd("running");
    running->endDate = Date::fromTimeIntervalSince1970(testing::kStart + 1);
    for (auto* ad : {expired.get(), endless.get(), running.get()}) {
        ASSERT_TRUE(db().insertCachedAd(*ad));
        makeFolder(*ad->adID);
        ASSERT_TRUE(db().saveCapImpressionDataForAd(*ad));
    }
    makeFolder("orphan");
    EXPECT_EQ(db().retrieveExpiredAds(), std::vector<std::string>{"expired"});
    db().deleteExpiredAds();
    EXPECT_FALSE(files.fileExists(platform::Paths::join(folder(), "expired")));
    EXPECT_FALSE(db().haveAdWithID("expired"));
    // Three cap rows were saved, one for each ad. Deleting the expired ad took its folder, its row
    // and its cap row together, leaving two.
    ASSERT_EQ(db().retreiveAdCapImpressions()->size(), 2u);
    EXPECT_TRUE(endless->availableInCacheFolder());

    // Housekeeping keeps the store and the stored ads' folders (the folder
    // is read on a worker, the names judged back on the main loop).
    bool tidied = false;
    // The work goes on after the call returns, so the folders may only be checked once the
    // callback has set the flag. The orphan folder has no row in the store, and that alone marks
    // it for removal.
    db().cleanUpCacheFolder([&] { tidied = true; });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return tidied; }));
    EXPECT_FALSE(files.fileExists(platform::Paths::join(folder(), "orphan")));
    EXPECT_TRUE(files.fileExists(platform::Paths::join(folder(), "endless")));
    EXPECT_TRUE(files.fileExists(platform::Paths::join(folder(), "running")));
    EXPECT_TRUE(files.fileExists(storePath()));
    ASSERT_TRUE(db().deleteAllAds());
    EXPECT_TRUE(db().retrieveAllAds()->empty());
    bool emptied = false;
    db().emptyCacheFolder([&] { emptied = true; });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return emptied; }));
    EXPECT_EQ(testing::WithoutStoreLogs(files.contentsOfDirectory(folder())), std::vector<std::string>{"MMAdCache.sql"});
    // A write that succeeds now shows that emptying the folder left the store usable and did not
    // merely leave a file of the right name.
    EXPECT_TRUE(db().updateAppImpressionData(1, 1, 1, 1));  // the store still works
}

TEST_F(MMCachedAdDatabaseTest, NamesThatAreNotOneFolderNameReachNothing) {
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(platform::Paths::join(folder(), "keep"), true));
    const std::string outside = platform::Paths::join(platform::Paths::library(), "Lumina/outside");
    // Joined to the cache folder, the ID "../outside" leads to exactly this directory. It has to
    // exist, or a deletion that followed the path would go unnoticed.
    ASSERT_TRUE(files.createDirectory(outside, true));
    struct Case {
        const char* name;
        std::string id;
    };
    const Case cases[] = {
        {"empty, naming the cache folder itself", ""},
        {"the parent", ".."},
        {"this folder", "."},
        {"a path into the parent", "../outside"},
        {"a nested path", "keep/x"},
        {"an absolute path", "/tmp"},
        {"a blank", "ad 1"},
        {"a percent sign", "50%off"},
        {"a non-ASCII letter", "caf\xc3\xa9"},
        {"a control character", "ad\t1"},
        {"a backslash", "ad\\1"},
        {"a hidden name, as the expander's staging folders have", ".lumina-unzip-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal is checked at each place an ID could become a path: the name test itself,
        // the deletion in the store, and the path an ad gives for its own folder. An empty ID
        // matters most, since joined to the cache folder it would name the folder with the store
        // in it.
        EXPECT_FALSE(IsSafePathComponent(c.id));
        EXPECT_FALSE(db().deleteCachedAdWithID(c.id));
        MMCachedAd ad;
        ad.adID = c.id;
        EXPECT_EQ(ad.path(), std::nullopt);
        EXPECT_FALSE(ad.availableInCacheFolder());
    }
    EXPECT_TRUE(files.fileExists(storePath()));
    EXPECT_TRUE(files.fileExists(platform::Paths::join(folder(), "keep")));
    EXPECT_TRUE(files.fileExists(outside));
    EXPECT_TRUE(db().dbOK());
    // Letters, digits, hyphens and a dot inside the name are accepted; among the refused names it
    // is the leading dot that counts.
    EXPECT_TRUE(IsSafePathComponent("ad-1.v2"));
    // No ad was ever stored as "keep", only a folder made, so a true result does not require a row
    // in the store.
    EXPECT_TRUE(db().deleteCachedAdWithID("keep"));
}

TEST_F(MMCachedAdDatabaseTest, AdInstructionsUpdateCachedAdsOnly) {
    auto ad = makeAd("a");
    ad->maxImpressions = 5;
    ASSERT_TRUE(db().insertCachedAd(*ad));
    auto used = makeAd("used");
    used->maxImpressions = 0;
    ASSERT_TRUE(db().insertCachedAd(*used));
    const auto plist = [](const Value& v) {
        return platform::PropertyList::write(v, platform::PropertyList::Format::XML).toString();
    };
    // Two entries concern ad "a": the first, in XML, sets the maximum and the weight, and the
    // last, in the older brace syntax, sets only the run maximum. All three values must hold
    // afterwards, so an instruction changes just the keys it names, and the unreadable entries
    // between them do not stop the rest. An instruction for an unknown ad adds no row.
    db().updateAdInfo({
        plist(Value::dict({{"adID", Value("a")}, {"maxImpressions", Value(9)}, {"adWeight", Value(4.0)}})),
        plist(Value::dict({{"adID", Value("unknown")}, {"maxImpressions", Value(1)}})),
        plist(Value::dict({{"adID", Value("used")}, {"maxImpressions", Value(1)}})),
        plist(Value::array({"not", "a", "dictionary"})),
        "not a property list {",
        "{ adID = a; maxRunImpressions = 4; }",
    });
    auto back = db().adWithID("a");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->maxImpressions, 9);
    EXPECT_EQ(back->adWeight, 4.0f);
    EXPECT_EQ(back->maxRunImpressions, 4);
    EXPECT_FALSE(db().haveAdWithID("unknown"));
    EXPECT_TRUE(log_.contains("updated ad info: a"));
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// Saving an ad's impressions is one step counted on from what the store
// holds now, under its lock: another program's impressions made meanwhile
// are kept, whatever count this program's copy of the ad carries (writing
// the copy's count used to put the store back to it).
TEST_F(MMCachedAdDatabaseTest, SavingAnAdsImpressionsCountsOnFromTheStoreNotFromTheCopy) {
    auto ad = makeAd("shared");
    ad->maxImpressions = 100;
    ASSERT_TRUE(db().updateOrInsertCachedAd(*ad));
    auto copy = db().adWithID("shared");  // this program's copy, with no impression
    ASSERT_TRUE(copy);
    // Another program shows it three times.
    Sql("UPDATE cachedAds SET impressions = impressions + 3 WHERE adID = 'shared';");
    ++copy->impressions;  // this program shows it once
    // At this point the store holds 3 and the copy holds 1. Saving adds one to the stored count,
    // giving 3 + 1 = 4; writing the copy's own count would have left 1.
    ASSERT_TRUE(db().saveImpressionDataForAd(*copy));
    auto stored = db().adWithID("shared");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->impressions, 4) << "another program's impressions were lost";
    // The run count belongs to this program's showing alone: the direct SQL above raised only the
    // ads table, so one save makes 1.
    EXPECT_EQ(db().runImpressionsForAdID("shared"), 1);
}

}  // namespace
}  // namespace lumina
