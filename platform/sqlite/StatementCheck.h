#pragma once
// Every SQLite statement the process runs is checked off the main thread:
// a statement waits on the disk (and on the other connections' locks), so
// the stores run theirs on their workers and the main loop only applies the
// results.
//
// One hook for the whole process, not a check per call site: once
// installed, every connection opened afterwards (any store, any module)
// carries a trace callback that calls platform::AssertOffMainThread when one
// of its statements starts running on the main thread (logged once per
// store in the program, a failure in tests). A statement only prepared is
// not checked; a step or an exec is.
//
// The program installs it at start and the shared test main before any
// test, both before the first store opens. A connection whose trace a caller
// replaces (sqlite3_trace_v2) loses the check until it is closed.

namespace platform::sqlite {

void InstallStatementCheck();

}  // namespace platform::sqlite
