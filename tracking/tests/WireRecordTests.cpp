/*
 * Pins down how the tracking records are written to bytes and how tolerantly they are read back.
 * Records built with setters go through Encode and are compared with hand-written hex. In the
 * other direction, hex passes through Hex and Decode, and the result is judged by its description,
 * its getters or, for ECActionResponse, the one-line Summary. Spaces in the hex only separate
 * fields for the reader. The reading half feeds mistyped, unknown, truncated and oversized input
 * and expects a partial record, not a failure. The last test exercises the in-memory transport
 * directly, and no test depends on another.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "tracking/ECActionResponse.h"
#include "tracking/MMClientRequest.h"
#include "tracking/tests/WireTestSupport.h"

namespace tracking {
namespace {

using testing::Compact;
using testing::Hex;

// ------------------------------------------------------------------ golden vectors

Event EventWithKey(const char* key) {
    // The key is field 2, so a one-letter key encodes to nine bytes: a three-byte header, a
    // four-byte length, the letter and the stop byte. The truncated list test relies on that size.
    Event e;
    e.setKey(key);
    return e;
}

// One row of the golden table. The record type is hidden behind std::function members, so records
// of unrelated types fit in one vector and one loop can check them all.
struct Golden {
    const char* name;
    std::function<platform::Data()> encode;          // the record built and written
    std::function<std::string()> describeOriginal;   // its description
    // Goes from bytes to bytes, so a field that is read wrongly or dropped shows up as a
    // difference from the hex it started with.
    std::function<platform::Data(const platform::Data&)> roundTrip;  // read, then written again
    std::function<std::string(const platform::Data&)> describeRead;
    // The complete encoding including the final stop byte. It is the expected output when writing
    // and also the input when reading.
    std::string hex;
};

// Builds a row for record type R. R has to be named at the call, because it cannot be deduced from
// a lambda passed as a std::function.
template <class R>
Golden Case(const char* name, std::function<R()> make, std::string hex) {
    // Both the encoding and the description call make again, so each works on a fresh record and
    // neither can affect the other.
    return Golden{name,
                  [make] { return Encode(make()); },
                  [make] { return make().description(); },
                  [](const platform::Data& d) { return Encode(Decode<R>(d)); },
                  [](const platform::Data& d) { return Decode<R>(d).description(); },
                  std::move(hex)};
}

// Each field is a type byte, a two-byte ID and the value, numbers are big-endian, and 00 ends a
// record. For example, 0b0001 00000001 6b is a string (0b) with ID 1, length 1 and the letter k.
// Changing one of these strings means changing the wire format itself, not just a test.
std::vector<Golden> GoldenCases() {
    return {
        Case<MMStringData>("MMStringData", [] { return MMStringData::withValues("k", "v"); },
                           "0b0001 00000001 6b  0b0002 00000001 76  00"),
        Case<MMNumberData>("MMNumberData", [] { return MMNumberData::withValues("d", 1.5); },
                           "0b0001 00000001 64  040002 3ff8000000000000  00"),
        Case<MMAdEventBreadcrumb>("MMAdEventBreadcrumb",
                                  [] { return MMAdEventBreadcrumb::withValues(std::int16_t{1}, 2.0, "t"); },
                                  "060001 0001  040002 4000000000000000  0b0003 00000001 74  00"),
        Case<MMAdEventURL>("MMAdEventURL",
                           [] { return MMAdEventURL::withValues(std::int16_t{2}, "u", std::int16_t{3}); },
                           "060001 0002  0b0002 00000001 75  060003 0003  00"),
        Case<Event>("Event",
                    [] {
                        // Only the five fields set here appear in the bytes. The IDs jump from 4
                        // to 13 (000d) because the fields between them were not set.
                        Event e;
                        e.setKey("k");
                        e.setTime("t");
                        e.setConn(2);
                        // A map carries its key type, value type and a four-byte count before its
                        // pairs: 0b0b 00000001, then a and b, each with its own length.
                        e.setUDict(std::map<std::string, std::string>{{"a", "b"}});
                        // List elements that are records have no field header of their own. After
                        // element type 0c and the count, each runs up to its own stop byte, which
                        // is why two 00 bytes close this case: one for the element, one for the
                        // event.
                        e.setStringValues(std::vector{MMStringData::withValues("x", "y")});
                        return e;
                    },
                    "0b0002 00000001 6b  0b0003 00000001 74  080004 00000002"
                    "  0d000d 0b0b 00000001 00000001 61 00000001 62"
                    "  0f0010 0c 00000001 0b0001 00000001 78 0b0002 00000001 79 00  00"),
        Case<LuminaAdEvent>("LuminaAdEvent",
                            [] {
                                LuminaAdEvent e;
                                e.setEventID("1");
                                // The declared width decides the bytes, not the size of the value:
                                // conn takes four bytes (00000005), while the count 7 set below
                                // takes two (0007).
                                e.setConn(5);
                                e.setLat(-1.0);
                                e.setUCount(7);
                                e.setUrlCounts(std::map<std::string, std::int16_t>{{"u", 4}});
                                e.setAdExit(3);
                                // The breadcrumb's middle value 0.0 is written as eight zero bytes
                                // because it is set, whereas its absent string leaves no trace.
                                // Being zero and being absent are different things on the wire.
                                e.setBreadcrumbs(std::vector{
                                    MMAdEventBreadcrumb::withValues(std::int16_t{1}, 0.0, std::nullopt)});
                                e.setVisitedAdEventLinks(
                                    std::vector{MMAdEventURL::withValues(std::int16_t{1}, "u", std::int16_t{1})});
                                e.setAdIsAClone(1);
                                return e;
                            },
                            "0b0001 00000001 31  080005 00000005  040006 bff0000000000000  060009 0007"
                            "  0d000e 0b06 00000001 00000001 75 0004  08000f 00000003"
                            "  0f0015 0c 00000001 060001 0001 040002 0000000000000000 00"
                            "  0f0016 0c 00000001 060001 0001 0b0002 00000001 75 060003 0001 00"
                            "  06001e 0001  00"),
        Case<ECActionResponse>("ECActionResponse",
                               [] {
                                   ECActionResponse r;
                                   r.setReceivedEvents(std::vector<std::string>{"1", "2"});
                                   r.setMinBroadcastInterval(60);
                                   r.setBroadcastURL("h");
                                   r.setShutdown(true);
                                   // An empty list is still present, so it is written with count 0
                                   // (0f000f 0b 00000000). An absent list would not be written.
                                   r.setAdInstructions(std::vector<std::string>{});
                                   return r;
                               },
                               "0f0001 0b 00000002 00000001 31 00000001 32  080003 0000003c"
                               "  0b0004 00000001 68  02000b 01  0f000f 0b 00000000  00"),
        Case<Run>("Run",
                  [] {
                      Run r;
                      r.setId("9");
                      // The interval is a 64-bit field, so 120 becomes 0a0003 followed by eight
                      // bytes ending in 78.
                      r.setInterval(120);
                      r.setDur(5);
                      r.setAbEnd(true);
                      // False is written like any other set value (020007 00). Whether a field is
                      // written depends on its being set, not on its value.
                      r.setFirst(false);
                      r.setCountHr(2);
                      LuminaAdEvent a;
                      a.setKey("a");
                      r.setLuminaAdEvents(std::vector{a});
                      r.setEvents(std::vector{EventWithKey("e")});
                      r.setRev("r");
                      return r;
                  },
                  "0b0001 00000001 39  0a0003 0000000000000078  060005 0005  020006 01  020007 00"
                  "  06000b 0002  0f000e 0c 00000001 0b0002 00000001 61 00"
                  "  0f000f 0c 00000001 0b0002 00000001 65 00  0b0011 00000001 72  00"),
        Case<BroadcastData>("BroadcastData",
                            [] {
                                BroadcastData b;
                                b.setTime("t");
                                b.setLocTrOn(true);
                                b.setLocSrvOn(false);
                                b.setLat(1.0);
                                // A nested record follows the same rule as an outer one: only its
                                // ID is set, so the run is that one field and a stop byte.
                                Run run;
                                run.setId("1");
                                b.setRuns(std::vector{run});
                                b.setRev("r");
                                return b;
                            },
                            "0b0001 00000001 74  020002 01  020003 00  040004 3ff0000000000000"
                            "  0f0009 0c 00000001 0b0001 00000001 31 00  0b000a 00000001 72  00"),
        Case<MMClientRequest>("MMClientRequest",
                              [] {
                                  MMClientRequest c;
                                  c.setTok("pae=true");
                                  // Setting a string to nothing marks it set yet writes nothing,
                                  // so the bytes go straight from field 1 to field 3.
                                  c.setDeviceID(std::nullopt);
                                  c.setB("8");
                                  c.setDev("d");  // set before v, written after it
                                  c.setV("2.4m");
                                  BroadcastData b;
                                  b.setTime("t");
                                  c.setBroadcastData(b);
                                  // The empty list of records keeps its element type, giving
                                  // 0f000e 0c 00000000, and needs no stop byte because it holds no
                                  // record.
                                  c.setLuminaAdEvents(std::vector<LuminaAdEvent>{});
                                  c.setEvents(std::vector{EventWithKey("e")});
                                  return c;
                              },
                              "0b0001 00000008 7061653d74727565  0b0003 00000001 38  0b0005 00000004 322e346d"
                              "  0b0004 00000001 64  0c000b 0b0001 00000001 74 00  0f000e 0c 00000000"
                              "  0f000f 0c 00000001 0b0002 00000001 65 00  00"),
    };
}

// Checks each case in both directions, with SCOPED_TRACE naming the record type in a failure since
// all the cases share these lines.
TEST(WireRecordTest, GoldenBytesWrittenAndRead) {
    for (const Golden& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        const platform::Data expected = Hex(c.hex);
        // Comparing hex strings instead of data objects makes a mismatch readable as bytes in the
        // test output.
        EXPECT_EQ(c.encode().hexString(), expected.hexString());
        // Read back: the same record (as its description shows every field)
        // and the same bytes when written again.
        EXPECT_EQ(c.describeRead(expected), c.describeOriginal());
        EXPECT_EQ(c.roundTrip(expected).hexString(), expected.hexString());
    }
}

TEST(WireRecordTest, WhatIsWritten) {
    // No field set: the stop byte alone.
    EXPECT_EQ(Encode(ECActionResponse()).hexString(), "00");
    // Set but absent objects are not written.
    EXPECT_EQ(Encode(MMNumberData::withValues(std::nullopt, 2.0)).hexString(), Compact("040002 4000000000000000 00"));
    // Covers a string, a nested record and another string, all set to nothing. The flag checked
    // below stays true even though the encoding is a lone stop byte, so being set does not
    // guarantee being written.
    MMClientRequest request;
    request.setDeviceID(std::nullopt);
    request.setBroadcastData(std::nullopt);
    request.setIpAddress(std::nullopt);
    EXPECT_TRUE(request.deviceIDIsSet());
    EXPECT_EQ(Encode(request).hexString(), "00");
    // An unset number keeps its value but is not written; an unset object is gone.
    ECActionResponse r;
    // Sets one number and one string, then unsets both, to show the two kinds behaving
    // differently. A caller must check the IsSet method, as the getter still returns 30.
    r.setMinBroadcastInterval(30);
    r.setBroadcastURL("h");
    r.unsetMinBroadcastInterval();
    r.unsetBroadcastURL();
    EXPECT_EQ(r.minBroadcastInterval(), 30);
    EXPECT_FALSE(r.minBroadcastIntervalIsSet());
    EXPECT_EQ(r.broadcastURL(), std::nullopt);
    EXPECT_EQ(Encode(r).hexString(), "00");
}

TEST(WireRecordTest, Descriptions) {
    // An empty record prints every checked field with a placeholder: (null) for objects, in quotes
    // for strings and bare for collections, and 0 for numbers.
    const std::string adEvent = LuminaAdEvent().description();
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. The printed name is AdEvent, not the name of the type.
    EXPECT_EQ(adEvent.rfind("AdEvent(eventID:\"(null)\",key:\"(null)\",time:\"(null)\",adID:\"(null)\",conn:0,"
                            "lat:0.000000,",
                            0),
              0u)
        << adEvent;
    EXPECT_NE(adEvent.find(",uDict:(null),"), std::string::npos);
    // The expected ending is 14 characters long, so it must be the last field followed by the
    // closing bracket.
    EXPECT_EQ(adEvent.substr(adEvent.size() - 14), ",adIsAClone:0)");

    // The qualified name is needed inside a test body, where plain Run would find the member
    // function of googletest's Test class.
    tracking::Run run;
    // This value does not fit in 32 bits, so a description that narrowed the interval would print
    // a different number.
    run.setInterval(1234567890123LL);
    run.setLuminaAdEvents(std::vector{LuminaAdEvent()});
    const std::string text = run.description();
    EXPECT_NE(text.find(",interval:1234567890123,"), std::string::npos) << text;
    EXPECT_NE(text.find(",adEvents:(\n    AdEvent(eventID:"), std::string::npos) << text;

    ECActionResponse r;
    // One plain word and one string with a space, because list elements are quoted only when
    // needed: 1 is printed bare and "two words" in quotes. String fields of the record itself are
    // quoted even when null.
    r.setReceivedEvents(std::vector<std::string>{"1", "two words"});
    r.setShutdown(true);
    EXPECT_EQ(r.description(),
              "ECActionResponse(receivedEvents:(\n    1,\n    \"two words\"\n),receivedAdEvents:(null),"
              "minBroadcastInterval:0,broadcastURL:\"(null)\",clientToken:\"(null)\",appTok:\"(null)\","
              "devTok:\"(null)\",debugMessage:\"(null)\",userMessage:\"(null)\",userMessageURL:\"(null)\","
              "shutdown:1,kill:0,dcEnabled:0,receivedRuns:(null),adInstructions:(null))");
}

// ------------------------------------------------------------------ reading

ECActionResponse Answer(const std::string& hex) { return Decode<ECActionResponse>(Hex(hex)); }

// Which fields of an answer are set, with their values, in one line.
std::string Summary(const ECActionResponse& r) {
    std::string out;
    // Elements are joined without quotes, so an empty string shows only through its comma: "1"
    // followed by an empty string gives [1,].
    auto list = [](const std::vector<std::string>& v) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
        return s + "]";
    };
    // A field that is set but has no value prints nil, which keeps it apart from an unset field,
    // whose name is left out altogether.
    auto text = [](const WireString& s) { return s ? *s : std::string("nil"); };
    if (r.receivedEventsIsSet()) out += "received=" + (r.receivedEvents() ? list(*r.receivedEvents()) : "nil") + " ";
    if (r.minBroadcastIntervalIsSet()) out += "interval=" + std::to_string(r.minBroadcastInterval()) + " ";
    if (r.broadcastURLIsSet()) out += "url=" + text(r.broadcastURL()) + " ";
    if (r.clientTokenIsSet()) out += "client=" + text(r.clientToken()) + " ";
    if (r.shutdownIsSet()) out += std::string("shutdown=") + (r.shutdown() ? "1" : "0") + " ";
    if (r.killIsSet()) out += std::string("kill=") + (r.kill() ? "1" : "0") + " ";
    if (r.adInstructionsIsSet()) out += "ads=" + (r.adInstructions() ? list(*r.adInstructions()) : "nil") + " ";
    // Each part above adds a trailing space, and this drops the last one. The check matters
    // because pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// Each row is one oddity on the wire. Many end with the url field, because seeing url=h proves the
// reader consumed exactly the right number of bytes and was still aligned on the next header.
TEST(WireRecordTest, ReadingTable) {
    const std::string url = "  0b0004 00000001 68";  // broadcastURL "h", to show reading goes on
    struct Row {
        const char* name;
        std::string hex;
        std::string expected;
    };
    // Some rows worth tracing: 610062 with length 3 yields a, yet all three bytes are consumed. In
    // c328 the second byte is not a valid continuation, so the string is nil. Type code 11 is not
    // known, so only its three-byte header is consumed and the url header follows at once.
    const std::vector<Row> rows = {
        {"empty data", "", ""},
        {"only received events", "0f0001 0b 00000001 00000001 31 00", "received=[1]"},
        {"i64 where an i32 is declared is skipped", "0a0003 0000000000000001" + url + " 00", "url=h"},
        {"bool byte 2 is false", "02000b 02  02000c 01 00", "shutdown=0 kill=1"},
        {"a field met twice takes the later value", "0b0004 00000001 61  0b0004 00000001 62 00", "url=b"},
        {"list element type read as declared", "0f0001 0c 00000001 00000001 31 00", "received=[1]"},
        {"count 0 stores an empty list", "0f000f 0b 00000000 00", "ads=[]"},
        {"negative list count reads as empty", "0f0001 0b ffffffff" + url + " 00", "received=[] url=h"},
        {"negative string length reads as empty", "0b0005 80000000" + url + " 00", "url=h client="},
        {"a string ends at its first zero byte", "0b0004 00000003 610062 00", "url=a"},
        {"bytes that are not UTF-8 are set but nil", "0b0004 00000002 c328 00", "url=nil"},
        {"field ID 0 is skipped", "0b0000 00000001 61" + url + " 00", "url=h"},
        {"an unknown type code skips nothing", "110010" + url + " 00", "url=h"},
        {"a negative type code skips nothing", "ec0010" + url + " 00", "url=h"},
        {"the stop byte ends the record", "00" + url, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Summary(Answer(row.hex)), row.expected);
    }
}

// Field ID 16 (0010) is not one the answer takes, so its value has to be stepped over by type
// alone. A wrong size for any type would make the url field after it unreadable.
TEST(WireRecordTest, UnknownFieldsOfEveryTypeAreSkipped) {
    // Containers are walked element by element. The map has string keys and four-byte values, so
    // its pairs are a with 1 and b with 2. In the last row the elements have an unknown type and
    // take no bytes, so even a count of 7fffffff leaves the url field next.
    const std::vector<std::pair<const char*, std::string>> values = {
        {"bool", "02 0010 01"},
        {"byte", "03 0010 7f"},
        {"i16", "06 0010 0102"},
        {"i32", "08 0010 01020304"},
        {"i64", "0a 0010 0102030405060708"},
        {"double", "04 0010 3ff0000000000000"},
        {"string", "0b 0010 00000002 6162"},
        {"struct with a nested list", "0c 0010 0f0001 0c 00000002 0b0001 00000000 00 00 00"},
        {"map", "0d 0010 0b08 00000002 00000001 61 00000001 00000001 62 00000002"},
        {"set", "0e 0010 06 00000002 0001 0002"},
        {"list of records", "0f 0010 0c 00000002 080001 00000001 00 0c0002 00 00"},
        {"list of an unknown type", "0f 0010 11 7fffffff"},
    };
    for (const auto& [name, hex] : values) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Summary(Answer(hex + " 0b0004 00000001 68 00")), "url=h");
    }
}

TEST(WireRecordTest, UnknownFieldsNestedBeyondAnyDepthAreSkipped) {
    // 100000 records inside one another in an unknown field: deeper than the
    // library's own skipping goes, and deeper than a recursive walk could.
    std::string hex = "0c0010";
    // With the opening field this leaves 100001 records open, hence 100001 stop bytes of two hex
    // digits each. With one fewer, the url field would be read as part of the outermost unknown
    // record and disappear from the summary.
    for (int i = 0; i < 100000; ++i) hex += "0c0001";
    hex += std::string(2 * 100001, '0');  // every record's stop byte
    EXPECT_EQ(Summary(Answer(hex + " 0b0004 00000001 68 00")), "url=h");
}

TEST(WireRecordTest, EventRecordsTakeListsAsDeclared) {
    // Breadcrumbs arriving as a list of strings are still read as records; as a map they are skipped.
    LuminaAdEvent asList = Decode<LuminaAdEvent>(Hex("0f0015 0b 00000001 060001 0001 00 00"));
    // The element type byte said string (0b), but the element was read as a breadcrumb: 060001
    // 0001 is its urlID of 1 and the next 00 ends it. The last 00 ends the event.
    ASSERT_TRUE(asList.breadcrumbs());
    ASSERT_EQ(asList.breadcrumbs()->size(), 1u);
    EXPECT_EQ((*asList.breadcrumbs())[0].urlID(), 1);
    // The field type itself must match, unlike the element type: 0d is a map, so field 21 (0015)
    // is passed over and stays unset.
    LuminaAdEvent asMap = Decode<LuminaAdEvent>(Hex("0d0015 0b0b 00000001 00000001 61 00000001 62 00"));
    EXPECT_FALSE(asMap.breadcrumbsIsSet());
    // The client request's fields 4 and 5 are taken by ID whatever their order.
    MMClientRequest request = Decode<MMClientRequest>(Hex("0b0004 00000001 64 0b0005 00000001 76 00"));
    // Field 4 is dev and field 5 is v. The writer emits 5 before 4, while this input has them in
    // ascending order.
    EXPECT_EQ(request.dev(), "d");
    EXPECT_EQ(request.v(), "v");
}

// ------------------------------------------------------------------ the end of the data

TEST(WireRecordTest, TruncationTable) {
    // The cut lengths in the table below are offsets into these 40 bytes. Changing a field here
    // shifts all the offsets after it.
    const std::string full =
        "0f0001 0b 00000002 00000001 31 00000001 32"  // 0..17: received events
        " 080003 0000003c"                            // 18..24: interval
        " 0b0004 00000003 616263"                     // 25..34: url
        " 02000b 01"                                  // 35..38: shutdown
        " 00";
    const platform::Data bytes = Hex(full);
    struct Cut {
        const char* name;
        std::size_t length;
        std::string expected;
    };
    // Fields read before the cut are kept, and a number, string or bool that is cut short stays
    // unset. A list differs, since it is set once its header is read. At 13 bytes the header
    // announced two elements and only the first is there, so the second is an empty string: [1,].
    const std::vector<Cut> cuts = {
        {"nothing", 0, ""},
        {"inside the first header", 2, ""},
        {"inside the list header", 5, ""},
        // No byte follows the header, so no element can: the count is bounded by the bytes left.
        {"right after the list header", 8, "received=[]"},
        {"among the list's elements", 13, "received=[1,]"},
        {"right before a field header", 18, "received=[1,2]"},
        {"inside a number", 21, "received=[1,2]"},
        {"inside a string", 32, "received=[1,2] interval=60"},
        {"inside a bool field", 38, "received=[1,2] interval=60 url=abc"},
        {"before the stop byte", 39, "received=[1,2] interval=60 url=abc shutdown=1"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        EXPECT_EQ(Summary(Decode<ECActionResponse>(bytes.subdata(0, cut.length))), cut.expected);
    }
    // Every other cut reads without failing, and never more than it was given.
    for (std::size_t n = 0; n <= bytes.length(); ++n) Decode<ECActionResponse>(bytes.subdata(0, n));
}

// Counterpart of the truncated string list, with records as elements. Code that walks such a list
// must expect trailing records with no fields set.
TEST(WireRecordTest, TruncatedListOfRecordsKeepsItsAnnouncedLength) {
    tracking::Run run;
    run.setEvents(std::vector{EventWithKey("a"), EventWithKey("b"), EventWithKey("c")});
    run.setRev("r");
    const platform::Data bytes = Encode(run);
    // Cut inside the second event: the list still has three, the first one whole.
    const platform::Data cut = bytes.subdata(0, 7 + 10 + 4);
    // The 21 bytes kept are the eight-byte list header, the nine bytes of the first event and four
    // of the second: its key header and one byte of the length. Thirteen bytes follow the list
    // header, more than the count of three, so the count is not reduced.
    const tracking::Run read = Decode<tracking::Run>(cut);
    ASSERT_TRUE(read.eventsIsSet());
    ASSERT_EQ(read.events()->size(), 3u);
    EXPECT_EQ((*read.events())[0].key(), "a");
    EXPECT_FALSE((*read.events())[1].keyIsSet());
    EXPECT_FALSE((*read.events())[2].keyIsSet());
    EXPECT_FALSE(read.revIsSet());
}

TEST(WireRecordTest, CorruptCountsAreBoundedByTheBytesLeft) {
    // Before, a count of 2^31-1 sized memory before anything was read.
    struct Row {
        const char* name;
        std::string hex;
        std::string expected;
    };
    // In the string row the length exceeds what is left, so the field stays unset. In the map row
    // only one real pair exists, and the walk then takes the url field's bytes for more entries,
    // so url is missing from the result.
    const std::vector<Row> rows = {
        // Six bytes follow the header: at most six elements, the missing ones empty.
        {"list of strings", "0f0001 0b 7fffffff 00000001 31 00", "received=[1,,,,,]"},
        {"string", "0b0004 7fffffff 616263 00", ""},
        {"skipped map", "0d0010 0b0b 7fffffff 00000001 61 00000001 62" " 0b0004 00000001 68 00", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Summary(Answer(row.hex)), row.expected);
    }
    // The count is far beyond the data, but the one complete pair read before the bytes ran out is
    // still kept.
    Event withMap = Decode<Event>(Hex("0d000d 0b0b 7fffffff 00000001 61 00000001 62 00"));
    ASSERT_TRUE(withMap.uDict());
    EXPECT_EQ(withMap.uDict()->at("a"), "b");
    // A list of records with a huge count holds no more records than bytes followed its header.
    tracking::Run run = Decode<tracking::Run>(Hex("0f000f 0c 7fffffff 00 00 00"));
    // Three bytes follow the header, and each is read as the stop byte of an empty event, giving
    // three records. None is left to end the run, which is accepted.
    ASSERT_TRUE(run.events());
    EXPECT_EQ(run.events()->size(), 3u);
}

// Covers the two ways to build the transport: from a data value, which can only be read, and from
// a shared pointer, which can also be written.
TEST(WireRecordTest, MemoryTransport) {
    auto transport = std::make_shared<TNSDataTransport>(Hex("010203"));
    std::uint8_t buffer[4] = {};
    // A read is all or nothing. Asking for four bytes when three are left returns 0 and does not
    // move the position, so the next read still starts at the first byte.
    EXPECT_EQ(transport->readAll(buffer, 4), 0u);  // one more than is left
    EXPECT_EQ(transport->position(), 0u);
    EXPECT_EQ(transport->readAll(buffer, 3), 3u);  // exactly what is left
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(transport->remaining(), 0u);

    // Writes append to mutable data, and what they append can be read.
    auto data = std::make_shared<platform::Data>();
    // The transport shares this data object with the test, so written bytes are visible through
    // the test's own pointer. Writing goes to the end while reading starts at the front, which is
    // why both bytes can be read back afterwards.
    TNSDataTransport both(data);
    const std::uint8_t bytes[] = {7, 8};
    both.write(bytes, 2);
    EXPECT_EQ(data->hexString(), "0708");
    EXPECT_EQ(both.readAll(buffer, 2), 2u);

    // Data that cannot be written keeps its bytes.
    platform::LogCapture log;
    // The capture is created before this call so that it sees the message. The write is reported
    // only through the log, and the three original bytes stay as they were.
    transport->write(bytes, 2);
    EXPECT_TRUE(log.contains("You must initialize this object with mutable data if you intend to write to it."));
    EXPECT_EQ(transport->data().hexString(), "010203");
}

}  // namespace
}  // namespace tracking
