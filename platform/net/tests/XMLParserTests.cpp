/*
 * Feeds short documents to XMLParser and checks what its delegate hears. Events is that delegate:
 * it flattens the callbacks into lines, joined text and a list of errors, which the tests compare
 * once the parse has returned. parse() ties a fresh parser to an Events for one document, while
 * tests that also read parserError() build the parser themselves. The last test runs on the
 * simulated server, whose request count shows whether the parser tried to load anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/XMLParser.h"
#include "platform/net/tests/NetTestSupport.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;

namespace {

// Writes every event as one line, and joins character runs per element the
// way the services do.
struct Events : XMLParserDelegate {
    std::vector<std::string> lines;
    // Kept apart from `lines`, so no expectation depends on how many callbacks the parser splits a
    // text into.
    std::string text;  // every character run, concatenated
    std::vector<Error> errors;
    // When false, foundCDATA declines the block and its content arrives through foundCharacters,
    // ending up in `text`; when true it becomes a line of its own and `text` does not get it.
    bool cdataSeparately = false;
    std::string abortAt;

    void parserDidStartDocument(XMLParser&) override { lines.push_back("start"); }
    void parserDidEndDocument(XMLParser&) override { lines.push_back("end"); }
    void didStartElement(XMLParser& parser, const std::string& name, const std::string& uri,
                         const std::string& qname, const Attributes& attributes) override {
        std::string line = "<" + name;
        // The braces appear only when a URI or qualified name is given, so the same element reads
        // "<r ...>" without namespace processing and "<r {urn:default|r}>" with it.
        if (!uri.empty() || !qname.empty()) line += " {" + uri + "|" + qname + "}";
        // Attributes come out in the container's iteration order. The documents here write theirs
        // in an order that is also alphabetical, so the expected strings hold for either ordering.
        for (const auto& [k, v] : attributes) line += " " + k + "=" + v;
        lines.push_back(line + ">");
        // Called after the line is stored, so the element that aborts is itself still recorded.
        if (name == abortAt) parser.abortParsing();
    }
    void didEndElement(XMLParser&, const std::string& name, const std::string& uri,
                       const std::string& qname) override {
        lines.push_back("</" + name + ">");
    }
    void foundCharacters(XMLParser&, const std::string& characters) override { text += characters; }
    bool foundCDATA(XMLParser&, const Data& block) override {
        if (!cdataSeparately) return false;
        lines.push_back("cdata:" + block.toString());
        return true;
    }
    void parseErrorOccurred(XMLParser&, const Error& error) override { errors.push_back(error); }
};

// The parser is gone when this returns, so a failure can be examined only through `events.errors`.
bool parse(const std::string& xml, Events& events, bool namespaces = false, bool askForEntities = false) {
    XMLParser parser(Data::fromString(xml));
    parser.setDelegate(&events);
    parser.setShouldProcessNamespaces(namespaces);
    parser.setShouldResolveExternalEntities(askForEntities);
    return parser.parse();
}

class XMLParserSimTest : public nettest::SimTest {};

}  // namespace

TEST(XMLParserTest, ReportsDocumentElementsAttributesAndText) {
    Events e;
    ASSERT_TRUE(parse("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<Stations count=\"2\"><Station id=\"7\" name=\"Rock &amp; Roll\">KROK</Station>"
                      "<Station id=\"8\"/><Note><![CDATA[<b>bold</b>]]> &#65;&lt;</Note></Stations>",
                      e));
    // Character data leaves no line here, and the self-closing Station 8 still gives both a start
    // and an end.
    const std::vector<std::string> expected = {
        "start", "<Stations count=2>", "<Station id=7 name=Rock & Roll>", "</Station>",
        "<Station id=8>", "</Station>", "<Note>", "</Note>", "</Stations>", "end"};
    EXPECT_EQ(e.lines, expected);
    // The runs of all elements follow one another: "KROK" from the Station, then from the Note the
    // CDATA content with its markup untouched, a space, and "&#65;&lt;" as "A<".
    EXPECT_EQ(e.text, "KROK<b>bold</b> A<");
    EXPECT_TRUE(e.errors.empty());

    Events separate;
    separate.cdataSeparately = true;
    ASSERT_TRUE(parse("<a><![CDATA[x<y]]></a>", separate));
    // Index 2 because "start" and "<a>" come first.
    EXPECT_EQ(separate.lines[2], "cdata:x<y");
    EXPECT_EQ(separate.text, "");
}

// An answer is parsed where it arrives, on a worker; the main loop only
// applies what was read. A parse in one of its tasks is reported, whatever
// the document's size.
TEST(XMLParserTest, AParseInAMainLoopTaskIsReportedAndOnAWorkerIsNot) {
    platform::testing::MainThreadViolations violations;
    bool done = false;
    RunLoop::main().post([&] {
        Events events;
        EXPECT_TRUE(parse("<a/>", events));
        done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
    EXPECT_EQ(violations.take(), std::vector<std::string>{"parsing XML"});
    platform::testing::OnWorker([] {
        Events events;
        EXPECT_TRUE(parse("<a/>", events));
    });
    // The first take() must also have emptied the record, or "parsing XML" would show up again
    // here.
    EXPECT_EQ(violations.take(), std::vector<std::string>{});
}

TEST(XMLParserTest, NamespacesAsWrittenOrProcessed) {
    const std::string xml = "<r xmlns=\"urn:default\" xmlns:p=\"urn:p\"><p:item p:kind=\"k\" plain=\"1\"/></r>";
    Events raw;
    ASSERT_TRUE(parse(xml, raw));
    // Without processing, the xmlns declarations are ordinary attributes and the prefix stays part
    // of the element name.
    EXPECT_EQ(raw.lines[1], "<r xmlns=urn:default xmlns:p=urn:p>");
    EXPECT_EQ(raw.lines[2], "<p:item p:kind=k plain=1>");

    Events ns;
    ASSERT_TRUE(parse(xml, ns, true));
    EXPECT_EQ(ns.lines[1], "<r {urn:default|r}>");
    // With processing, the name loses its prefix and the URI and qualified name are filled in. The
    // declarations are no longer listed as attributes, but an attribute's own name keeps its
    // prefix, as "p:kind" does.
    EXPECT_EQ(ns.lines[2], "<item {urn:p|p:item} p:kind=k plain=1>");
}

TEST(XMLParserTest, CharacterRunsOfALargeTextAddUp) {
    // Long enough that the parser may hand it over in several runs; only their sum is checked.
    std::string big(300000, 'q');
    Events e;
    ASSERT_TRUE(parse("<a>" + big + "</a>", e));
    EXPECT_EQ(e.text, big);
}

TEST(XMLParserTest, InternalEntitiesExpand) {
    Events e;
    ASSERT_TRUE(parse("<!DOCTYPE r [<!ENTITY who \"world\">]><r>hello &who;</r>", e));
    EXPECT_EQ(e.text, "hello world");
}

TEST(XMLParserTest, EntitiesExpandInAttributesToo) {
    Events e;
    ASSERT_TRUE(parse("<!DOCTYPE r [<!ENTITY inner \"ld\"><!ENTITY who \"wor&inner;\"><!ENTITY code \"&#65;&#x42;\">]>"
                      "<r a=\"hello &who;!\" b=\"1 &amp; 2 &lt; 3 &code;\" c=\"&amp;who;\">&who; &code;</r>",
                      e));
    // `who` expands through `inner` to "wor" + "ld", and `code` to "A" and "B" (hexadecimal 42).
    // In `c`, "&amp;" becomes a plain "&" that is not read again, so "&who;" stays as text.
    EXPECT_EQ(e.lines.at(1), "<r a=hello world! b=1 & 2 < 3 AB c=&who;>");
    EXPECT_EQ(e.text, "world AB");
}

TEST(XMLParserTest, EntityExpansionHasALimit) {
    // Each document is small, but would expand to some megabytes (and, with
    // more references, to gigabytes).
    const std::string block(10 * 1024, 'a');
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    // Full expansion would give 200 x 10 KiB of text, 64 x 32 x 1 KiB through two levels, 100 x 2
    // x 10 KiB in attribute values, and 1000 x 1000 elements of four characters. Each route has to
    // count towards the limit, as a check on text alone would miss the last two.
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"text", "<!DOCTYPE r [<!ENTITY x \"" + block + "\">]><r>" + repeat("&x;", 200) + "</r>"},
        {"nested entities", "<!DOCTYPE r [<!ENTITY x \"" + std::string(1024, 'a') + "\"><!ENTITY y \"" +
                                repeat("&x;", 32) + "\">]><r>" + repeat("&y;", 64) + "</r>"},
        {"attributes", "<!DOCTYPE r [<!ENTITY x \"" + block + "\">]><r>" + repeat("<e a=\"&x;&x;\"/>", 100) + "</r>"},
        {"elements", "<!DOCTYPE r [<!ENTITY x \"" + repeat("<i/>", 1000) + "\">]><r>" + repeat("&x;", 1000) + "</r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the input itself small, so that the refusal can only be due to the expansion.
        ASSERT_LT(c.xml.size(), 64u * 1024);
        Events e;
        XMLParser parser(Data::fromString(c.xml));
        parser.setDelegate(&e);
        EXPECT_FALSE(parser.parse());
        ASSERT_EQ(e.errors.size(), 1u);
        EXPECT_EQ(e.errors[0].domain, kXMLParserErrorDomain);
        EXPECT_EQ(e.errors[0].code, kXMLParserEntityRefLoopError);
        EXPECT_EQ(parser.parserError().code, kXMLParserEntityRefLoopError);
        // Some output may reach the delegate before the parser stops. It may not exceed the limit
        // plus the document's own length.
        std::size_t delivered = e.text.size();
        for (const auto& line : e.lines) delivered += line.size();
        EXPECT_LE(delivered, XMLParser::kMaximumEntityExpansion + c.xml.size());
        // No end may be reported after an error; no lines at all is fine too, as a parse can fail
        // before its first event.
        EXPECT_TRUE(e.lines.empty() || e.lines.back() != "end");
    }

    // Up to the limit entities expand as ever.
    Events within;
    // The division rounds down, so the expanded text comes as close to the limit as whole blocks
    // allow without passing it.
    const int references = static_cast<int>(XMLParser::kMaximumEntityExpansion / block.size());
    // The streamed message is evaluated only when the assertion fails; on success `errors` is
    // empty and at(0) would throw.
    ASSERT_TRUE(parse("<!DOCTYPE r [<!ENTITY x \"" + block + "\">]><r>" + repeat("&x;", references) + "</r>", within))
        << within.errors.at(0).localizedDescription();
    EXPECT_EQ(within.text.size(), references * block.size());
}

TEST(XMLParserTest, MalformedDocumentsReportOneError) {
    // Wrong nesting, a missing end tag, no input at all, a cut-off HTML page, text without markup,
    // and an undeclared entity.
    const char* documents[] = {
        "<a><b></a>",
        "<a>",
        "",
        "<html><body>Server Error</body>",
        "plain text, not XML",
        "<a>&undefined;</a>",
    };
    for (const char* xml : documents) {
        SCOPED_TRACE(xml);
        Events e;
        EXPECT_FALSE(parse(xml, e));
        ASSERT_EQ(e.errors.size(), 1u);
        EXPECT_EQ(e.errors[0].domain, kXMLParserErrorDomain);
        EXPECT_NE(e.errors[0].code, 0);
        EXPECT_TRUE(e.lines.empty() || e.lines.back() != "end");
    }
}

TEST(XMLParserTest, DelegateCanAbort) {
    Events e;
    e.abortAt = "stop";
    XMLParser parser(Data::fromString("<a><stop/><after/></a>"));
    parser.setDelegate(&e);
    EXPECT_FALSE(parser.parse());
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0].code, kXMLParserDelegateAbortedParseError);
    EXPECT_EQ(parser.parserError().code, kXMLParserDelegateAbortedParseError);
    // Only the element after the abort is ruled out; whether "</stop>" is still reported is left
    // open.
    for (const auto& line : e.lines) EXPECT_NE(line, "<after>");
}

TEST_F(XMLParserSimTest, ExternalEntitiesAndDTDsAreNeverLoaded) {
    // The markers searched for below are upper case and stand only in the file and the two
    // responses. The lower-case "secret.txt" and "remote" in the documents cannot match by
    // themselves.
    const std::string secretPath = Paths::join(Paths::documents(), "secret.txt");
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(secretPath, Data::fromString("TOP-SECRET-CONTENT")));
    server.respond("*", "/xxe", sim::Response::text("REMOTE-ENTITY-CONTENT"));
    server.respond("*", "/dtd", sim::Response::text("<!ENTITY remote \"REMOTE-DTD-CONTENT\">", "application/xml-dtd"));
    const std::string fileURL = URL::fileURLWithPath(secretPath).absoluteString();
    // External entities by file URL, bare path and HTTP, then an external DTD, a parameter entity
    // that pulls one in, and an entity used in an attribute.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + fileURL + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secretPath + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + server.url("/xxe") + "\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"" + server.url("/dtd") + "\"><r>&remote;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.url("/dtd") + "\"> %p;]><r>&remote;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + fileURL + "\">]><r a=\"&x;\"/>",
    };
    for (const auto& xml : documents) {
        for (bool askForEntities : {false, true}) {
            SCOPED_TRACE(xml + (askForEntities ? " (entities asked for)" : ""));
            Events e;
            // The result is ignored on purpose: a document may parse or fail, as long as nothing
            // external is delivered.
            parse(xml, e, false, askForEntities);
            std::string everything = e.text;
            // Attribute values appear only in the lines, so searching `text` alone would miss the
            // last document.
            for (const auto& line : e.lines) everything += line;
            EXPECT_EQ(everything.find("SECRET"), std::string::npos);
            EXPECT_EQ(everything.find("REMOTE"), std::string::npos);
        }
    }
    // Catches a load that was tried but whose content was dropped. at(0) runs only on failure,
    // when there is a request to name.
    EXPECT_EQ(server.requestCount(), 0u) << server.requests().at(0).target;
}
