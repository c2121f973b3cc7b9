/*
 * Empties the data folder's temporary directory, but only after taking an exclusive flock on a
 * file beside it. A second call in the same process keeps the lock it has and clears again, the
 * present run's files included, so the call belongs before anything is written there.
 */
#include "apps/shell/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace shell {

std::string TemporaryFolderLockPath() { return platform::Paths::join(platform::Paths::home(), "tmp.lock"); }

bool ClearTemporaryFolderAtStart() {
    // One lock per data folder, held until the process ends (the system
    // lets go of it when the process dies, however it dies).
    static std::mutex mutex;
    // Lock path to open descriptor. The descriptor is deliberately never closed, as closing it
    // would release the lock.
    static std::map<std::string, int> held;
    const std::string lockPath = TemporaryFolderLockPath();
    {
        std::lock_guard lock(mutex);
        if (!held.count(lockPath)) {
            // O_CLOEXEC keeps the descriptor out of programs started by exec, which would
            // otherwise hold the lock beyond this process's end.
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) {
                platform::Logf("tmp: cannot open %s (%s); the folder is left as it is", lockPath.c_str(),
                               std::strerror(errno));
                return false;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                platform::Log("tmp: another player runs on this data folder; its files stay");
                return false;
            }
            held[lockPath] = fd;
        }
    }
    auto& files = platform::FileManager::defaultManager();
    const std::string folder = platform::Paths::temporary();
    int removed = 0;
    // A folder that can't be listed counts as empty. An item that can't be removed is logged and
    // passed over; the result is still true.
    for (const auto& name : files.contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
        platform::Error error;
        if (files.removeItem(platform::Paths::join(folder, name), &error)) {
            ++removed;
        } else {
            platform::Logf("tmp: cannot remove %s: %s", name.c_str(), error.localizedDescription().c_str());
        }
    }
    if (removed > 0) platform::Logf("tmp: removed %d item(s) an earlier run left", removed);
    return true;
}

}  // namespace shell
