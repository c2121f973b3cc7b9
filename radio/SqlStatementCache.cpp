/*
 * Looks statements up by their exact SQL text under one mutex, for one connection at a time; a
 * returned pointer lasts until finalizeAll or a different connection clears the map.
 */
#include "radio/SqlStatementCache.h"

namespace radio {

SqlStatementCache& SqlStatementCache::shared() {
    static SqlStatementCache cache;
    return cache;
}

SqlStatement* SqlStatementCache::statement(sqlite3* db, const std::string& sql) {
    if (!db) return nullptr;
    std::lock_guard lock(mutex_);
    if (db != db_) {
        statements_.clear();
        db_ = db;
    }
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second.get();
    auto stmt = std::make_unique<SqlStatement>(db, sql);
    if (!stmt->ok()) return nullptr;
    // Only the unique_ptr moves into the map, so pointers handed out earlier survive later
    // insertions.
    return statements_.emplace(sql, std::move(stmt)).first->second.get();
}

void SqlStatementCache::finalizeAll() {
    std::lock_guard lock(mutex_);
    statements_.clear();
    db_ = nullptr;
}

}  // namespace radio
