// What every web service shares: completion and failure events and the
// threads they fire on, requests that overlap or are cancelled, and answers
// that try to make the parser read outside the document.

#include <gtest/gtest.h>

#include "platform/testing/Pump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "radio/AnswerReader.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CStation.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"
#include "radio/SonafySiteIDService.h"
#include "radio/tests/GuideTestSupport.h"
#include "radio/tests/StreamTestSupport.h"

namespace radio {
namespace {

using testing::AddDirectoryStation;
using testing::GuideTest;
using testing::ServiceEvents;

// Sends the player's web requests to a simulated server and checks which events come back, in what
// order, on which thread and with what error flag. A table pairs each request's path with its
// completion and failure events and a function that starts it, and three tests walk the whole
// table under success, an unreadable answer and a dead port. The later tests drive single requests
// to fix the order of overlapping answers, the effect of cancelling and the limits on parsing. A
// small service derived from the common base covers cookies, text length and the synchronous form.
// In each test that uses an event recorder, it is made before the request starts, so that no early
// event is missed.
struct Request {
    const char* name;
    const char* path;
    const char* complete;
    const char* failed;
    std::function<void(const sim::Server&)> start;
};

// Reuses the directory entry if the station is already known and adds one only when the lookup
// finds nothing, so it also works right after a reset. The stream address points at the test's own
// server.
std::shared_ptr<CStation> StationWithStreams(const sim::Server& server, unsigned id) {
    auto entry = CStationGuideService::Instance()->GetStationForID(id);
    if (!entry) entry = AddDirectoryStation(id, "Hits 101");
    entry->CreateStation();
    entry->station()->AddStream(server.url("/stream/WHTC128?CALLSIGN=WHTC128"), 128);
    return entry->station();
}

// The table is static and outlives the server of any single test, so the starters take the server
// as an argument instead of capturing it.
const std::vector<Request>& Requests() {
    static const std::vector<Request> requests = {
        {"genres by distribution", "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution",
         kGenresByDistributionCompleteEvent, kGenresByDistributionFailedEvent,
         [](const sim::Server&) { CGenreGuideService::Instance()->GetGenresByDistribution("tavio"); }},
        {"genre hierarchy", "/GuideWebServices/GenreGuideService.asmx/GetGenreHierarchy",
         kGenreHierarchyCompleteEvent, kGenreHierarchyFailedEvent,
         [](const sim::Server&) { CGenreGuideService::Instance()->GetGenreHierarchy(); }},
        {"stations by genre", "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight",
         kStationsByGenreCompleteEvent, kStationsByGenreFailedEvent,
         [](const sim::Server&) {
             CStationGuideService::Instance()->GetStationsForGenre(CGenreInfo(12201, "Pop"), "tavio", 1, 300);
         }},
        {"stations by city", "/GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution",
         kStationsByCityCompleteEvent, kStationsByCityFailedEvent,
         [](const sim::Server&) {
             CStationGuideService::Instance()->GetStationsForCity(CCityInfo("Chicago, IL"), "orvik", 1, 30);
         }},
        {"station info", "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID",
         kStationInfoByIDCompleteEvent, kStationInfoByIDFailedEvent,
         [](const sim::Server& server) {
             CStationGuideService::Instance()->GetStationInfoByID(*StationWithStreams(server, 1001));
         }},
        {"live-stream server", "/api/livestream", kFLVInfoCompleteEvent, kFLVInfoFailedEvent,
         [](const sim::Server& server) {
             CStationGuideService::Instance()->GetFLVInfoForStation(StationWithStreams(server, 1001));
         }},
        {"city list", "/GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution",
         kCitiesByDistCompleteEvent, kCitiesByDistFailedEvent,
         [](const sim::Server&) { CStationGeoGuideService::Instance()->GetCitiesByDistribution("tavio"); }},
        {"site ids", "/player/mobile/admobile/Sonafy_SiteID.xml", kSiteIDCompleteEvent, kSiteIDFailedEvent,
         [](const sim::Server&) { SonafySiteIDService::Instance()->GetSiteID(); }},
    };
    return requests;
}

// Listening for both events of all eight requests, sixteen names, lets a test notice a stray event
// from another service, or a completion and a failure fired for the same request.
std::vector<std::string> AllEvents() {
    std::vector<std::string> names;
    for (const auto& r : Requests()) names.insert(names.end(), {r.complete, r.failed});
    return names;
}

class WebService : public GuideTest {
protected:
    // Services that load once per run start again from nothing.
    void Fresh() {
        testing::ResetRadioState();
        // Set after the reset, so that each pass begins with WiFi on whatever the reset left
        // behind.
        SetWiFi(true);
    }
};

TEST_F(WebService, EachRequestCompletesOnTheMainThread) {
    for (const auto& r : Requests()) {
        SCOPED_TRACE(r.name);
        Fresh();
        // A new recorder for each row starts with no names, so the exact comparison below sees
        // this row's events alone.
        ServiceEvents events(AllEvents());
        r.start(server);
        ASSERT_TRUE(events.waitFor(r.complete));
        // The first event does not prove that the request is over. Joining the workers and then
        // draining the main loop gives a second, unwanted event the chance to be recorded before
        // the names are compared. The order matters, since a worker may still queue work for the
        // main loop.
        ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
        platform::RunLoop::main().runPending();
        ASSERT_EQ(events.names(), std::vector<std::string>{r.complete});
        EXPECT_TRUE(events.records()[0].onMain);
        EXPECT_FALSE(events.records()[0].hasError);
        // Each row has a path of its own, so requests from earlier rows cannot add to this count;
        // a retry or a double start would.
        EXPECT_EQ(server.requestsTo(r.path).size(), 1u);
    }
}

// The br element is never closed, so the page breaks off as XML at the closing body tag. It is
// this, not the status 500, that leads to the failure event.
TEST_F(WebService, AnAnswerThatDoesNotParseFiresTheFailureWithoutAnError) {
    for (const auto& r : Requests()) {
        SCOPED_TRACE(r.name);
        Fresh();
        // Any status is an answer: the HTML error page goes to the parser.
        server.respond("GET", r.path,
                       sim::Response::text("<html><body>Server Error<br></body></html>", "text/html", 500));
        ServiceEvents events(AllEvents());
        r.start(server);
        ASSERT_TRUE(events.waitFor(r.failed));
        ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
        platform::RunLoop::main().runPending();
        ASSERT_EQ(events.names(), std::vector<std::string>{r.failed});
        // The missing error is how a listener tells an answer that came but could not be read from
        // a request that got no answer.
        EXPECT_FALSE(events.records()[0].hasError);
        EXPECT_TRUE(events.records()[0].onMain);
    }
}

TEST_F(WebService, ATransportFailureFiresTheFailureWithTheErrorOnTheWorker) {
    // A port nobody listens on.
    sim::Server gone;
    // Starting a server and stopping it again yields an address whose port was free a moment ago,
    // so connections to it are refused at once instead of timing out.
    ASSERT_TRUE(gone.start());
    const std::string address = gone.baseURL();
    gone.stop();
    // The table's requests do not all share one base address, so all three settings must lead to
    // the dead port for every row to fail.
    for (const char* key : {"TavioGuideServiceURL", "TavioStreamProviderURL", "TavioSiteIDServiceURL"})
        setenv(key, address.c_str(), 1);
    for (const auto& r : Requests()) {
        SCOPED_TRACE(r.name);
        Fresh();
        ServiceEvents events(AllEvents());
        // The live server passed here only supplies the stream address of the test station; the
        // requests themselves go to the dead port.
        r.start(server);
        ASSERT_TRUE(events.waitFor(r.failed));
        ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
        platform::RunLoop::main().runPending();
        ASSERT_EQ(events.names(), std::vector<std::string>{r.failed});
        EXPECT_TRUE(events.records()[0].hasError);
        // Unlike a completion or a parse failure, this event arrives on the worker, so a listener
        // must move to the main thread itself before it touches anything that belongs there.
        EXPECT_FALSE(events.records()[0].onMain);
    }
    // The lists stay missing, so a later request asks again.
    EXPECT_EQ(CGenreGuideService::Instance()->GetGenreCount(), 0u);
}

TEST_F(WebService, OverlappingRequestsEachCompleteUnderTheirOwnType) {
    // The genre page answers after the city page's answer has been taken:
    // each answer must still fire the events of its own request. (Held
    // until then, not delayed: on a busy machine a delay was not enough.)
    server.route("GET", "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight",
                 [](const sim::Request&) {
                     return sim::Response::xml("<ArrayOfStationInfoLight><StationInfoLight><StationID>1001</StationID>"
                                               "<StationName>Hits 101</StationName></StationInfoLight>"
                                               "</ArrayOfStationInfoLight>")
                         .stalled();
                 });
    ServiceEvents events(AllEvents());
    auto guide = CStationGuideService::Instance();
    guide->GetStationsForGenre(CGenreInfo(12201, "Pop"), "tavio", 1, 300);
    // The genre request must have reached the server before the city request starts, otherwise the
    // two might not overlap.
    ASSERT_TRUE(server.waitForRequest("/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight"));
    guide->GetStationsForCity(CCityInfo("Chicago, IL"), "orvik", 1, 30);
    ASSERT_TRUE(events.waitFor(kStationsByCityCompleteEvent));
    // Released only once the city event is in, which fixes the order: genre is asked first but
    // completes second, as the expected list shows.
    server.releaseStalls();
    ASSERT_TRUE(events.waitFor(kStationsByGenreCompleteEvent));
    EXPECT_EQ(events.names(), (std::vector<std::string>{kStationsByCityCompleteEvent, kStationsByGenreCompleteEvent}));
}

TEST_F(WebService, ACancelledRequestsAnswerIsDroppedButItsFailureStillFires) {
    const std::string path = "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID";
    auto guide = CStationGuideService::Instance();
    auto station = StationWithStreams(server, 1001);

    // An empty event list means that the answer must vanish silently. The second row promises 4000
    // bytes but the connection drops after 10, so it ends as a transport error and its failure
    // event is still expected.
    struct Case {
        const char* name;
        sim::Response answer;
        std::vector<std::string> events;
    } cases[] = {
        {"answer", sim::Response::xml("<StationInfo><StationID>1001</StationID><AllowSkip>true</AllowSkip>"
                                      "</StationInfo>"),
         {}},
        {"transport failure", sim::Response::xml(std::string(4000, ' ')).droppedAfter(10), {kStationInfoByIDFailedEvent}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The half-second delay leaves time to cancel after the request is seen at the server and
        // before its answer arrives.
        server.respond("GET", path, c.answer.withDelay(0.5));
        ServiceEvents events(AllEvents());
        platform::LogCapture log;
        guide->GetStationInfoByID(*station);
        ASSERT_TRUE(server.waitForRequest(path));
        // The user switches station while the request runs.
        auto worker = guide->latestUseThread();
        // The worker is fetched before the stop because the service lets go of it there;
        // afterwards only this handle can show that it was cancelled.
        ASSERT_TRUE(worker);
        guide->stopLatestThread();
        EXPECT_FALSE(guide->latestUseThread());
        EXPECT_TRUE(worker->isCancelled());
        ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
        // An event that should not fire cannot be waited for, so the main loop runs for a short
        // while to let one show itself.
        platform::RunLoop::main().runFor(0.2);
        EXPECT_EQ(events.names(), c.events);
        EXPECT_FALSE(station->populated());
        // The log line must appear exactly when no event is expected: in the answer row, where the
        // cancelled worker leaves early, and not in the transport failure row.
        EXPECT_EQ(log.contains("InvokeService - thread cancelled EXITING"), c.events.empty());
        // Without this the next row's wait would be satisfied by this row's request, and the
        // cancel could come before the new request has been sent.
        server.clearRequests();
    }
}

TEST_F(WebService, AnAnswerCannotMakeTheParserReadFilesOrHosts) {
    const std::string secretPath = platform::Paths::documents() + "/secret.txt";
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any parser could open it.
        std::ofstream(secretPath) << "TOPSECRET";
    }
    server.respond("GET", "/evil.dtd", sim::Response::text("<!ENTITY leak \"FROMDTD\">", "application/xml-dtd"));
    // The document tries three ways out: an external DTD, an entity naming a local file and an
    // entity naming a web address. The station name refers to both entities, so anything expanded
    // would appear between its A and B.
    const std::string answer =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE ArrayOfStationInfoLight SYSTEM \"" + server.url("/evil.dtd") + "\" [\n"
        "  <!ENTITY secret SYSTEM \"file://" + secretPath + "\">\n"
        "  <!ENTITY remote SYSTEM \"" + server.url("/entity.txt") + "\">\n"
        "]>\n"
        "<ArrayOfStationInfoLight><StationInfoLight><StationID>77</StationID>"
        "<StationName>A&secret;&remote;B</StationName><StationSlogan>s</StationSlogan></StationInfoLight>"
        "</ArrayOfStationInfoLight>";
    server.respond("GET", "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight",
                   sim::Response::xml(answer));
    ServiceEvents events(AllEvents());
    CStationGuideService::Instance()->GetStationsForGenre(CGenreInfo(12201, "Pop"), "tavio", 1, 300);
    // Either outcome is accepted, since a parser may refuse the document or pass over the
    // entities. What counts is that nothing was fetched and no outside text reached the name.
    ASSERT_TRUE(events.waitFor(kStationsByGenreCompleteEvent, 10) || events.waitFor(kStationsByGenreFailedEvent, 1));
    ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
    EXPECT_TRUE(server.requestsTo("/evil.dtd").empty());
    EXPECT_TRUE(server.requestsTo("/entity.txt").empty());
    if (auto entry = CStationGuideService::Instance()->GetStationForID(77)) {
        EXPECT_EQ(entry->name().find("TOPSECRET"), std::string::npos);
        EXPECT_EQ(entry->name().find("FROMDTD"), std::string::npos);
    }
}

// A service of its own, to look at the base's request forms.
class ProbeService : public CBaseXMLService {
public:
    static constexpr const char* kComplete = "Probe_Complete";
    static constexpr const char* kFailed = "Probe_Failed";

    void Get(const std::string& address, bool sendCookie, bool keepCookie) {
        Fetch fetch;
        fetch.type = 7;
        fetch.address = address;
        // Only the failure event is handed over with the fetch; the completion is fired by the
        // function that ReadAnswer returns.
        fetch.failureEvent = kFailed;
        fetch.sendCookie = sendCookie;
        fetch.returnCookie = keepCookie;
        StartFetch("_FetchProbe", std::move(fetch), false);
    }
    // The simple form parses on its calling thread (a worker) with these.
    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes&) override {
        // Text is collected only while the latest opened element is v; any other start tag ends
        // the collecting.
        if (name == "v") SetParserState(1, value);
        else ClearParserState();
    }
    void parserDidEndDocument(platform::net::XMLParser&) override {
        if (FinishedParsing()) CEventMgr::FireEvent(this, kComplete);
    }
    void parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) override {
        CEventMgr::FireEvent(this, kFailed);
    }
    std::string value;

protected:
    // A fetch's answer is read on its worker; the main loop takes the value
    // and fires the event.
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch&) override {
        // Each answer gets a reader with its own string, so the worker never writes to the
        // service's value while the main loop may be reading it.
        struct Reader : AnswerReader {
            std::string v;
            void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                 const std::string&, const Attributes&) override {
                if (name == "v") Collect(v);
                else CollectNothing();
            }
        };
        // Shared ownership keeps the reader and its text alive after ReadAnswer returns, until the
        // main loop has run the function below.
        auto reader = std::make_shared<Reader>();
        reader->Read(answer);
        return [this, reader] {
            // The value is stored before the event fires, so a listener already finds the new
            // text.
            value = reader->v;
            CEventMgr::FireEvent(this, reader->failed() ? kFailed : kComplete);
        };
    }
};

TEST_F(WebService, CookiesTravelOnlyWhenTheRequestAsks) {
    server.respond("GET", "/login", sim::Response::xml("<v>in</v>").withCookie("session=abc; Path=/"));
    server.respond("GET", "/next", sim::Response::xml("<v>next</v>"));
    auto probe = std::make_shared<ProbeService>();
    ServiceEvents events({ProbeService::kComplete});
    // The rows depend on their order, because one probe carries its cookie from row to row. The
    // third row keeps session=abc, the fourth holds it back and the fifth sends it, without the
    // Path attribute, which is not part of what a client returns.
    struct Case {
        const char* name;
        const char* path;
        bool send, keep;
        const char* cookieSent;
    } cases[] = {
        {"an answer's cookie is not kept unless asked", "/login", false, false, ""},
        {"so nothing is sent", "/next", true, false, ""},
        {"kept when asked", "/login", false, true, ""},
        {"not sent unless asked", "/next", false, false, ""},
        {"sent when asked", "/next", true, false, "session=abc"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        probe->Get(server.url(c.path), c.send, c.keep);
        // The recorder lives through all rows, so waiting for the nth completion tells this row's
        // event from the earlier ones.
        ASSERT_TRUE(events.waitFor(ProbeService::kComplete, 10, ++n));
        auto request = server.waitForRequest(c.path);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->header("Cookie"), c.cookieSent);
        if (c.send) {
            EXPECT_EQ(probe->strCookie(), c.cookieSent);
        }
    }
}

// A text goes into labels and log lines on the main loop: whatever length an
// answer gives it, it is kept to its bound, cut on a whole character, read
// as one run or as many.
TEST_F(WebService, ATextIsKeptToItsBoundWhateverTheAnswerSent) {
    std::string accents;
    while (accents.size() < 1024 * 1024) accents += "\xC3\xA9";  // é, two bytes each
    // Each seven-byte piece reads as the three bytes ab&. The loop stops after 9363 pieces, 65541
    // bytes, which read as 28089, so the last case needs a bound no larger than that.
    std::string runs;  // text and character references alternate: many runs of text
    while (runs.size() < 64 * 1024) runs += "ab&amp;";
    struct Case {
        const char* name;
        std::string text;    // as the answer writes it
        std::string kept;    // as the main loop gets it
    };
    // The accents case cuts its expected text at exactly this many bytes, which ends on a whole
    // character only while the bound is even.
    const std::size_t bound = AnswerReader::kMaximumTextBytes;
    const Case cases[] = {
        {"a short text whole", "fine", "fine"},
        {"a megabyte of two-byte characters, its start", accents, accents.substr(0, bound)},
        {"many runs of text, their start",
         runs, [&] {
             std::string plain;
             while (plain.size() < bound) plain += "ab&";
             return plain.substr(0, bound);
         }()},
    };
    auto probe = std::make_shared<ProbeService>();
    ServiceEvents events({ProbeService::kComplete, ProbeService::kFailed});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond("GET", "/text", sim::Response::xml("<v>" + c.text + "</v>"));
        probe->Get(server.url("/text"), false, false);
        ASSERT_TRUE(events.waitFor(ProbeService::kComplete, 10, ++n));
        // Sizes are compared first so that a mismatch prints two numbers; the plain truth check on
        // the next line keeps very long texts out of the failure message.
        EXPECT_EQ(probe->value.size(), c.kept.size());
        EXPECT_TRUE(probe->value == c.kept);
    }
}

// The 404 body is well-formed XML, so the empty value and the missing events show that the status
// alone kept it from the parser. The fetch form differs: there even a status 500 is parsed.
TEST_F(WebService, TheSimpleFormParsesOnlyAnOKAnswerOnTheCallingThread) {
    server.respond("GET", "/ok", sim::Response::xml("<v>fine</v>"));
    server.respond("GET", "/missing", sim::Response::xml("<v>page</v>", 404));
    auto probe = std::make_shared<ProbeService>();
    ServiceEvents events({ProbeService::kComplete, ProbeService::kFailed});

    // The simple form is a synchronous load: its callers run it on a worker.
    platform::testing::OnWorker([&] { probe->InvokeService(server.url("/missing")); });
    EXPECT_EQ(probe->m_callerror(), 0);
    EXPECT_EQ(probe->value, "");
    EXPECT_TRUE(events.names().empty());

    // Set to 1 beforehand to show that a successful load leaves the flag as it was instead of
    // clearing it.
    probe->setM_callerror(1);
    platform::testing::OnWorker([&] { probe->InvokeService(server.url("/ok"), 3); });
    EXPECT_EQ(probe->m_callerror(), 1);
    EXPECT_EQ(probe->value, "fine");
    // This is the second argument of the call above; the first call gave none.
    EXPECT_EQ(probe->parserType(), 3u);
    EXPECT_EQ(events.names(), std::vector<std::string>{ProbeService::kComplete});
}

}  // namespace
}  // namespace radio
