/*
 * Checks reading and writing of property lists in three forms: XML, binary and old-style text.
 * Parameterised tests write a value in XML and in binary and compare what is read back, while
 * others feed in documents made by hand, many of them malformed. Binary ones are mostly put
 * together by binaryDocument, which lays out header, objects, offset table and trailer. A refused
 * read gives no value and fills in an Error, whereas a refused write gives empty data, so tests
 * check both the result and the error. File tests write under the documents folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

namespace platform {
namespace {

using Format = PropertyList::Format;

}  // namespace

// CTest and gtest name the parameter by this, not by a dump of its bytes.
void PrintTo(PropertyList::Format format, std::ostream* out) {
    *out << (format == PropertyList::Format::XML ? "XML" : "Binary");
}

namespace {

// Holds 256 bytes, 0 to 255 in order, so a conversion that mishandles a zero, a high byte or a
// sign shows up.
Data allBytes() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return Data(bytes);
}

// Every kind of value a property list holds, nested, with the edge values
// that a careless conversion loses (integer limits, a real with no fraction,
// non-ASCII text, empty containers, bytes of every value).
Value richValue() {
    // Both dates are whole seconds, the older one 365 days before 1970, because XML drops
    // fractions and the round-trip test compares the whole tree for equality in both formats.
    return Value::dict({
        {"int", 42},
        {"negative", -7},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"zero", 0},
        {"real", 2.5},
        {"wholeReal", 3.0},
        {"negativeReal", -0.125},
        {"tiny", 1e-300},
        {"yes", true},
        {"no", false},
        {"unicode", "héllo 日本 😀"},
        {"empty", ""},
        {"markup", "a<b>&c \"q\" 'a' ]]>"},
        {"data", allBytes()},
        {"emptyData", Data()},
        {"date", Date::fromTimeIntervalSince1970(1'700'000'000)},
        {"oldDate", Date::fromTimeIntervalSince1970(-86'400 * 365)},
        {"array", Value::array({1, "two", 3.5, Value(Array{}), Value::dict({{"k", "v"}})})},
        {"nested", Value::dict({{"inner", Value::dict({{"deep", Value::array({true, Value(Dictionary{})})}})}})},
        {"ключ é", 1},
    });
}

// Carries no state of its own. The parameter is the format, so each TEST_P on it runs once for XML
// and once for binary, and must hold for both.
class PropertyListFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PropertyListFormats, RoundTripKeepsEveryValueAndType) {
    Value original = richValue();
    Data bytes = PropertyList::write(original, GetParam());
    ASSERT_FALSE(bytes.empty());
    Error error;
    auto back = PropertyList::read(bytes, &error);
    ASSERT_TRUE(back) << error.description;
    EXPECT_EQ(*back, original) << back->description();
    // These checks ask for the stored type directly, so they do not depend on how Value's equality
    // treats, say, 3 and 3.0.
    EXPECT_TRUE((*back)["int"].isInteger());
    EXPECT_TRUE((*back)["wholeReal"].isReal());  // 3.0 must not come back as an integer
    EXPECT_TRUE((*back)["yes"].isBool());
    EXPECT_TRUE((*back)["date"].isDate());
    EXPECT_TRUE((*back)["data"].isData());
}

TEST_P(PropertyListFormats, WritesAndReadsFiles) {
    std::string path = Paths::join(Paths::documents(), "file.plist");
    ASSERT_TRUE(PropertyList::writeFile(richValue(), path, GetParam()));
    auto back = PropertyList::readFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, richValue());
    // A top-level array works as well as a dictionary.
    Value list = Value::array({"a", 1, Value::array({})});
    // Goes to the path that already holds the larger dictionary, so writing has to replace the old
    // contents; leftover bytes would spoil the read that follows.
    ASSERT_TRUE(PropertyList::writeFile(list, path, GetParam()));
    EXPECT_EQ(PropertyList::readFile(path), list);
}

TEST_P(PropertyListFormats, NullsAreLeftOutAndANullDocumentIsRefused) {
    Value withNulls = Value::dict({{"keep", 1}, {"drop", Value()}, {"list", Value::array({1, Value(), 2})}});
    auto back = PropertyList::read(PropertyList::write(withNulls, GetParam()));
    ASSERT_TRUE(back);
    // Dropping the null from the list closes the gap: 2 moves from index 2 to index 1. Positions
    // in an array with nulls are therefore not kept.
    EXPECT_EQ(*back, Value::dict({{"keep", 1}, {"list", Value::array({1, 2})}}));

    EXPECT_TRUE(PropertyList::write(Value(), GetParam()).empty());
    Error error;
    std::string path = Paths::join(Paths::documents(), "null.plist");
    EXPECT_FALSE(PropertyList::writeFile(Value(), path, GetParam(), &error));
    EXPECT_EQ(error.domain, kCocoaErrorDomain);
    // The refusal must come before the file is created, so that a failed write leaves nothing
    // behind for a later read.
    EXPECT_FALSE(FileManager::defaultManager().fileExists(path));
}

// The lambda supplies the last part of each test's name, giving names such as
// Both/PropertyListFormats.WritesAndReadsFiles/XML. gtest needs these suffixes to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats, ::testing::Values(Format::XML, Format::Binary),
                         [](const auto& info) { return info.param == Format::XML ? "XML" : "Binary"; });

TEST(PropertyListTest, DatesKeepMicrosecondsInBinaryAndSecondsInXml) {
    Date date = Date::fromTimeIntervalSince1970(1'700'000'000.25);
    Value v = Value::dict({{"d", date}});
    auto binary = PropertyList::read(PropertyList::write(v, Format::Binary));
    ASSERT_TRUE(binary && (*binary)["d"].isDate());
    EXPECT_NEAR((*binary)["d"].date()->timeIntervalSince1970(), 1'700'000'000.25, 1e-6);
    auto xml = PropertyList::read(PropertyList::write(v, Format::XML));
    ASSERT_TRUE(xml && (*xml)["d"].isDate());
    // The tolerance of one second covers the quarter second that XML cannot hold;
    // DatesKeepTheirSignAndRange pins down the direction of the rounding.
    EXPECT_NEAR((*xml)["d"].date()->timeIntervalSince1970(), 1'700'000'000.0, 1.0);
}

TEST(PropertyListTest, ReadsAHandWrittenXmlDocument) {
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleShortVersionString</key>
	<string>4.0.1</string>
	<key>count</key>
	<integer>-12</integer>
	<key>ratio</key>
	<real>0.5</real>
	<key>on</key>
	<true/>
	<key>off</key>
	<false/>
	<key>when</key>
	<date>2026-12-12T10:14:08Z</date>
	<key>blob</key>
	<data>
	AAEC
	/w==
	</data>
	<key>escaped</key>
	<string>a &amp; b &lt;c&gt;</string>
	<key>list</key>
	<array>
		<string>x</string>
		<dict/>
		<array/>
	</array>
</dict>
</plist>
)";
    Error error;
    auto v = PropertyList::read(Data::fromString(xml), &error);
    ASSERT_TRUE(v) << error.description;
    EXPECT_EQ((*v)["CFBundleShortVersionString"], Value("4.0.1"));
    EXPECT_EQ((*v)["count"], Value(-12));
    EXPECT_EQ((*v)["ratio"], Value(0.5));
    EXPECT_EQ((*v)["on"], Value(true));
    EXPECT_EQ((*v)["off"], Value(false));
    ASSERT_TRUE((*v)["when"].isDate());
    EXPECT_EQ((*v)["when"].date()->iso8601(), "2026-12-12T10:14:08Z");
    // The base64 text is split over two indented lines in the document, so white space inside it
    // must be skipped: AAEC gives 0, 1, 2 and /w== gives 0xFF.
    EXPECT_EQ((*v)["blob"], Value(Data(std::vector<std::uint8_t>{0, 1, 2, 0xFF})));
    EXPECT_EQ((*v)["escaped"], Value("a & b <c>"));
    EXPECT_EQ((*v)["list"], Value::array({"x", Value(Dictionary{}), Value(Array{})}));
}

TEST(PropertyListTest, RejectsCorruptDocumentsWithAnError) {
    Data binary = PropertyList::write(richValue(), Format::Binary);
    // The trailer is the last 32 bytes, so after losing 10 bytes the reader finds shifted fields
    // where it looks for the trailer, and must notice that they do not fit the document.
    Data truncated = binary.subdata(0, binary.length() - 10);
    Data badOffsets = binary;
    // The last eight bytes hold the position of the offset table. Filled with 0xFF they name a
    // place far past the end, and adding a table size to it could wrap around, so the bounds check
    // has to allow for that.
    for (std::size_t i = badOffsets.length() - 8; i < badOffsets.length(); ++i) badOffsets.mutableBytes()[i] = 0xFF;
    const std::vector<std::pair<const char*, Data>> cases = {
        {"empty", Data()},
        {"binary header only", Data::fromString("bplist00")},
        {"binary garbage", Data::fromString("bplist00 this is not a property list at all, no sir")},
        {"other binary version", Data::fromString("bplist15xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")},
        {"truncated binary", truncated},
        {"offset table outside the file", badOffsets},
        {"unterminated XML", Data::fromString("<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</integer>")},
        {"XML garbage", Data::fromString("<?xml version=\"1.0\"?><plist><notatype>1</notatype></plist>")},
    };
    for (const auto& [label, bytes] : cases) {
        Error error;
        EXPECT_FALSE(PropertyList::read(bytes, &error)) << label;
        // Callers tell a corrupt document by domain and code, so the kinds of damage listed above
        // share one pair and differ only in the description.
        EXPECT_EQ(error.domain, kCocoaErrorDomain) << label;
        EXPECT_EQ(error.code, 3840) << label;
        EXPECT_FALSE(error.description.empty()) << label;
    }
    Error error;
    EXPECT_FALSE(PropertyList::readFile(Paths::join(Paths::documents(), "missing.plist"), &error));
    // A missing file has a code of its own, distinct from the 3840 of a file that exists but is
    // corrupt.
    EXPECT_EQ(error.code, 260);
}

// A binary property list by hand: objects given as raw bytes, one-byte offsets and references.
Data binaryDocument(const std::vector<std::vector<std::uint8_t>>& objects, std::uint8_t top = 0) {
    // The eight header bytes come first and offsets count from the start of the document, so the
    // first object is always at offset 8.
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    std::uint64_t tableOffset = out.size();
    // Offsets take two bytes, or four once the table starts past 0xFFFF. Every object begins
    // before the table, so a width that fits the table's position fits each offset too.
    unsigned offsetSize = tableOffset > 0xFFFF ? 4 : 2;
    for (std::uint64_t off : offsets) {
        // Numbers in the format are big-endian: offset 0x0108 is written as 01, then 08.
        for (int b = static_cast<int>(offsetSize) - 1; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(off >> (8 * b)));
    }
    std::uint8_t trailer[32] = {};
    // Byte 6 of the trailer is the width of an offset and byte 7 the width of an object reference.
    // With one-byte references a document built here can address objects 0 to 255.
    trailer[6] = static_cast<std::uint8_t>(offsetSize);
    trailer[7] = 1;
    for (int b = 0; b < 8; ++b) {
        // Two eight-byte big-endian fields are filled in one loop: the number of objects in bytes
        // 8 to 15 and the position of the offset table in bytes 24 to 31.
        trailer[8 + b] = static_cast<std::uint8_t>(objects.size() >> (8 * (7 - b)));
        trailer[24 + b] = static_cast<std::uint8_t>(tableOffset >> (8 * (7 - b)));
    }
    // The index of the top object fills bytes 16 to 23; being a single byte, it goes into the last
    // of them and the others stay zero.
    trailer[23] = top;
    out.insert(out.end(), trailer, trailer + 32);
    return Data(out);
}

TEST(PropertyListTest, ReadsAHandBuiltBinaryDocument) {
    // [ "hi", 5 ]
    Data doc = binaryDocument({{0xA2, 1, 2}, {0x52, 'h', 'i'}, {0x10, 5}});
    // In each object the first byte holds the kind in its high half and a size in its low half.
    // 0xA2 is an array of two references, to objects 1 and 2, and 0x52 is a text of two
    // characters.
    auto v = PropertyList::read(doc);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value::array({"hi", 5}));
}

TEST(PropertyListTest, RefusesHostileBinaryShapes) {
    // An array that contains itself.
    EXPECT_FALSE(PropertyList::read(binaryDocument({{0xA1, 0}})));
    // Two arrays that contain each other.
    EXPECT_FALSE(PropertyList::read(binaryDocument({{0xA1, 1}, {0xA1, 0}})));
    // A reference past the object table.
    EXPECT_FALSE(PropertyList::read(binaryDocument({{0xA1, 9}})));
    // Shared references that double at every level: 2^60 values when expanded.
    std::vector<std::vector<std::uint8_t>> doubling;
    // Object i refers to object i + 1 twice, so 61 small objects describe a tree with 2^60 leaves.
    // The size of the document says nothing about this; the reader has to count values as it
    // expands them.
    for (std::uint8_t i = 0; i < 60; ++i) doubling.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    doubling.push_back({0x10, 1});
    Error error;
    EXPECT_FALSE(PropertyList::read(binaryDocument(doubling), &error));
    // The description is checked because the depth limit or a plain corruption error would also
    // refuse the document, without showing that expanded values are counted.
    EXPECT_NE(error.description.find("too large"), std::string::npos) << error.description;
    // The same shape, small enough, is fine: 2^4 leaves.
    std::vector<std::vector<std::uint8_t>> small(doubling.end() - 5, doubling.end());
    // The five copied objects still refer to their old numbers, 57 to 60. The four arrays are
    // rewritten to point at 1 to 4; the fifth object, the integer, holds no reference and stays as
    // it is.
    for (std::uint8_t i = 0; i < 4; ++i) small[i] = {0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)};
    auto v = PropertyList::read(binaryDocument(small));
    ASSERT_TRUE(v);
    // Four subscripts pass through the four arrays and arrive at the shared integer, one of the 16
    // leaves.
    EXPECT_EQ((*v)[0][0][0][0], Value(1));
}

TEST(PropertyListTest, RefusesNestingDeeperThanTheLimit) {
    // Writes as many opening tags as closing ones, so the document is well formed and depth is the
    // only reason left to refuse it.
    auto nested = [](int depth) {
        std::string xml = "<?xml version=\"1.0\"?><plist>";
        for (int i = 0; i < depth; ++i) xml += "<array>";
        for (int i = 0; i < depth; ++i) xml += "</array>";
        return Data::fromString(xml + "</plist>");
    };
    EXPECT_TRUE(PropertyList::read(nested(100)));
    Error error;
    // The reader has to stop by counting levels, since recursing through 100,000 of them could
    // exhaust the stack and end the process instead of giving an error.
    EXPECT_FALSE(PropertyList::read(nested(100'000), &error));
    EXPECT_EQ(error.code, 3840);

    // 2000 arrays, each holding the next (two-byte references, so built here by hand).
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // Object i is an array of one reference, to object i + 1, high byte first. Numbers up to
        // 2000 do not fit the single byte that binaryDocument writes. The last array refers to
        // object 2000, the integer added after the loop.
        out.insert(out.end(), {0xA1, static_cast<std::uint8_t>((i + 1) >> 8), static_cast<std::uint8_t>(i + 1)});
    }
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), {0x10, 1});
    std::uint64_t table = out.size();
    for (std::uint32_t off : offsets) {
        for (int b = 3; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(off >> (8 * b)));
    }
    std::uint8_t trailer[32] = {};
    trailer[6] = 4;
    trailer[7] = 2;
    // The count is 2001, or 0x07D1, so bytes 14 and 15, the low end of the eight-byte field,
    // become 07 and D1. The top object's index stays zero, which is the outermost array.
    trailer[14] = static_cast<std::uint8_t>((n + 1) >> 8);
    trailer[15] = static_cast<std::uint8_t>(n + 1);
    for (int b = 0; b < 8; ++b) trailer[24 + b] = static_cast<std::uint8_t>(table >> (8 * (7 - b)));
    out.insert(out.end(), trailer, trailer + 32);
    EXPECT_FALSE(PropertyList::read(Data(out), &error));
    // Each object is referenced once and there is no cycle, so neither the size limit nor the loop
    // check explains a refusal; the text confirms that depth did.
    EXPECT_NE(error.description.find("nested too deeply"), std::string::npos) << error.description;
}

// ---------------------------------------------------------------- hostile and foreign documents

// Strings and keys with a NUL in the middle: binary keeps every byte; XML
// cannot carry a NUL at all, so writing it is refused rather than cut short.
TEST(PropertyListTest, NulInsideStringsAndKeys) {
    // The length is given because a std::string made from the bare literal would end at the NUL
    // and hold just "a".
    const std::string withNul("a\0b", 3);
    Value v = Value::dict({{withNul, withNul}, {"list", Value::array({withNul})}});
    auto back = PropertyList::read(PropertyList::write(v, Format::Binary));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);

    EXPECT_TRUE(PropertyList::write(v, Format::XML).empty());
    Error error;
    EXPECT_FALSE(PropertyList::writeFile(v, Paths::join(Paths::documents(), "nul.plist"), Format::XML, &error));
    // Refusing to write has its own code, different from the 3840 used for a corrupt document on
    // reading.
    EXPECT_EQ(error.code, 3851);

    // A binary document from another writer: "k\0y" = "v\0al".
    Data doc = binaryDocument({{0xD1, 1, 2}, {0x53, 'k', 0, 'y'}, {0x54, 'v', 0, 'a', 'l'}});
    EXPECT_EQ(PropertyList::read(doc), Value::dict({{std::string("k\0y", 3), std::string("v\0al", 4)}}));
}

// Text that is not UTF-8 is never written (it could not be read back) and,
// in a document, makes it corrupt instead of aborting the process.
TEST(PropertyListTest, MalformedTextIsRefusedBothWays) {
    // Each text breaks UTF-8 in its own way: bytes that never occur in it, a lead byte with
    // nothing after it, an encoded surrogate (U+D800), and "/" spread over two bytes. The last two
    // have the right bit pattern, so looking at lead and continuation bytes alone would let them
    // through.
    const std::vector<std::pair<const char*, Value>> unwritable = {
        {"bad string", Value::dict({{"k", std::string("\xFF\xFE")}})},
        {"bad key", Value::dict({{std::string("\xC3"), 1}})},
        {"surrogate", Value::array({std::string("\xED\xA0\x80")})},
        {"overlong", Value(std::string("\xC0\xAF"))},
    };
    for (const auto& [label, value] : unwritable) {
        SCOPED_TRACE(label);
        // One bad string anywhere, as a key, a value or the document itself, makes the whole
        // result empty; no partial document is written.
        EXPECT_TRUE(PropertyList::write(value, Format::Binary).empty());
        EXPECT_TRUE(PropertyList::write(value, Format::XML).empty());
    }
    // The integer case is 2^64, one more than the largest unsigned 64-bit value. The raw NUL case
    // passes its length, 35, because the literal would otherwise end at the NUL and test a cut-off
    // document instead.
    const std::vector<std::pair<const char*, Data>> corrupt = {
        {"binary string not UTF-8", binaryDocument({{0xA1, 1}, {0x52, 0xFF, 'x'}})},
        {"binary key not UTF-8", binaryDocument({{0xD1, 1, 2}, {0x51, 0x80}, {0x10, 1}})},
        {"binary unpaired surrogate", binaryDocument({{0xA1, 1}, {0x61, 0xD8, 0x00}})},
        {"XML string not UTF-8", Data::fromString("<?xml version=\"1.0\"?><plist><string>\xFF</string></plist>")},
        {"XML key not UTF-8", Data::fromString("<plist><dict><key>\xC3(</key><true/></dict></plist>")},
        {"XML NUL reference", Data::fromString("<plist><dict><key>a&#0;b</key><true/></dict></plist>")},
        {"XML raw NUL", Data::fromString(std::string_view("<plist><string>a\0b</string></plist>", 35))},
        {"XML integer past 64 bits", Data::fromString("<plist><integer>18446744073709551616</integer></plist>")},
        {"XML date not a date", Data::fromString("<plist><date>yesterday</date></plist>")},
        {"old-style string not UTF-8", Data::fromString("{ key = \"a\xC1 b\"; }")},
    };
    for (const auto& [label, bytes] : corrupt) {
        SCOPED_TRACE(label);
        Error error;
        EXPECT_FALSE(PropertyList::read(bytes, &error));
        EXPECT_EQ(error.code, 3840);
        EXPECT_EQ(error.domain, kCocoaErrorDomain);
    }
}

TEST(PropertyListTest, DatesKeepTheirSignAndRange) {
    struct Case {
        const char* label;
        double since1970;
    };
    // The fractions used are halves and quarters, which a double holds exactly, so the binary
    // results can be compared without a tolerance. The dates lie on both sides of 1970 and of
    // 2001, where a sign is easily lost.
    const Case cases[] = {
        {"half a second before 2001", kReferenceDateSince1970 - 0.5},
        {"1969 with a fraction", -0.25},
        {"1900", -2'208'988'800.0},
        {"1600-02-29", -11'670'912'000.0},
        {"2100", 4'102'444'800.75},
        {"9999-12-31", 253'402'300'799.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Value v = Value::dict({{"d", Date::fromTimeIntervalSince1970(c.since1970)}});
        auto binary = PropertyList::read(PropertyList::write(v, Format::Binary));
        ASSERT_TRUE(binary && (*binary)["d"].isDate());
        EXPECT_EQ((*binary)["d"].date()->timeIntervalSince1970(), c.since1970);
        auto xml = PropertyList::read(PropertyList::write(v, Format::XML));
        ASSERT_TRUE(xml && (*xml)["d"].isDate());
        // Rounding goes down, not towards zero: -0.25 becomes -1, the last second of 1969, where
        // cutting off the fraction would give 0 and move the date into 1970.
        EXPECT_EQ((*xml)["d"].date()->timeIntervalSince1970(), std::floor(c.since1970));  // whole seconds
    }
    // The text forms clamp what they cannot write to years 0001 and 9999.
    EXPECT_EQ(PropertyList::writeOldStyle(Date::fromTimeIntervalSince1970(-1e20)), "\"0001-01-01 00:00:00 +0000\"");
    EXPECT_EQ(PropertyList::writeOldStyle(Date::fromTimeIntervalSince1970(1e20)), "\"9999-12-31 23:59:59 +0000\"");
    auto far = PropertyList::read(PropertyList::write(Value::array({Date::fromTimeIntervalSince1970(1e20)}), Format::XML));
    ASSERT_TRUE(far);
    // The XML form is clamped in the same way as the old-style text, so a date far past year 9999
    // comes back as that year's last second and not as the value written.
    EXPECT_EQ((*far)[0].date()->iso8601(), "9999-12-31T23:59:59Z");

    auto v = PropertyList::read(Data::fromString(
        "<plist><array><date>1900-01-01T00:00:00Z</date><date>2200-07-04T12:30:15Z</date></array></plist>"));
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0].date()->timeIntervalSince1970(), -2'208'988'800.0);
    EXPECT_EQ((*v)[1].date()->iso8601(), "2200-07-04T12:30:15Z");
}

TEST(PropertyListTest, IntegersBeyondSignedSixtyFourBitsKeepTheirSign) {
    constexpr std::uint64_t twoTo63 = 9'223'372'036'854'775'808ULL;
    constexpr std::uint64_t maxUnsigned = std::numeric_limits<std::uint64_t>::max();
    // The four numbers sit on the edges: the largest signed value, the first one past it, the
    // largest unsigned one and the smallest signed one. Reading them all through a signed type
    // would turn the second and third negative.
    auto xml = PropertyList::read(Data::fromString("<plist><array>"
                                                   "<integer>9223372036854775807</integer>"
                                                   "<integer>9223372036854775808</integer>"
                                                   "<integer>18446744073709551615</integer>"
                                                   "<integer>-9223372036854775808</integer>"
                                                   "</array></plist>"));
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, Value::array({std::numeric_limits<std::int64_t>::max(), twoTo63, maxUnsigned,
                                  std::numeric_limits<std::int64_t>::min()}));
    ASSERT_TRUE((*xml)[2].isInteger());
    // largeUnsigned gives the number as unsigned; the value still counts as an integer, as the
    // check before it shows.
    EXPECT_EQ(*(*xml)[2].largeUnsigned(), maxUnsigned);

    // Binary: sixteen-byte integers, as other writers store unsigned values
    // of 2^63 and above, and negative ones in the same width.
    std::vector<std::uint8_t> big = {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> minusOne = {0x14};
    // Sixteen bytes of 0xFF are -1 in two's complement. A reader that took only the low eight
    // bytes as unsigned would get 2^64-1, so the high half decides the sign.
    minusOne.insert(minusOne.end(), 16, 0xFF);
    // The upper eight bytes hold 1 and the lower eight 0, which is exactly 2^64, the first value
    // that no 64-bit integer can hold.
    std::vector<std::uint8_t> huge = {0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    auto binary = PropertyList::read(binaryDocument({{0xA2, 1, 2}, big, minusOne}));
    ASSERT_TRUE(binary);
    EXPECT_EQ(*binary, Value::array({twoTo63, -1}));
    EXPECT_FALSE(PropertyList::read(binaryDocument({{0xA1, 1}, huge})));  // past 2^64
}

TEST_P(PropertyListFormats, UnsignedIntegersAndUidsComeBackAsThemselves) {
    // 2^64-1 came back as the real 18446744073709551616, and a UID as an integer.
    struct Case {
        const char* name;
        Value value;
    };
    // The UIDs sit on either side of a change in width: 255 is the last to fit one byte, 256 needs
    // two, and 2^32 no longer fits four. INT64_MAX is there to show that the unsigned form starts
    // at 2^63 and not before.
    const Case cases[] = {
        {"2^63", Value(9'223'372'036'854'775'808ULL)},
        {"2^64-1", Value(std::numeric_limits<std::uint64_t>::max())},
        {"INT64_MAX stays signed", Value(std::numeric_limits<std::int64_t>::max())},
        {"uid 0", Value::uid(0)},
        {"uid 255", Value::uid(255)},
        {"uid 256", Value::uid(256)},
        {"uid 2^32", Value::uid(1ULL << 32)},
        {"uid 2^64-1", Value::uid(std::numeric_limits<std::uint64_t>::max())},
        {"uids in containers", Value::dict({{"$top", Value::dict({{"root", Value::uid(1)}})},
                                            {"$objects", Value::array({"$null", Value::uid(2), 7})}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value document = Value::array({c.value});
        Error error;
        auto back = PropertyList::read(PropertyList::write(document, GetParam()), &error);
        ASSERT_TRUE(back) << error.description;
        EXPECT_EQ(*back, document) << back->description();
        // Compared separately so that a UID read back as an integer, or an unsigned value read
        // back as a real, is reported as a change of type.
        EXPECT_EQ((*back)[0].type(), c.value.type());
    }
}

TEST(PropertyListTest, UidsAreTheirOwnType) {
    const Value uid = Value::uid(5);
    EXPECT_TRUE(uid.isUid());
    EXPECT_FALSE(uid.isInteger());
    EXPECT_NE(uid, Value(5));
    EXPECT_EQ(*uid.uidNumber(), 5u);
    // A UID in a binary document from another writer: one, two and four bytes.
    auto v = PropertyList::read(binaryDocument({{0xA3, 1, 2, 3}, {0x80, 7}, {0x81, 1, 0}, {0x83, 0, 1, 0, 0}}));
    // The low half of a UID's first byte is its length less one: 0x80 takes one byte (7), 0x81 two
    // (1, 0 = 256) and 0x83 four (0, 1, 0, 0 = 65536).
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value::array({Value::uid(7), Value::uid(256), Value::uid(65536)}));
    // Nine bytes are refused for their width alone, although the number they spell, 1, would fit.
    EXPECT_FALSE(PropertyList::read(binaryDocument({{0xA1, 1}, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1}})));
    // XML's form of a UID reads as one; a dictionary that looks like it is not
    // written as XML (it would come back as a UID), but binary keeps it.
    auto xml = PropertyList::read(Data::fromString(
        "<plist><array><dict><key>CF$UID</key><integer>3</integer></dict>"
        "<dict><key>CF$UID</key><string>3</string></dict></array></plist>"));
    ASSERT_TRUE(xml);
    // The key by itself does not make a UID: the second dictionary holds the string "3" under it
    // and stays a dictionary.
    EXPECT_EQ(*xml, Value::array({Value::uid(3), Value::dict({{"CF$UID", "3"}})}));
    const Value lookalike = Value::array({Value::dict({{"CF$UID", 3}})});
    EXPECT_TRUE(PropertyList::write(lookalike, Format::XML).empty());
    EXPECT_EQ(PropertyList::read(PropertyList::write(lookalike, Format::Binary)), lookalike);
    // Old-style text has no notation for a UID, so the bare number is written and the type is lost
    // there.
    EXPECT_EQ(PropertyList::writeOldStyle(Value::array({Value::uid(9)})), "(\n    9\n)");
}

TEST_P(PropertyListFormats, DatesThatAreNotFiniteAreWrittenAsTheFurthestDates) {
    // Stored as 0, an infinite expiry came back as 2001-01-01; refused, the
    // whole store was written as nothing ("The property list is empty") and
    // the date was described as 1970. Each is written, read back and told as
    // the end of the calendar it stands for.
    struct Case {
        const char* name;
        double since1970;
        double writtenAs;
        const char* described;
    };
    // The last and the first second of the calendar used here, 9999-12-31 23:59:59 and 0001-01-01
    // 00:00:00, counted from 1970. NaN goes to the first, so a check against the present time
    // takes it as expired.
    const double last = 253402300799.0, first = -62135596800.0;
    const Case cases[] = {
        {"infinity", std::numeric_limits<double>::infinity(), last, "9999-12-31 23:59:59 +0000"},
        {"minus infinity", -std::numeric_limits<double>::infinity(), first, "0001-01-01 00:00:00 +0000"},
        {"NaN, an expiry that is no date, has passed", std::numeric_limits<double>::quiet_NaN(), first,
         "0001-01-01 00:00:00 +0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Date date = Date::fromTimeIntervalSince1970(c.since1970);
        const Value value = Value::dict({{"PlazaExp", date}, {"PlazaToken", "t"}});
        const Data written = PropertyList::write(value, GetParam());
        ASSERT_FALSE(written.empty());
        Error error;
        auto back = PropertyList::read(written, &error);
        ASSERT_TRUE(back) << error.description;
        EXPECT_EQ(*back, Value::dict({{"PlazaExp", Date::fromTimeIntervalSince1970(c.writtenAs)}, {"PlazaToken", "t"}}));
        const std::string path = Paths::join(Paths::documents(), "dates.plist");
        EXPECT_TRUE(PropertyList::writeFile(value, path, GetParam(), &error)) << error.description;
        EXPECT_EQ(PropertyList::writeOldStyle(date), std::string("\"") + c.described + "\"");
        std::string iso = c.described;
        // Builds the ISO form from the described one: characters 0 to 9 are the date and 11 to 18
        // the time, so "9999-12-31 23:59:59 +0000" becomes "9999-12-31T23:59:59Z".
        iso = iso.substr(0, 10) + "T" + iso.substr(11, 8) + "Z";
        EXPECT_EQ(date.iso8601(), iso);
    }
    // The largest finite dates are written as they are.
    const Value far = Value::array({Date::fromTimeIntervalSince1970(1e300)});
    EXPECT_FALSE(PropertyList::write(far, GetParam()).empty());
}

TEST(PropertyListTest, ReadsXmlStartingWithAByteOrderMark) {
    // The second prefix puts white space between the mark and the declaration. Strict XML wants
    // the declaration first, so the reader has to skip both before it decides what kind of
    // document this is.
    for (const char* prefix : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\n  "}) {
        SCOPED_TRACE(::testing::PrintToString(prefix));
        std::string text = std::string(prefix) + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>";
        Error error;
        auto v = PropertyList::read(Data::fromString(text), &error);
        ASSERT_TRUE(v) << error.description;
        EXPECT_EQ(*v, Value::dict({{"k", "v"}}));
    }
}

TEST(PropertyListTest, ReadsUtf16XmlWithItsByteOrderMark) {
    // It was taken for old-style text and refused.
    const std::u16string xml = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                               u"<plist version=\"1.0\"><dict><key>k\u00e9</key><string>v \U0001F3B5</string>"
                               u"<key>n</key><integer>18446744073709551615</integer></dict></plist>";
    auto encode = [&](bool bigEndian, const std::u16string& text) {
        // The mark comes first and is the one sign of the byte order, so it must agree with the
        // order in which the units are appended below.
        std::vector<std::uint8_t> bytes = bigEndian ? std::vector<std::uint8_t>{0xFE, 0xFF}
                                                    : std::vector<std::uint8_t>{0xFF, 0xFE};
        for (char16_t unit : text) {
            const auto high = static_cast<std::uint8_t>(unit >> 8), low = static_cast<std::uint8_t>(unit);
            bytes.push_back(bigEndian ? high : low);
            bytes.push_back(bigEndian ? low : high);
        }
        return Data(bytes);
    };
    const Value expected = Value::dict({{"k\xc3\xa9", "v \xf0\x9f\x8e\xb5"}, {"n", std::numeric_limits<std::uint64_t>::max()}});
    struct Case {
        const char* name;
        Data bytes;
        std::optional<Value> value;
    };
    const Case cases[] = {
        {"big-endian", encode(true, xml), expected},
        {"little-endian", encode(false, xml), expected},
        {"white space before the declaration", encode(false, u"\n  " + xml), expected},
        {"old-style text", encode(true, u"{ a = \"b\u00e9\"; }"), Value::dict({{"a", "b\xc3\xa9"}})},
        {"unpaired surrogate", encode(true, u"{ a = \"" + std::u16string(1, char16_t(0xD800)) + u"\"; }"), std::nullopt},
        {"odd length", Data(std::vector<std::uint8_t>{0xFF, 0xFE, '{'}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        auto v = PropertyList::read(c.bytes, &error);
        // Both sides are optionals, so one comparison covers the documents that must be read and
        // the ones that must be refused.
        EXPECT_EQ(v, c.value) << error.description;
        if (!c.value) {
            EXPECT_EQ(error.code, 3840);
        }
    }
}

TEST(PropertyListTest, XmlKeepsEveryCharacterItCanCarry) {
    // Carriage returns must not come back as line feeds; controls XML cannot hold are refused.
    Value v = Value::array({"cr\r\nlf", "tab\tend", "\x7f", "]]>&<", "U+FFFD \xEF\xBF\xBD"});
    // XML parsers turn a raw carriage return into a line feed, so the writer has to write it as a
    // character reference to get "\r\n" back.
    EXPECT_EQ(PropertyList::read(PropertyList::write(v, Format::XML)), v);
    // The bell, U+0007, and U+FFFF in the next check are outside XML 1.0's character set even as
    // references, so the writer has no way to express them and refuses the document.
    EXPECT_TRUE(PropertyList::write(Value::array({"bell\a"}), Format::XML).empty());
    EXPECT_TRUE(PropertyList::write(Value::array({"\xEF\xBF\xBF"}), Format::XML).empty());
    EXPECT_EQ(PropertyList::read(PropertyList::write(Value::array({"bell\a"}), Format::Binary)),
              Value::array({"bell\a"}));
}

// ---------------------------------------------------------------- old-style text

TEST(OldStyleTest, WritesOneKeyEqualsValueLinePerEntry) {
    Value v = Value::dict({
        {"key", "value"},
        {"needs quote", "a\"b"},
        {"empty", ""},
        {"data", Data(std::vector<std::uint8_t>{0, 1, 2, 3, 4})},
        {"array", Value::array({1, "two words"})},
        {"nested", Value::dict({{"k", Value(Dictionary{})}, {"l", Value(Array{})}})},
        {"path", "/a/b:c.d-e_f$"},
    });
    // Entries come out sorted by key, not in the order given above. Data is written in groups of
    // four bytes, empty containers stay on one line, and text is quoted if it is empty or holds a
    // space or a quote, while the path with its slashes, colon and dollar sign stays bare.
    EXPECT_EQ(PropertyList::writeOldStyle(v),
              "{\n"
              "    array = (\n"
              "        1,\n"
              "        \"two words\"\n"
              "    );\n"
              "    data = <00010203 04>;\n"
              "    empty = \"\";\n"
              "    key = value;\n"
              "    \"needs quote\" = \"a\\\"b\";\n"
              "    nested = {\n"
              "        k = {};\n"
              "        l = ();\n"
              "    };\n"
              "    path = /a/b:c.d-e_f$;\n"
              "}");
}

TEST(OldStyleTest, NumbersBooleansAndDatesComeBackAsText) {
    Value v = Value::dict({{"n", 42},
                           {"negative", -3},
                           {"r", 2.5},
                           {"huge", 1e300},
                           {"b", true},
                           {"d", Date::fromTimeIntervalSince1970(1'700'000'000)}});
    auto back = PropertyList::parseOldStyle(PropertyList::writeOldStyle(v));
    ASSERT_TRUE(back);
    // The text form does not record types, so numbers, booleans and dates return as the strings
    // that were written: true as "1", 1e300 as "1e+300". Code that reads such text has to convert
    // the values itself.
    EXPECT_EQ(*back, Value::dict({{"n", "42"},
                                  {"negative", "-3"},
                                  {"r", "2.5"},
                                  {"huge", "1e+300"},
                                  {"b", "1"},
                                  {"d", "2023-11-14 22:13:20 +0000"}}));
}

TEST(OldStyleTest, StringsRoundTripWhateverTheyHoldInside) {
    // Many of these look like syntax: separators, brackets, comment openers, a complete entry.
    // Left unquoted they would be parsed as such, so each one tests the writer's choice to quote
    // and its escapes. The strings with control bytes or a NUL are given with their lengths.
    const std::vector<std::string> strings = {
        "plain",        "",
        "with space",   "quote\"inside",
        "\"",           "back\\slash",
        "end\\",        "\\\"",
        "new\nline",    "tab\tand\rcr",
        " = ",          "a = b;",
        ";",            "x;\ny = z;\n",
        "{}",           "()",
        "<abc>",        "(a, b)",
        "//not a comment", "/* nor this */",
        "//",           "//x",
        "/*",           "//a/b:c",
        "http://x",     "a//b",
        "/",            "/a",
        "é日本😀",      std::string("\x01\x1f\x7f", 3),
        std::string("nul\0inside", 10), "'single'",
        "key = \"v\";\n", "-",
        "123",          "1.5e+3",
    };
    for (const std::string& s : strings) {
        // Each string is tried as the whole document, as an array element and as both key and
        // value, at the top and one level down, because what follows it in the text differs in
        // each place.
        for (const Value& v : {Value(s), Value::array({s, s}), Value::dict({{s, s}, {"other", s}}),
                               Value::dict({{"outer", Value::dict({{s, Value::array({s})}})}})}) {
            std::string text = PropertyList::writeOldStyle(v);
            Error error;
            auto back = PropertyList::parseOldStyle(text, &error);
            ASSERT_TRUE(back) << "text: " << text << "\nerror: " << error.description;
            EXPECT_EQ(*back, v) << "text: " << text;
            // The general reader takes the same text.
            EXPECT_EQ(PropertyList::read(Data::fromString(text)), v) << text;
        }
    }
}

TEST(OldStyleTest, DataRoundTrips) {
    // The three lengths cover no bytes at all, enough bytes for many groups, and a single byte
    // that leaves its group unfinished.
    for (const Data& d : {Data(), allBytes(), Data(std::vector<std::uint8_t>{0xAB})}) {
        Value v = Value::dict({{"d", d}, {"list", Value::array({d})}});
        auto back = PropertyList::parseOldStyle(PropertyList::writeOldStyle(v));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
    }
}

TEST(OldStyleTest, ParsesTheFormsOtherWritersUse) {
    struct Case {
        const char* text;
        Value expected;
    };
    // In the escape case, \UD83D and \UDE00 are two UTF-16 halves that must be joined into one
    // character before conversion to UTF-8, and \101 is octal for 65, the letter A.
    const std::vector<Case> cases = {
        {"{ a = b; }", Value::dict({{"a", "b"}})},
        {"{a=b;c=\"d e\";}", Value::dict({{"a", "b"}, {"c", "d e"}})},
        {"{}", Value(Dictionary{})},
        {"( )", Value(Array{})},
        {"(a, b, )", Value::array({"a", "b"})},  // a trailing comma is allowed
        {"( (a), {k = v;} )", Value::array({Value::array({"a"}), Value::dict({{"k", "v"}})})},
        {"// comment\n{ a = /* inline */ b; } // end", Value::dict({{"a", "b"}})},
        {"'single quoted'", Value("single quoted")},
        {"\"\\UD83D\\UDE00 \\U00e9 \\101\\t\"", Value("😀 é A\t")},
        {"\"line one\nline two\"", Value("line one\nline two")},  // a raw line break inside quotes
        {"\"\\q\"", Value("q")},  // an unknown escape stands for its character
        {"<0A0b 0C\n0d>", Value(Data(std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}))},
        {"+1.5", Value("+1.5")},
        {"\xEF\xBB\xBF{ a = b; }", Value::dict({{"a", "b"}})},  // byte-order mark
        {"{ a = 1; a = 2; }", Value::dict({{"a", "2"}})},          // the last entry wins
        // The strings-file form: pairs without braces.
        {"\"a\" = \"1\";\n\"b c\" = \"2\";\n", Value::dict({{"a", "1"}, {"b c", "2"}})},
        {"a = (x); b = {y = z;};", Value::dict({{"a", Value::array({"x"})}, {"b", Value::dict({{"y", "z"}})}})},
    };
    for (const auto& c : cases) {
        Error error;
        auto v = PropertyList::parseOldStyle(c.text, &error);
        ASSERT_TRUE(v) << c.text << ": " << error.description;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

TEST(OldStyleTest, RejectsMalformedText) {
    // Several entries are valid up to their last characters, such as a closed dictionary followed
    // by more text, so the parser has to insist on reaching the end of the input and not stop
    // after the first value.
    const std::vector<std::string> bad = {
        "",
        "   \n ",
        "{a = b}",          // no ';'
        "{a = ;}",          // no value
        "{a b;}",           // no '='
        "{ = b; }",         // no key
        "{a = b;",          // unterminated dictionary
        "{a = b;; }",
        "{ (a) = b; }",     // a key that is not a string
        "{ <00> = b; }",
        "(a b)",            // no ','
        "(a,",              // unterminated array
        "(,)",
        "\"unterminated",
        "\"ends in a backslash\\",
        "<abc>",            // odd number of hex digits
        "<zz>",
        "<00",
        "{ a = b; } junk",
        "(a) (b)",
        "/* unterminated comment",
        "{ a = b; /* unterminated",
        "a = b",            // strings-file form without ';'
        "a = b; junk",
        "\"\\U\"",          // \U without digits
        "{ a = \"b\" c; }",
        "#",
        std::string(100'000, '('),  // nesting deeper than the limit
    };
    for (const std::string& text : bad) {
        Error error;
        // The label is cut to 40 characters because the last text is 100,000 brackets long.
        EXPECT_FALSE(PropertyList::parseOldStyle(text, &error)) << text.substr(0, 40);
        EXPECT_EQ(error.domain, kCocoaErrorDomain);
        EXPECT_EQ(error.code, 3840);
        EXPECT_NE(error.description.find("line"), std::string::npos) << error.description;
    }
}

TEST(OldStyleTest, ErrorsNameTheLine) {
    Error error;
    EXPECT_FALSE(PropertyList::parseOldStyle("{\n  a = b;\n  c = d\n}", &error));
    EXPECT_NE(error.description.find("line 4"), std::string::npos) << error.description;
}

TEST(OldStyleTest, RequotedTextParsesToStringValues) {
    // A store that keeps a dictionary's text and later wraps every value in
    // quotes relies on each entry being exactly one "key = value;" line.
    Value v = Value::dict({{"count", 3}, {"name", "x y"}, {"ratio", 0.5}, {"flag", false}});
    std::string text = PropertyList::writeOldStyle(v);
    // The order matters: existing quotes are removed before new ones are added, so that text
    // already quoted does not end up with two. For name = "x y"; the four steps give x y"; then "x
    // y"; then "x y; and finally "x y"; again, while count = 3; goes by way of "3; to "3";.
    text = ReplaceAll(text, " = \"", " = ");
    text = ReplaceAll(text, " = ", " = \"");
    text = ReplaceAll(text, "\";\n", ";\n");
    text = ReplaceAll(text, ";\n", "\";\n");
    auto back = PropertyList::parseOldStyle(text);
    ASSERT_TRUE(back) << text;
    // Once requoted the values are plain strings, so false has become "0" and 0.5 has become
    // "0.5".
    EXPECT_EQ(*back, Value::dict({{"count", "3"}, {"name", "x y"}, {"ratio", "0.5"}, {"flag", "0"}}));
}

}  // namespace
}  // namespace platform
