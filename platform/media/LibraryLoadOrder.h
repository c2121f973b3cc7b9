#pragma once
// Loading a library with a long chain of dependencies in pieces.
//
// One dlopen of libmpv maps some two hundred libraries, and the dynamic
// loader holds its locks for the whole of it. Meanwhile every other thread
// that starts a thread waits (pthread_create sets up the new thread's
// thread-local storage under the loader's lock): the main loop, which starts
// one per URL transfer, stood still for 0.3-0.5 s at a time on a busy machine
// while the movie engine loaded on its worker. Loaded one library per dlopen,
// each after the libraries it needs itself, the loader holds its locks for one
// library at a time, and another thread waits at most that long.
//
// The order is read from the files' dynamic sections (their DT_NEEDED
// entries); nothing is loaded to find it. Each name is then loaded as it is
// written there, so the loader finds the same file it would have found for
// the library itself. The order is a help, not a condition: a library that
// cannot be found or read is simply loaded later with whatever it needs, by
// the dlopen of a library above it or of the library itself.
//
// One difference remains: a library loaded alone binds its symbols among the
// libraries it names (and the program's), where in the one big dlopen it
// would look through the top library's whole list. A library that uses one
// it does not name therefore fails alone and is loaded by the library above
// it, as before; only a symbol defined twice, in a library it names and in
// one it does not, could bind otherwise.
//
// Threads: any thread; nothing is shared.

#include <string>
#include <vector>

namespace platform::media {

// The libraries `file` needs (directly or not) that are not yet mapped in this
// process, as their DT_NEEDED names, each after every library it needs that
// was found; `file` itself is not in the list. A `file` without a slash is
// looked for as the loader would (the directories of the libraries mapped
// already, LD_LIBRARY_PATH, the usual system folders). Empty when `file`
// cannot be read as a shared library of this process's kind.
std::vector<std::string> DependenciesInLoadOrder(const std::string& file);

// Loads those libraries one dlopen each (RTLD_NOW | RTLD_LOCAL, never closed:
// the library above them keeps them anyway). One that fails to load is left
// for the dlopen of `file`, which reports its error. Answers how many loaded.
std::size_t PreloadDependencies(const std::string& file);

}  // namespace platform::media
