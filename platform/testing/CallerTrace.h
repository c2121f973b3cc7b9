#pragma once
// For a run that looks for where each main-thread wait comes from
// (TAVIO_MAIN_THREAD_CHECK_WHERE=1): the source places of the calling
// stack, innermost first, from the debug information of the test program
// (through addr2line), leaving out the check itself, the libraries below
// ours and the test framework. Slow (it reads the debug information each
// time); only for that run.

#include <string>

namespace platform::testing {

std::string CallerTrace(int frames = 8);

}  // namespace platform::testing
