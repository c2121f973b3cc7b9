#pragma once
// What the stores share: the one writer that runs their statements, the ways
// they queue them (write, insert, update, delete a row), the start-up read of
// their rows on the worker that opens the database, and the failure messages
// they log with the database's error message.
//
// Every statement waits on the disk, so none runs on the main loop: a tap
// changes the lists the screens read at once, on the main loop, and queues
// its writes to one serial writer thread that owns the cached statements.
// The writes run in the order they were queued, each on the connection that
// was current when it was queued; the main loop never waits for them. What a
// write's outcome changes in memory (a new row's key, a failure's fallback)
// comes back to the main loop in a posted task.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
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

// The parameters of a queued statement, recorded by value when it is queued
// (the objects they come from may change or go before it runs) and bound on
// the writer. Parameters are numbered from 1.
class Bindings {
public:
    void bindInt(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindText(int index, std::string_view text);
    void bindBlob(int index, const platform::Data& bytes);
    void bindNull(int index);
    // A row key, which may be the provisional key of an insert still queued:
    // it is resolved on the writer, when the insert has run (a failed
    // insert's key matches no row).
    void bindKey(int index, unsigned key);

    // On the writer.
    void applyTo(SqlStatement& s) const;

private:
    enum class Kind { Null, Int, Double, Text, Blob, Key };
    struct Bound {
        int index = 0;
        Kind kind = Kind::Null;
        std::int64_t number = 0;
        double real = 0;
        std::string text;
        platform::Data bytes;
    };
    Bound& add(int index, Kind kind);
    std::vector<Bound> values_;
};

// Records a statement's parameters; it runs at once, where the write is queued.
using Binder = std::function<void(Bindings&)>;
// A write's outcome, on the main loop.
using Done = std::function<void(bool ok)>;
// An insert's outcome, on the main loop: the new row's key, or nothing.
using Inserted = std::function<void(std::optional<unsigned> row)>;

// Queues the cached statement of `sql` with the parameters `bind` records;
// the writer runs it to completion and resets it. False, and nothing queued,
// without a connection (the application has not started). On the writer, a
// text that cannot be prepared is logged with `prepareFailure` and a failed
// run with `stepFailure` (either may be null: not logged); `done`, when set,
// then hears the outcome on the main loop.
bool Run(const std::string& sql, const char* prepareFailure, const char* stepFailure, const Binder& bind = {},
         Done done = {});

// Queues an insert, logged with the insert messages. Answers at once the
// row's provisional key, which later statements may bind with bindKey and
// which `inserted` replaces on the main loop (nothing without a connection).
std::optional<unsigned> Insert(const std::string& sql, const Binder& bind, Inserted inserted = {});

// Queues an update. A failed update is logged with the delete message.
bool Update(const std::string& sql, const Binder& bind, Done done = {});

// Queues the delete of row `key` with a "... WHERE pk=?" statement.
bool DeleteRow(const std::string& sql, unsigned key, Done done = {});

// The writes queued on the main loop while it lives run as one commit, not
// one each (removing a favourite renumbers every later row). Nested, only the
// outermost commits. Main loop only.
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
};

// Waits until every write queued so far has run (their outcomes posted to
// the main loop, not yet applied). For the close and for tests: the program's
// main loop never waits for the writer.
void WaitForWrites();
// Runs what is queued, then ends the writer thread and joins it; a later
// write starts it again. Before the connection closes.
void FinishWrites();

// The start-up read of a stored list, on the worker that opens the database
// (it runs a select per row, which must not hold the main loop): for every key
// that `keysSQL` answers through `db`, in the order of the answer, `read` sees
// the row that `selectSQL` ("... WHERE pk=?") reads for it while it is
// current. The statements are its own, not the shared cache, which belongs to
// the writer. A text that cannot be prepared is logged and nothing is read.
using RowReader = std::function<void(unsigned key, const SqlStatement& row)>;
void ReadEachRow(sqlite3* db, const char* keysSQL, const char* selectSQL, const RowReader& read);

}  // namespace radio::store
