#pragma once
// The stores' prepared statements: one per SQL text, prepared on first use and
// kept for the run (the stores' writer thread, their only user, resets each
// after running it).
//
// There is one shared connection. When a store asks for a statement on a
// different connection, the statements of the previous one are finalized
// first; that also lets a connection closed with sqlite3_close_v2 go away.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "radio/SqlStatement.h"

struct sqlite3;

namespace radio {

class SqlStatementCache {
public:
    static SqlStatementCache& shared();

    // The cached statement of `sql` on `db`, prepared now when needed; null
    // when there is no connection or the text cannot be prepared (a failed
    // text is tried again on the next call).
    SqlStatement* statement(sqlite3* db, const std::string& sql);
    // Finalizes every cached statement (before the connection is closed).
    void finalizeAll();

private:
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<SqlStatement>, std::less<>> statements_;
};

}  // namespace radio
