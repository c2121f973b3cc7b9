// The tolerant HTML reading: what a page's markup yields however it is
// written, and how written addresses become URLs.

#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/web/HTMLDocument.h"
#include "platform/web/HTMLTokenizer.h"
#include "platform/web/WebURL.h"

namespace {

using platform::web::HTMLDocument;
using platform::web::HTMLTokenizer;
using platform::web::WebURL;
using Kind = HTMLDocument::Resource::Kind;

// Flattens a document's resources into one line, so a table row can check their number, order,
// kind and content with a single string comparison. Two scripts, one inline and one external, read
// as "script text=a() | script src=s.js". A document with no resources gives the empty string.
std::string Describe(const HTMLDocument& doc) {
    std::string out;
    for (const auto& r : doc.resources()) {
        if (!out.empty()) out += " | ";
        // A kind that is neither Script nor Image reads "frame", so a kind added to the enum would
        // show up under that word until it gets a branch here.
        out += r.kind == Kind::Script ? "script" : r.kind == Kind::Image ? "img" : "frame";
        // The choice hangs on hasSource, not on whether the text is empty: an empty inline script
        // still prints "script text=". A resource with a source never shows its inline text, so
        // the row holding ignored() proves nothing about whether the parser kept it.
        out += r.hasSource ? " src=" + r.source : " text=" + r.text;
    }
    return out;
}

TEST(HTMLDocumentTest, ResourcesComeInDocumentOrderHoweverTheMarkupIsWritten) {
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"<script>a()</script><IMG SRC=x.gif><iframe src='f.html'></iframe><script src=\"s.js\"></script>",
         "script text=a() | img src=x.gif | frame src=f.html | script src=s.js"},
        // Markup inside a script is script text.
        {"<script>document.write('<img src=\"no.gif\"></div>'); if (a < b && c > d) {}</script><img src=yes.gif>",
         "script text=document.write('<img src=\"no.gif\"></div>'); if (a < b && c > d) {} | img src=yes.gif"},
        // Comments and declarations hide what they hold.
        {"<!DOCTYPE html><!-- <script>hidden()</script> --><script>shown()</script>", "script text=shown()"},
        // Unquoted, spaced and entity-coded attribute values; a stray "<" in text.
        {"<p>1 < 2</p><img  src = a.gif?x=1&amp;y=2 ><img src='&#104;ttp://h/&quot;q&quot;'>",
         "img src=a.gif?x=1&y=2 | img src=http://h/\"q\""},
        // Scripts of other types are not run; self-closing and unclosed tags are read.
        {"<script type='text/template'>tpl</script><script type='text/javascript'>js()</script>"
         "<script language='JavaScript' src='l.js'/><img src=last.gif",
         "script text=js() | script src=l.js"},
        {"<script src='x.js'>ignored()</script><script>", "script src=x.js | script text="},
        {"<img alt='no source'><iframe></iframe><SCRIPT>Upper()</SCRIPT >", "script text=Upper()"},
        {"", ""},
    };
    // These rows have no names, so the markup itself is streamed to tell which one failed.
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(HTMLDocument::parse(c.html)), c.expected) << c.html;
    }
}

// The size an <img> declares before any layout, in CSS pixels (0 where it
// declares none that is known without one): what its picture is decoded at.
TEST(HTMLDocumentTest, AnImagesDeclaredSizeIsReadFromItsAttributesAndItsStyle) {
    struct Case {
        const char* name;
        const char* html;
        double width;
        double height;
    };
    // The style row with 10em shows the order of precedence: the style's width replaces the
    // attribute's 32 even though em has no pixel value before layout, so the width is 0, while the
    // height, which the style leaves alone, stays 32. The last row expects 0 for a negative number
    // and for an absurdly large one, the same as for no declaration.
    const Case cases[] = {
        {"attributes", "<img src=a.png width=32 height='20'>", 32, 20},
        {"attributes in px", "<img src=a.png width='32px' height=' 20PX '>", 32, 20},
        {"one attribute", "<img src=a.png height=48>", 0, 48},
        {"none", "<img src=a.png>", 0, 0},
        {"a percentage, auto and text", "<img src=a.png width='50%' height=auto>", 0, 0},
        {"a style", "<img src=a.png style='border: 0; width:64px;HEIGHT: 30.5px'>", 64, 30.5},
        {"a style over the attributes", "<img src=a.png width=32 height=32 style='width: 10em'>", 0, 32},
        {"nothing below zero or past reason", "<img src=a.png width=-5 height=99999999999>", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HTMLDocument doc = HTMLDocument::parse(c.html);
        // Fatal on purpose: the next lines index the first resource, which must exist.
        ASSERT_EQ(doc.resources().size(), 1u);
        EXPECT_EQ(doc.resources()[0].declaredWidth, c.width);
        EXPECT_EQ(doc.resources()[0].declaredHeight, c.height);
    }
}

TEST(HTMLDocumentTest, TitleBaseLinksFormsAndElements) {
    HTMLDocument doc = HTMLDocument::parse(
        "<html><head><title>\n  Radio &amp;\n Friends </title><title>second</title>"
        "<base href=' http://base.test/dir/ '></head>"
        "<body onload='start()'><a href=\"one.html\">One <b>bold</b></a><area href='map.html'>"
        "<a name='anchor-without-href'>x</a>"
        "<form action='/send' method='POST'><input name='a' value='1'><input name='b'>"
        "<input type='radio' name='r' value='on-radio' checked><textarea name='t'>hi</textarea></form>"
        "<div id='box' class='c'>text</div></body></html>");
    // The first title wins over the second, its entity is decoded, each run of white space becomes
    // one space and the ends are trimmed.
    EXPECT_EQ(doc.title(), "Radio & Friends");
    EXPECT_EQ(doc.baseHref(), "http://base.test/dir/");
    EXPECT_EQ(doc.bodyOnLoad(), "start()");
    // Two, not three: the anchor with a name but no href is no link, while the area element counts
    // like an anchor.
    ASSERT_EQ(doc.links().size(), 2u);
    EXPECT_EQ(doc.links()[0].href, "one.html");
    // Link text is gathered through nested elements, so the bold word is part of it.
    EXPECT_EQ(doc.links()[0].text, "One bold");
    EXPECT_EQ(doc.links()[1].href, "map.html");
    ASSERT_EQ(doc.forms().size(), 1u);
    // The markup says POST; the method is kept in lower case.
    EXPECT_EQ(doc.forms()[0].method, "post");
    // Fields keep document order across input and textarea, and an input without a value is sent
    // as an empty string rather than left out.
    EXPECT_EQ(doc.forms()[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                         {"a", "1"}, {"b", ""}, {"r", "on-radio"}, {"t", "hi"}}));
    // Without this flag the test would pass when no div was reported at all, since the checks
    // inside the loop would never run.
    bool found = false;
    for (const auto& e : doc.elements()) {
        if (e.tag == "div") {
            found = true;
            EXPECT_EQ(e.text, "text");
            EXPECT_EQ(e.attributes, (platform::web::HTMLToken::Attributes{{"id", "box"}, {"class", "c"}}));
        }
    }
    EXPECT_TRUE(found);
    // A page without a title element must be told apart from one whose title is empty, so the
    // result itself tests false.
    EXPECT_FALSE(HTMLDocument::parse("<p>untitled</p>").title());
}

// A page's title goes into native labels: a page keeps its first
// characters only, whole ones, however long the title it sends.
TEST(HTMLDocumentTest, ALongTitleIsCutToItsFirstCharacters) {
    const std::size_t most = HTMLDocument::kMaximumTitleLength;
    const std::string e = "\xC3\xA9";  // one character, two bytes
    struct Case {
        const char* name;
        std::string title;
        std::string kept;
        bool logged;
    };
    // Each piece collapses to an x and one space, so the text still exceeds the limit after
    // collapsing, with 2 * most - 1 characters, and has to be cut.
    std::string spaced;
    for (std::size_t i = 0; i < most; ++i) spaced += " x \n";
    // The limit counts characters, not bytes. In the row cut at a second byte, most - 1 letters
    // and one two-byte character make most characters in most + 1 bytes; a cut at most bytes would
    // leave half a character.
    const Case cases[] = {
        {"the most kept", std::string(most, 'x'), std::string(most, 'x'), false},
        {"a megabyte", std::string(1024 * 1024, 'x'), std::string(most, 'x'), true},
        {"two-byte characters", [&] { std::string t; for (std::size_t i = 0; i <= most; ++i) t += e; return t; }(),
         [&] { std::string t; for (std::size_t i = 0; i < most; ++i) t += e; return t; }(), true},
        {"a character cut at its second byte", std::string(most - 1, 'x') + e + e, std::string(most - 1, 'x') + e, true},
        {"white space collapsed first", spaced, [&] {
             // Grows by two from one, so it can overshoot by one character, which substr removes:
             // a limit of 4 would give lengths 1, 3, 5 and then "x x ".
             std::string t = "x";
             while (t.size() < most) t += " x";
             return t.substr(0, most);
         }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the parse, so a line logged for an earlier title
        // cannot satisfy a later row.
        platform::LogCapture log;
        HTMLDocument doc = HTMLDocument::parse("<title>" + c.title + "</title><p>page</p>");
        EXPECT_EQ(doc.title(), c.kept);
        // Clipping what was already kept must change nothing, even at exactly the limit.
        EXPECT_EQ(HTMLDocument::clipTitle(c.kept), c.kept);
        EXPECT_EQ(log.contains("keeps its first"), c.logged);
    }
}

TEST(HTMLDocumentTest, EntitiesDecodeAndUnknownOnesStay) {
    EXPECT_EQ(HTMLTokenizer::decodeEntities("a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#x27; &nbsp;"),
              "a & b <c> \"d\" 'e' \xC2\xA0");
    // A known name decodes without its semicolon, but a numeric reference with no valid digits
    // stays as written.
    EXPECT_EQ(HTMLTokenizer::decodeEntities("&unknown; &amp &#; &#xZZ; & alone"), "&unknown; & &#; &#xZZ; & alone");
    EXPECT_EQ(HTMLTokenizer::decodeEntities("&#128512;"), "\xF0\x9F\x98\x80");
    // Zero and a lone surrogate are not characters that can be encoded, so each becomes U+FFFD,
    // the three bytes EF BF BD.
    EXPECT_EQ(HTMLTokenizer::decodeEntities("&#0;&#xD800;"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HTMLDocumentTest, HugeInputIsBounded) {
    std::string html;
    // Each tag is one token with no text between, so the resource count equals the tokens read and
    // the last 1,000 images are dropped.
    for (std::size_t i = 0; i < HTMLTokenizer::kMaximumTokens + 1000; ++i) html += "<img src=a.gif>";
    HTMLDocument doc = HTMLDocument::parse(html);
    EXPECT_EQ(doc.resources().size(), HTMLTokenizer::kMaximumTokens);
}

TEST(WebURLTest, WrittenAddressesResolveAsBrowsersDo) {
    auto base = platform::net::URL::fromString("http://ads.test/dir/page.html?q=1");
    ASSERT_TRUE(base);
    struct Case {
        const char* written;
        const char* expected;  // "" when nothing
    };
    // A percent sign is escaped only where no two hex digits follow: "100%" becomes "100%25" while
    // "%20" is kept. Only the first # starts the fragment; the second is escaped to %23.
    const Case cases[] = {
        {"img.gif", "http://ads.test/dir/img.gif"},
        {"../top.js", "http://ads.test/top.js"},
        {"/abs?x=1", "http://ads.test/abs?x=1"},
        {"//cdn.test/lib.js", "http://cdn.test/lib.js"},
        {"?page=2", "http://ads.test/dir/page.html?page=2"},
        {"  spaced.gif\n", "http://ads.test/dir/spaced.gif"},
        {"a b.gif", "http://ads.test/dir/a%20b.gif"},
        {"mmbridge://log?message=hello world", "mmbridge://log?message=hello%20world"},
        {"adbrokerjavascript:init?callbackFn=f", "adbrokerjavascript:init?callbackFn=f"},
        {"http://h.test/100%", "http://h.test/100%25"},
        {"http://h.test/ok%20fine", "http://h.test/ok%20fine"},
        {"http://h.test/#a#b", "http://h.test/#a%23b"},
        {"http://h.test/caf\xC3\xA9", "http://h.test/caf%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto url = WebURL::resolve(c.written, *base);
        // No URL is mapped to the empty string, which is how the row with nothing written
        // expresses failure.
        EXPECT_EQ(url ? url->absoluteString() : "", c.expected) << c.written;
    }
    auto blank = platform::net::URL::fromString("about:blank");
    // Neither about:blank nor an empty URL has a path to resolve against, so a relative address
    // yields nothing; an absolute one needs no base and still resolves.
    EXPECT_FALSE(WebURL::resolve("relative.gif", *blank));
    EXPECT_FALSE(WebURL::resolve("relative.gif", platform::net::URL()));
    EXPECT_EQ(WebURL::resolve("http://x.test/a", *blank)->absoluteString(), "http://x.test/a");
    auto file = platform::net::URL::fileURLWithPath("/tmp/ad/index.html");
    EXPECT_EQ(WebURL::resolve("img.png", file)->absoluteString(), "file:///tmp/ad/img.png");
}

}  // namespace
