#pragma once
// What the stores share: their cached statements on the hub's connection, the
// ways they run them (write, insert, update, delete a row), the start-up read
// of their rows on the worker that opens the database, and the failure
// messages they log with the database's error message.

#include <functional>
#include <optional>
#include <string>

#include "radio/SqlStatement.h"

struct sqlite3;

namespace radio::store {

// Failure messages; "%s" is replaced by the database's message.
inline constexpr const char* kPrepareInsertFailed = "Failed to prepare insert statement for '%s'.";
inline constexpr const char* kPrepareDeleteFailed = "Failed to prepare delete statement with message '%s'.";
inline constexpr const char* kPrepareFailed = "Error: failed to prepare statement with message '%s'.";
inline constexpr const char* kInsertFailed = "Failed to insert into database with message '%s'.";
inline constexpr const char* kDeleteFailed = "Failed to delete item with message '%s'.";
inline constexpr const char* kDeleteAllFailed = "Failed to delete items with message '%s'.";

// Sets a statement's parameters before it runs.
using Binder = std::function<void(SqlStatement&)>;

// Runs the cached statement of `sql` on the shared connection to completion
// with the parameters `bind` sets, then resets it. False without a connection
// (nothing is logged: the application has not started), when the text cannot
// be prepared (logged with `prepareFailure`) or when it fails (logged with
// `stepFailure`).
bool Run(const std::string& sql, const char* prepareFailure, const char* stepFailure, const Binder& bind = {});

// Runs an insert, logging with the insert messages: the new row's id, or
// nothing when it did not run.
std::optional<unsigned> Insert(const std::string& sql, const Binder& bind);

// Runs an update. A failed update is logged with the delete message.
bool Update(const std::string& sql, const Binder& bind);

// Deletes row `key` with a "... WHERE pk=?" statement.
bool DeleteRow(const std::string& sql, unsigned key);

// The writes made while it lives go to the disk as one commit, not one each
// (removing a favourite renumbers every later row). Nested, only the
// outermost commits. Nothing without a connection.
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    sqlite3* db_ = nullptr;  // set when this one began the transaction
};

// The start-up read of a stored list, on the worker that opens the database
// (it runs a select per row, which must not hold the main loop): for every key
// that `keysSQL` answers through `db`, in the order of the answer, `read` sees
// the row that `selectSQL` ("... WHERE pk=?") reads for it while it is
// current. The statements are its own, not the shared cache, which belongs to
// the main loop. A text that cannot be prepared is logged and nothing is read.
using RowReader = std::function<void(unsigned key, const SqlStatement& row)>;
void ReadEachRow(sqlite3* db, const char* keysSQL, const char* selectSQL, const RowReader& read);

}  // namespace radio::store
