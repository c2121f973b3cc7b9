#pragma once
// The data folder's tmp/ (platform::Paths::temporary()) holds what a download
// or an ad page writes while it runs; each removes its own files when it
// ends, but a player killed or quit during a download leaves them behind.
// The player clears the folder when it starts.
//
// A player running on the same data folder keeps its files: the player that
// clears holds a lock on the folder (TemporaryFolderLockPath(), beside it)
// for as long as it runs, and one that finds it held clears nothing.

#include <string>

namespace shell {

// Takes the folder's lock (kept until the process ends) and removes
// everything in the folder. False, with nothing removed, when another
// process holds the lock.
bool ClearTemporaryFolderAtStart();

std::string TemporaryFolderLockPath();

}  // namespace shell
