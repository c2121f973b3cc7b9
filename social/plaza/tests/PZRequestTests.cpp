// Plaza requests: the query and multipart body they send, how answers are
// read (results, and service errors as "plazaErrDomain" errors), and requests
// to the simulated Graph and REST interfaces.

#include <gtest/gtest.h>

#include "PlazaTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "social/plaza/PZRequest.h"
#include "platform/testing/Pump.h"

namespace plazatest {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;
using social::PZRequest;

TEST(PZRequestQuery, ParametersAreEscapedAndJoinedAfterTheRightSeparator) {
    struct Case {
        const char* name;
        const char* url;
        Dictionary params;
        const char* method;
        const char* expected;
    };
    // Pairs are written in key order, not in the order given: {z, a} comes out as "a=1&z=...". The
    // expected strings rely on that.
    const Case cases[] = {
        {"space and ampersand", "http://h/me", {{"message", "rock & roll"}}, "GET",
         "http://h/me?message=rock%20%26%20roll"},
        {"existing query", "http://h/me?a=1", {{"b", "x/y"}}, "GET", "http://h/me?a=1&b=x%2Fy"},
        {"key order, unreserved kept", "http://h/m", {{"z", "a-b.c_d~e"}, {"a", "1"}}, "GET",
         "http://h/m?a=1&z=a-b.c_d~e"},
        {"no parameters keep the separator", "http://h/m", {}, "GET", "http://h/m?"},
        {"data is not sent in the query", "http://h/m", {{"file", Value(Data::fromString("x"))}, {"k", "v"}}, "POST",
         "http://h/m?k=v"},
        {"UTF-8 bytes one by one", "http://h/m", {{"t", "caf\xc3\xa9"}}, "GET", "http://h/m?t=caf%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PZRequest::serializeURL(c.url, c.params, c.method), c.expected);
    }
}

TEST(PZRequestQuery, DataInAGetRequestIsLeftOutAndLogged) {
    platform::LogCapture log;
    // The method is left out, and the logged message shows that the default counts as GET. The
    // separator stays although the only parameter was dropped.
    EXPECT_EQ(PZRequest::serializeURL("http://h/m", {{"file", Value(Data::fromString("x"))}}), "http://h/m?");
    EXPECT_TRUE(log.contains("can not use GET to upload a file"));
}

TEST(PZRequestBody, TextPartsThenDataPartsEachEndingWithTheBoundaryAndNoClosingDashes) {
    // "blob" sorts before the other two keys, yet its part comes last: text parts are written
    // first, in key order, and data parts after them. The request is never connected, as the body
    // is built from the parameters alone.
    auto request = PZRequest::getRequestWithParams(
        {{"message", "hi"}, {"blob", Value(Data::fromString("\x01\x02"))}, {"format", "json"}}, "POST", {},
        "http://h/me/feed");
    const std::string b = PZRequest::kBoundary;
    // One separator both ends a part and opens the next, so the body finishes with "--boundary"
    // and a line break and never with "--boundary--". A data part carries its key as filename, not
    // as name, and adds a Content-Type line.
    const std::string expected = "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"message\"\r\n\r\nhi\r\n--" + b + "\r\n" +
                                 "Content-Disposition: form-data; filename=\"blob\"\r\n" +
                                 "Content-Type: content/unknown\r\n\r\n\x01\x02\r\n--" + b + "\r\n";
    EXPECT_EQ(request->generatePostBody().toString(), expected);
}

// Numbers as their text, so that the comparison holds however the JSON
// reader represents them.
Value Normalized(const Value& value) {
    // A bool is kept as it is, so true is never turned into a number's text. After this step the
    // number 190 and the text "190" compare equal, so these comparisons do not check which of the
    // two the reader gave.
    if (value.isNumber() && !value.isBool()) return value.asString();
    if (const auto* array = value.array()) {
        // Containers are rebuilt item by item, so numbers at any depth are turned into text: [1,2]
        // becomes ["1","2"].
        Value out = platform::Array{};
        for (const auto& item : *array) out.push_back(Normalized(item));
        return out;
    }
    if (const auto* dictionary = value.dictionary()) {
        Value out = platform::Dictionary{};
        for (const auto& [key, item] : *dictionary) out.set(key, Normalized(item));
        return out;
    }
    return value;
}

// Result and error are checked separately because an answer may give either one, both or neither.
// A text with "error_msg" beside other keys gives both, and text that is not JSON gives neither.
TEST(PZRequestAnswer, AnswersBecomeResultsOrErrorsOfThePlazaDomain) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Value> result;
        // Without a value here, the Error handed to the parser must come back untouched.
        std::optional<Error> error;
    };
    const Value error190 = Value::dict({{"error_code", 190}, {"error_msg", "Invalid token"}});
    const Value graphError = Value::dict({{"error", Value::dict({{"type", "OAuthException"}})}});
    const Value withMessage = Value::dict({{"id", "1"}, {"error_msg", "partly"}});
    // A top-level "error_code" becomes the error's code, whether it is a number (190) or text
    // ("17" gives 17). An "error" entry, an "error_msg" alone and the answer false carry no such
    // code and give 10000. Where the answer is a dictionary, the whole of it becomes the error's
    // user info.
    const Case cases[] = {
        {"true", "true", Value::dict({{"result", "true"}}), std::nullopt},
        {"false", "false", std::nullopt,
         Error("plazaErrDomain", 10000, {}, Value::dict({{"error_msg", "This operation can not be completed"}}))},
        {"array", "[1,2]", Value::array({1, 2}), std::nullopt},
        {"dictionary", "{\"id\":\"7\"}", Value::dict({{"id", "7"}}), std::nullopt},
        {"error key", R"({"error":{"type":"OAuthException"}})", std::nullopt,
         Error("plazaErrDomain", 10000, {}, graphError)},
        {"error_code", R"({"error_code":190,"error_msg":"Invalid token"})", std::nullopt,
         Error("plazaErrDomain", 190, {}, error190)},
        {"error_code as text", R"({"error_code":"17","error_msg":"x"})", std::nullopt,
         Error("plazaErrDomain", 17, {}, Value::dict({{"error_code", "17"}, {"error_msg", "x"}}))},
        {"error_msg beside a result", R"({"id":"1","error_msg":"partly"})", withMessage,
         Error("plazaErrDomain", 10000, {}, withMessage)},
        {"not JSON", "<html>", std::nullopt, std::nullopt},
        {"a JSON scalar is not an answer", "\"100001_1\"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so an error from one answer cannot show up in the next, where
        // none may be expected.
        Error error;
        // Answers are read off the main loop, as a request reads them.
        std::optional<Value> result = platform::testing::OnWorker(
            [&] { return PZRequest::parseJsonResponse(Data::fromString(c.text), &error); });
        // Fatal, because the block below dereferences the expected result after testing only the
        // actual one.
        ASSERT_EQ(result.has_value(), c.result.has_value());
        if (result) {
            EXPECT_EQ(Normalized(*result), Normalized(*c.result));
        }
        const Error expected = c.error.value_or(Error());
        EXPECT_EQ(error.domain, expected.domain);
        EXPECT_EQ(error.code, expected.code);
        EXPECT_EQ(Normalized(error.userInfo), Normalized(expected.userInfo));
    }
}

// What a request tells its delegate.
struct RecordingRequestDelegate : social::PZRequestDelegate {
    // Names are added in the order of the calls, and the tests compare the whole list, so a
    // missing, repeated or misplaced callback fails them.
    std::vector<std::string> events;
    // Optional, so that a callback that never came can be told from one that brought an empty
    // value.
    std::optional<Value> result;
    std::optional<Error> error;
    int status = 0;
    void requestLoading(PZRequest&) override { events.push_back("loading"); }
    void didReceiveResponse(PZRequest&, const platform::net::URLResponse& response) override {
        status = response.statusCode();
        events.push_back("response");
    }
    void didLoadRawResponse(PZRequest&, const Data&) override { events.push_back("raw"); }
    bool didLoad(PZRequest&, const Value& value) override {
        result = value;
        events.push_back("load");
        return true;
    }
    bool didFailWithError(PZRequest&, const Error& e) override {
        error = e;
        events.push_back("fail");
        return true;
    }
};

class PZRequestLiveTest : public PlazaTest {
protected:
    // Runs one request to its end on the simulated server and returns what its delegate recorded.
    // The records are copies, so they can be read after the request itself is gone.
    std::shared_ptr<RecordingRequestDelegate> run(const std::string& path, Dictionary params,
                                                  const std::string& method) {
        auto delegate = std::make_shared<RecordingRequestDelegate>();
        auto request = PZRequest::getRequestWithParams(std::move(params), method, delegate, server.url(path));
        request->connect();
        // Checked before the wait: if the request were not loading yet, the condition below would
        // hold at once and nothing would have been waited for.
        EXPECT_TRUE(request->loading());
        // A function that returns a value cannot use the ASSERT macros, so a timeout is reported
        // here and the events gathered so far are still returned.
        EXPECT_TRUE(waitFor([&] { return !request->loading(); }));
        return delegate;
    }
};

TEST_F(PZRequestLiveTest, ServiceErrorsReachTheDelegateAsPlazaErrors) {
    struct Case {
        const char* name;
        const char* path;
        Dictionary params;
        const char* method;
        std::int64_t code;
    };
    // The same forged token gives 190 through the REST path but 10000 through the Graph path. The
    // last case is a valid call whose answer, false, also counts as an error.
    const Case cases[] = {
        {"REST error_code", "/method/stream.publish", {{"access_token", "forged"}}, "GET", 190},
        {"Graph error", "/me", {{"access_token", "forged"}}, "GET", 10000},
        {"REST unknown method", "/method/no.such", {{"access_token", "PZ.1.1"}}, "POST", 3},
        {"REST false", "/method/users.hasAppPermission", {{"access_token", "PZ.1.1"}, {"ext_perm", "offline_access"}},
         "GET", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = run(c.path, c.params, c.method);
        // The raw bytes are handed over before they are judged, so "raw" precedes "fail" even when
        // the service refuses the request.
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"loading", "response", "raw", "fail"}));
        ASSERT_TRUE(delegate->error);
        EXPECT_EQ(delegate->error->domain, "plazaErrDomain");
        EXPECT_EQ(delegate->error->code, c.code);
        EXPECT_FALSE(delegate->result);
    }
}

TEST_F(PZRequestLiveTest, AMultipartPostReachesTheServiceWithItsFieldsAndHeaders) {
    auto delegate = run("/me/feed", {{"access_token", "PZ.1.1"}, {"message", "50% off & more"}}, "POST");
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"loading", "response", "raw", "load"}));
    EXPECT_EQ(delegate->result, Value::dict({{"id", "100001_1"}}));

    auto received = waitForRequest("/me/feed");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->method, "POST");
    EXPECT_EQ(received->header("User-Agent"), "PlazaConnect");
    EXPECT_EQ(received->header("Content-Type"),
              std::string("multipart/form-data; boundary=") + PZRequest::kBoundary);
    // A POST carries its text parameters twice: escaped in the query, which is decoded again here,
    // and unescaped in the multipart body checked next.
    EXPECT_EQ(received->queryValue("message"), "50% off & more");
    EXPECT_NE(received->body.find("name=\"message\"\r\n\r\n50% off & more\r\n"), std::string::npos);
    EXPECT_FALSE(received->body.ends_with("--\r\n"));
}

TEST_F(PZRequestLiveTest, TheServiceReadsMultipartBodiesWithOrWithoutTheClosingDashes) {
    const std::string b = "XyZ";
    // The part stops right after the second boundary, so each case decides how the body ends: with
    // a bare line break, or with "--" before it.
    const std::string part = "--" + b + "\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\nhello\r\n--" + b;
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"as the client writes it", part + "\r\n"},
        {"with the closing dashes", part + "--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::net::URLRequest request(server.url("/me/feed?access_token=PZ.1.1"));
        request.setHTTPMethod("POST");
        request.setValue("multipart/form-data; boundary=" + b, "Content-Type");
        request.setHTTPBody(Data::fromString(c.body));
        platform::net::URLResponse response;
        Error error;
        // The call blocks until the answer is there, so it runs on a worker and not on the main
        // thread.
        std::optional<Data> answer = platform::testing::OnWorker([&] { return platform::net::URLConnection::sendSynchronousRequest(request, &response, &error); });
        ASSERT_TRUE(answer) << error.localizedDescription();
        // Each case adds a post, so only the start of the id is compared and the number after the
        // underscore is left open.
        EXPECT_NE(answer->toString().find("\"id\":\"100001_"), std::string::npos) << answer->toString();
    }
}

// The service answers with a quoted JSON text, which the parser takes neither as a result nor as
// an error. The bytes then go to didLoad as Data, quotes included.
TEST_F(PZRequestLiveTest, AnAnswerThatIsNotJSONArrivesAsRawBytes) {
    auto delegate = run("/method/stream.publish", {{"access_token", "PZ.1.1"}, {"message", "hi"}}, "POST");
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"loading", "response", "raw", "load"}));
    EXPECT_EQ(delegate->result, Value(Data::fromString("\"100001_1\"")));
}

// The answer's size is the server's: one at the bound a request takes is
// read off the main loop (the JSON reader's check fails the test on the main
// thread; read there, the 16 MiB a request took before held one turn for
// 0.93 s), a longer one fails at the bound without being read.
TEST_F(PZRequestLiveTest, TheLargestAnswerIsReadOffTheMainLoopAndALongerOneFails) {
    // Builds valid JSON of the wanted length. The opening has 22 characters, each round adds 2,
    // and the loop keeps 2 free for "]}". For 30 it grows from 22 to 28 and closes at 30; an odd
    // length comes out one shorter.
    const auto Padded = [](std::size_t length) {
        std::string text = "{\"id\":\"1\",\"padding\":[0";
        text.reserve(length);
        while (text.size() + 2 + 2 <= length) text += ",0";
        return text + "]}";
    };
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::string> events;
    };
    // The second case adds 2 and not 1 because Padded rounds odd lengths down: with an even bound,
    // one more would give a body exactly at the bound.
    const Case cases[] = {
        {"at the bound", PZRequest::kMaximumAnswerLength, {"loading", "response", "raw", "load"}},
        {"past the bound", PZRequest::kMaximumAnswerLength + 2, {"loading", "fail"}},
        {"the connection's own bound", platform::net::URLRequest::kDefaultMaximumBodyLength, {"loading", "fail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = Padded(c.length);
        // Checks the table itself: a body must fit the bound exactly when its case expects the
        // four events of a success.
        ASSERT_EQ(body.size() <= PZRequest::kMaximumAnswerLength, c.events.size() == 4);
        server.respond("GET", "/padded", sim::Response::text(body, "application/json"));
        auto delegate = run("/padded", {{"access_token", "PZ.1.1"}}, "GET");
        // A declared length past the bound is refused at the head.
        EXPECT_EQ(delegate->events, c.events);
        if (c.events.back() == "fail") {
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->code, platform::net::kURLErrorDataLengthExceedsMaximum);
        } else {
            // Read as JSON, not handed over as raw bytes.
            ASSERT_TRUE(delegate->result);
            EXPECT_TRUE(delegate->result->isDictionary());
            // A missing "id" is compared as empty text, so it fails the test instead of
            // dereferencing nothing.
            EXPECT_EQ(delegate->result->find("id") ? delegate->result->find("id")->asString() : "", "1");
        }
    }
}

// With the server stopped no head or body arrives, so "response" and "raw" are absent. Unlike
// run(), this does not demand that the request is still loading right after connect(), so a
// connection refused at once would pass too.
TEST_F(PZRequestLiveTest, ATransportFailureReachesTheDelegate) {
    server.stop();
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    auto request = PZRequest::getRequestWithParams({}, "GET", delegate, server.url("/me"));
    request->connect();
    ASSERT_TRUE(waitFor([&] { return !request->loading(); }));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"loading", "fail"}));
    ASSERT_TRUE(delegate->error);
    // Transport errors keep the platform's domain; "plazaErrDomain" marks errors read from an
    // answer.
    EXPECT_EQ(delegate->error->domain, platform::kURLErrorDomain);
}

}  // namespace
}  // namespace plazatest
