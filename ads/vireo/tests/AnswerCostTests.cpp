// What a server's answer holds decides what a banner pick or a play request
// costs: each shape costs in proportion to its size, counted in the work a
// pick does (records, clauses and values visited) and in the values it takes
// out of the store, never in time (the cores may be busy with anything).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PlaylistAnswer;
using vireo::PropertyHandler;

Value Banner(int ci, const std::string& strict = {}, const std::string& weak = {}) {
    Value ad = Value::dict({{"at", "banner"}, {"ci", ci}, {"ai", ci}, {"re", "320X48"}, {"cached", 1}});
    if (!strict.empty()) ad.set("stg", strict);
    if (!weak.empty()) ad.set("wtg", weak);
    return ad;
}

std::string Repeated(const std::string& clause, std::size_t times) {
    std::string text;
    text.reserve(clause.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += clause;
    return text;
}

class AnswerCostTest : public VireoTest {
protected:
    void TearDown() override {
        PropertyHandler::setCountCopiesForTesting(false);
        VireoTest::TearDown();
    }
    // The work and the store's values one banner pick takes over `ads`.
    struct Cost {
        std::uint64_t work = 0;
        std::uint64_t copied = 0;
    };
    Cost pick(const std::vector<Value>& ads) {
        StorePlaylist(Value::dict({{"valid", 1}, {"ads", Value(platform::Array(ads.begin(), ads.end()))}}));
        PropertyHandler::setCountCopiesForTesting(true);
        (void)engine->checkForAd("banner", "320X48");
        Cost cost{engine->pickWork(), PropertyHandler::copiesCounted()};
        PropertyHandler::setCountCopiesForTesting(false);
        return cost;
    }
};

// A pick's cost grows with what the answer holds, never faster: ten times
// the clauses is about ten times the work and the values taken out, and a
// clause that names a large stored value (the playlist itself) takes no
// copy of it.
TEST_F(AnswerCostTest, APicksCostIsInProportionToTheTargetingItWalks) {
    struct Shape {
        const char* name;
        std::function<std::vector<Value>(std::size_t)> ads;  // for a size
    };
    const std::vector<Shape> shapes = {
        {"a long strict targeting string",
         [](std::size_t n) { return std::vector<Value>{Banner(1, Repeated("city:Oslo,Bergen;", n))}; }},
        {"a long weak targeting string",
         [](std::size_t n) { return std::vector<Value>{Banner(1, {}, Repeated("nosuch:1-2;", n))}; }},
        {"clauses that name the stored playlist",
         [](std::size_t n) {
             std::vector<Value> ads;
             for (int i = 0; i < 20; ++i) ads.push_back(Banner(i, Repeated("current_playlist:x;", n / 20)));
             return ads;
         }},
        {"many records", [](std::size_t n) {
             std::vector<Value> ads;
             for (std::size_t i = 0; i < std::min<std::size_t>(n, AnalyticsNVIRAds::kMaxPlaylistAds); ++i)
                 ads.push_back(Banner(static_cast<int>(i), "city:Oslo"));
             return ads;
         }},
    };
    PropertyHandler::setPropsObject(Value("Oslo"), "city");
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::size_t small = 100, large = 1000;
        const Cost a = pick(shape.ads(small));
        const Cost b = pick(shape.ads(large));
        ASSERT_GT(a.work, 0u);
        EXPECT_LE(b.work, 12 * a.work) << "work " << a.work << " then " << b.work;
        EXPECT_LE(b.copied, 12 * a.copied + 100) << "values taken out " << a.copied << " then " << b.copied;
    }
}

// The tracker template is the server's: one within its bound is kept once
// in the stored playlist, not copied into each record's six tracker lists,
// and the ad picked gets its own trackers from it. A longer one (up to what
// the playlist's bound holds) would be copied and filled at every pick and
// filled and signed at every ad event: it is dropped as the answer is read,
// with one log line, and its ads play untracked. A store written before the
// bound may still hold one: the pick passes it over too.
TEST_F(AnswerCostTest, TheTrackerTemplateIsKeptOnceAndOnlyWithinItsBound) {
    const std::string head = "http://t.example/x?c=[vir_ci]&m=[vir_measure]&du=[vir_du]&pad=";
    const std::size_t bound = AnalyticsNVIRAds::kMaxTrackerTemplateBytes;
    struct Case {
        const char* name;
        std::size_t length;
        bool stored;  // put in the store as it is, not read from an answer
        bool kept;
    };
    const Case cases[] = {
        {"ordinary", 200, false, true},
        {"at its bound", bound, false, true},
        {"a byte past its bound", bound + 1, false, false},
        {"past its bound", AnalyticsNVIRAds::kMaxPlaylistBytes - (64u << 10), false, false},
        {"past its bound, in a store from before the bound", bound + 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyHandler::removePropsObjectForKey("current_playlist");
        const std::string base = head + std::string(c.length - head.size(), 'p');
        platform::Array ads;
        for (int i = 1; i <= 200; ++i) ads.push_back(Banner(i));
        const Value answer = Value::dict({{"valid", 1}, {"basetracker", base}, {"ads", Value(std::move(ads))}});
        platform::LogCapture log;
        if (c.stored) {
            StorePlaylist(answer);
        } else {
            const platform::Data bytes = platform::PropertyList::write(answer, platform::PropertyList::Format::Binary);
            ASSERT_LE(bytes.length(), AnalyticsNVIRAds::kMaxPlaylistBytes);
            OffMain([&] { engine->handleLoad("report", bytes); });
        }
        const auto lines = log.lines();
        const auto dropped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Dropping a tracker template") != std::string::npos;
        });
        EXPECT_EQ(dropped, c.kept || c.stored ? 0 : 1) << "one log line for a dropped template";
        const Value stored = PropertyHandler::propsObjectForKey("current_playlist");
        ASSERT_TRUE(stored.isDictionary());
        EXPECT_EQ(stored.contains("basetracker"), c.kept || c.stored);
        const std::size_t size = platform::PropertyList::write(stored, platform::PropertyList::Format::Binary).length();
        EXPECT_LT(size, base.size() + 200 * 1000) << "the template is in the store once at most";
        const auto picked = engine->checkForAd("banner", "320X48");
        ASSERT_TRUE(picked);
        if (!c.kept) {
            EXPECT_FALSE(picked->contains("tvi")) << "no trackers made from a template past its bound";
            continue;
        }
        const int ci = static_cast<int>((*picked)["ci"].asInt());
        ASSERT_EQ((*picked)["tvi"].size(), 1u);
        EXPECT_EQ((*picked)["tvi"][0].asString().substr(0, 40),
                  ("http://t.example/x?c=" + std::to_string(ci) + "&m=vi&du=na&pad=ppp").substr(0, 40));
        EXPECT_EQ((*picked)["tcl"][0].asString().find("m=cl&du=[vir_du]") != std::string::npos, true);
    }
}

// A binary property list made by hand: `records` dictionaries, every one
// referring to the same `shared` text (and the same keys).
platform::Data SharedObjectAnswer(std::size_t records, const std::string& shared) {
    std::vector<std::string> objects;
    auto length = [](std::uint8_t marker, std::uint64_t n) {
        std::string out;
        if (n < 15) {
            out += static_cast<char>(marker | n);
        } else {
            out += static_cast<char>(marker | 0x0F);
            out += static_cast<char>(0x12);
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
        }
        return out;
    };
    auto text = [&](const std::string& s) { return length(0x50, s.size()) + s; };
    auto ref = [](std::size_t i) {
        return std::string{static_cast<char>((i >> 8) & 0xFF), static_cast<char>(i & 0xFF)};
    };
    // 0 root, 1 "valid", 2 "ads", 3 the integer 1, 4 the array, 5 "at", 6 "banner", 7 "stg", 8 the shared text,
    // then the records.
    const std::size_t firstRecord = 9;
    std::string root = length(0xD0, 2) + ref(1) + ref(2) + ref(3) + ref(4);
    std::string array = length(0xA0, records);
    for (std::size_t i = 0; i < records; ++i) array += ref(firstRecord + i);
    objects = {root, text("valid"), text("ads"), std::string{static_cast<char>(0x10), 1}, array, text("at"),
               text("banner"), text("stg"), text(shared)};
    for (std::size_t i = 0; i < records; ++i) objects.push_back(length(0xD0, 2) + ref(5) + ref(7) + ref(6) + ref(8));
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += object;
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((offset >> shift) & 0xFF);
    std::string trailer(32, '\0');
    trailer[6] = 4;  // offset size
    trailer[7] = 2;  // reference size
    auto put = [&](int at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) trailer[at + i] = static_cast<char>((v >> (56 - 8 * i)) & 0xFF);
    };
    put(8, objects.size());
    put(16, 0);
    put(24, table);
    out += trailer;
    return platform::Data(out.data(), out.size());
}

// Shared objects count against a budget: an answer whose one object, once
// copied into every place that refers to it, comes to more than the byte
// bound could hold is refused before it is read; the same shape, small, is
// an ordinary answer.
TEST_F(AnswerCostTest, ABinaryAnswerWhoseRecordsShareOneObjectIsCountedAgainstABudget) {
    struct Case {
        const char* name;
        std::size_t records;
        std::size_t sharedLength;
        bool taken;
    };
    const Case cases[] = {
        {"ordinary", 3, 40, true},
        {"every record refers to one large text", 1000, 64 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyHandler::removePropsObjectForKey("current_playlist");
        const auto bytes = SharedObjectAnswer(c.records, std::string(c.sharedLength, 'x'));
        const auto expansion = PlaylistAnswer::binaryExpansion(bytes);
        ASSERT_TRUE(expansion) << "a well-formed binary list";
        EXPECT_GE(*expansion, c.records * c.sharedLength) << "every reference counts";
        const auto answer = OffMain([&] { return PlaylistAnswer::parse(bytes); });
        EXPECT_EQ(answer.has_value(), c.taken);
        OffMain([&] { engine->handleLoad("report", bytes); });
        EXPECT_EQ(PropertyHandler::propsObjectForKey("current_playlist").isDictionary(), c.taken);
    }
    // What the platform writes (keys shared, as a binary list does) is no
    // larger once read than its bytes suggest.
    platform::Array ads;
    for (int i = 0; i < 100; ++i) ads.push_back(Banner(i, "city:Oslo"));
    const auto written = platform::PropertyList::write(Value::dict({{"valid", 1}, {"ads", Value(std::move(ads))}}),
                                                       platform::PropertyList::Format::Binary);
    const auto expansion = PlaylistAnswer::binaryExpansion(written);
    ASSERT_TRUE(expansion);
    EXPECT_LT(*expansion, PlaylistAnswer::kMaxExpansion);
    EXPECT_TRUE(OffMain([&] { return PlaylistAnswer::parse(written).has_value(); }));
}

}  // namespace
}  // namespace vireotest
