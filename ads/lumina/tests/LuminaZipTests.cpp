// The package expander: what a whole package leaves in the cache, and the
// archives it must refuse without writing anything (built by the simulated
// ad host's zip writer, as the network would bring them).

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/testing/Pump.h"

namespace lumina {
namespace {

using sim::LuminaAdHost;
using sim::LuminaZipEntry;
using EntryKind = LuminaZipEntry::Kind;

// The expander is a worker's work (it refuses the main thread): these tests
// call it as its clients do, from a thread of their own.
int Expand(const std::string& archive, const std::string& destination) {
    // Captures by reference are fine here because OnWorker returns the result, so the arguments
    // outlive the work.
    return platform::testing::OnWorker([&] { return lumina::ExpandZipFileAtPath(archive, destination); });
}
// The sealed form: `only` names the top-level items the archive may put into the destination, such
// as {"cb", "cb.plist"}.
int Expand(const std::string& archive, const std::string& destination, const std::vector<std::string>& only) {
    return platform::testing::OnWorker([&] { return lumina::ExpandZipFileAtPath(archive, destination, only); });
}
// Runs the command-line form of the expander and the archiver on a worker too. Each takes its
// options and paths as one string and returns the same kind of status code as Expand.
struct OnAWorker {
    static int unzip(const std::string& command) {
        return platform::testing::OnWorker([&] { return lumina::LuminaZip::unzip(command); });
    }
    static int zip(const std::string& command) {
        return platform::testing::OnWorker([&] { return lumina::LuminaZip::zip(command); });
    }
};

// An entry whose declared size is left unset, so it matches the content. Tests that need a false
// size fill in the fourth field themselves.
LuminaZipEntry File(std::string name, std::string content) {
    return {std::move(name), std::move(content), EntryKind::File, std::nullopt};
}

// Archives are written to root_ and expanded into a folder inside it. An entry that climbs one
// level out would thus land in root_, where a test can look for it, and the archives themselves
// never show up in a listing of the destination.
class LuminaZipTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        root_ = platform::Paths::join(platform::Paths::temporary(), "zip-test");
        // Clears what an interrupted earlier run may have left, since the folder's name is the
        // same each time.
        files().removeItem(root_);
        ASSERT_TRUE(files().createDirectory(root_ + "/cache dir", true));
        destination_ = root_ + "/cache dir";
    }
    void TearDown() override {
        files().removeItem(root_);
        LuminaTest::TearDown();
    }
    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }

    std::string writeArchive(const std::string& name, const std::string& bytes) {
        const std::string path = root_ + "/" + name;
        EXPECT_TRUE(files().writeAtomically(path, platform::Data::fromString(bytes)));
        return path;
    }
    std::string archiveOf(const std::vector<LuminaZipEntry>& entries, const std::string& name = "package.zip") {
        const std::string bytes = LuminaAdHost::BuildZip(entries);
        // Catches a failure of the zip writer here, where it would otherwise look like a refusal
        // by the expander.
        EXPECT_FALSE(bytes.empty());
        return writeArchive(name, bytes);
    }
    // A missing file reads as "<missing>" and an empty one as "", so the two cannot be mixed up in
    // a comparison.
    std::string read(const std::string& relative) {
        const auto data = files().contentsAtPath(destination_ + "/" + relative);
        return data ? data->toString() : "<missing>";
    }
    std::vector<std::string> listing(const std::string& folder) {
        // A folder that cannot be listed gives an empty list, the same as an empty folder.
        return files().contentsOfDirectory(folder).value_or(std::vector<std::string>{});
    }

    std::string root_;
    std::string destination_;
};

TEST_F(LuminaZipTest, AWholePackageExpandsUnderItsPathsIntoAFolderWithABlank) {
    // Only ad-1/ has a folder entry of its own. The folders images and deep appear just in a
    // file's path, so the expander has to create them itself.
    const auto archive = archiveOf({{"ad-1/", "", EntryKind::Folder, std::nullopt},
                                    File("ad-1/index.html", "<html>one</html>"),
                                    File("ad-1/images/deep/pic.png", "png bytes"),
                                    File("__MACOSX/ad-1/._index.html", "resource fork")});
    EXPECT_EQ(Expand(archive, destination_), kUnzipOK);
    EXPECT_EQ(read("ad-1/index.html"), "<html>one</html>");
    EXPECT_EQ(read("ad-1/images/deep/pic.png"), "png bytes");
    // Neither the resource forks nor the staging folder stay.
    EXPECT_EQ(listing(destination_), std::vector<std::string>{"ad-1"});
}

TEST_F(LuminaZipTest, ANewPackageReplacesTheWholeFolderOfTheLastOne) {
    ASSERT_EQ(Expand(archiveOf({File("ad-1/index.html", "v1"), File("ad-1/old.png", "old")}),
                                  destination_),
              kUnzipOK);
    ASSERT_EQ(Expand(archiveOf({File("ad-1/index.html", "v2")}, "v2.zip"), destination_), kUnzipOK);
    EXPECT_EQ(read("ad-1/index.html"), "v2");
    // With old.png gone, the new package must have taken the folder's place; files merged into the
    // old folder would have left it there.
    EXPECT_EQ(listing(destination_ + "/ad-1"), std::vector<std::string>{"index.html"});
}

// Most of the built archives start with a harmless ad-1/index.html reading "bad". If the expander
// wrote entries as it met them, that text would replace "whole" before the faulty entry was
// reached, so the checks below prove that nothing is put in place until the whole archive has
// passed.
TEST_F(LuminaZipTest, RefusedArchivesLeaveTheLastWholePackageAndNothingElse) {
    ASSERT_EQ(Expand(archiveOf({File("ad-1/index.html", "whole")}, "whole.zip"), destination_),
              kUnzipOK);
    const std::string big(100000, 'x');
    // A sound archive, cut in two ways below. Both cuts take away its end.
    const std::string whole = LuminaAdHost::BuildZip({File("ad-1/index.html", "replacement"), File("ad-1/b", big)});
    struct Case {
        const char* name;
        std::vector<LuminaZipEntry> entries;  // built into the archive, unless `bytes` is given
        std::string bytes;
        int expected;
    };
    // Three results are told apart: a forbidden name or a link is a refused entry, content that
    // differs from its declared size is a bad entry, and bytes without a readable directory cannot
    // be opened. Without an archive comment, the zip end record is 22 bytes, so cutting 30 removes
    // it and the last 8 bytes of the central directory.
    const std::vector<Case> cases = {
        {"climbs out with ..", {File("ad-1/index.html", "bad"), File("../evil.txt", "escaped")}, "", kUnzipRefusedEntry},
        {"climbs out inside a path", {File("ad-1/index.html", "bad"), File("ad-1/../../evil.txt", "escaped")}, "",
         kUnzipRefusedEntry},
        {"absolute name", {File("ad-1/index.html", "bad"), File(root_ + "/evil.txt", "escaped")}, "",
         kUnzipRefusedEntry},
        {"backslash name", {File("ad-1/index.html", "bad"), File("..\\evil.txt", "escaped")}, "", kUnzipRefusedEntry},
        {"a staging folder's name", {File("ad-1/index.html", "bad"), File(".lumina-unzip-x/evil.txt", "mixed in")}, "",
         kUnzipRefusedEntry},
        {"symbolic link",
         {File("ad-1/index.html", "bad"), {"ad-1/link", root_ + "/evil.txt", EntryKind::SymbolicLink, std::nullopt}},
         "",
         kUnzipRefusedEntry},
        {"entry larger than it declares",
         {File("ad-1/index.html", "bad"), {"ad-1/bomb", big, EntryKind::File, std::uint64_t{10}}},
         "",
         kUnzipBadEntry},
        {"entry smaller than it declares",
         {File("ad-1/index.html", "bad"), {"ad-1/short", "tiny", EntryKind::File, std::uint64_t{5000}}},
         "",
         kUnzipBadEntry},
        {"archive cut short", {}, whole.substr(0, whole.size() / 2), kUnzipCannotOpen},
        {"central directory cut off", {}, whole.substr(0, whole.size() - 30), kUnzipCannotOpen},
        {"an error page", {}, "<html><body>404 Not Found</body></html>", kUnzipCannotOpen},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(n++) + ".zip";
        // Given bytes win over entries, which is why the cases with bytes leave their entry list
        // empty.
        const std::string archive = c.bytes.empty() ? archiveOf(c.entries, name) : writeArchive(name, c.bytes);
        EXPECT_EQ(Expand(archive, destination_), c.expected);
        EXPECT_EQ(read("ad-1/index.html"), "whole");
        // A listing with ad-1 alone also shows that no staging folder is left behind after a
        // refusal.
        EXPECT_EQ(listing(destination_), std::vector<std::string>{"ad-1"});
        EXPECT_EQ(listing(destination_ + "/ad-1"), std::vector<std::string>{"index.html"});
        // From the destination, "../evil.txt" and "ad-1/../../evil.txt" both lead to this path,
        // and the absolute name and the link's target point at it directly.
        EXPECT_FALSE(files().fileExists(root_ + "/evil.txt"));
        EXPECT_FALSE(files().fileExists(destination_ + "/../evil.txt"));
    }
}

// The destination is shared with the store file and other ads, so the list of permitted items has
// to protect them. A single entry outside the list refuses the whole archive, even when the
// entries before it are permitted.
TEST_F(LuminaZipTest, ASealedPackageReplacesOnlyItsOwnItems) {
    // What stands beside the ad's folder: the open store, another ad.
    ASSERT_TRUE(files().writeAtomically(destination_ + "/MMAdCache.sql", platform::Data::fromString("the store")));
    ASSERT_EQ(Expand(archiveOf({File("ad-2/index.html", "other ad")}, "other.zip"), destination_),
              kUnzipOK);
    ASSERT_EQ(Expand(archiveOf({File("ad-1/index.html", "whole")}, "whole.zip"), destination_, {"ad-1"}),
              kUnzipOK);
    // An empty `only` stands for a call without the list, not for a list that permits nothing.
    struct Case {
        const char* name;
        std::vector<LuminaZipEntry> entries;
        std::vector<std::string> only;
    };
    // The oversized entries hold just four bytes, yet they are refused rather than reported as
    // bad, so the limit is applied to declared sizes. In the last case each half fits alone but
    // the sum does not: with a limit of 100, 51 and 51 make 102. A "." in a path does not make a
    // second name, and naming the store in the list does not let a folder replace it.
    const std::vector<Case> cases = {
        {"the store at its top", {File("ad-1/index.html", "bad"), File("MMAdCache.sql", "replaced")}, {"ad-1"}},
        {"the store's journal", {File("ad-1/index.html", "bad"), File("MMAdCache.sql-journal", "x")}, {"ad-1"}},
        {"another ad's folder", {File("ad-1/index.html", "bad"), File("ad-2/index.html", "taken over")}, {"ad-1"}},
        {"only another ad", {File("ad-2/index.html", "taken over")}, {"ad-1"}},
        {"a close button's stray file", {File("cb/close.png", "x"), File("cb.plist", "x"), File("other.plist", "x")},
         {"cb", "cb.plist"}},
        {"a folder in the store's place", {File("MMAdCache.sql/index.html", "x")}, {"MMAdCache.sql"}},
        {"two entries of one name", {File("ad-1/index.html", "first"), File("ad-1/index.html", "second")}, {"ad-1"}},
        {"two entries of one name, unsealed", {File("ad-1/index.html", "first"), File("ad-1/./index.html", "second")},
         {}},
        {"more than the expansion may hold",
         {File("ad-1/index.html", "bad"),
          {"ad-1/huge", "tiny", EntryKind::File, std::uint64_t{kUnzipMaxExpandedBytes + 1}}},
         {"ad-1"}},
        {"together more than the expansion may hold",
         {{"ad-1/a", "tiny", EntryKind::File, std::uint64_t{kUnzipMaxExpandedBytes / 2 + 1}},
          {"ad-1/b", "tiny", EntryKind::File, std::uint64_t{kUnzipMaxExpandedBytes / 2 + 1}}},
         {"ad-1"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = archiveOf(c.entries, "case" + std::to_string(n++) + ".zip");
        const int result = c.only.empty() ? Expand(archive, destination_)
                                          : Expand(archive, destination_, c.only);
        EXPECT_EQ(result, kUnzipRefusedEntry);
        EXPECT_EQ(read("MMAdCache.sql"), "the store");
        EXPECT_EQ(read("ad-1/index.html"), "whole");
        EXPECT_EQ(read("ad-2/index.html"), "other ad");
        // The order of a directory listing is not relied on, so the names are sorted before they
        // are compared.
        auto names = listing(destination_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"MMAdCache.sql", "ad-1", "ad-2"}));
    }
    // A close button's two items, with the resource forks beside them.
    EXPECT_EQ(Expand(archiveOf({File("cb/close.png", "png"), File("cb.plist", "plist"),
                                             File("__MACOSX/cb/._close.png", "fork")},
                                            "cb.zip"),
                                  destination_, {"cb", "cb.plist"}),
              kUnzipOK);
    EXPECT_EQ(read("cb/close.png"), "png");
    EXPECT_EQ(read("cb.plist"), "plist");
    // A resource fork outside the list is skipped and does not cause a refusal, unlike other stray
    // items.
    EXPECT_FALSE(files().fileExists(destination_ + "/__MACOSX"));
}

TEST_F(LuminaZipTest, TheCommandFormReadsItsOptionsAndEscapedPaths) {
    const auto archive = archiveOf({File("ad-2/sub/page.html", "page"), File("ad-2/top.txt", "top")}, "pkg.zip");
    // The command is split at blanks, so the blank in "cache dir" has to be escaped for the path
    // to stay one argument.
    const std::string escaped = platform::PercentEscape(destination_, "abcdefghijklmnopqrstuvwxyz/-.");
    // The archive found with ".zip" added, options in one token, paths dropped.
    EXPECT_EQ(OnAWorker::unzip(platform::PercentEscape(root_ + "/pkg", "abcdefghijklmnopqrstuvwxyz/-.") + " -qoe -d " +
                               escaped + " ignored-filter"),
              kUnzipOK);
    std::vector<std::string> names = listing(destination_);
    // Both ad-2/ and sub/ are gone from the names: the "e" in "-qoe" puts each file straight into
    // the destination.
    EXPECT_EQ(names, (std::vector<std::string>{"page.html", "top.txt"}));
    // Listing writes nothing.
    files().removeItem(destination_);
    // The destination is emptied first, so an empty listing afterwards can only mean that "-l"
    // wrote nothing.
    ASSERT_TRUE(files().createDirectory(destination_, true));
    EXPECT_EQ(OnAWorker::unzip(archive + " -l -d " + escaped), kUnzipOK);
    EXPECT_TRUE(listing(destination_).empty());
    // Without "-o" an item that stands is kept.
    ASSERT_TRUE(files().createDirectory(destination_ + "/ad-2", true));
    ASSERT_TRUE(files().writeAtomically(destination_ + "/ad-2/top.txt", platform::Data::fromString("mine")));
    // Keeping the existing file is not an error: the command still reports success.
    EXPECT_EQ(OnAWorker::unzip(archive + " -q -d " + escaped), kUnzipOK);
    EXPECT_EQ(read("ad-2/top.txt"), "mine");
    // Options without an archive make a bad command, while a well-formed command naming an absent
    // archive fails on opening.
    EXPECT_EQ(OnAWorker::unzip("-q -o"), kUnzipBadCommand);
    EXPECT_EQ(OnAWorker::unzip(root_ + "/missing.zip -q -d " + escaped), kUnzipCannotOpen);
}

TEST_F(LuminaZipTest, TheArchiverWritesWhatTheExpanderReads) {
    ASSERT_TRUE(files().writeAtomically(root_ + "/a.txt", platform::Data::fromString("alpha")));
    // The first path is the archive to make and the second the file to pack. Because "-j" drops
    // the folders, the entry is plain a.txt and expands to the top of the destination.
    ASSERT_EQ(OnAWorker::zip("-o -9 -j " + root_ + "/made.zip " + root_ + "/a.txt"), kUnzipOK);
    EXPECT_EQ(Expand(root_ + "/made.zip", destination_), kUnzipOK);
    EXPECT_EQ(read("a.txt"), "alpha");
}

}  // namespace
}  // namespace lumina

#endif
