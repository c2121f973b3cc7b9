/*
 * Wraps one SQLite statement from preparation to finalizing: the constructor compiles the SQL, and
 * run() binds values, hands each row to the callback through a Row view, and resets.
 */
#include "analytics/KANStatement.h"

#include <sqlite3.h>

namespace analytics {

KANStatement::KANStatement(sqlite3* db, const std::string& sql) {
    if (!db) return;
    // On failure stmt_ stays null, so ok() is false and run() answers SQLITE_MISUSE without
    // touching SQLite.
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

KANStatement::~KANStatement() { sqlite3_finalize(stmt_); }

std::int64_t KANStatement::Row::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::string> KANStatement::Row::text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // The text is fetched before its length, so the byte count is that of the UTF-8 form; text
    // with embedded zero bytes keeps its full length.
    const auto* bytes = sqlite3_column_text(stmt_, column);
    const int length = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

int KANStatement::run(const std::vector<Param>& params, const std::function<void(const Row&)>& onRow) {
    if (!stmt_) return SQLITE_MISUSE;
    // A reset keeps old bindings; without this, a shorter parameter list would reuse the last
    // run's values instead of NULL.
    sqlite3_clear_bindings(stmt_);
    int index = 1;
    for (const auto& param : params) {
        int bound = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&param)) {
            bound = sqlite3_bind_int64(stmt_, index, *number);
        } else if (const auto* text = std::get_if<std::string>(&param)) {
            bound = sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()),
                                      SQLITE_TRANSIENT);
        } else {
            bound = sqlite3_bind_null(stmt_, index);
        }
        if (bound != SQLITE_OK) {
            sqlite3_reset(stmt_);
            return bound;
        }
        ++index;
    }
    int result;
    while ((result = sqlite3_step(stmt_)) == SQLITE_ROW) {
        if (onRow) onRow(Row(stmt_));
    }
    // The reset lets the next run bind again; its own result is dropped because `result` already
    // holds the step's.
    sqlite3_reset(stmt_);
    return result;
}

}  // namespace analytics
