#include "radio/StoreSupport.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "radio/LocalDatabase.h"
#include "radio/SqlStatementCache.h"

namespace radio::store {

namespace {

void LogFailure(const char* format, const std::string& message) {
    if (format) platform::Log(platform::ReplaceAll(format, "%s", message));
}

// Provisional row keys: above any key the tables reach, below "no key".
constexpr unsigned kFirstProvisionalKey = 0xC0000000u;
constexpr unsigned kNoKey = 0xFFFFFFFFu;
std::atomic<unsigned> nextProvisionalKey{kFirstProvisionalKey};

// One statement's work, on the writer, with the connection it was queued for.
struct Job {
    sqlite3* db = nullptr;
    std::function<void(sqlite3*)> run;
};

// The one serial writer. The cached statements and the provisional keys'
// outcomes belong to its thread.
class Writer {
public:
    static Writer& shared() {
        // Never destroyed: the application's teardown closes the database
        // through it, and that teardown may itself run among the program's
        // statics (exit() called by the window system's library when the
        // display goes away), after a writer of static lifetime had gone.
        static Writer* writer = new Writer;
        return *writer;
    }

    ~Writer() { finish(); }

    void enqueue(Job job) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        wake_.notify_one();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    void finish() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_one();
            thread = std::move(thread_);
        }
        if (thread.joinable()) thread.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        keys_.clear();
    }

    // Writer thread only.
    void setKey(unsigned provisional, std::optional<unsigned> row) { keys_[provisional] = row; }
    std::optional<unsigned> resolve(unsigned key) const {
        if (key < kFirstProvisionalKey || key == kNoKey) return key;
        const auto it = keys_.find(key);
        return it == keys_.end() ? std::nullopt : it->second;
    }

private:
    Writer() {
        // Made first, so they outlive the writer's last jobs at exit.
        SqlStatementCache::shared();
        platform::RunLoop::main();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, with everything run
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            job.run(job.db);
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::unordered_map<unsigned, std::optional<unsigned>> keys_;
};

// The writes a Transaction of this thread groups.
thread_local int transactionDepth = 0;
thread_local std::vector<Job> transactionJobs;

void Enqueue(sqlite3* db, std::function<void(sqlite3*)> run) {
    if (transactionDepth > 0) {
        transactionJobs.push_back({db, std::move(run)});
    } else {
        Writer::shared().enqueue({db, std::move(run)});
    }
}

template <class Fn>
void PostToMain(Fn fn) {
    platform::RunLoop::main().post(std::move(fn));
}

// The cached statement of `sql` on `db`, or null, logged (writer only).
SqlStatement* Cached(sqlite3* db, const std::string& sql, const char* prepareFailure) {
    SqlStatement* s = SqlStatementCache::shared().statement(db, sql);
    if (!s) LogFailure(prepareFailure, SqlStatement::ErrorMessage(db));
    return s;
}

// Binds, runs to completion and resets `statement` (writer only).
bool Execute(SqlStatement& statement, const Bindings& bindings, const char* stepFailure) {
    SqlStatement::ResetGuard reset(&statement);
    statement.clearBindings();
    bindings.applyTo(statement);
    if (statement.stepDone()) return true;
    LogFailure(stepFailure, statement.errorMessage());
    return false;
}

Bindings Record(const Binder& bind) {
    Bindings b;
    if (bind) bind(b);
    return b;
}

}  // namespace

Bindings::Bound& Bindings::add(int index, Kind kind) {
    auto& b = values_.emplace_back();
    b.index = index;
    b.kind = kind;
    return b;
}

void Bindings::bindInt(int index, std::int64_t value) { add(index, Kind::Int).number = value; }
void Bindings::bindDouble(int index, double value) { add(index, Kind::Double).real = value; }
void Bindings::bindText(int index, std::string_view text) { add(index, Kind::Text).text = std::string(text); }
void Bindings::bindBlob(int index, const platform::Data& bytes) { add(index, Kind::Blob).bytes = bytes; }
void Bindings::bindNull(int index) { add(index, Kind::Null); }
void Bindings::bindKey(int index, unsigned key) { add(index, Kind::Key).number = key; }

void Bindings::applyTo(SqlStatement& s) const {
    for (const auto& b : values_) {
        switch (b.kind) {
            case Kind::Null: s.bindNull(b.index); break;
            case Kind::Int: s.bindInt(b.index, b.number); break;
            case Kind::Double: s.bindDouble(b.index, b.real); break;
            case Kind::Text: s.bindText(b.index, b.text); break;
            case Kind::Blob: s.bindBlob(b.index, b.bytes); break;
            case Kind::Key:
                // A failed insert's row: nothing matches a null key.
                if (const auto row = Writer::shared().resolve(static_cast<unsigned>(b.number))) {
                    s.bindInt(b.index, *row);
                } else {
                    s.bindNull(b.index);
                }
                break;
        }
    }
}

bool Run(const std::string& sql, const char* prepareFailure, const char* stepFailure, const Binder& bind,
         Done done) {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return false;
    Enqueue(db, [sql, prepareFailure, stepFailure, bindings = Record(bind), done = std::move(done)](sqlite3* db) mutable {
        SqlStatement* s = Cached(db, sql, prepareFailure);
        const bool ok = s && Execute(*s, bindings, stepFailure);
        // Moved, not copied: what `done` holds is let go on the main loop
        // after it ran, never here on the writer.
        if (done) PostToMain([done = std::move(done), ok] { done(ok); });
    });
    return true;
}

std::optional<unsigned> Insert(const std::string& sql, const Binder& bind, Inserted inserted) {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return std::nullopt;
    const unsigned key = nextProvisionalKey.fetch_add(1);
    Enqueue(db, [sql, key, bindings = Record(bind), inserted = std::move(inserted)](sqlite3* db) mutable {
        std::optional<unsigned> row;
        SqlStatement* s = Cached(db, sql, kPrepareInsertFailed);
        if (s && Execute(*s, bindings, kInsertFailed)) row = static_cast<unsigned>(sqlite3_last_insert_rowid(db));
        Writer::shared().setKey(key, row);
        if (inserted) PostToMain([inserted = std::move(inserted), row] { inserted(row); });
    });
    return key;
}

bool Update(const std::string& sql, const Binder& bind, Done done) {
    return Run(sql, kPrepareFailed, kDeleteFailed, bind, std::move(done));
}

bool DeleteRow(const std::string& sql, unsigned key, Done done) {
    return Run(
        sql, kPrepareDeleteFailed, kDeleteFailed, [key](Bindings& b) { b.bindKey(1, key); }, std::move(done));
}

Transaction::Transaction() { ++transactionDepth; }

Transaction::~Transaction() {
    if (--transactionDepth > 0 || transactionJobs.empty()) return;
    auto jobs = std::exchange(transactionJobs, {});
    sqlite3* db = jobs.front().db;
    Writer::shared().enqueue({db, [jobs = std::move(jobs)](sqlite3* db) {
                                  // One already open (not ours) takes them as they come.
                                  const bool began = sqlite3_get_autocommit(db) &&
                                                     sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
                                  for (const auto& job : jobs) job.run(job.db);
                                  if (!began) return;
                                  // What failed inside was logged where it failed; the rest
                                  // is kept, as single commits would have kept it.
                                  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                                      LogFailure(kInsertFailed, SqlStatement::ErrorMessage(db));
                                      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                                  }
                              }});
}

void WaitForWrites() { Writer::shared().wait(); }

void FinishWrites() { Writer::shared().finish(); }

void ReadEachRow(sqlite3* db, const char* keysSQL, const char* selectSQL, const RowReader& read) {
    platform::AssertOffMainThread("reading the stored lists");
    if (!db) return;
    SqlStatement keys(db, keysSQL);
    if (!keys.ok()) {
        platform::Log("Failed to prepare statement: " + keys.errorMessage());
        return;
    }
    SqlStatement row(db, selectSQL);
    if (!row.ok()) {
        LogFailure(kPrepareFailed, row.errorMessage());
        return;
    }
    while (keys.stepRow()) {
        const auto key = static_cast<unsigned>(keys.columnInt(0));
        SqlStatement::ResetGuard reset(&row);
        row.bindInt(1, key);
        if (row.stepRow()) read(key, row);
    }
}

}  // namespace radio::store
