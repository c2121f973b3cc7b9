/*
 * Checks how Bundle picks its resource folder, reads Info.plist from it and looks up files by
 * name. The fixture builds a folder under Paths::home(), and most tests fill it with put() and
 * then call useResources(). That call points TAVIO_RESOURCES at a path and drops the shared
 * Bundle, so the next Bundle::main() works from the new setting. A test that changes the files or
 * the variable after main() has been used must call Bundle::resetMain() again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/tests/ScopedEnv.h"

namespace platform {
namespace {

using testing_support::ScopedEnv;

FileManager& fm() { return FileManager::defaultManager(); }

class BundleTest : public ::testing::Test {
protected:
    std::string resources = Paths::join(Paths::home(), "bundle-resources");

    void SetUp() override { ASSERT_TRUE(fm().createDirectory(resources, true)); }
    void TearDown() override {
        // The variable goes back first. The reset then leaves no Bundle built from this test's
        // folder for a later test to pick up.
        env_.reset();
        Bundle::resetMain();
    }
    void useResources(const std::string& path) {
        env_.emplace("TAVIO_RESOURCES", path);
        Bundle::resetMain();
    }
    void put(const std::string& relative, const std::string& text = "x") {
        std::string path = Paths::join(resources, relative);
        // Makes the parent folders, so relative may name a file in a subfolder. A failed assertion
        // here ends put() only; the calling test runs on.
        ASSERT_TRUE(fm().createDirectory(Paths::deletingLastComponent(path), true));
        ASSERT_TRUE(fm().writeAtomically(path, Data::fromString(text)));
    }

    std::optional<ScopedEnv> env_;
};

TEST_F(BundleTest, ReadsInfoPlistValues) {
    ASSERT_TRUE(PropertyList::writeFile(Value::dict({{"CFBundleShortVersionString", "4.0.1"},
                                                     {"CFBundleVersion", "401"},
                                                     {"CFBundleIdentifier", "com.example.tavio"},
                                                     {"GuideHost", "http://127.0.0.1:8080"}}),
                                        resources + "/Info.plist", PropertyList::Format::XML));
    useResources(resources + "/");
    Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.resourcePath(), resources);  // no trailing slash
    EXPECT_EQ(bundle.shortVersion(), "4.0.1");
    EXPECT_EQ(bundle.bundleVersion(), "401");
    EXPECT_EQ(bundle.identifier(), "com.example.tavio");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("GuideHost"), Value("http://127.0.0.1:8080"));
    EXPECT_TRUE(bundle.objectForInfoDictionaryKey("Missing").isNull());
    EXPECT_EQ(bundle.infoDictionary().size(), 4u);
}

TEST_F(BundleTest, MissingOrCorruptInfoPlistGivesAnEmptyDictionary) {
    useResources(resources);
    EXPECT_TRUE(Bundle::main().infoDictionary().isDictionary());
    EXPECT_EQ(Bundle::main().infoDictionary().size(), 0u);
    EXPECT_EQ(Bundle::main().shortVersion(), "");

    // The dict and plist tags are never closed, so parsing fails although the file exists.
    put("Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    // Capture has to begin before the next main() call, because reading the broken file is what
    // logs the message.
    LogCapture log;
    Bundle::resetMain();
    EXPECT_EQ(Bundle::main().infoDictionary().size(), 0u);
    EXPECT_TRUE(log.contains("Bundle: cannot read " + resources + "/Info.plist"));
}

TEST_F(BundleTest, DefaultsToResourcesNextToTheExecutable) {
    env_.emplace("TAVIO_RESOURCES", std::nullopt);
    Bundle::resetMain();
    char exe[4096] = {};
    // readlink adds no terminating zero. The zeroed buffer, with one byte held back, supplies it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(Bundle::main().resourcePath(), Paths::deletingLastComponent(exe) + "/resources");
}

TEST_F(BundleTest, FindsResourcesAtTheTopAndOneFolderDown) {
    put("splash.png");
    put("bg.wav");
    put("images/album_tavio.png");
    // Two folders down, one more than the lookup searches.
    put("scripts/deeper/too-deep.js");
    put("DB.sqlite");
    useResources(resources);
    const Bundle& b = Bundle::main();
    EXPECT_EQ(b.pathForResource("splash", "png"), resources + "/splash.png");
    // With an empty extension the name is taken as the whole file name, and no dot is added.
    EXPECT_EQ(b.pathForResource("bg.wav", ""), resources + "/bg.wav");
    EXPECT_EQ(b.pathForResource("DB", "sqlite"), resources + "/DB.sqlite");
    EXPECT_EQ(b.pathForResource("album_tavio", "png"), resources + "/images/album_tavio.png");
    EXPECT_FALSE(b.pathForResource("too-deep", "js"));
    EXPECT_FALSE(b.pathForResource("splash", "jpg"));
    EXPECT_FALSE(b.pathForResource("", ""));
}

TEST_F(BundleTest, ResourceNamesCannotLeaveTheFolder) {
    std::string outside = Paths::join(Paths::home(), "secret.txt");
    // The file must really exist: "../secret" with "txt" would lead from the resource folder to
    // it, so an empty result means a refusal and not just a missing file.
    ASSERT_TRUE(fm().writeAtomically(outside, Data::fromString("secret")));
    useResources(resources);
    EXPECT_FALSE(Bundle::main().pathForResource("../secret", "txt"));
    EXPECT_FALSE(Bundle::main().pathForResource("images/../../secret.txt", ""));
    EXPECT_FALSE(Bundle::main().pathForResource(outside, ""));
}

}  // namespace
}  // namespace platform
