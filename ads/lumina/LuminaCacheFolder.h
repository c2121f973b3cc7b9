#pragma once
// The tidying of a cache folder (the ad cache, the close-button cache)
// without the main loop ever reading a folder or removing a tree.
//
// A cache folder's store allows one thread at a time and is used on the
// main loop, where the loaders record their packages too. The work is
// therefore split by thread:
//   1. the folder is read on a worker (platform::AssertOffMainThread);
//   2. back on the main loop the store judges the names read (`judge`
//      answers the items to remove; nothing drops the whole run, e.g. when
//      the store was closed meanwhile);
//   3. each item judged is moved aside there and then, under a hidden name
//      in the same folder: one rename, so nothing a loader records on the
//      main loop afterwards can lose its folder to the clean-up;
//   4. what was moved aside is removed on a worker, and `done` hears on the
//      main loop once it is gone.
// Clean-ups may overlap: an item moved aside by one is never judged by
// another while it is being removed, and one left over by an earlier run of
// the program is judged (and removed) like any other item.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace lumina {

// Given the names of a folder's items, the names to remove; nothing to
// remove nothing at all. Asked on the main loop.
using CacheFolderJudge = std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>& names)>;

// Cleans `folder` up as said above; `done` (on the main loop) hears once,
// whatever happened. Answers at once.
void CleanUpCacheFolder(const std::string& folder, CacheFolderJudge judge, std::function<void()> done = {});

// Moves `folder`/`name` aside at once and removes it on a worker: true when
// it was moved (it is then no longer in the folder), false (with `error`)
// when there was nothing to move or it could not be moved. `removed` hears on
// the main loop once it is gone.
bool DiscardCacheItem(const std::string& folder, const std::string& name, platform::Error* error = nullptr,
                      std::function<void()> removed = {});

// True for the hidden name of an item moved aside and not yet removed.
bool IsCacheItemBeingDiscarded(const std::string& folder, const std::string& name);

// Tests: runs on the worker after each folder read, before its names go
// back to the main loop (to hold a read on a latch); empty to remove it.
void SetCacheFolderReadHookForTesting(std::function<void(const std::string& folder)> hook);

}  // namespace lumina
