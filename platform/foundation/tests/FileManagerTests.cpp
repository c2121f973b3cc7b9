/*
 * Checks the path rules of Paths and the file operations of FileManager on a real file system. The
 * path tests change environment variables through ScopedEnv and look at the folders that result.
 * The FileManager tests work in one folder, root, and mostly pair an operation that succeeds with
 * failures whose POSIX error code and untouched files are then checked. Several compare the full
 * listing of root, so it must be empty when a test starts, and a stray file left by an operation
 * makes them fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/tests/ScopedEnv.h"

namespace platform {
namespace {

using testing_support::ScopedEnv;

FileManager& fileManager() { return FileManager::defaultManager(); }

// Gives the text of a file, or a marker when it can't be read, so a missing file and an empty one
// compare differently.
std::string read(const std::string& path) {
    auto data = fileManager().contentsAtPath(path);
    return data ? data->toString() : std::string("<missing>");
}

// Writes through writeAtomically, so the parent folder must exist. A failed assertion returns from
// this helper only, and the test carries on to its next line.
void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(fileManager().writeAtomically(path, Data::fromString(text))) << path;
}

// Turns a failed listing into a one-name marker list, which keeps it apart from an empty folder.
std::vector<std::string> list(const std::string& path) {
    return fileManager().contentsOfDirectory(path).value_or(std::vector<std::string>{"<unreadable>"});
}

// ---------------------------------------------------------------- Paths

TEST(PathsTest, StandardFoldersLiveUnderTavioHomeAndAreCreated) {
    std::string home = Paths::home();
    // The test run has to set TAVIO_HOME beforehand; home() returns it unchanged.
    ASSERT_EQ(home, std::getenv("TAVIO_HOME"));
    EXPECT_EQ(Paths::documents(), home + "/Documents");
    EXPECT_EQ(Paths::library(), home + "/Library");
    EXPECT_EQ(Paths::caches(), home + "/Library/Caches");
    EXPECT_EQ(Paths::preferences(), home + "/Library/Preferences");
    EXPECT_EQ(Paths::temporary(), home + "/tmp");
    // Nothing here creates these folders, so asking for a path must be enough to make it. Library
    // itself is covered by the two folders below it.
    for (const std::string& folder : {Paths::documents(), Paths::caches(), Paths::preferences(),
                                      Paths::temporary()}) {
        EXPECT_TRUE(fileManager().isDirectory(folder)) << folder;
    }
}

TEST(PathsTest, TavioHomeIsReadOnEveryCall) {
    std::string first = Paths::home();
    std::string other = first + "/elsewhere";
    {
        // The old value returns when this block ends, which the last check relies on.
        ScopedEnv env("TAVIO_HOME", other);
        EXPECT_EQ(Paths::home(), other);
        EXPECT_EQ(Paths::caches(), other + "/Library/Caches");
        EXPECT_TRUE(fileManager().isDirectory(other + "/Library/Caches"));
    }
    EXPECT_EQ(Paths::home(), first);
}

TEST(PathsTest, DefaultHomeFollowsXdgDataHomeThenTheUserHome) {
    // Taken while TAVIO_HOME is still set, so the default locations tried below stay inside the
    // test's own folder.
    std::string base = Paths::home();
    ScopedEnv noHome("TAVIO_HOME", std::nullopt);
    {
        ScopedEnv xdg("XDG_DATA_HOME", base + "/xdg");
        EXPECT_EQ(Paths::home(), base + "/xdg/tavio");
        EXPECT_TRUE(fileManager().isDirectory(base + "/xdg/tavio"));
    }
    // Set before XDG_DATA_HOME is cleared, so the fallback lands under base and not in the real
    // home folder of whoever runs the tests.
    ScopedEnv user("HOME", base + "/user");
    {
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(Paths::home(), base + "/user/.local/share/tavio");
    }
    {
        ScopedEnv relative("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored
        EXPECT_EQ(Paths::home(), base + "/user/.local/share/tavio");
    }
    {
        ScopedEnv empty("TAVIO_HOME", "");  // empty counts as unset
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(Paths::home(), base + "/user/.local/share/tavio");
    }
}

TEST(PathsTest, ComponentHelpers) {
    struct Join {
        std::string a, b, joined;
    };
    // One slash ends up at the joint however many the two parts bring: "a//" and "/b" give "a/b".
    // An empty part adds no slash, and a root on the left keeps its own.
    for (const Join& c : std::vector<Join>{{"a", "b", "a/b"},
                                           {"a/", "b", "a/b"},
                                           {"a//", "/b", "a/b"},
                                           {"/", "b", "/b"},
                                           {"", "b", "b"},
                                           {"a", "", "a"},
                                           {"a", "b/c", "a/b/c"}}) {
        EXPECT_EQ(Paths::join(c.a, c.b), c.joined) << c.a << " + " << c.b;
    }
    struct Split {
        std::string path, last, parent, extension;
    };
    // Trailing and doubled slashes don't count as components, so "/a/b/" splits into "/a" and "b".
    // The root is its own parent, while a bare name has an empty one. The extension is what
    // follows the last dot of the last component, so "dir.d/file" has none, and a leading dot
    // doesn't start one.
    for (const Split& c : std::vector<Split>{{"/a/b.txt", "b.txt", "/a", "txt"},
                                             {"/a/b/", "b", "/a", ""},
                                             {"/a", "a", "/", ""},
                                             {"a", "a", "", ""},
                                             {"/", "/", "/", ""},
                                             {"a//b", "b", "a", ""},
                                             {"dir.d/file", "file", "dir.d", ""},
                                             {"x/archive.tar.gz", "archive.tar.gz", "x", "gz"},
                                             {"x/.hidden", ".hidden", "x", ""},
                                             {"", "", "", ""}}) {
        EXPECT_EQ(Paths::lastComponent(c.path), c.last) << c.path;
        EXPECT_EQ(Paths::deletingLastComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(Paths::extension(c.path), c.extension) << c.path;
    }
}

// ---------------------------------------------------------------- FileManager

class FileManagerTest : public ::testing::Test {
protected:
    std::string root = Paths::join(Paths::home(), "work");
    void SetUp() override { ASSERT_TRUE(fileManager().createDirectory(root, true)); }
    std::string at(const std::string& relative) const { return Paths::join(root, relative); }

    // a/x.txt, a/.hidden, a/sub/y.bin, a/sub/deeper/z, a/link -> x.txt
    void makeTree(const std::string& top) {
        // Creating the deepest folder with intermediates also makes top and sub.
        ASSERT_TRUE(fileManager().createDirectory(top + "/sub/deeper", true));
        write(top + "/x.txt", "x");
        write(top + "/.hidden", "h");
        // The length is given because the text starts with a zero byte; without it the string
        // would come out empty. The bytes show that copies don't stop at a zero or alter values
        // above 127.
        std::string binary("\0\1\2\xFF", 4);
        write(top + "/sub/y.bin", binary);
        write(top + "/sub/deeper/z", "zz");
        // The target is relative, so a link in a copied or moved tree leads to the x.txt beside it
        // and not back to the source.
        ASSERT_EQ(::symlink("x.txt", (top + "/link").c_str()), 0);
    }
    // Checks a tree against what makeTree() wrote, so it must run before a test edits the files.
    // The listing covers the top level only; the deeper files are checked by reading them.
    void expectTree(const std::string& top) {
        EXPECT_EQ(list(top), (std::vector<std::string>{".hidden", "link", "sub", "x.txt"}));
        EXPECT_EQ(read(top + "/x.txt"), "x");
        EXPECT_EQ(read(top + "/sub/y.bin"), std::string("\0\1\2\xFF", 4));
        EXPECT_EQ(read(top + "/sub/deeper/z"), "zz");
        char target[64] = {};
        ASSERT_GT(::readlink((top + "/link").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "x.txt");  // links are copied as links
    }
};

TEST_F(FileManagerTest, CreateDirectoryWithAndWithoutIntermediates) {
    Error error;
    // Neither p nor p/q exists yet, and without intermediates only the last folder may be created.
    EXPECT_FALSE(fileManager().createDirectory(at("p/q/r"), false, &error));
    EXPECT_EQ(error.domain, kPOSIXErrorDomain);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_TRUE(fileManager().createDirectory(at("p/q/r"), true));
    EXPECT_TRUE(fileManager().isDirectory(at("p/q/r")));
    EXPECT_TRUE(fileManager().createDirectory(at("p/q/r"), true));  // already there: fine with intermediates
    EXPECT_FALSE(fileManager().createDirectory(at("p/q/r"), false, &error));
    EXPECT_EQ(error.code, EEXIST);

    write(at("file"), "f");
    // Intermediates excuse an existing folder, not a file that has the same name.
    EXPECT_FALSE(fileManager().createDirectory(at("file"), true));
    EXPECT_FALSE(fileManager().createDirectory(at("file/below"), true));
    // Starts as true, so the false below proves that fileExists() wrote to it.
    bool isDir = true;
    EXPECT_TRUE(fileManager().fileExists(at("file"), &isDir));
    EXPECT_FALSE(isDir);
    EXPECT_FALSE(fileManager().fileExists(at("nothing"), &isDir));
}

TEST_F(FileManagerTest, CopiesATreeAndRefusesToReplace) {
    makeTree(at("a"));
    ASSERT_TRUE(fileManager().copyItem(at("a"), at("b")));
    expectTree(at("b"));
    expectTree(at("a"));

    // A second copy onto the existing tree fails and leaves it as it was.
    write(at("b/x.txt"), "changed");
    Error error;
    EXPECT_FALSE(fileManager().copyItem(at("a"), at("b"), &error));
    EXPECT_EQ(error.code, EEXIST);
    // A copy that merged into the existing tree would have put back "x" from a.
    EXPECT_EQ(read(at("b/x.txt")), "changed");

    // A single file.
    ASSERT_TRUE(fileManager().copyItem(at("a/sub/deeper/z"), at("z-copy")));
    EXPECT_EQ(read(at("z-copy")), "zz");

    EXPECT_FALSE(fileManager().copyItem(at("missing"), at("c"), &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fileManager().fileExists(at("c")));
}

TEST_F(FileManagerTest, CopyIntoItselfFailsWithoutCreatingAnything) {
    makeTree(at("a"));
    Error error;
    // The target lies inside the source, so a copy that went ahead could end up walking through
    // its own output.
    EXPECT_FALSE(fileManager().copyItem(at("a"), at("a/sub/inside"), &error));
    EXPECT_EQ(error.code, EINVAL);
    EXPECT_FALSE(fileManager().fileExists(at("a/sub/inside")));
    expectTree(at("a"));
}

TEST_F(FileManagerTest, AFailedTreeCopyLeavesNoPartialTree) {
    makeTree(at("a"));
    // A named pipe cannot be copied: the copy fails part of the way through.
    ASSERT_EQ(::mkfifo(at("a/sub/zz-pipe").c_str(), 0600), 0);
    Error error;
    EXPECT_FALSE(fileManager().copyItem(at("a"), at("b"), &error));
    EXPECT_FALSE(error.description.empty());
    // The rest of the tree can be copied, so b could have been started before the pipe stopped the
    // work; it has to be gone again.
    EXPECT_FALSE(fileManager().fileExists(at("b")));
    EXPECT_FALSE(fileManager().copyItem(at("a/x.txt"), at("no/such/folder/b")));
    // Looks at the topmost missing folder, which shows that copyItem() creates no parents for its
    // target.
    EXPECT_FALSE(fileManager().fileExists(at("no")));
}

TEST_F(FileManagerTest, MovesATreeAndRefusesToReplace) {
    makeTree(at("a"));
    ASSERT_TRUE(fileManager().moveItem(at("a"), at("moved")));
    EXPECT_FALSE(fileManager().fileExists(at("a")));
    expectTree(at("moved"));

    makeTree(at("a"));
    // Gives the new source a text of its own, so the checks below can tell which tree holds which
    // file.
    write(at("a/x.txt"), "second");
    Error error;
    EXPECT_FALSE(fileManager().moveItem(at("a"), at("moved"), &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(read(at("a/x.txt")), "second");
    EXPECT_EQ(read(at("moved/x.txt")), "x");

    write(at("f1"), "one");
    write(at("f2"), "two");
    // A plain POSIX rename would silently replace f2, so moveItem() has to refuse an existing file
    // itself.
    EXPECT_FALSE(fileManager().moveItem(at("f1"), at("f2")));
    EXPECT_EQ(read(at("f2")), "two");
    EXPECT_FALSE(fileManager().moveItem(at("missing"), at("f3"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, RemovesATreeWithoutFollowingLinksOutOfIt) {
    makeTree(at("a"));
    // A link inside the tree to a folder outside it: removing the tree must
    // remove the link, never what it points at.
    ASSERT_TRUE(fileManager().createDirectory(at("outside"), false));
    write(at("outside/keep"), "keep");
    ASSERT_EQ(::symlink(at("outside").c_str(), at("a/sub/out").c_str()), 0);

    ASSERT_TRUE(fileManager().removeItem(at("a")));
    EXPECT_FALSE(fileManager().fileExists(at("a")));
    EXPECT_EQ(read(at("outside/keep")), "keep");

    Error error;
    EXPECT_FALSE(fileManager().removeItem(at("a"), &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fileManager().removeItem("", &error));

    write(at("single"), "s");
    EXPECT_TRUE(fileManager().removeItem(at("single")));
    EXPECT_FALSE(fileManager().fileExists(at("single")));

    // A dangling link is removable though fileExists (which follows links) says no.
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    EXPECT_FALSE(fileManager().fileExists(at("dangling")));
    EXPECT_TRUE(fileManager().removeItem(at("dangling")));
    // Of all that was made in root only the outside folder is left, so the tree, the single file
    // and the dangling link are really gone.
    EXPECT_EQ(list(root), std::vector<std::string>{"outside"});
}

TEST_F(FileManagerTest, ListsSortedNamesAndReportsMissingFolders) {
    for (const char* name : {"b", "a", ".dot", "C"}) write(at(name), name);
    // The order is by byte value, not by language rules: '.' is 46, 'C' is 67 and 'a' is 97, so
    // capitals come before small letters.
    EXPECT_EQ(list(root), (std::vector<std::string>{".dot", "C", "a", "b"}));
    Error error;
    EXPECT_FALSE(fileManager().contentsOfDirectory(at("missing"), &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fileManager().contentsOfDirectory(at("a"), &error));  // a file
    EXPECT_EQ(error.code, ENOTDIR);
}

TEST_F(FileManagerTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
    write(at("f"), "first");
    // Sets a mode that the second write must carry over to the file that takes the place of this
    // one.
    ASSERT_EQ(::chmod(at("f").c_str(), 0600), 0);
    write(at("f"), "second, longer");
    EXPECT_EQ(read(at("f")), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file's mode is kept
    write(at("empty"), "");
    // A size of zero is a real answer here; for a missing file fileSize() gives no value, which
    // would not equal 0.
    EXPECT_EQ(fileManager().fileSize(at("empty")), 0u);

    // Failures clean up after themselves too.
    ASSERT_TRUE(fileManager().createDirectory(at("dir/inner"), true));
    Error error;
    EXPECT_FALSE(fileManager().writeAtomically(at("dir"), Data::fromString("x"), &error));
    EXPECT_FALSE(fileManager().writeAtomically(at("missing/f"), Data::fromString("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_TRUE(fileManager().isDirectory(at("dir/inner")));

    // The exact list rules out temporary files from the good writes and the failed ones alike, and
    // shows that no "missing" folder was made.
    EXPECT_EQ(list(root), (std::vector<std::string>{"dir", "empty", "f"}));
}

TEST_F(FileManagerTest, ReadersNeverSeeHalfAFile) {
    // The two texts differ in both letter and length, so a cut-off or mixed read matches neither.
    const std::string a(200'000, 'a');
    const std::string b(100'000, 'b');
    // Written before the reader starts, because read() returns its marker for a missing file and
    // that would count as bad.
    write(at("shared"), a);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            std::string seen = read(at("shared"));
            // The marker counts too, so the file may not vanish even for a moment while it is
            // being replaced.
            if (seen != a && seen != b) ++bad;
        }
    });
    // Even rounds write b and odd ones a, so each of the 40 writes changes the content, starting
    // from a.
    for (int i = 0; i < 40; ++i) write(at("shared"), i % 2 ? a : b);
    // Must come before join(), since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(list(root), std::vector<std::string>{"shared"});
}

TEST_F(FileManagerTest, AppendCreatesAndExtends) {
    ASSERT_TRUE(fileManager().append(at("log"), Data::fromString("one\n")));
    ASSERT_TRUE(fileManager().append(at("log"), Data::fromString("two\n")));
    EXPECT_EQ(read(at("log")), "one\ntwo\n");
    // Two lines of four bytes each, counting the newline.
    EXPECT_EQ(fileManager().fileSize(at("log")), 8u);
    Error error;
    // append() creates a missing file but not a missing folder.
    EXPECT_FALSE(fileManager().append(at("missing/log"), Data::fromString("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, ReadingMissingFilesAndFoldersGivesNothing) {
    EXPECT_FALSE(fileManager().contentsAtPath(at("missing")));
    // A folder gives no value at all, not empty data.
    EXPECT_FALSE(fileManager().contentsAtPath(root));
    EXPECT_FALSE(fileManager().fileSize(at("missing")));
    EXPECT_FALSE(fileManager().modificationDate(at("missing")));
}

TEST_F(FileManagerTest, ModificationDateRoundTrips) {
    write(at("f"), "x");
    auto now = fileManager().modificationDate(at("f"));
    ASSERT_TRUE(now);
    // The limit is wide because this only shows that the date is a current one. It needs Clock on
    // real time, since timeIntervalSinceNow() follows Clock while the file's date comes from the
    // system.
    EXPECT_LT(std::fabs(now->timeIntervalSinceNow()), 600.0);

    // The .25 and .5 show that parts of a second survive. The tolerance of 1e-6 leaves room for
    // rounding, as doubles near 1.5e9 lie about 2.4e-7 apart.
    for (double when : {1'500'000'000.25, 1'000'000'000.0, 86'400.5}) {
        Date date = Date::fromTimeIntervalSince1970(when);
        ASSERT_TRUE(fileManager().setModificationDate(at("f"), date));
        auto back = fileManager().modificationDate(at("f"));
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->timeIntervalSince1970(), when, 1e-6);
    }
    // Folders have dates too.
    ASSERT_TRUE(fileManager().setModificationDate(root, Date::fromTimeIntervalSince1970(1e9)));
    // Read back before anything else is created in root, because a new entry would update the
    // folder's date.
    EXPECT_NEAR(fileManager().modificationDate(root)->timeIntervalSince1970(), 1e9, 1e-6);

    Error error;
    EXPECT_FALSE(fileManager().setModificationDate(at("missing"), Date::fromTimeIntervalSince1970(1), &error));
    EXPECT_EQ(error.code, ENOENT);
    // Changing the dates must leave the content alone.
    EXPECT_EQ(read(at("f")), "x");
}

}  // namespace
}  // namespace platform
