#pragma once
// Where the log's lines go besides the captures: standard error (the
// default) and a log file. The program chooses once, at start.

#include <cstddef>
#include <string>

namespace platform {

// `file` (empty: none) is opened for appending, its folder made if missing;
// a file already larger than `rotateBytes` is first moved aside to FILE.1.
// Answers false when the file cannot be opened; the lines then go to
// standard error whatever SetLogToStandardError says. Lines are written
// without the line breaks they end with, so a line that ends with its own
// newline leaves no blank line.
bool SetLogFile(const std::string& file, std::size_t rotateBytes = 1 << 20);
// Whether lines go to standard error while a log file is open.
void SetLogToStandardError(bool on);

}  // namespace platform
