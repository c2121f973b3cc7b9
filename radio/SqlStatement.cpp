/*
 * Wraps one SQLite statement from preparing to finalizing. The usual path is prepare, bind, step,
 * read columns, then reset for another run. An object without a statement can still be called:
 * binds answer false, steps give an error code and columns read as empty or zero, so a failed
 * prepare shows up as a failed run. The object owns the statement but only borrows the connection.
 */
#include "radio/SqlStatement.h"

#include <sqlite3.h>

#include <utility>

namespace radio {

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
    if (!db_) return;
    // Compiles only the first statement in the text. Empty SQL prepares without error but yields
    // no statement, so ok() is false then too.
    if (sqlite3_prepare_v2(db_, sql_.c_str(), static_cast<int>(sql_.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SqlStatement::~SqlStatement() { finalize(); }

// The source is left without a statement, so its destructor can't finalize the one moved here.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
    if (this != &other) {
        // Releases the statement held so far, which would otherwise leak; the self-check keeps an
        // object from finalizing its own.
        finalize();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        sql_ = std::move(other.sql_);
    }
    return *this;
}

std::string SqlStatement::errorMessage() const { return ErrorMessage(db_); }

std::string SqlStatement::ErrorMessage(sqlite3* db) {
    // The message belongs to the connection, not the statement, so ask before another call on it
    // replaces the text.
    if (!db) return "no database connection";
    const char* m = sqlite3_errmsg(db);
    return m ? m : "";
}

bool SqlStatement::bindInt(int index, std::int64_t value) {
    return stmt_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool SqlStatement::bindDouble(int index, double value) {
    return stmt_ && sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

bool SqlStatement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before the step.
    return stmt_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SqlStatement::bindBlob(int index, const platform::Data& bytes) {
    if (!stmt_) return false;
    // A null pointer would bind NULL; the zero-length blob keeps empty data distinct from no data.
    if (bytes.empty()) return sqlite3_bind_zeroblob(stmt_, index, 0) == SQLITE_OK;
    return sqlite3_bind_blob(stmt_, index, bytes.bytes(), static_cast<int>(bytes.length()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool SqlStatement::bindNull(int index) { return stmt_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK; }

void SqlStatement::clearBindings() {
    if (stmt_) sqlite3_clear_bindings(stmt_);
}

int SqlStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

bool SqlStatement::stepRow() { return step() == SQLITE_ROW; }

bool SqlStatement::stepDone() { return step() == SQLITE_DONE; }

// Needed before binding new values to a statement that has been stepped, as SQLite refuses binds
// until then.
void SqlStatement::reset() {
    if (stmt_) sqlite3_reset(stmt_);
}

void SqlStatement::finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    // Makes a second call harmless and sends later calls down the no-statement path.
    stmt_ = nullptr;
}

// Ask before columnText or columnBlob: a conversion by those can leave the column's type
// undefined.
bool SqlStatement::columnIsNull(int index) const {
    return !stmt_ || sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t SqlStatement::columnInt(int index) const { return stmt_ ? sqlite3_column_int64(stmt_, index) : 0; }

double SqlStatement::columnDouble(int index) const { return stmt_ ? sqlite3_column_double(stmt_, index) : 0; }

std::string SqlStatement::columnText(int index) const {
    if (!stmt_) return {};
    const unsigned char* t = sqlite3_column_text(stmt_, index);
    if (!t) return {};
    // Takes the byte count after the text call, which may convert the value; using the count keeps
    // embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

platform::Data SqlStatement::columnBlob(int index) const {
    if (!stmt_) return {};
    const void* b = sqlite3_column_blob(stmt_, index);
    const int n = sqlite3_column_bytes(stmt_, index);
    if (!b || n <= 0) return {};
    return platform::Data(b, static_cast<std::size_t>(n));
}

}  // namespace radio
