// The configuration answer's records on the wire: golden bytes both ways,
// fields of the wrong type or unknown ID skipped, and an answer cut short
// keeping what it had.

#include <gtest/gtest.h>

#include "ads/lumina/MMSlotZeroResponse.h"
#include "tracking/TNSBinaryProtocol.h"
#include "tracking/tests/WireTestSupport.h"

namespace lumina {
namespace {

using tracking::Decode;
using tracking::Encode;
using tracking::testing::Hex;

// Builds configuration records by hand, sends them through the wire coder or the keyed archive,
// and compares bytes, descriptions and the flags that tell an unset field from one set to nothing.
// Download makes a record with fixed values apart from its id, so kGolden and the description
// literal in the first test depend on those values and must change with them. The later tests feed
// in hand-written bytes instead: wrong types, a cut list and a list too long for the reader.
MMAdDownload Download(const std::string& id) {
    return MMAdDownload::withValues(std::string(id), std::int16_t{3}, std::string("u"),
                                    std::vector<MMAdUpdate>{MMAdUpdate::withValues(std::int16_t{2}, std::string("v"))},
                                    std::string("p"), MMAdControl::withValues(std::string("c")));
}

// One download with every field set, then the settings.
const char* kGolden =
    "0f 0001 0c 00000001"
    "  0b 0001 00000002 6131"                 // adID "a1"
    "  06 0002 0003"                          // adVersion 3
    "  0b 0003 00000001 75"                   // bundleURL "u"
    "  0f 0004 0c 00000001"                   // updates: one
    "    06 0001 0002 0b 0002 00000001 76 00" //   adVersion 2, updateBundleURL "v"
    "  0b 0005 00000001 70"                   // adControlPlist "p"
    "  0c 0006 0b 0001 00000001 63 00"        // adControl {adControl "c"}
    "  00"
    "0b 0002 00000001 73"                     // appSettings "s"
    "00";

TEST(ConfigurationRecordTest, GoldenBytesBothWays) {
    const auto response = MMSlotZeroResponse::withValues(std::vector<MMAdDownload>{Download("a1")}, std::string("s"));
    // Both sides go through hexString, so the spacing in kGolden drops out and a mismatch prints
    // as readable hex.
    EXPECT_EQ(Encode(response).hexString(), Hex(kGolden).hexString());

    // Reads the literal bytes, not the output of Encode, so a mistake made alike in writing and
    // reading cannot cancel itself out.
    const auto read = Decode<MMSlotZeroResponse>(Hex(kGolden));
    EXPECT_EQ(read.description(), response.description());
    ASSERT_TRUE(read.adDownloadsIsSet());
    // Stops the test here if the list is empty, since the index on the next line needs an element.
    ASSERT_EQ(read.adDownloads()->size(), 1u);
    const MMAdDownload& d = (*read.adDownloads())[0];
    EXPECT_EQ(d.adID(), "a1");
    EXPECT_EQ(d.adVersion(), 3);
    EXPECT_EQ(d.bundleURL(), "u");
    EXPECT_EQ(d.adControlPlist(), "p");
    ASSERT_TRUE(d.adControl());
    EXPECT_EQ(d.adControl()->adControl(), "c");
    EXPECT_EQ((*d.updates())[0].updateBundleURL(), "v");
    EXPECT_EQ(read.appSettings(), "s");
    // The comparison of two descriptions above would pass if both were wrong alike; this literal
    // pins the layout. It is also where the update's own adVersion 2 is checked after reading.
    EXPECT_EQ(read.description(),
              "MMSlotZeroResponse(adDownloads:(\n    MMAdDownload(adID:\"a1\",adVersion:3,bundleURL:\"u\",updates:(\n"
              "    MMAdUpdate(adVersion:2,updateBundleURL:\"v\")\n),adControlPlist:\"p\",adControl:MMAdControl("
              "adControl:\"c\"))\n),appSettings:\"s\")");
}

TEST(ConfigurationRecordTest, ReadingSkipsWhatTheTablesDoNotName) {
    struct Case {
        const char* name;
        const char* bytes;
        std::string expected;  // a summary of what was read
    };
    // Keeps three states apart: a field that was not read, one set to nil and one with a value. A
    // list of one download holding only bundleURL "u", without settings, gives "1 no-settings [-
    // v- u]". Updates, adControlPlist and adControl are left out, so a case about those needs a
    // longer summary.
    auto summary = [](const MMSlotZeroResponse& r) {
        std::string out = r.adDownloadsIsSet() ? (r.adDownloads() ? std::to_string(r.adDownloads()->size()) : "nil")
                                               : "unset";
        out += r.appSettingsIsSet() ? " settings=" + r.appSettings().value_or("nil") : " no-settings";
        if (r.adDownloads()) {
            for (const auto& d : *r.adDownloads()) {
                out += " [" + (d.adIDIsSet() ? d.adID().value_or("nil") : std::string("-")) + " v" +
                       (d.adVersionIsSet() ? std::to_string(d.adVersion()) : std::string("-")) + " " +
                       (d.bundleURLIsSet() ? d.bundleURL().value_or("nil") : std::string("-")) + "]";
            }
        }
        return out;
    };
    // Skipping must use up exactly the value's bytes, or the next header is read from the wrong
    // place. In the field 7 case the reader passes over a two-byte text, reads adID "x", then
    // passes over a list holding one empty text; the last two zero bytes end the record and the
    // answer. In the i32 case four bytes are passed over before bundleURL "u" is found.
    const Case cases[] = {
        {"no field 1 leaves the list unset", "0b 0002 00000001 73 00", "unset settings=s"},
        {"an empty list is set and empty", "0f 0001 0c 00000000 00", "0 no-settings"},
        {"the list header's element type is not looked at", "0f 0001 08 00000001 0b 0001 00000001 78 00 00",
         "1 no-settings [x v- -]"},
        {"adVersion as an i32 stays unset, later fields read",
         "0f 0001 0c 00000001 08 0002 00000005 0b 0003 00000001 75 00 00", "1 no-settings [- v- u]"},
        {"an unknown field 7 reads as absent",
         "0f 0001 0c 00000001 0b 0007 00000002 7a7a 0b 0001 00000001 78 0f 0007 0b 00000001 00000000 00 00",
         "1 no-settings [x v- -]"},
        {"settings of the wrong type are skipped", "08 0002 00000001 00", "unset no-settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(Decode<MMSlotZeroResponse>(Hex(c.bytes))), c.expected);
    }
}

TEST(ConfigurationRecordTest, AnAnswerCutInsideTheThirdOfFiveDownloadsKeepsFiveRecords) {
    const std::string full = "0b 0001 00000001 61 06 0002 0001 0b 0003 00000001 75 00";  // "a", 1, "u"
    // The header announces five records, but the data holds two whole ones of 22 bytes and 8 bytes
    // of a third: 60 bytes with the 8 of the list header.
    std::string bytes = "0f 0001 0c 00000005" + full + full;
    bytes += "0b 0001 00000001 63";  // the third: its id, then the data ends before the next field header
    const auto read = Decode<MMSlotZeroResponse>(Hex(bytes));
    ASSERT_TRUE(read.adDownloads());
    // The list has the announced length, not the number of records that arrived, and the indexes
    // up to 4 below rely on it.
    ASSERT_EQ(read.adDownloads()->size(), 5u);
    const auto& d = *read.adDownloads();
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d[i].adID(), "a");
        EXPECT_EQ(d[i].adVersion(), 1);
        EXPECT_EQ(d[i].bundleURL(), "u");
    }
    EXPECT_EQ(d[2].adID(), "c");
    EXPECT_FALSE(d[2].adVersionIsSet());
    EXPECT_FALSE(d[2].bundleURLIsSet());
    // Records the data did not reach are present but blank, so code walking the list must expect
    // downloads without an id.
    for (int i : {3, 4}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(d[i].adIDIsSet() || d[i].adVersionIsSet() || d[i].bundleURLIsSet() || d[i].updatesIsSet() ||
                     d[i].adControlPlistIsSet() || d[i].adControlIsSet());
    }
    EXPECT_FALSE(read.appSettingsIsSet());
}

TEST(ConfigurationRecordTest, AKeyedArchiveRestoresExactlyTheFieldsItHolds) {
    const auto full = MMSlotZeroResponse::withValues(std::vector<MMAdDownload>{Download("a1"), Download("a2")},
                                                     std::string("s"));
    const platform::Dictionary archive = full.encodeWithCoder();
    // One entry for each set field of the response; the two downloads are nested under theirs and
    // add no keys here.
    EXPECT_EQ(archive.size(), 2u);
    const auto restored = MMSlotZeroResponse::initWithCoder(archive);
    EXPECT_EQ(restored.description(), full.description());
    EXPECT_EQ(Encode(restored).hexString(), Encode(full).hexString());

    struct Case {
        const char* name;
        platform::Dictionary archive;
        bool downloadsSet;
        bool settingsSet;
    };
    // A missing key leaves a field unset, while a key holding an empty Value sets it to nil. A
    // value of the wrong kind counts as missing, and a list whose element is not a record is
    // dropped whole, not restored as an empty list.
    const Case cases[] = {
        {"nothing archived", {}, false, false},
        {"only the settings", {{"appSettings", platform::Value("s")}}, false, true},
        {"an absent settings text", {{"appSettings", platform::Value()}}, false, true},
        {"settings of the wrong kind", {{"appSettings", platform::Value(3)}}, false, false},
        {"downloads that are not records", {{"adDownloads", platform::Value::array({platform::Value("x")})}}, false,
         false},
        {"an empty download list", {{"adDownloads", platform::Value(platform::Array{})}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = MMSlotZeroResponse::initWithCoder(c.archive);
        EXPECT_EQ(record.adDownloadsIsSet(), c.downloadsSet);
        EXPECT_EQ(record.appSettingsIsSet(), c.settingsSet);
        // What was restored archives back to the same thing.
        EXPECT_EQ(MMSlotZeroResponse::initWithCoder(record.encodeWithCoder()).description(), record.description());
    }
    // An unset record archives nothing.
    EXPECT_TRUE(MMSlotZeroResponse().encodeWithCoder().empty());
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// A list's elements are counted against the reader's budget as they are
// made, however few bytes each takes on the wire (an empty download is one
// byte): an answer past it is refused whole, one within it is read whole.
TEST(ConfigurationRecordTest, AnAnswerOfMoreElementsThanTheBudgetIsRefused) {
    // Writes the bytes directly, so the count and the number of records can grow without building
    // any download. The answer is 9 bytes plus one for each record: 2009 bytes for 2000.
    const auto answer = [](std::uint32_t downloads) {
        std::string bytes;
        bytes += char(15);                     // a list field
        bytes += char(0), bytes += char(1);    // id 1: adDownloads
        bytes += char(12);                     // of records
        // The count goes out highest byte first: 2000 becomes 00 00 07 D0.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char((downloads >> shift) & 0xFF);
        bytes.append(downloads, '\0');         // each an empty record
        bytes += char(0);                      // the answer's end
        return platform::Data::fromString(bytes);
    };
    // The last two rows sit on either side of the limit: exactly kMaxElements is accepted and one
    // more is refused.
    const struct {
        const char* name;
        std::uint32_t downloads;
        bool refused;
    } rows[] = {
        {"within the budget", 2000, false},
        {"at the budget", tracking::TNSBinaryProtocol::kMaxElements, false},
        {"past the budget", tracking::TNSBinaryProtocol::kMaxElements + 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts false for each row, so a refusal cannot carry over into the next.
        bool refused = false;
        const auto record = tracking::Decode<MMSlotZeroResponse>(answer(row.downloads), &refused);
        EXPECT_EQ(refused, row.refused);
        // A refused answer leaves the list unset, unlike one cut short, which keeps the records it
        // had.
        EXPECT_EQ(record.adDownloadsIsSet(), !row.refused);
        if (!row.refused) {
            ASSERT_TRUE(record.adDownloads());
            EXPECT_EQ(record.adDownloads()->size(), row.downloads);
        }
    }
}

}  // namespace
}  // namespace lumina
