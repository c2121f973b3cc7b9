// The data folder's tmp/ is cleared when the player starts: a download or a
// page's files left there by a player that was killed or quit during it go.
// A player still running on the same data folder keeps its own.

#include "apps/shell/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"

namespace shell {
namespace {

using platform::FileManager;
using platform::Paths;

void Leave(const std::string& path) {
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, platform::Data::fromString("partial")));
}

TEST(TemporaryFolderTest, WhatAnEarlierRunLeftIsClearedAtStartUnlessAnotherPlayerHoldsTheFolder) {
    auto& files = FileManager::defaultManager();
    const std::string tmp = Paths::temporary();
    const auto left = [&] {
        Leave(Paths::join(tmp, "tavio-movie.zip.Ab12Cd"));
        files.createDirectory(Paths::join(tmp, "mail/123-1"), true);
        Leave(Paths::join(tmp, "mail/123-1/attachment.txt"));
    };
    const auto entries = [&] { return files.contentsOfDirectory(tmp).value_or(std::vector<std::string>{"?"}); };

    // Another player runs on this data folder: its files stay.
    left();
    {
        const int other = ::open(TemporaryFolderLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(ClearTemporaryFolderAtStart());
        EXPECT_EQ(entries().size(), 2u);
        ::close(other);
    }

    // None does: all goes, the folder stays.
    EXPECT_TRUE(ClearTemporaryFolderAtStart());
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(files.fileExists(tmp));

    // The player holds the folder for as long as it runs: a second player
    // starting on it would find it held and leave its files alone.
    const int second = ::open(TemporaryFolderLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(second, 0);
    EXPECT_NE(::flock(second, LOCK_EX | LOCK_NB), 0);
    ::close(second);
}

}  // namespace
}  // namespace shell
