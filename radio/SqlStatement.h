#pragma once
// A prepared SQLite statement that finalizes itself. Values always travel as
// bound parameters, never inside the SQL text.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

struct sqlite3;
struct sqlite3_stmt;

namespace radio {

class SqlStatement {
public:
    SqlStatement() = default;
    // Prepares `sql` on `db`; ok() tells whether it worked.
    SqlStatement(sqlite3* db, std::string_view sql);
    ~SqlStatement();
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3* database() const { return db_; }
    const std::string& sql() const { return sql_; }
    // The connection's last error message.
    std::string errorMessage() const;
    static std::string ErrorMessage(sqlite3* db);

    // Parameters are numbered from 1. Each answers whether the bind worked.
    bool bindInt(int index, std::int64_t value);
    bool bindDouble(int index, double value);
    bool bindText(int index, std::string_view text);
    bool bindBlob(int index, const platform::Data& bytes);
    bool bindNull(int index);
    // Every parameter back to null.
    void clearBindings();

    // One step: the SQLite result code (SQLITE_ROW, SQLITE_DONE or an error).
    int step();
    bool stepRow();   // true for a row
    bool stepDone();  // true when the statement ran to completion
    // Ready to run again; the bindings stay.
    void reset();
    void finalize();

    // Columns are numbered from 0.
    bool columnIsNull(int index) const;
    std::int64_t columnInt(int index) const;
    double columnDouble(int index) const;
    std::string columnText(int index) const;
    platform::Data columnBlob(int index) const;

    // Resets the statement when the scope ends, so a cached statement is ready
    // for its next use whichever way the scope is left.
    class ResetGuard {
    public:
        explicit ResetGuard(SqlStatement* s) : s_(s) {}
        ~ResetGuard() {
            if (s_) s_->reset();
        }
        ResetGuard(const ResetGuard&) = delete;
        ResetGuard& operator=(const ResetGuard&) = delete;

    private:
        SqlStatement* s_;
    };

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
};

}  // namespace radio
