// The close-button cache: descriptors, the store, and packages fetched from
// the simulated Lumina host, cached and found again after a restart.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaCachedCloseButton.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaCachedCloseButtonLoader.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "sim/Server.h"
#endif

namespace lumina {
namespace {

// Fixture that starts each test with an empty cache folder and no shared store left from an
// earlier test. The helpers reach the folder and the store the way the code under test does,
// through the library path and the shared instance.
class CloseButtonTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        // The shared store is dropped before its folder is removed; the other way round, an
        // instance from an earlier test could still be holding a database whose file is gone.
        LuminaCachedCloseButtonDatabase::resetShared();
        files().removeItem(folder());
    }
    void TearDown() override {
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaTest::TearDown();
    }
    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }
    static std::string folder() {
        return platform::Paths::join(platform::Paths::library(), "Lumina/MMCloseButtonCache");
    }
    // Ask for the store at each use. A reference kept across resetShared() would still name the
    // old instance.
    static LuminaCachedCloseButtonDatabase& store() { return LuminaCachedCloseButtonDatabase::sharedInstance(); }
};

TEST_F(CloseButtonTest, DescriptorsAreReadUnderTheirOwnKeys) {
    struct Case {
        const char* name;
        platform::Value descriptor;
        LuminaCachedCloseButton expected;
    };
    // What the first descriptor must give. Its keys have their own spelling: "verticalAdAsset "
    // ends in a space and "verticallHitX1" has a double l, and both must match exactly to be read.
    LuminaCachedCloseButton lowerRight;
    lowerRight.closebuttonName = "cb";
    // The one key "horizonalcornerplacement" sets both placements; the descriptor has no separate
    // key for the vertical one.
    lowerRight.horizonalCornerPlacement = lowerRight.verticalCornerPlacement = 1;
    lowerRight.horizonalWidth = 30;
    lowerRight.horizonalImageName = "h.png";
    lowerRight.verticalImageName = "v.png";
    lowerRight.verticalHitX1 = 7;
    LuminaCachedCloseButton plain;
    // Only the name is set, so every value in the second descriptor must have been ignored: its
    // keys are close to the real ones or equal to the field names, but none is a key that is read.
    plain.closebuttonName = "cb";
    LuminaCachedCloseButton upperLeft = plain;
    upperLeft.horizonalCornerPlacement = upperLeft.verticalCornerPlacement = 2;
    LuminaCachedCloseButton other = plain;
    // A corner name that is not recognised gives 3, which differs from the result for a missing
    // key.
    other.horizonalCornerPlacement = other.verticalCornerPlacement = 3;
    const std::vector<Case> cases = {
        {"lower right, the keys as descriptors spell them",
         platform::Value::dict({{"horizonalcornerplacement", platform::Value("MMCloseButtonLowerRight")},
                                {"horizonalWidth", platform::Value(30)},
                                {"horizonalAdAsset", platform::Value("h.png")},
                                {"verticalAdAsset ", platform::Value("v.png")},
                                {"verticallHitX1", platform::Value(7)}}),
         lowerRight},
        {"no placement is the first corner; the field names are not descriptor keys",
         platform::Value::dict({{"verticalAdAsset", platform::Value("v.png")},
                                {"verticalHitX1", platform::Value(9)},
                                {"horizonalImageName", platform::Value("h.png")}}),
         plain},
        {"upper left", platform::Value::dict({{"horizonalcornerplacement", platform::Value("MMCloseButtonUpperLeft")}}),
         upperLeft},
        {"any other corner name", platform::Value::dict({{"horizonalcornerplacement", platform::Value("Middle")}}),
         other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name comes from the caller and not from the descriptor. The dictionary can be
        // dereferenced because each case is built as one.
        EXPECT_EQ(LuminaCachedCloseButton::fromDescriptor("cb", *c.descriptor.dictionary()), c.expected);
    }
}

TEST_F(CloseButtonTest, TheStoreKeepsRowsAsTheyWereWritten) {
    LuminaCachedCloseButton button;
    button.closebuttonName = "Round'Red";  // a quote is stored and found as it is
    button.horizonalImageName = "h.png";
    button.verticalImageName = "v.png";
    // The text "null", not a missing value; it is stored as given but comes back as nil.
    button.verticalHitImageName = "null";
    button.horizonalWidth = 30;
    button.verticalHitY2 = 44;
    ASSERT_TRUE(store().insertCachedCloseButton(button));
    EXPECT_TRUE(store().haveCloseButtonWithName("Round'Red"));
    // "Round" is only the start of the stored name, and a partial match must not count.
    EXPECT_FALSE(store().haveCloseButtonWithID("Round"));

    LuminaCachedCloseButton changed = button;
    // With a row of this name already there, both calls return false and write nothing. The read
    // that follows must still find the width 30 and not 99.
    changed.horizonalWidth = 99;
    EXPECT_FALSE(store().updateOrInsertCachedCloseButton(changed));
    EXPECT_FALSE(store().insertCachedCloseButton(changed));

    LuminaCachedCloseButton expected = button;
    expected.verticalHitImageName.reset();  // nil, "", "(null)" and "null" all read as nil
    EXPECT_EQ(store().closebuttonWithName("Round'Red"), expected);
    EXPECT_EQ(store().closebuttonWithName("missing"), std::nullopt);
    // The next store() call makes a new instance, so the row can only come from the file and not
    // from memory.
    LuminaCachedCloseButtonDatabase::resetShared();
    EXPECT_EQ(store().retrieveAllCloseButtons(), (std::vector<LuminaCachedCloseButton>{expected}));
    store().deleteAllCloseButtons();
    // An emptied store gives an empty list.
    EXPECT_EQ(store().retrieveAllCloseButtons(), std::vector<LuminaCachedCloseButton>{});
}

TEST_F(CloseButtonTest, CleanUpKeepsTheStoreAndTheFoldersOfStoredButtons) {
    // Has a row and, below, a folder. "orphan" gets a folder but no row, which is what makes
    // clean-up remove it.
    LuminaCachedCloseButton kept;
    kept.closebuttonName = "kept";
    ASSERT_TRUE(store().insertCachedCloseButton(kept));
    for (const char* item : {"kept", "orphan"}) ASSERT_TRUE(files().createDirectory(folder() + "/" + item, true));
    // A loose file goes even when it carries the name of a stored button; of the buttons' items
    // only folders are kept.
    ASSERT_TRUE(files().writeAtomically(folder() + "/kept.plist", platform::Data::fromString("{}")));
    bool tidied = false;
    // Clean-up reports its end through the callback, so the folder is looked at only after the
    // loop has been pumped until then.
    store().cleanUpCacheFolder([&] { tidied = true; });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return tidied; }));
    EXPECT_EQ(testing::WithoutStoreLogs(files().contentsOfDirectory(folder())), (std::vector<std::string>{"MMCloseButtonCache.sql", "kept"}));
    // This button names no images, and its folder is still there.
    EXPECT_TRUE(kept.availableInCacheFolder());
}

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

// Adds a running simulated host to the cache fixture. Tests fetch packages from it by name through
// load(), and use host_ to replace what it serves.
class CloseButtonLoaderTest : public CloseButtonTest {
protected:
    void SetUp() override {
        CloseButtonTest::SetUp();
        // The service is installed before the server starts, and host_ is then taken from that
        // same server.
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.start());
        host_ = sim::LuminaAdHost::Of(server_);
    }
    void TearDown() override {
        // The server stops before the store and the base fixture are taken down.
        server_.stop();
        CloseButtonTest::TearDown();
    }
    // As the ad server builds it: the library URL, "/closebuttons/", the name and ".zip".
    std::string url(const std::string& name) { return server_.url("/closebuttons/" + name + ".zip"); }
    // Starts a download and waits until it is over. The result says only that it ended, not that a
    // button was stored: a refused package or a 404 gives true as well, so callers must look in
    // the store.
    bool load(const std::string& name) {
        auto loader = LuminaCachedCloseButtonLoader::create();
        EXPECT_TRUE(loader->downloadCloseButton(name, url(name)));
        std::weak_ptr<LuminaCachedCloseButtonLoader> watch = loader;
        // The test gives up its own reference; otherwise the weak pointer would never expire and
        // the wait would run out.
        loader.reset();
        // The connection holds the loader until the download is over.
        return platform::testing::PumpUntil([&] { return watch.expired(); });
    }

    sim::Server server_;
    std::shared_ptr<sim::LuminaAdHost> host_;
};

TEST_F(CloseButtonLoaderTest, AFetchedButtonIsCachedAndFoundAgainAfterARestart) {
    ASSERT_TRUE(load("RoundRed"));
    // The synchronous loader blocks its calling thread: a worker's, as its clients call it.
    ASSERT_TRUE(platform::testing::OnWorker(
        [&] { return LuminaCachedCloseButtonLoaderSynchronous::create()->downloadCloseButton("Square", url("Square")); }));

    // Stands for the restart: what is found from here on was read back from the disk.
    LuminaCachedCloseButtonDatabase::resetShared();
    const auto round = store().closebuttonWithName("RoundRed");
    ASSERT_TRUE(round);
    const auto descriptor = sim::LuminaAdHost::DefaultCloseButtonDescriptor();
    // The whole row must equal the descriptor the host puts in its default package, read under the
    // same name.
    EXPECT_EQ(*round, LuminaCachedCloseButton::fromDescriptor("RoundRed", *descriptor.dictionary()));
    // Written as plain numbers because the comparison above uses fromDescriptor on its expected
    // side, and a misread key would be wrong on both sides alike.
    EXPECT_EQ(round->verticalCornerPlacement, 1);
    EXPECT_EQ(round->verticalHitX2, 40);
    EXPECT_TRUE(round->availableInCacheFolder());
    // Both images must lie directly in the button's folder under the names stored in the row.
    EXPECT_TRUE(files().fileExists(*round->path() + "/" + *round->horizonalImageName));
    EXPECT_TRUE(files().fileExists(*round->path() + "/" + *round->horizonalHitImageName));
    EXPECT_TRUE(store().haveCloseButtonWithName("Square"));

    // The descriptors go at the next clean-up; the buttons stay.
    bool tidied = false;
    store().cleanUpCacheFolder([&] { tidied = true; });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return tidied; }));
    EXPECT_EQ(testing::WithoutStoreLogs(files().contentsOfDirectory(folder())),
              (std::vector<std::string>{"MMCloseButtonCache.sql", "RoundRed", "Square"}));
}

TEST_F(CloseButtonLoaderTest, RefusedPackagesStoreNothing) {
    using sim::LuminaPackage;
    using sim::LuminaZipEntry;
    // The entry goes in second, after the first entry of an otherwise good package, so the refusal
    // comes when unpacking may already have begun. Nothing of the good entries may stay behind
    // either.
    auto withEntry = [](const std::string& name, LuminaZipEntry entry) {
        LuminaPackage package = sim::LuminaAdHost::DefaultCloseButtonPackage(name);
        package.entries.insert(package.entries.begin() + 1, std::move(entry));
        return package;
    };
    auto withFault = [](const std::string& name, LuminaPackage::Fault fault) {
        LuminaPackage package = sim::LuminaAdHost::DefaultCloseButtonPackage(name);
        package.fault = fault;
        return package;
    };
    // Where the traversal entry would land: three steps up from Library/Lumina/MMCloseButtonCache
    // lead out of Library. The symbolic link case uses the same path as the link's target.
    const std::string outside = platform::Paths::join(platform::Paths::home(), "evil.txt");
    struct Case {
        const char* name;
        LuminaPackage package;
    };
    // The oversized entry carries 100000 bytes but declares 8, so the declared size alone cannot
    // be relied on while unpacking.
    const std::vector<Case> cases = {
        {"traversal", withEntry("cb", {"../../../evil.txt", "x", LuminaZipEntry::Kind::File, std::nullopt})},
        {"symbolic link", withEntry("cb", {"cb/link", outside, LuminaZipEntry::Kind::SymbolicLink, std::nullopt})},
        {"entry larger than it declares",
         withEntry("cb", {"cb/big.png", std::string(100000, 'b'), LuminaZipEntry::Kind::File, 8})},
        {"truncated zip", withFault("cb", LuminaPackage::Fault::Truncated)},
        {"404", withFault("cb", LuminaPackage::Fault::NotFound)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round serves its package under the same name, so anything a case left behind would
        // also show in the rounds after it.
        host_->setCloseButtonPackage("cb", c.package);
        // True here means that the attempt has ended, so the checks below see the final state.
        ASSERT_TRUE(load("cb"));
        EXPECT_FALSE(store().haveCloseButtonWithName("cb"));
        EXPECT_FALSE(files().fileExists(folder() + "/cb"));
        EXPECT_FALSE(files().fileExists(outside));
        // Only the database may be left: no archive, no descriptor and no half-unpacked folder
        // under another name.
        EXPECT_EQ(testing::WithoutStoreLogs(files().contentsOfDirectory(folder())), std::vector<std::string>{"MMCloseButtonCache.sql"});
    }
}

#endif

}  // namespace
}  // namespace lumina
