/*
 * Gives the radio tests clean managers and a real SQLite store to work on. SetUp drops the shared
 * instances, opens the seeded database on a worker, and hands the connection to the fake
 * application before installing it; TearDown drops the managers and the application before closing
 * the connection. Restart repeats the drop and the open on the same file, so stored rows survive
 * while memory does not. The query helpers settle queued writes first, so a test reads what its
 * earlier calls stored.
 */
#include "radio/tests/RadioTestSupport.h"

#include "platform/foundation/RunLoop.h"

#include "radio/CFavoriteMgr.h"
#include "radio/CGenreGuideService.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/CSkipMgr.h"
#include "radio/CStationGuideService.h"
#include "radio/CUtil.h"
#include "radio/DefaultStationMgr.h"
#include "radio/LocalDatabase.h"
#include "radio/SqlStatement.h"
#include "radio/SonafySiteIDService.h"
#include "radio/UsageEvents.h"

namespace radio::testing {

void ResetRadioState() {
    CFavoriteMgr::ResetInstance();
    CFavoriteSongsMgr::ResetInstance();
    CHistoryMgr::ResetInstance();
    CHistorySongsMgr::ResetInstance();
    CSkipMgr::ResetInstance();
    DefaultStationMgr::ResetInstance();
    CPropertyListMigrate::ResetInstance();
    CPropertyListMigrate::SetImageLoader({});
    CStationGuideService::ResetInstance();
    CGenreGuideService::ResetInstance();
    CStationGeoGuideService::ResetInstance();
    SonafySiteIDService::ResetInstance();
    CUtil::ResetInstance();
    CUtil::SetFlagsProbe({});
    // The sink that StoreTest installs captures the fixture, so it must be gone before the fixture
    // is destroyed.
    UsageEvents::SetSink({});
}

void SettleWrites() {
    store::WaitForWrites();
    platform::RunLoop::main().runPending();
}

std::shared_ptr<CStationInfo> AddDirectoryStation(unsigned id, const std::string& name, const std::string& slogan) {
    auto info = std::make_shared<CStationInfo>(name, slogan, id);
    CStationGuideService::Instance()->AddStationInfo(info);
    return info;
}

void StoreTest::SetUp() {
    ResetRadioState();
    // This has to follow the reset, which empties the sink.
    UsageEvents::SetSink([this](int n) { usageEvents.push_back(n); });
    // As the player opens it, on a worker.
    platform::Error error;
    // The return type is spelled out because the lambda returns both nullptr and a sqlite3*, which
    // cannot be deduced as one type.
    db = platform::testing::OnWorker([&error]() -> sqlite3* {
        if (!LocalDatabase::CopySeedIfMissing(&error)) return nullptr;
        sqlite3* opened = LocalDatabase::Open(LocalDatabase::Path(), &error);
        LocalDatabase::UseWriteAheadLog(opened);
        return opened;
    });
    ASSERT_NE(db, nullptr) << error.localizedDescription();
    hub.setDatabase(db);
    StationPlayerAppDelegate::SetInstance(&hub);
}

void StoreTest::TearDown() {
    ResetRadioState();
    StationPlayerAppDelegate::SetInstance(nullptr);
    LocalDatabase::Close(db);
    db = nullptr;
}

void StoreTest::Restart() {
    ResetRadioState();
    // The reset removed the sink. The recorded usageEvents are not emptied, so events from before
    // the restart still count.
    UsageEvents::SetSink([this](int n) { usageEvents.push_back(n); });
    LocalDatabase::Close(db);
    db = platform::testing::OnWorker([] {
        sqlite3* opened = LocalDatabase::Open();
        LocalDatabase::UseWriteAheadLog(opened);
        return opened;
    });
    ASSERT_NE(db, nullptr);
    hub.setDatabase(db);
}

long long StoreTest::QueryInt(const std::string& sql) {
    SettleWrites();
    return platform::testing::OnWorker([&] {
        SqlStatement s(db, sql);
        // EXPECT is used because ASSERT returns without a value, which a lambda that yields a
        // result cannot do.
        EXPECT_TRUE(s.ok()) << sql << ": " << s.errorMessage();
        return s.stepRow() ? s.columnInt(0) : -1;
    });
}

std::vector<std::string> StoreTest::QueryTexts(const std::string& sql) {
    SettleWrites();
    return platform::testing::OnWorker([&] {
        SqlStatement s(db, sql);
        EXPECT_TRUE(s.ok()) << sql << ": " << s.errorMessage();
        std::vector<std::string> out;
        while (s.stepRow()) out.push_back(s.columnText(0));
        return out;
    });
}

void StoreTest::Exec(const std::string& sql) {
    SettleWrites();
    // The message is carried out of the worker so that the ASSERT runs in the test's own function.
    std::string failure;
    platform::testing::OnWorker([&] {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            failure = message ? message : "failed";
        }
        // SQLite allocated the message, so it is released with SQLite's own call, after its text
        // has been copied; a null pointer is accepted.
        sqlite3_free(message);
    });
    ASSERT_EQ(failure, "") << sql;
}

}  // namespace radio::testing
