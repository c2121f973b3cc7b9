/*
 * Checks the resources staged with the application: the seed database's schema and city rows, and
 * the service URLs in the bundle's settings. The database tests open the seed through
 * LocalDatabase and run their SQL on a worker, while the settings test reads in place and ends by
 * overriding one key through the environment.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Pump.h"
#include "radio/LocalDatabase.h"
#include "radio/SqlStatement.h"

namespace radio {
namespace {

// The shipped database has every table the stores use, each with its pk.
TEST(SeedDatabase, HasTheTablesAndColumnsTheStoresUse) {
    const std::string seed = LocalDatabase::SeedPath();
    ASSERT_FALSE(seed.empty()) << "DB.sqlite is not among the staged resources";
    // Every statement waits on the disk: on a worker.
    platform::testing::OnWorker([&] {
        sqlite3* db = LocalDatabase::Open(seed);
        ASSERT_NE(db, nullptr);

        // The sets are compared whole, so an extra column fails just as a missing one does. Names
        // must match the schema letter for letter: "ablumImageFlag" is the column's real spelling,
        // and correcting it here alone would break the test.
        const std::map<std::string, std::set<std::string>> expected = {
            {"favorites", {"pk", "id", "name", "slogan", "orderNumber"}},
            {"FavoriteSongs",
             {"pk", "id", "songName", "artist", "albumImage", "ablumImageFlag", "purchaseURL", "AMGID", "orderNumber",
              "stationName", "stationID", "bannerURL", "callsign"}},
            {"history", {"pk", "id", "name", "slogan"}},
            {"HistorySongs",
             {"pk", "id", "songName", "artist", "albumImage", "ablumImageFlag", "purchaseURL", "AMGID", "stationName",
              "stationID", "bannerURL", "callsign"}},
            {"skips", {"pk", "id", "name", "slogan", "skips"}},
            {"DefaultStation", {"StationId", "pk"}},
            {"CityGPS", {"pk", "cityName", "lat", "lon"}},
        };
        for (const auto& [table, columns] : expected) {
            SqlStatement info(db, "SELECT name, pk FROM pragma_table_info(?)");
            ASSERT_TRUE(info.ok()) << info.errorMessage();
            info.bindText(1, table);
            std::set<std::string> found;
            std::string primary;
            while (info.stepRow()) {
                found.insert(info.columnText(0));
                // SQLite gives a column's place in the primary key counted from 1, and 0 for a
                // column outside it.
                if (info.columnInt(1) == 1) primary = info.columnText(0);
            }
            EXPECT_EQ(found, columns) << table;
            EXPECT_EQ(primary, "pk") << table;
            // A table name cannot be bound as a parameter, so it is joined in; the names come from
            // the literal map above.
            SqlStatement count(db, "SELECT count(*) FROM " + table);
            ASSERT_TRUE(count.stepRow());
            if (table != "CityGPS") {
                EXPECT_EQ(count.columnInt(0), 0) << table << " ships empty";
            }
        }
        LocalDatabase::Close(db);
    });
}

TEST(SeedDatabase, CityTableAnswersTheLocalsLookup) {
    platform::testing::OnWorker([] {
        sqlite3* db = LocalDatabase::Open(LocalDatabase::SeedPath());
        ASSERT_NE(db, nullptr);
        struct Case {
            const char* city;
            double lat, lon;
        } cases[] = {{"New York", 40.71, -74.01}, {"Chicago", 41.88, -87.63}, {"San Francisco", 37.77, -122.42}};
        for (const auto& c : cases) {
            SqlStatement s(db, "SELECT lat,lon FROM CityGPS WHERE cityName=?");
            s.bindText(1, c.city);
            ASSERT_TRUE(s.stepRow()) << c.city;
            // The tolerance is in degrees: for New York any latitude from about 40.66 to 40.76
            // passes.
            EXPECT_NEAR(s.columnDouble(0), c.lat, 0.05) << c.city;
            EXPECT_NEAR(s.columnDouble(1), c.lon, 0.05) << c.city;
        }
        // A row with a null or out-of-range coordinate is not counted rather than reported: 30
        // rows with two bad ones would still reach 28.
        SqlStatement all(db, "SELECT count(*) FROM CityGPS WHERE lat BETWEEN -90 AND 90 AND lon BETWEEN -180 AND 180");
        ASSERT_TRUE(all.stepRow());
        EXPECT_GE(all.columnInt(0), 28);
        LocalDatabase::Close(db);
    });
}

TEST(InfoPlist, NamesTheBundleAndPointsEveryServiceAtTheSimulator) {
    const auto& bundle = platform::Bundle::main();
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName").asString(), "Tavio");
    EXPECT_FALSE(bundle.identifier().empty());
    EXPECT_FALSE(bundle.bundleVersion().empty());
    const char* services[] = {
        "TavioGuideServiceURL",       "TavioStreamProviderURL",      "TavioRelayServiceURL",
        "TavioPlayHistoryServiceURL", "TavioConfigurationURL",       "TavioSiteIDServiceURL",
        "TavioPrerollServiceURL",     "TavioEmailRequestServiceURL", "TavioAudienceMeasurementURL",
        "TavioSupportTraceURL",       "TavioAnalyticsURL",           "TavioWarblerAPIURL",
        "TavioPlazaGraphURL",         "TavioPlazaRESTURL",           "TavioPlazaDialogURL",
        "TavioMediationAdServerURL",  "TavioKestrelAdServerURL",     "TavioMeridianAdServerURL",
        "TavioVireoAdServerURL",      "TavioVireoPlazaRESTURL",      "TavioLuminaTrackingServerURL",
        "TavioLuminaAdServerURL",     "TavioLuminaLibServerURL",
    };
    for (const char* key : services) {
        // This holds only while the environment sets none of these keys, since a variable wins
        // over the bundle's value, as the end of the test shows.
        EXPECT_EQ(platform::Settings::string(key), "http://127.0.0.1:8765") << key;
    }
    // The loop has already read this key, so the new port also shows that an earlier answer is not
    // kept.
    setenv("TavioRelayServiceURL", "http://127.0.0.1:9999", 1);
    EXPECT_EQ(platform::Settings::string("TavioRelayServiceURL"), "http://127.0.0.1:9999");
    // The environment belongs to the whole process: left set, the variable would redirect the
    // relay URL for later tests.
    unsetenv("TavioRelayServiceURL");
}

}  // namespace
}  // namespace radio
