#pragma once
// What the stores share: their cached statements on the hub's connection, and
// the failure messages they log with the database's error message.

#include <string>

#include "radio/SqlStatement.h"

namespace radio::store {

// Failure messages; "%s" is replaced by the database's message.
inline constexpr const char* kPrepareInsertFailed = "Failed to prepare insert statement for '%s'.";
inline constexpr const char* kPrepareDeleteFailed = "Failed to prepare delete statement with message '%s'.";
inline constexpr const char* kPrepareFailed = "Error: failed to prepare statement with message '%s'.";
inline constexpr const char* kInsertFailed = "Failed to insert into database with message '%s'.";
inline constexpr const char* kDeleteFailed = "Failed to delete item with message '%s'.";
inline constexpr const char* kDeleteAllFailed = "Failed to delete items with message '%s'.";

// Logs `format` with the connection's message.
void LogFailure(const char* format, const std::string& message);

// The cached statement of `sql` on the shared connection. Null without a
// connection (nothing is logged: the application has not started) or when it
// cannot be prepared (logged with `prepareFailure`).
SqlStatement* Cached(const std::string& sql, const char* prepareFailure);

// Runs a write statement to completion and resets it. Logs `stepFailure` and
// answers false when it fails.
bool Execute(SqlStatement& statement, const char* stepFailure);

// The row id of the last insert on the shared connection.
unsigned LastInsertRowID();

}  // namespace radio::store
