#include "radio/StoreSupport.h"

#include <sqlite3.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"
#include "radio/LocalDatabase.h"
#include "radio/SqlStatementCache.h"

namespace radio::store {

namespace {

void LogFailure(const char* format, const std::string& message) {
    platform::Log(platform::ReplaceAll(format, "%s", message));
}

// The cached statement of `sql`, or null (see Run).
SqlStatement* Cached(const std::string& sql, const char* prepareFailure) {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return nullptr;
    SqlStatement* s = SqlStatementCache::shared().statement(db, sql);
    if (!s) LogFailure(prepareFailure, SqlStatement::ErrorMessage(db));
    return s;
}

// Binds, runs to completion and resets `statement`.
bool Execute(SqlStatement& statement, const Binder& bind, const char* stepFailure) {
    SqlStatement::ResetGuard reset(&statement);
    if (bind) bind(statement);
    if (statement.stepDone()) return true;
    LogFailure(stepFailure, statement.errorMessage());
    return false;
}

}  // namespace

bool Run(const std::string& sql, const char* prepareFailure, const char* stepFailure, const Binder& bind) {
    SqlStatement* s = Cached(sql, prepareFailure);
    return s && Execute(*s, bind, stepFailure);
}

std::optional<unsigned> Insert(const std::string& sql, const Binder& bind) {
    SqlStatement* s = Cached(sql, kPrepareInsertFailed);
    if (!s || !Execute(*s, bind, kInsertFailed)) return std::nullopt;
    return static_cast<unsigned>(sqlite3_last_insert_rowid(s->database()));
}

bool Update(const std::string& sql, const Binder& bind) { return Run(sql, kPrepareFailed, kDeleteFailed, bind); }

bool DeleteRow(const std::string& sql, unsigned key) {
    return Run(sql, kPrepareDeleteFailed, kDeleteFailed, [key](SqlStatement& s) { s.bindInt(1, key); });
}

Transaction::Transaction() {
    sqlite3* db = LocalDatabase::Current();
    if (!db || !sqlite3_get_autocommit(db)) return;  // none, or one runs already
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) db_ = db;
}

Transaction::~Transaction() {
    if (!db_) return;
    // What failed inside was logged where it failed; the rest is kept, as
    // single commits would have kept it.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        LogFailure(kInsertFailed, SqlStatement::ErrorMessage(db_));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void ReadEachRow(sqlite3* db, const char* keysSQL, const char* selectSQL, const RowReader& read) {
    platform::AssertOffMainThread("reading the stored lists");
    if (!db) return;
    SqlStatement keys(db, keysSQL);
    if (!keys.ok()) {
        platform::Log("Failed to prepare statement: " + keys.errorMessage());
        return;
    }
    SqlStatement row(db, selectSQL);
    if (!row.ok()) {
        LogFailure(kPrepareFailed, row.errorMessage());
        return;
    }
    while (keys.stepRow()) {
        const auto key = static_cast<unsigned>(keys.columnInt(0));
        SqlStatement::ResetGuard reset(&row);
        row.bindInt(1, key);
        if (row.stepRow()) read(key, row);
    }
}

}  // namespace radio::store
