// Pages, scripts and stylesheets decoded to UTF-8 by the charset they
// declare, with what does not decode replaced rather than lost.

#include "platform/web/PageText.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::web {
namespace {

// Feeds raw bytes to PageText and compares the UTF-8 that comes back, byte for byte. A table runs
// whole documents through decodeDocument, where a byte-order mark outranks the HTTP charset, which
// outranks a meta tag, with UTF-8 as the fallback. The second test covers the neighbouring entry
// points: strings without a header, resources that have just a header, and the meta scan by
// itself. Bytes that do not decode are expected as U+FFFD, written \xef\xbf\xbd.
TEST(PageTextTest, DocumentsAreDecodedByTheCharsetTheyDeclare) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because the UTF-16 row holds zero bytes: its
        // explicit length of 10 is the 2-byte mark plus four 2-byte units.
        std::string bytes;
        const char* header;  // the HTTP answer's charset
        bool isHTML;
        std::string text;
    };
    // Some literals are split, as in "\xbf" "caf", because a hex escape takes in every hex digit
    // after it and would swallow the c and a.
    const Case cases[] = {
        {"UTF-8 as it is", "<p>caf\xc3\xa9</p>", "", true, "<p>caf\xc3\xa9</p>"},
        {"a Latin-1 byte without a charset", "<p>caf\xe9</p>", "", true, "<p>caf\xef\xbf\xbd</p>"},
        {"served as iso-8859-1", "<p>caf\xe9</p>", "iso-8859-1", true, "<p>caf\xc3\xa9</p>"},
        {"iso-8859-1 is read as windows-1252", "<p>\x80 5</p>", "ISO-8859-1", true, "<p>\xe2\x82\xac 5</p>"},
        {"meta charset", "<html><head><meta charset='latin1'></head><p>caf\xe9", "", true,
         "<html><head><meta charset='latin1'></head><p>caf\xc3\xa9"},
        {"meta charset unquoted, after a comment", "<!-- <meta charset=koi8-r> --><META CHARSET=iso-8859-15>\xa4", "",
         true, "<!-- <meta charset=koi8-r> --><META CHARSET=iso-8859-15>\xe2\x82\xac"},
        {"meta http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x93q\x94",
         "", true, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\xe2\x80\x9cq\xe2\x80\x9d"},
        {"the header wins over meta", "<meta charset='iso-8859-1'>caf\xc3\xa9", "utf-8", true,
         "<meta charset='iso-8859-1'>caf\xc3\xa9"},
        {"a byte-order mark wins over the header", "\xef\xbb\xbf" "caf\xc3\xa9", "iso-8859-1", true, "caf\xc3\xa9"},
        {"UTF-16 with its mark", std::string("\xff\xfe" "c\0a\0f\0\xe9\0", 10), "", true, "caf\xc3\xa9"},
        {"meta saying UTF-16 in ASCII bytes", "<meta charset=utf-16>caf\xc3\xa9", "", true,
         "<meta charset=utf-16>caf\xc3\xa9"},
        {"meta past the first 1024 bytes", std::string(1100, ' ') + "<meta charset=latin1>\xe9", "", true,
         std::string(1100, ' ') + "<meta charset=latin1>\xef\xbf\xbd"},
        {"meta is for HTML only", "<meta charset=latin1>\xe9", "", false, "<meta charset=latin1>\xef\xbf\xbd"},
        {"an unknown charset", "caf\xe9", "x-tavio-unknown", true, "caf\xef\xbf\xbd"},
        {"a label with converter options", "caf\xe9", "latin2//TRANSLIT", true, "caf\xef\xbf\xbd"},
        {"a byte the charset lacks", "a\x81z", "windows-1252", true, "a\xef\xbf\xbdz"},
        {"Shift_JIS", "\x82\xa0", "shift_jis", true, "\xe3\x81\x82"},
        {"Shift_JIS cut short", "a\x82", "shift_jis", true, "a\xef\xbf\xbd"},
        {"a stray byte in a tag name", "<p\xe9>x</p\xe9>", "", true, "<p\xef\xbf\xbd>x</p\xef\xbf\xbd>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageText::decodeDocument(c.bytes, c.header, c.isHTML), c.text);
    }
}

TEST(PageTextTest, StringsStayWhenTheyAreUTF8AndScriptsFollowTheirHeader) {
    EXPECT_EQ(PageText::fromString("<meta charset=latin1>caf\xc3\xa9"), "<meta charset=latin1>caf\xc3\xa9");
    // A lone \xe9 at the end is not valid UTF-8, so here the meta label decides, and latin1 turns
    // it into \xc3\xa9.
    EXPECT_EQ(PageText::fromString("<meta charset=latin1>caf\xe9"), "<meta charset=latin1>caf\xc3\xa9");
    EXPECT_EQ(PageText::fromString("caf\xe9"), "caf\xef\xbf\xbd");
    EXPECT_EQ(PageText::decodeResource("var s = 'caf\xe9';", "iso-8859-1"), "var s = 'caf\xc3\xa9';");
    EXPECT_EQ(PageText::decodeResource("var s = 'caf\xe9';", ""), "var s = 'caf\xef\xbf\xbd';");
    // The first tag's charset=x sits in the content of a plain named meta, so it is passed over;
    // the second label comes back trimmed and in lower case.
    EXPECT_EQ(PageText::metaCharset("<meta name=x content='charset=x'><meta charset=\" UTF-8 \">"), "utf-8");
    EXPECT_EQ(PageText::metaCharset("<meta charset='unclosed"), "");
}

}  // namespace
}  // namespace platform::web
