#pragma once
// What the radio core's tests share: a fresh set of managers, and a
// fixture with the seed database copied into the test's own TAVIO_HOME,
// opened and handed to a fake application.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/Pump.h"
#include "radio/CStationInfo.h"
#include "radio/LocalDatabase.h"
#include "radio/StoreSupport.h"
#include "radio/tests/FakeAppDelegate.h"

namespace radio::testing {

// Drops every manager, service and hook of the radio core.
void ResetRadioState();

// Waits for the stores' writer to run what is queued, then applies on the
// main loop what their outcomes posted (rows' keys, fallbacks).
void SettleWrites();

// Adds a station to the directory and answers its entry.
std::shared_ptr<CStationInfo> AddDirectoryStation(unsigned id, const std::string& name,
                                                  const std::string& slogan = "slogan");

// Start-up's load of one stored list: its rows read through the hub's
// connection on a worker (the read asserts it is off the main thread), then
// put in its list here.
template <class Store>
void LoadStored() {
    store::WaitForWrites();
    sqlite3* connection = LocalDatabase::Current();
    Store::Instance()->ApplyStoredRows(
        platform::testing::OnWorker([connection] { return Store::ReadStoredRows(connection); }));
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A restart of the application: every manager and the directory are
    // dropped, the connection is closed and the file opened again.
    void Restart();

    // Each of these first settles the queued writes, then runs on a worker
    // (no statement runs on the main thread).
    // Single integer of `sql` (first column of the first row), -1 without a row.
    long long QueryInt(const std::string& sql);
    // Every row's first column as text.
    std::vector<std::string> QueryTexts(const std::string& sql);
    void Exec(const std::string& sql);

    FakeAppDelegate hub;
    sqlite3* db = nullptr;
    std::vector<int> usageEvents;
};

}  // namespace radio::testing
