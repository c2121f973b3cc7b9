// The XML reader over fixtures: the ad answer's shape, nested elements of one
// name (each ends its own record), text in pieces and CDATA, a truncated
// answer, and entities that must not reach outside the document.

#include <gtest/gtest.h>

#include "ads/broker/AdBrokerXMLReader.h"
#include "platform/testing/Pump.h"

namespace {

using broker::AdBrokerXMLReader;
using broker::AdBrokerXMLRecord;

platform::Data Bytes(std::string_view text) { return platform::Data::fromString(text); }

// Reading an answer is a worker's job (the reader says so when it runs on
// the main thread), so the tests read on one.
bool Parse(AdBrokerXMLReader& reader, const platform::Data& data) {
    return platform::testing::OnWorker([&] { return reader.parseXMLFileData(data); });
}

TEST(AdBrokerXMLReader, AnAdWithATypeAndOneClickURL) {
    AdBrokerXMLReader reader;
    EXPECT_TRUE(Parse(reader, Bytes("<ad type=\"html\"><clickurl>u</clickurl></ad>")));
    const auto& root = reader.getParsedXMLData();
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_EQ(root.elements("ad").size(), 1u);
    const auto* ad = AdBrokerXMLReader::getFirstElementByName("ad", &root);
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->attributes, (std::map<std::string, std::string>{{"type", "html"}}));
    EXPECT_EQ(ad->data, "");
    ASSERT_EQ(ad->elements("clickurl").size(), 1u);
    EXPECT_EQ(ad->elements("clickurl")[0]->data, "u");
    EXPECT_TRUE(ad->elements("clickurl")[0]->attributes.empty());
    EXPECT_EQ(AdBrokerXMLReader::getFirstElementByName("missing", ad), nullptr);
    EXPECT_EQ(AdBrokerXMLReader::getFirstElementByName("ad", nullptr), nullptr);
}

TEST(AdBrokerXMLReader, NestedElementsOfOneNameEachEndTheirOwnRecord) {
    // Removing every path entry named "item" when the inner one ended left the
    // path naming records that were gone, and later text and children went
    // to the wrong place.
    AdBrokerXMLReader reader;
    ASSERT_TRUE(Parse(reader, Bytes("<custom><item n=\"outer\"><item n=\"inner\">deep</item>after"
                                              "<button>b</button></item><item n=\"second\">2</item></custom>")));
    const auto* custom = AdBrokerXMLReader::getFirstElementByName("custom", &reader.getParsedXMLData());
    ASSERT_TRUE(custom);
    const auto& items = custom->elements("item");
    ASSERT_EQ(items.size(), 2u);
    const auto& outer = *items[0];
    EXPECT_EQ(outer.attribute("n"), "outer");
    EXPECT_EQ(outer.data, "after");
    ASSERT_EQ(outer.elements("item").size(), 1u);
    EXPECT_EQ(outer.elements("item")[0]->attribute("n"), "inner");
    EXPECT_EQ(outer.elements("item")[0]->data, "deep");
    ASSERT_EQ(outer.elements("button").size(), 1u) << "the sibling after the nested item stays in the outer item";
    EXPECT_EQ(outer.elements("button")[0]->data, "b");
    EXPECT_EQ(items[1]->attribute("n"), "second");
    EXPECT_EQ(items[1]->data, "2");
    EXPECT_TRUE(custom->data.empty());
}

TEST(AdBrokerXMLReader, TextKeepsItsWhiteSpaceAndCDATAIsText) {
    AdBrokerXMLReader reader;
    ASSERT_TRUE(Parse(reader, 
        Bytes("<ad>\n  <html><![CDATA[<a href=\"x?a=1&b=2\">go</a>]]> and &amp; more</html>\n</ad>")));
    const auto* ad = AdBrokerXMLReader::getFirstElementByName("ad", &reader.getParsedXMLData());
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->data, "\n  \n");
    EXPECT_EQ(ad->elements("html")[0]->data, "<a href=\"x?a=1&b=2\">go</a> and & more");
}

TEST(AdBrokerXMLReader, ATruncatedAnswerKeepsWhatWasRead) {
    AdBrokerXMLReader reader;
    EXPECT_FALSE(Parse(reader, Bytes("<adbroker><ad type=\"text\"><text>Listen</text><clickurl>http://ads.exa")));
    const auto* adbroker = AdBrokerXMLReader::getFirstElementByName("adbroker", &reader.getParsedXMLData());
    ASSERT_TRUE(adbroker);
    const auto* ad = AdBrokerXMLReader::getFirstElementByName("ad", adbroker);
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->attribute("type"), "text");
    EXPECT_EQ(ad->elements("text")[0]->data, "Listen");
    EXPECT_EQ(ad->elements("clickurl").size(), 1u);

    // A second document on the same reader starts from nothing.
    EXPECT_TRUE(Parse(reader, Bytes("<other/>")));
    EXPECT_EQ(reader.getParsedXMLData().children.size(), 1u);
    EXPECT_TRUE(AdBrokerXMLReader::getFirstElementByName("other", &reader.getParsedXMLData()));

    for (const char* garbage : {"", "not xml at all", "</ad>", "<a><b></a>", "\xff\xfe<"}) {
        SCOPED_TRACE(garbage);
        AdBrokerXMLReader again;
        EXPECT_FALSE(Parse(again, Bytes(garbage)));
    }
}

TEST(AdBrokerXMLReader, EntitiesNeverReachOutsideTheDocument) {
    const std::string secret = ::testing::TempDir() + "/adbroker-secret.txt";
    {
        FILE* f = std::fopen(secret.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("SECRET", f);
        std::fclose(f);
    }
    AdBrokerXMLReader reader;
    (void)Parse(reader, Bytes("<?xml version=\"1.0\"?><!DOCTYPE ad [<!ENTITY here \"local\">"
                                        "<!ENTITY outside SYSTEM \"file://" + secret + "\">]>"
                                        "<ad><text>&here; [&outside;]</text></ad>"));
    const auto* ad = AdBrokerXMLReader::getFirstElementByName("ad", &reader.getParsedXMLData());
    ASSERT_TRUE(ad);
    ASSERT_EQ(ad->elements("text").size(), 1u);
    EXPECT_EQ(ad->elements("text")[0]->data.find("SECRET"), std::string::npos);
    EXPECT_NE(ad->elements("text")[0]->data.find("local"), std::string::npos);

    // Entities that expand without end stop the parse; the tree stays small.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE ad [<!ENTITY a0 \"laughlaughlaughlaugh\">";
    for (int i = 1; i <= 12; ++i) {
        std::string body;
        for (int k = 0; k < 10; ++k) body += "&a" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY a" + std::to_string(i) + " \"" + body + "\">";
    }
    laughs += "]><ad><text>&a12;</text></ad>";
    AdBrokerXMLReader bomb;
    EXPECT_FALSE(Parse(bomb, Bytes(laughs)));
    const auto* bombAd = AdBrokerXMLReader::getFirstElementByName("ad", &bomb.getParsedXMLData());
    if (bombAd && !bombAd->elements("text").empty()) {
        EXPECT_LE(bombAd->elements("text")[0]->data.size(), platform::net::XMLParser::kMaximumEntityExpansion);
    }
}

TEST(AdBrokerXMLReader, DeepDocumentsAreReadAndFreedWithoutRecursion) {
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "<e>";
    deep += "x";
    for (int i = 0; i < 200; ++i) deep += "</e>";
    AdBrokerXMLReader reader;
    ASSERT_TRUE(Parse(reader, Bytes(deep)));
    const AdBrokerXMLRecord* record = &reader.getParsedXMLData();
    int depth = 0;
    while (const auto* next = AdBrokerXMLReader::getFirstElementByName("e", record)) {
        record = next;
        ++depth;
    }
    EXPECT_EQ(depth, 200);
    EXPECT_EQ(record->data, "x");
}

}  // namespace

// An answer is read within a budget: past the most elements, or the most
// text (entity references counted as they expand), the document is refused
// and the reader stops where it was instead of going on to the end.
TEST(AdBrokerXMLReader, AnAnswerPastItsBudgetIsRefused) {
    struct Case {
        const char* name;
        std::string document;
        bool accepted;
        bool byBudget = true;  // refused by the reader's budget (else by the parser's own bound)
    };
    const std::size_t elements = AdBrokerXMLReader::kMaximumElements;
    auto many = [](std::size_t n) {
        std::string text = "<ad>";
        for (std::size_t i = 0; i < n; ++i) text += "<p/>";
        return text + "</ad>";
    };
    // Each reference expands to 64 KiB: the parser's own bound on expansion
    // (1 MiB) stops them before the reader's.
    std::string expanding = "<?xml version=\"1.0\"?><!DOCTYPE ad [<!ENTITY big \"" + std::string(1 << 16, 'x') +
                            "\">]><ad>";
    for (int i = 0; i < 129; ++i) expanding += "&big;";
    expanding += "</ad>";
    const Case cases[] = {
        {"elements at the bound", many(elements - 1), true},  // the "ad" element counts too
        {"one element past it", many(elements), false},
        {"text past it", "<ad>" + std::string(AdBrokerXMLReader::kMaximumText + 1, 't') + "</ad>", false},
        {"references expanding past it", expanding, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdBrokerXMLReader reader;
        EXPECT_EQ(Parse(reader, Bytes(c.document)), c.accepted);
        if (c.byBudget) EXPECT_EQ(reader.wasOverBudget(), !c.accepted);
        const auto* ad = AdBrokerXMLReader::getFirstElementByName("ad", &reader.getParsedXMLData());
        ASSERT_TRUE(ad);
        EXPECT_LE(ad->elements("p").size(), elements);
        EXPECT_LE(ad->data.size(), AdBrokerXMLReader::kMaximumText);
    }
}
