#pragma once
// The tidying of a cache folder (the ad cache, the close-button cache)
// without the main loop ever reading a folder or removing a tree.
//
// A cache folder's store lives on the store thread (LuminaStoreThread.h),
// where the loaders' packages are recorded too. The work is therefore split
// by thread:
//   1. the folder is read on a worker (platform::AssertOffMainThread), with
//      each item's time of change;
//   2. on the store thread the store judges the names read (`judge`
//      answers the items to remove; nothing drops the whole run, e.g. when
//      the store was closed meanwhile);
//   3. each item judged is moved aside there and then, under a hidden name
//      in the same folder: one rename, so nothing a loader records
//      afterwards can lose its folder to the clean-up;
//   4. what was moved aside is removed on a worker, and `done` hears on the
//      main loop once it is gone.
// The cache folder has one owner for what lives in it: a loader's work in
// progress is never judged. That is an expansion's staging folder
// (kUnzipStagingPrefix) while an expansion of this process into the folder
// runs, or while it changed less than kCacheItemFreshSeconds ago (another
// process sharing the folder may be filling it), and, for a clean-up that
// keeps fresh items, any item changed that lately (another process's ad
// expanded and not yet recorded in the store). Older ones are orphans.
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
// remove nothing at all. Asked on the store thread.
using CacheFolderJudge = std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>& names)>;

// How long an item changed by a loader counts as its work in progress, by
// the platform clock (an expansion is bounded far below it).
inline constexpr double kCacheItemFreshSeconds = 15 * 60;

// Cleans `folder` up as said above; `done` (on the main loop) hears once,
// whatever happened. Answers at once. `keepFresh` false judges items
// changed lately too (emptying a cache), but never a running expansion's.
void CleanUpCacheFolder(const std::string& folder, CacheFolderJudge judge, std::function<void()> done = {},
                        bool keepFresh = true);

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
