#include "radio/StoreSupport.h"

#include <sqlite3.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "radio/LocalDatabase.h"
#include "radio/SqlStatementCache.h"

namespace radio::store {

void LogFailure(const char* format, const std::string& message) {
    platform::Log(platform::ReplaceAll(format, "%s", message));
}

SqlStatement* Cached(const std::string& sql, const char* prepareFailure) {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return nullptr;
    SqlStatement* s = SqlStatementCache::shared().statement(db, sql);
    if (!s) LogFailure(prepareFailure, SqlStatement::ErrorMessage(db));
    return s;
}

bool Execute(SqlStatement& statement, const char* stepFailure) {
    SqlStatement::ResetGuard reset(&statement);
    if (statement.stepDone()) return true;
    LogFailure(stepFailure, statement.errorMessage());
    return false;
}

unsigned LastInsertRowID() {
    sqlite3* db = LocalDatabase::Current();
    return db ? static_cast<unsigned>(sqlite3_last_insert_rowid(db)) : 0xFFFFFFFFu;
}

}  // namespace radio::store
