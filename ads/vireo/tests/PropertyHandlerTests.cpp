// The store: its cipher, the file it is saved to after each change, the
// calendar reset of counters and the run-only keys.

#include "ads/vireo/AES256.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace vireotest {
namespace {

using vireo::PropertyHandler;
using platform::Value;

TEST(AES256Test, EveryLengthComesBackWhole) {
    // Inputs under 8 bytes once overflowed: padding makes them a whole block.
    for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        platform::Data data(text.data(), text.size());
        ASSERT_TRUE(vireo::AES256::encryptWithKey(data, vireo::kVireoStoreKey));
        EXPECT_EQ(data.length(), (length / 16 + 1) * 16);
        if (length > 0) {
            EXPECT_NE(std::string(reinterpret_cast<const char*>(data.bytes()), length), text) << "enciphered";
        }
        ASSERT_TRUE(vireo::AES256::decryptWithKey(data, vireo::kVireoStoreKey));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes()), data.length()), text);
    }
    platform::Data data("abc", 3);
    ASSERT_TRUE(vireo::AES256::encryptWithKey(data, "one key"));
    EXPECT_FALSE(vireo::AES256::decryptWithKey(data, "another key")) << "the padding check fails";
}

class StoreTest : public VireoTest {
protected:
    std::string file() const { return engine->tmpPath() + "/virads.plist"; }
    void reload() {
        PropertyHandler::cleanup();
        PropertyHandler::initProps(engine->tmpPath());
    }
};

TEST_F(StoreTest, ChangesAreSavedEncipheredAndSurviveARestart) {
    EXPECT_TRUE(PropertyHandler::testEmptyAndSetObject(Value("1"), "once"));
    EXPECT_FALSE(PropertyHandler::testEmptyAndSetObject(Value("2"), "once"));
    PropertyHandler::incrementPropsCounter("kDC4");
    PropertyHandler::incrementPropsCounter("kDC4");
    PropertyHandler::decrementPropsCounter("down");
    PropertyHandler::setPropsObject(Value::dict({{"forcepreappafter", 60}}), "chsettings");
    PropertyHandler::setPropsObject(Value(5), "kTempcg");

    auto bytes = platform::FileManager::defaultManager().contentsAtPath(file());
    ASSERT_TRUE(bytes) << "saved when it changed";
    EXPECT_NE(std::string(reinterpret_cast<const char*>(bytes->bytes()), 6), "bplist") << "enciphered";
    EXPECT_FALSE(platform::PropertyList::read(*bytes)) << "not readable without the key";

    reload();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("once"), Value("1"));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC4"), Value(2));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("down"), Value(-1));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("chsettings")["forcepreappafter"], Value(60));
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempcg").isNull()) << "run-only keys are dropped at load";
}

TEST_F(StoreTest, CountersResetWhenTheCalendarMovesOn) {
    struct Case {
        const char* name;
        double later;
        bool daily, monthly, yearly;
    };
    for (const Case& c : {Case{"same day", 3600, true, true, true}, Case{"next day", 86'400, false, true, true},
                          Case{"next month", 31 * 86'400.0, false, false, true},
                          Case{"next year", 366 * 86'400.0, false, false, false}}) {
        SCOPED_TRACE(c.name);
        platform::Clock::useManualTime(kStart);
        PropertyHandler::cleanup();
        PropertyHandler::initProps(engine->tmpPath());
        for (const char* key : {"preappdaycounter", "kDC1", "preappmonthcounter", "kMC1", "preappyearcounter"})
            PropertyHandler::incrementPropsCounter(key);
        platform::Clock::useManualTime(kStart + c.later);
        reload();
        EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC1").isNull(), !c.daily);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("preappdaycounter").isNull(), !c.daily);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("kMC1").isNull(), !c.monthly);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("preappmonthcounter").isNull(), !c.monthly);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("preappyearcounter").isNull(), !c.yearly);
        platform::FileManager::defaultManager().removeItem(file());
    }
}

TEST_F(StoreTest, PlainAndBrokenFiles) {
    auto& files = platform::FileManager::defaultManager();
    const auto plain = platform::PropertyList::write(Value::dict({{"yob", 1980}}), platform::PropertyList::Format::XML);
    ASSERT_TRUE(files.writeAtomically(file(), plain));
    reload();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("yob"), Value(1980)) << "a plain XML file is read as it is";

    for (const std::string& junk : {std::string("not a store at all"), std::string(16, '\0'), std::string()}) {
        ASSERT_TRUE(files.writeAtomically(file(), platform::Data(junk.data(), junk.size())));
        reload();
        EXPECT_EQ(PropertyHandler::returnPropList(), Value(platform::Dictionary{})) << "an empty store";
    }
    // An enciphered array is no store either.
    auto bytes = PropertyHandler::storeBytes(Value::array({1, 2}));
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(PropertyHandler::readStoreBytes(*bytes));
}

}  // namespace
}  // namespace vireotest
