#include "platform/sqlite/StatementCheck.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"

namespace platform::sqlite {

namespace {

// "a statement on MMTracking.sql (SELECT dbID, timestamp, eventType, ...)":
// the store's file name and the statement's start, cut before the first
// quoted or numeric value, so that the program logs each statement of a
// store once, not once per value.
std::string describe(sqlite3* db, const char* sql) {
    std::string what = "a statement on ";
    const char* file = sqlite3_db_filename(db, "main");
    if (file && *file) {
        const char* slash = std::strrchr(file, '/');
        what += slash ? slash + 1 : file;
    } else {
        what += "a store in memory";
    }
    if (sql) {
        std::string_view text(sql);
        std::size_t end = text.find_first_of("'\"0123456789");
        end = std::min<std::size_t>(std::min(end, text.size()), 60);
        what += " (";
        what.append(text.substr(0, end));
        what += ")";
    }
    return what;
}

int onTrace(unsigned type, void* context, void*, void* sql) {
    if (type != SQLITE_TRACE_STMT || !Thread::isMainThread()) return 0;
    const char* text = static_cast<const char*>(sql);
    // A trigger's statements run inside one that has been checked already.
    if (text && std::strncmp(text, "--", 2) == 0) return 0;
    AssertOffMainThread(describe(static_cast<sqlite3*>(context), text));
    return 0;
}

int onOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onTrace, db);
    return SQLITE_OK;
}

}  // namespace

void InstallStatementCheck() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The entry point is called with the connection, as an extension's is.
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&onOpen));
    });
}

}  // namespace platform::sqlite
