#include "radio/StoreSupport.h"

#include <sqlite3.h>

#include "platform/foundation/Log.h"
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

bool ReadRow(const std::string& sql, unsigned key, const std::function<void(const SqlStatement&)>& read) {
    SqlStatement* s = Cached(sql, kPrepareFailed);
    if (!s) return false;
    SqlStatement::ResetGuard reset(s);
    s->bindInt(1, key);
    if (!s->stepRow()) return false;
    read(*s);
    return true;
}

void ForEachKey(const std::string& keysSQL, const std::function<void(unsigned key)>& load) {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return;
    SqlStatement keys(db, keysSQL);
    if (!keys.ok()) {
        LogFailure(kPrepareFailed, keys.errorMessage());
        return;
    }
    while (keys.stepRow()) load(static_cast<unsigned>(keys.columnInt(0)));
}

}  // namespace radio::store
