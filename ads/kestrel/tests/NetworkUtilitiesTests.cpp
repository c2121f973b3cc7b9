// The URL and query helpers, the text encoder, number text, HTTP dates and
// cache folder names: the small pieces every request and download rests on.

#include <gtest/gtest.h>

#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNumberUtilities.h"
#include "ads/kestrel/KTKStackTrace.h"
#include "ads/kestrel/KTKStringEncoding.h"
#include "platform/foundation/Text.h"

namespace ads::kestrel {
namespace {

using platform::net::URL;

// The parse result is dereferenced without a check, so pass only text that parses as a URL.
URL U(const char* text) { return *URL::fromString(text); }

// Each row compares the whole dictionary, so an entry that should have been dropped fails the row
// just as a missing one does.
TEST(KADNetworkUtilitiesTest, DictionaryFromQueryStringSplitsAtBothSeparatorsAndDropsBadPieces) {
    struct Case {
        const char* name;
        // Optional, so that a URL without any query can be told from one whose query is empty.
        std::optional<std::string> query;
        platform::Dictionary expected;
    };
    // Dropping works piece by piece: in "a=%ff&b=%C3%A9" the byte FF is not valid UTF-8, so a
    // goes, while b keeps its two-byte character. Keys are lower-cased before they are stored,
    // which is why "A=1&b=2&a=3" ends with one entry for a, holding 3.
    const Case cases[] = {
        {"no query", std::nullopt, {}},
        {"ampersand and semicolon", "a=1&b=2;c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"keys lower-cased, both sides unescaped", "Url=http%3A%2F%2Fx%2Fy&TYPE=kest%20rel",
         {{"url", "http://x/y"}, {"type", "kest rel"}}},
        {"piece without = or with two dropped", "a&b=1=2&c=3", {{"c", "3"}}},
        {"empty value kept", "a=", {{"a", ""}}},
        {"malformed escape dropped", "a=%zz&b=%4", {}},
        {"escape that is not UTF-8 dropped", "a=%ff&b=%C3%A9", {{"b", "\xC3\xA9"}}},
        {"a repeated key keeps its last value, whatever its case", "A=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        {"keys in descending order", "c=3&b=2&a=1", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KADNetworkUtilities::dictionaryFromQueryString(c.query), c.expected);
    }
}

TEST(KADNetworkUtilitiesTest, ParameterValueForKeyMatchesExactlyAndKeepsEscapes) {
    // The upper-case AI comes first and ai appears twice, so the answer "x%2By" shows three things
    // at once: case counts, the first match wins, and the escape is left as it stands.
    // dictionaryFromQueryString differs on all three.
    URL url = U("http://h/p?AI=no&ai=x%2By&ai=second&b");
    EXPECT_EQ(KADNetworkUtilities::parameterValueForKey("ai", url), "x%2By");
    // A key without "=" gives the same answer as a key that is absent.
    EXPECT_EQ(KADNetworkUtilities::parameterValueForKey("b", url), std::nullopt);
    EXPECT_EQ(KADNetworkUtilities::parameterValueForKey("c", U("http://h/p")), std::nullopt);
}

TEST(KADNetworkUtilitiesTest, AppendingUsesQuestionMarkOnlyForTheFirstPair) {
    struct Case {
        const char* name;
        const char* url;
        const char* key;
        // No value and an empty value both append the bare key, without "=".
        std::optional<std::string> value;
        const char* expected;
    };
    const Case cases[] = {
        {"bare key on a URL without query", "http://h/p", "sig", std::nullopt, "http://h/p?sig"},
        {"empty query takes the first pair", "http://h/p?", "k", std::string("v"), "http://h/p?k=v"},
        {"query ending in a separator", "http://h/p?a=1&", "k", std::string("v"), "http://h/p?a=1&k=v"},
        {"query that is a question mark", "http://h/p??", "k", std::string("v"), "http://h/p??&k=v"},
        {"pair on a URL with query", "http://h/p?a=1", "k", std::string("v w/&"), "http://h/p?a=1&k=v%20w%2F%26"},
        {"empty value gives bare key", "http://h/p?a=1", "k", std::string(""), "http://h/p?a=1&k"},
        // The query goes before the fragment, which the browser never sends.
        {"fragment stays last", "http://h/p#top", "sig", std::nullopt, "http://h/p?sig#top"},
        {"fragment after a query", "http://h/p?a=1#top", "k", std::string("v"), "http://h/p?a=1&k=v#top"},
        {"question mark inside the fragment", "http://h/p#x?y=1", "k", std::string("v"), "http://h/p?k=v#x?y=1"},
        {"key with separators is escaped", "http://h/p", "a b&c=d", std::string("v"), "http://h/p?a%20b%26c%3Dd=v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = KADNetworkUtilities::appendQueryKey(c.key, c.value, U(c.url));
        // Ends the test on an empty result, before the next line dereferences it.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->absoluteString(), c.expected);
    }
    // The pairs are appended in the order a, b, and the number is written as plain text.
    auto many = KADNetworkUtilities::appendQueryParameters({{"a", 1}, {"b", "x y"}}, U("http://h/p"));
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->absoluteString(), "http://h/p?a=1&b=x%20y");
}

TEST(KADNetworkUtilitiesTest, EncodeURLEscapesReservedCharacters) {
    EXPECT_EQ(KADNetworkUtilities::encodeURL("a-b_c.d~e"), "a-b_c.d~e");
    // A space becomes %20, not "+", and the last character is two bytes in UTF-8, each escaped by
    // itself.
    EXPECT_EQ(KADNetworkUtilities::encodeURL("!*'();:@&=+$,/?%#[] \xC3\xA9"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%C3%A9");
}

TEST(KADNetworkUtilitiesTest, UserAgentIgnoresEmptyText) {
    // Sets a known text first, so that the check does not depend on what was set before this test.
    KADNetworkUtilities::setUserAgentString("Tavio/1");
    KADNetworkUtilities::setUserAgentString("");
    EXPECT_EQ(KADNetworkUtilities::userAgentString(), "Tavio/1");
}

TEST(KTKStringEncodingTest, WebsafeBase64WithAndWithoutPadding) {
    auto encoding = KTKStringEncoding::rfc4648Base64WebsafeStringEncoding();
    struct Case {
        std::string input, padded, unpadded;
    };
    // Lengths zero to three cover every remainder of the three-byte group: one byte left over
    // gives two characters and two pads, two bytes give three and one. The bytes FB FF BF split
    // into the six-bit values 62, 63, 62, 63, the two places where this alphabet differs from the
    // standard one.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"\xfb\xff\xbf", "-_-_", "-_-_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        encoding.setDoPad(true);
        EXPECT_EQ(encoding.encode(c.input), c.padded);
        encoding.setDoPad(false);
        EXPECT_EQ(encoding.encode(c.input), c.unpadded);
        // Padding is still switched off here, so the text is read back under the setting that
        // wrote it.
        auto back = encoding.decode(c.unpadded);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toString(), c.input);
    }
}

TEST(KTKStringEncodingTest, StandardBase64DecodesAndRefusesForeignCharacters) {
    auto encoding = KTKStringEncoding::rfc4648Base64StringEncoding();
    EXPECT_EQ(encoding.decode("aGVsbG8+Pz8=")->toString(), "hello>??");
    // "-" belongs to the websafe alphabet only; a foreign character fails the whole decode and is
    // not skipped.
    EXPECT_FALSE(encoding.decode("aGV-bG8").has_value());
    // Three characters are not a power of two, so one character could not stand for a whole number
    // of bits.
    EXPECT_FALSE(KTKStringEncoding::stringEncodingWithString("abc").has_value());
    // With a repeated character, decoding could not tell which value was meant.
    EXPECT_FALSE(KTKStringEncoding::stringEncodingWithString("aa").has_value());
    // An alphabet holding the padding character could not tell padding from data.
    EXPECT_FALSE(KTKStringEncoding::stringEncodingWithString("0=").has_value());
    auto binary = KTKStringEncoding::stringEncodingWithString("01");
    ASSERT_TRUE(binary.has_value());
    // Two characters carry one bit each, highest bit first: "A" is 0x41, hence eight digits.
    EXPECT_EQ(binary->encode("A"), "01000001");
}

TEST(KTKStringEncodingTest, PaddingIsNeverACharacterOfTheAlphabet) {
    auto hex = KTKStringEncoding::hexStringEncoding();
    EXPECT_FALSE(hex.setPaddingChar('A'));  // a digit of the alphabet: refused, "=" stays
    hex.setDoPad(true);
    // One byte fills exactly two hex digits, so nothing is padded although padding is on.
    EXPECT_EQ(hex.encode("\xAB"), "AB");
    auto base64 = KTKStringEncoding::rfc4648Base64StringEncoding();
    // "." is not in the alphabet, so it is accepted, and then used for both writing and reading.
    EXPECT_TRUE(base64.setPaddingChar('.'));
    EXPECT_EQ(base64.encode("f"), "Zg..");
    ASSERT_TRUE(base64.decode("Zg..").has_value());
    EXPECT_EQ(base64.decode("Zg..")->toString(), "f");
}

TEST(KTKStackTraceTest, OneNumberedLinePerFrame) {
    const std::string trace = KTKStackTrace();
    const auto lines = platform::Split(trace, "\n");
    ASSERT_GE(lines.size(), 2u) << trace;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string number = "#" + std::to_string(i);
        // Searching backwards from position 0 can match only at the start of the line.
        EXPECT_EQ(lines[i].rfind(number, 0), 0u);
        EXPECT_NE(lines[i].find(" 0x"), std::string::npos);
    }
}

TEST(KADNumberUtilitiesTest, StringWithFloatDropsTrailingZerosAndPoint) {
    EXPECT_EQ(KADNumberUtilities::stringWithFloat(320.0), "320");
    EXPECT_EQ(KADNumberUtilities::stringWithFloat(1.5), "1.5");
    EXPECT_EQ(KADNumberUtilities::stringWithFloat(1.25), "1.25");
    EXPECT_EQ(KADNumberUtilities::stringWithFloat(0.0), "0");
    // Only zeros after the point may go; those of the whole part stay.
    EXPECT_EQ(KADNumberUtilities::stringWithFloat(100.0), "100");
}

TEST(KADCachedFileDatesTest, HTTPDatesAreWrittenWithGMTAndReadLeniently) {
    // The fraction .9 is cut off, not rounded up: the text below says second 37, not 38.
    auto date = platform::Date::fromTimeIntervalSince1970(784111777.9);  // 1994-11-06 08:49:37.9
    EXPECT_EQ(KADCachedFile::formatHTTPDate(date), "Sun, 06 Nov 1994 08:49:37 GMT");
    struct Case {
        const char* name;
        const char* text;
        std::optional<double> seconds;
    };
    // Every readable row names the same instant. A missing zone is taken as GMT, the two-digit
    // year 94 as 1994, and "+0100" is subtracted: 09:49:37 less one hour is 08:49:37.
    const Case cases[] = {
        {"RFC 1123", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"no zone", "Sun, 06 Nov 1994 08:49:37", 784111777},
        {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"asctime", "Sun Nov  6 08:49:37 1994", 784111777},
        {"numeric zone", "Sun, 06 Nov 1994 09:49:37 +0100", 784111777},
        {"extra spaces", "Sun,  06 Nov 1994  08:49:37 GMT", 784111777},
        {"garbage", "yesterday-ish", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = KADCachedFile::parseHTTPDate(c.text);
        // Compares presence first, so that when a date was parsed the row surely has seconds to
        // compare it with.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->timeIntervalSince1970(), *c.seconds);
        }
    }
}

TEST(KADCachedFilePathTest, HostsBecomeOneSafeFolderName) {
    struct Case {
        const char* host;
        const char* folder;
    };
    // Letters are lower-cased, a leading dot is escaped but later ones are kept, and "/", ":" and
    // "%" are escaped wherever they stand. Escaping "%" itself keeps hosts apart: "a%2Fb" becomes
    // "a%252fb", which differs from the "%2F" written for a real slash. An empty host gets a lone
    // "%", which no escape produces, since an escape has two digits after it.
    const Case cases[] = {
        {"ads.kestrel.example", "ads.kestrel.example"},
        {"127.0.0.1", "127.0.0.1"},
        {"ADS.Example", "ads.example"},
        {"", "%"},
        {".", "%2E"},
        {"..", "%2E."},
        {"../../etc", "%2E.%2F..%2Fetc"},
        {".hidden", "%2Ehidden"},
        {"a%2Fb", "a%252fb"},
        {"::1", "%3A%3A1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::string folder = KADCachedFile::folderNameForHost(c.host);
        EXPECT_EQ(folder, c.folder);
        // These hold for any host, whatever the table expects, so a row added with a wrong folder
        // name still fails here.
        EXPECT_EQ(folder.find('/'), std::string::npos);
        EXPECT_NE(folder, ".");
        EXPECT_NE(folder, "..");
    }
}

}  // namespace
}  // namespace ads::kestrel
