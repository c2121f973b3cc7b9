// Numbers and keys from the ad server or the stored file that the engine
// must not take as they stand: keys it owns, rotation marks at the end of
// the range, interstitial sizes, stored times, and a cached banner whose
// file is no picture.

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ads/vireo/BannerView.h"
#include "ads/vireo/VireoNumbers.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/WindowLookup.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PropertyHandler;
using vireo::SaturatingCast;

// Converting an out-of-range or NaN double to an integer type is undefined in C++, so each
// expectation pins the value the cast has to choose itself: the nearer end of the target type, or
// zero for NaN, which compares with neither end. Values in range lose only their fraction, toward
// zero, so -12.7 gives -12 and not -13.
TEST(VireoSaturatingCast, EveryNarrowingSaturatesAtTheEndsAndNaNIsZero) {
    EXPECT_EQ(SaturatingCast<int>(3e9), INT_MAX);
    EXPECT_EQ(SaturatingCast<int>(1e40), INT_MAX);
    EXPECT_EQ(SaturatingCast<int>(-1e40), INT_MIN);
    EXPECT_EQ(SaturatingCast<int>(std::nan("")), 0);
    EXPECT_EQ(SaturatingCast<int>(std::numeric_limits<double>::infinity()), INT_MAX);
    EXPECT_EQ(SaturatingCast<int>(-12.7), -12);
    EXPECT_EQ(SaturatingCast<int>(std::int64_t{INT64_MAX}), INT_MAX);
    EXPECT_EQ(SaturatingCast<int>(std::int64_t{-5}), -5);
    // A plain conversion would wrap here, turning -5 into 4294967291; the cast stops at 0 instead.
    EXPECT_EQ(SaturatingCast<unsigned>(std::int64_t{-5}), 0u);
    EXPECT_EQ(SaturatingCast<unsigned>(std::int64_t{99'999'999'999}), UINT_MAX);
    EXPECT_EQ(SaturatingCast<std::uint64_t>(std::int64_t{-1}), 0u);
    // INT64_MAX has no exact double, the nearest being 2^63, one past the end, so this bound is
    // the easiest one to get wrong by a step.
    EXPECT_EQ(SaturatingCast<std::int64_t>(1e300), INT64_MAX);
    EXPECT_EQ(vireo::SaturatingFloat(1e40), std::numeric_limits<float>::max());
    // The lower end of a float is lowest(), the negated max(); min() would be the smallest
    // positive normal value.
    EXPECT_EQ(vireo::SaturatingFloat(-1e40), std::numeric_limits<float>::lowest());
    EXPECT_EQ(vireo::SaturatingFloat(std::nan("")), 0.0f);
    EXPECT_EQ(vireo::SaturatingFloat(2.5), 2.5f);
}

// The dictionary is written out as XML and parsed again, so the keys meet the same parse as an
// answer's bytes. What is dropped is the key itself, whatever the type of its value.
TEST(VireoPlaylistAnswer, KeysTheEngineOwnsAreNeverTakenFromTheServer) {
    // Three spellings of the ktemp prefix differ in case, so a filter that compared case exactly
    // would let some of them through.
    Value ad = Value::dict({{"at", "banner"}, {"ci", 1}, {"fu", "http://c.invalid/b.png"},
                            {"ktempCurrentLevel", "4294967295"}, {"kTempat", "ininter"}, {"KTEMPx", 1},
                            {"cached", 1}, {"expiresOn", 5}, {"startsFrom", 5}, {"tvi", Value::array({"x"})},
                            {"tcl", "y"}, {"tsk", 1}, {"tae", 1}, {"tws", 1}, {"twe", 1}});
    const Value root = Value::dict({{"valid", 1}, {"ads", Value::array({ad})}});
    auto answer = OffMain([&] {
        return vireo::PlaylistAnswer::parse(platform::PropertyList::write(root, platform::PropertyList::Format::XML));
    });
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->ads.array()->size(), 1u);
    // This refers into answer, which therefore has to outlive every check below.
    const Value& kept = answer->ads[0];
    for (const char* key : {"ktempCurrentLevel", "kTempat", "KTEMPx", "cached", "expiresOn", "startsFrom", "tvi", "tcl",
                            "tsk", "tae", "tws", "twe"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(kept.contains(key));
    }
    EXPECT_EQ(kept["fu"], Value("http://c.invalid/b.png")) << "the server's own keys stay";
}

TEST(VireoInterstitialSize, OnlyASaneSizeIsTaken) {
    // A refused side discards the whole size: 4097X10 becomes 300 by 250 and does not keep its 10.
    // The last two cases fix the limit, with 4096 still taken and 4097 refused.
    const std::vector<std::tuple<const char*, double, double>> cases = {
        {"320X480", 320, 480}, {"-5X-5", 300, 250}, {"99999999999X1", 300, 250}, {"0X0", 300, 250},
        {"300", 300, 250},     {"aXb", 300, 250},   {"", 300, 250},              {"4097X10", 300, 250},
        {"1X4096", 1, 4096},
    };
    for (const auto& [text, w, h] : cases) {
        SCOPED_TRACE(text);
        const auto size = AnalyticsNVIRAds::interstitialSize(Value::dict({{"size", text}}));
        EXPECT_EQ(size.width, w);
        EXPECT_EQ(size.height, h);
    }
}

TEST(VireoBannerSizes, OneTableServesNamesAndFrames) {
    // The name asked for need not be the name returned: 300x50 is an alias that leads to the 320
    // by 48 entry, so callers should go on with the canonical name.
    const std::vector<std::tuple<const char*, const char*, double, double>> named = {
        {"320X48", "320X48", 320, 48}, {"300x50", "320X48", 320, 48}, {"300X250", "300X250", 300, 250},
        {"728X90", "728X90", 728, 90}};
    for (const auto& [name, canonical, w, h] : named) {
        SCOPED_TRACE(name);
        auto size = AnalyticsNVIRAds::bannerSizeNamed(name);
        ASSERT_TRUE(size);
        EXPECT_STREQ(size->name, canonical);
        EXPECT_EQ(size->width, w);
        EXPECT_EQ(size->height, h);
        // The way back: a view with exactly the entry's frame has to give the canonical name, so
        // lookups by name and by frame cannot drift apart.
        platform::ui::View view({0, 0, w, h});
        EXPECT_EQ(AnalyticsNVIRAds::bannerSizeOf(&view), canonical);
    }
    // An unknown name yields no size at all, unlike an interstitial's size, which falls back to a
    // default.
    EXPECT_FALSE(AnalyticsNVIRAds::bannerSizeNamed("468X60"));
    // Frames have an alias too: a view 50 high counts as the 48 high banner.
    platform::ui::View tall({0, 0, 320, 50});
    EXPECT_EQ(AnalyticsNVIRAds::bannerSizeOf(&tall), "320X48");
    platform::ui::View other({0, 0, 100, 100});
    EXPECT_EQ(AnalyticsNVIRAds::bannerSizeOf(&other), "");
}

// Playlists are put straight into the property store here, not through PlaylistAnswer::parse,
// which would strip the very ktempCurrentLevel marks and cached flags these tests depend on. That
// is how a stored file can hold values an answer cannot bring in.
class HostileNumbersTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        engine->setDelegate(calls);
        engine->setLoaded(true);
    }
    // Cached 320 x 48 banners with the given stored rotation marks (none for "").
    void banners(const std::vector<std::string>& marks, const platform::Data& file) {
        platform::Array ads;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const std::string address = "http://creatives.invalid/hostile" + std::to_string(i) + ".png";
            // A fatal assertion inside a helper leaves only the helper, so if this fails no new
            // playlist is stored and the calling test still runs on.
            ASSERT_TRUE(vireotest::PutCachedCreative(*engine, address, file));
            // Each ad gets its own ids and address: the first has ci 1 and ai 10, the second ci 2
            // and ai 11.
            Value ad = Value::dict({{"at", "banner"}, {"ci", int(i) + 1}, {"ai", int(i) + 10}, {"cached", 1},
                                    {"re", "320X48"}, {"fu", address}});
            if (!marks[i].empty()) ad.set("ktempCurrentLevel", marks[i]);
            ads.push_back(std::move(ad));
        }
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value(std::move(ads))}}),
                                        "current_playlist");
    }
    int count(const std::string& name) const { return int(std::count(calls->got.begin(), calls->got.end(), name)); }
    std::shared_ptr<DelegateCalls> calls = std::make_shared<DelegateCalls>();
};

TEST_F(HostileNumbersTest, RotationGoesOnWhateverMarksTheStoredPlaylistHolds) {
    // 4294967295 is the highest 32-bit unsigned value, so one more would wrap to 0; 4294967294
    // reaches that end after a single step. The other marks do not fit the type or are no numbers
    // at all.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"2^32-1 on both", {"4294967295", "4294967295"}},
        {"beyond unsigned", {"99999999999", "99999999999"}},
        {"2^32-2 and none", {"4294967294", ""}},
        {"negative", {"-5", "-5"}},
        {"words", {"many", "x"}},
    };
    const auto picture = vireotest::RedPNG();
    for (const auto& [name, marks] : cases) {
        SCOPED_TRACE(name);
        banners(marks, picture);
        // The counts below are compared with absolute values, so each case has to start from an
        // empty record.
        calls->got.clear();
        // Six displays from two banners mean that at least one banner is shown three times or
        // more, so marks the engine has rewritten are used again, not just the stored ones.
        for (int i = 0; i < 6; ++i) {
            engine->rotateBanner();
            EXPECT_TRUE(SettleBanner(*engine));
            EXPECT_EQ(count("displayedBanner"), i + 1) << "rotation " << i;
        }
        EXPECT_EQ(count("noBanner"), 0);
    }
}

// The playlist's length is the server's, and every banner pick on the main
// loop walks the whole stored playlist: an answer at its byte bound made of
// the shortest records is cut to the records a pick can walk in a short turn.
TEST_F(HostileNumbersTest, TheLongestPlaylistAnswerKeepsEveryPickShort) {
    // Only at and re are given, to keep a record small and fit as many as possible under the byte
    // bound.
    const std::string record = "<dict><key>at</key><string>banner</string><key>re</key><string>320X48</string></dict>";
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>valid</key><integer>1</integer>"
        "<key>ads</key><array>";
    const std::string tail = "</array></dict></plist>";
    std::size_t records = 0;
    // The closing tags are counted on every pass, so the finished text never exceeds the bound and
    // ends less than one record short of it.
    while (xml.size() + record.size() + tail.size() <= AnalyticsNVIRAds::kMaxPlaylistBytes) {
        xml += record;
        ++records;
    }
    xml += tail;
    // Without more records than the limit, the cut checked below could not be seen.
    ASSERT_GT(records, AnalyticsNVIRAds::kMaxPlaylistAds);
    platform::Data bytes;
    bytes.append(std::string_view(xml));
    // Read on a worker, as the fetch thread reads it.
    auto answer = OffMain([&] { return vireo::PlaylistAnswer::parse(bytes); });
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ads.array());
    EXPECT_EQ(answer->ads.array()->size(), AnalyticsNVIRAds::kMaxPlaylistAds) << "the first records are kept";
    PropertyHandler::setPropsObject(answer->playlist(), "current_playlist");

    // What a pick walks is the records kept, not the answer's: at most three
    // passes over them (a banner round that starts again), whatever the cores' load.
    for (int i = 0; i < 3; ++i) {
        // The pick is posted and the loop run at once, so pickWork() is read only after that pick
        // has finished.
        platform::RunLoop::main().post([this] { (void)engine->checkForAd("banner", "320X48"); });
        platform::RunLoop::main().runPending();
        // Guards the upper bound: a pick that walked nothing would satisfy it without proving
        // anything.
        EXPECT_GT(engine->pickWork(), 0u);
        EXPECT_LE(engine->pickWork(), 3 * AnalyticsNVIRAds::kMaxPlaylistAds) << "pick " << i;
    }
}

TEST_F(HostileNumbersTest, ACachedBannerWhoseFileIsNoPictureIsNoBanner) {
    platform::Data notAPicture;
    notAPicture.append(std::string_view("this is no picture"));
    // The ad is marked cached and its file is in place, so only decoding the picture can fail.
    banners({""}, notAPicture);
    // Handed out by size, it learns its ad only; its picture, read off the
    // main thread, is none, and it ends holding no ad.
    auto banner = std::static_pointer_cast<vireo::BannerView>(engine->getBannerOfSize("320X48"));
    ASSERT_TRUE(banner);
    // Left without a value until the callback runs, which tells "not answered yet" from "answered
    // with no picture". The callback writes to it by reference, so it has to live until the pump
    // has seen the answer.
    std::optional<bool> shown;
    banner->fetchPicture([&](bool got) { shown = got; });
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return shown.has_value(); }, 30));
    EXPECT_EQ(shown, std::optional<bool>(false));
    EXPECT_FALSE(banner->lastBannerAd());
    // The same file again, now through the engine's own rotation, which has to settle even though
    // there is nothing to display.
    engine->rotateBanner();
    EXPECT_TRUE(SettleBanner(*engine));
    EXPECT_EQ(count("displayedBanner"), 0);
    EXPECT_EQ(count("noBanner"), 1) << "the mediation layer moves on";
}

TEST_F(HostileNumbersTest, StoredTimesOfAnyKindSaturateInTheRequest) {
    // st comes from apst and du from apet minus apst: 1060 - 1000 gives 60, and -1e40 - 1e40 gives
    // -2e40, which saturates at the low end. In the last case 5 minus NaN is NaN and so 0; making
    // apst zero before subtracting would give 5 instead.
    const std::vector<std::tuple<const char*, double, double, const char*, const char*>> cases = {
        {"far future", 1e40, -1e40, "st=2147483647", "du=-2147483648"},
        {"ordinary", 1000, 1060, "st=1000", "du=60"},
        {"not a number", std::nan(""), 5, "st=0", "du=0"},
    };
    for (const auto& [name, apst, apet, st, du] : cases) {
        SCOPED_TRACE(name);
        PropertyHandler::setPropsObject(Value(apst), "apst");
        PropertyHandler::setPropsObject(Value(apet), "apet");
        const std::string query = engine->requestQuery("request");
        EXPECT_NE(query.find(st), std::string::npos) << query;
        EXPECT_NE(query.find(du), std::string::npos) << query;
    }
}

// An interstitial with no window to stand in is no play: nothing counted,
// the screen flag given back, and the caller told there was no ad.
TEST_F(HostileNumbersTest, AnInterstitialWithNowhereToShowIsNotCountedAndEndsAsNoAd) {
    // The case depends on there being no host window, so one left standing elsewhere would make
    // the result meaningless.
    if (platform::ui::HostWindow()) GTEST_SKIP() << "a window of another case still stands";
    PropertyHandler::setPropsObject(
        Value::dict({{"valid", 1},
                     {"ads", Value::array({Value::dict({{"at", "ininter"}, {"ci", 8}, {"ai", 80}, {"cached", 1},
                                                        {"fu", "http://127.0.0.1:9/page.html"}})})}}),
        "current_playlist");
    // The run loop is not run before the checks, so the refusal has to reach the delegate within
    // this call.
    engine->playInApp();
    EXPECT_EQ(calls->got, std::vector<std::string>{"noInApp"});
    EXPECT_FALSE(engine->intView());
    // The key ends in the ad's ci, here 8, so it would hold this ad's own count.
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kDC8").isNull()) << "not counted";
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("inappformsdaycounter").isNull());
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
}

}  // namespace
}  // namespace vireotest
