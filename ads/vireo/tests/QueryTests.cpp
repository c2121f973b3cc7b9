// Audience queries against the simulator's Vireo host: merged from the
// playlist answer, asked on a play request that finds no ad, answered,
// uploaded (and retried), skipped for a day, expired and asked again, kept
// across a restart; a query of a type the page cannot ask does not block the
// rest; the fetch thread's merge and the main thread's changes lose nothing.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "ads/vireo/QueryPage.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/DatePicker.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/ui/Window.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PropertyHandler;

// Records the notices that no ad was shown, in order.
struct NoAdNotices : vireo::AnalyticsNVIRAdsDelegate {
    std::vector<std::string> got;
    void noPreApp() override { got.push_back("noPreApp"); }
    void noInApp() override { got.push_back("noInApp"); }
    void playedPreApp() override {}
    void playedInApp() override {}
    void bannerTapEnded() override {}
    void bannerTapStarted() override {}
    void noBanner() override {}
    void displayedBanner() override {}
    void noVIRAd() override { got.push_back("noVIRAd"); }
    void playedVIRAd() override {}
};

std::vector<std::string> Vars(const Value& list) {
    std::vector<std::string> vars;
    if (const auto* a = list.array())
        for (const auto& q : *a) vars.push_back(q["var"].asString());
    return vars;
}

TEST(QueryMerge, AServerQueryTakesThePlaceOfThePendingOneAndKeepsItsAnswerAndSkip) {
    const auto skippedAt = platform::Date::fromTimeIntervalSince1970(kStart);
    Value pending = Value::array({
        Value::dict({{"var", "dob"}, {"url", "old"}, {"skipped", skippedAt}, {"value", "x"}}),
        Value::dict({{"var", "city"}, {"url", "old"}}),
    });
    AnalyticsNVIRAds::mergeQueries(pending, Value::array({Value::dict({{"var", "city"}, {"url", "new"}}),
                                                          Value::dict({{"var", "dob"}, {"url", "new"}}),
                                                          Value::dict({{"var", "pet"}, {"url", "new"}})}));
    EXPECT_EQ(Vars(pending), (std::vector<std::string>{"dob", "city", "pet"})) << "replaced in place, new ones appended";
    EXPECT_EQ(pending[0]["url"], Value("new"));
    EXPECT_EQ(pending[0]["skipped"], Value(skippedAt));
    EXPECT_EQ(pending[0]["value"], Value("x"));
    EXPECT_FALSE(pending[1].contains("skipped"));
}

class QueryTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        ui::View::setAnimationsEnabled(false);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        VireoTest::SetUp();
        start();
        state = sim::ServiceState<sim::VireoState>::Of(server);
    }
    void TearDown() override {
        VireoTest::TearDown();
        window->setHidden(true);
        ui::View::setAnimationsEnabled(true);
        unsetenv("TavioVireoAdServerURL");
    }
    void start() {
        engine->setDelegate(calls);
        engine->setLoaded(true);
        engine->di = "dev 1";
    }
    // The engine of a new run of the application, on the same store file.
    void restart() {
        engine->uninit(true);
        engine = AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->initializeWithAppKey("dummyInit", false, false);
        EXPECT_TRUE(WaitForStore(*engine));
        start();
    }
    Value query(const std::string& var, const std::string& type = "text") {
        return Value::dict({{"var", var},
                            {"type", type},
                            {"q", "What is your " + var + "?"},
                            {"url", server.url("/adserver/vireo/query?m=%measure%&v=%value%&di=%di%")}});
    }
    void setPending(std::initializer_list<Value> queries) {
        PropertyHandler::setPropsObject(Value::array(queries), "pendingqueries");
    }
    // A play request that finds no ad; the var of the query it shows, or "".
    std::string ask() {
        engine->playVideo();
        return engine->currentQuery() ? (*engine->currentQuery())["var"].asString() : std::string();
    }
    void answerText(const std::string& text) {
        auto* field = dynamic_cast<ui::TextField*>(engine->queryPage()->formElement().get());
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->becomeFirstResponder());
        ASSERT_TRUE(field->insertText(text));
        field->pressReturn();
    }
    // The answers' uploads run on workers: waits (real time, bounded) until none runs.
    void settle() {
        for (int i = 0; i < 1000 && engine->queryUploadsInFlight() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(engine->queryUploadsInFlight(), 0u);
    }
    std::vector<std::string> uploads() {
        std::lock_guard lock(state->mutex);
        return state->queryUploads;
    }
    sim::Server server;
    std::shared_ptr<sim::VireoState> state;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<NoAdNotices> calls = std::make_shared<NoAdNotices>();
};

TEST_F(QueryTest, AnAnswerIsStoredUploadedAndKeptAcrossARestart) {
    // A type the page cannot ask stands first: the next query is asked all the same.
    setPending({query("mood", "slider"), query("city")});
    ASSERT_EQ(ask(), "city");
    EXPECT_EQ(engine->queryPage()->superview(), window);
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kTempLinearAds"), Value(1));
    EXPECT_TRUE(calls->got.empty()) << "the query answers the play request for now";

    answerText("New York");
    settle();
    EXPECT_EQ(calls->got, (std::vector<std::string>{"noVIRAd"}));
    EXPECT_EQ(engine->queryPage(), nullptr);
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
    ASSERT_EQ(uploads(), (std::vector<std::string>{"/adserver/vireo/query?m=city&v=New%20York&di=dev%201"}));

    restart();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("city"), Value("New York"));
    EXPECT_EQ(Vars(PropertyHandler::propsObjectForKey("pendingqueries")), (std::vector<std::string>{"mood"}));
    const Value results = PropertyHandler::propsObjectForKey("qresults");
    ASSERT_EQ(Vars(results), (std::vector<std::string>{"city"}));
    EXPECT_TRUE(results[0]["uploaded"].isDate());
    EXPECT_TRUE(results[0]["qtime"].isDate());
    EXPECT_EQ(ask(), "") << "only the unaskable query is left";
    settle();
    EXPECT_EQ(uploads().size(), 1u) << "an uploaded answer is not sent again";
}

TEST_F(QueryTest, ADateAnswerIsUploadedAsSecondsSince1970) {
    setPending({query("dob", "date")});
    ASSERT_EQ(ask(), "dob");
    auto* picker = dynamic_cast<ui::DatePicker*>(engine->queryPage()->formElement().get());
    ASSERT_NE(picker, nullptr);
    picker->userSetDate(platform::Date::fromTimeIntervalSince1970(631'152'000));  // 1990-01-01
    engine->queryPage()->handleSubmit();
    settle();
    EXPECT_EQ(uploads(), (std::vector<std::string>{"/adserver/vireo/query?m=dob&v=631152000&di=dev%201"}));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("dob"), Value(platform::Date::fromTimeIntervalSince1970(631'152'000)));
}

TEST_F(QueryTest, ASkippedQueryWaitsADayWhileTheNextIsAsked) {
    setPending({query("dob"), query("city")});
    ASSERT_EQ(ask(), "dob");
    engine->queryPage()->handleSkip();
    EXPECT_EQ(calls->got, (std::vector<std::string>{"noVIRAd"}));
    EXPECT_EQ(Vars(PropertyHandler::propsObjectForKey("pendingqueries")), (std::vector<std::string>{"city", "dob"}));
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("dob").isNull());
    EXPECT_TRUE(uploads().empty());

    ASSERT_EQ(ask(), "city");
    engine->queryPage()->handleSkip();
    platform::Clock::advance(AnalyticsNVIRAds::kSkipSeconds - 10);
    EXPECT_EQ(ask(), "") << "both were skipped within the day";
    EXPECT_EQ(calls->got.back(), "noVIRAd");
    platform::Clock::advance(20);
    EXPECT_EQ(ask(), "dob");
}

TEST_F(QueryTest, AFailedUploadIsRetriedUntilTheServerSaysSuccess) {
    {
        std::lock_guard lock(state->mutex);
        state->queryAnswer = "later";
    }
    setPending({query("city")});
    ASSERT_EQ(ask(), "city");
    answerText("Oslo");
    settle();
    EXPECT_FALSE(PropertyHandler::propsObjectForKey("qresults")[0].contains("uploaded"));
    EXPECT_EQ(ask(), "");
    settle();
    EXPECT_EQ(uploads().size(), 2u) << "retried at the next query opportunity";
    {
        std::lock_guard lock(state->mutex);
        state->queryAnswer = "success";
    }
    EXPECT_EQ(ask(), "");
    settle();
    EXPECT_EQ(uploads().size(), 3u);
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("qresults")[0]["uploaded"].isDate());
    EXPECT_EQ(ask(), "");
    settle();
    EXPECT_EQ(uploads().size(), 3u);
}

TEST_F(QueryTest, AnExpiredAnswerIsAskedAgainAndAServerQueryOnlyRefreshesAnAnswer) {
    Value city = query("city");
    city.set("exp", 3600);
    setPending({city});
    ASSERT_EQ(ask(), "city");
    answerText("Oslo");
    settle();

    // The server sends the answered query again, with a new address and lifetime.
    Value again = query("city");
    again.set("url", server.url("/adserver/vireo/query?again=%value%"));
    again.set("exp", 7200);
    engine->mergePendingQueries(Value::array({again}));
    EXPECT_EQ(ask(), "") << "an answered variable is not asked again";
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("pendingqueries").array()->empty());
    Value answer = PropertyHandler::propsObjectForKey("qresults")[0];
    EXPECT_EQ(answer["exp"], Value(7200));
    EXPECT_EQ(answer["url"], again["url"]);
    EXPECT_EQ(answer["value"], Value("Oslo"));

    platform::Clock::advance(7201);
    EXPECT_EQ(ask(), "city");
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("qresults").array()->empty());
    answerText("Bergen");
    settle();
    // The upload may start after the settle looked (a busy machine's worker
    // starts late): the server is asked until it has it, within a bound.
    for (int i = 0; i < 1000 && (uploads().empty() || uploads().back() != "/adserver/vireo/query?again=Bergen"); ++i) {
        platform::RunLoop::main().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(uploads().empty());
    EXPECT_EQ(uploads().back(), "/adserver/vireo/query?again=Bergen") << "asked, answered and uploaded anew";
}

// The list's length is the server's: the most queries a playlist answer at
// its byte bound holds (each of a type no page asks, with its own variable)
// are merged by the fetch thread at one look-up each (quadratic in the list,
// the merge once held the playlists' lock the main loop's picks take for
// minutes), and the main loop's walk over the pending ones creates a page
// for each of only the first kMaxPendingQueries.
TEST_F(QueryTest, TheLongestQueryListAnAnswerHoldsIsCutAndWalkedInAShortTurn) {
    const std::size_t perQuery = std::string("<dict><key>var</key><string>v00000</string>"
                                             "<key>type</key><string>x</string></dict>").size();
    const std::size_t count = AnalyticsNVIRAds::kMaxPlaylistBytes / perQuery;
    platform::Array incoming;
    incoming.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        incoming.push_back(Value::dict({{"var", "v" + std::to_string(i)}, {"type", "x"}}));
    const Value list(std::move(incoming));
    // Cost in proportion: the elements visited, for the whole list and for
    // one a tenth as long, over a pending list already full.
    for (const std::size_t length : {count / 10, count}) {
        SCOPED_TRACE(length);
        Value pending;
        Value some(platform::Array(list.array()->begin(), list.array()->begin() + static_cast<std::ptrdiff_t>(length)));
        std::uint64_t work = 0;
        AnalyticsNVIRAds::mergeQueries(pending, some, &work);
        AnalyticsNVIRAds::mergeQueries(pending, some, &work);  // again, over the full pending list
        EXPECT_LE(work, 2 * (length + AnalyticsNVIRAds::kMaxPendingQueries)) << "one look-up a query";
    }
    OffMain([&] { engine->mergePendingQueries(list); });
    const Value pending = PropertyHandler::propsObjectForKey("pendingqueries");
    ASSERT_TRUE(pending.array());
    EXPECT_EQ(pending.array()->size(), AnalyticsNVIRAds::kMaxPendingQueries);
    EXPECT_EQ(pending[0]["var"], Value("v0")) << "the first ones are kept";

    bool shown = true;
    platform::RunLoop::main().post([&] { shown = engine->startQuery(); });
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(shown);
    EXPECT_EQ(engine->queryWalk(), AnalyticsNVIRAds::kMaxPendingQueries) << "the walk covers the kept ones only";
}

// The fetch thread's merge never waits for the playlists' lock, which the
// main loop's picks take: with that lock held (a pick, a caching pass's
// swap), the queries of an answer still come in.
TEST_F(QueryTest, TheMergeDoesNotWaitForThePlaylistsLock) {
    std::thread fetch;
    {
        std::lock_guard playlists(vireo::CreativeCache::shared().lock());
        // An answer that only brings queries, as the fetch thread handles it.
        const platform::Data answer = platform::PropertyList::write(
            Value::dict({{"valid", 0}, {"queries", Value::array({query("city")})}}), platform::PropertyList::Format::XML);
        fetch = std::thread([this, answer] { engine->handleLoad("request", answer); });
        auto arrived = [] { return PropertyHandler::propsObjectForKey("pendingqueries").isArray(); };
        for (int i = 0; i < 3000 && !arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(arrived()) << "the merge waited for the playlists' lock";
    }
    fetch.join();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("pendingqueries")[0]["var"], Value("city"));
}

// A query's question is the server's text, laid out in the page's text
// field at every draw on the main loop: it is kept to its bound as the
// answer is read, cut on a whole character, and the page shows what was
// kept; a shorter one is kept whole.
TEST_F(QueryTest, AQuestionIsKeptToItsBoundOnAWholeCharacter) {
    const std::size_t bound = AnalyticsNVIRAds::kMaxQuestionBytes;
    const std::string e = "\xC3\xA9";  // two bytes
    auto repeated = [](const std::string& text, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += text;
        return out;
    };
    struct Case {
        const char* name;
        std::string q;
        std::string kept;
    };
    const Case cases[] = {
        {"ordinary", "What is your city?", "What is your city?"},
        {"at its bound", std::string(bound, 'x'), std::string(bound, 'x')},
        {"past its bound, which falls inside a character", "a" + repeated(e, bound / 2) + "tail",
         "a" + repeated(e, bound / 2 - 1)},
        {"as long as the playlist holds", std::string(3u << 20, 'x'), std::string(bound, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPending({});
        Value asked = query("city");
        asked.set("q", c.q);
        const platform::Data answer = platform::PropertyList::write(
            Value::dict({{"valid", 0}, {"queries", Value::array({asked})}}), platform::PropertyList::Format::Binary);
        OffMain([&] { engine->handleLoad("report", answer); });
        const Value pending = PropertyHandler::propsObjectForKey("pendingqueries");
        ASSERT_EQ(pending.size(), 1u);
        // Compared whole, but not printed whole (megabytes) when they differ.
        const std::string kept = pending[0]["q"].asString();
        EXPECT_EQ(kept.size(), c.kept.size());
        EXPECT_TRUE(kept == c.kept) << "the question's first bytes";
        EXPECT_TRUE(platform::IsValidUTF8(kept));
        ASSERT_EQ(ask(), "city");
        EXPECT_TRUE(engine->queryPage()->questionField()->text() == c.kept) << "the page shows what was kept";
        engine->queryPage()->handleSkip();
        settle();
    }
}

TEST_F(QueryTest, NoQueryIsShownToAMinorOrOverAnotherAd) {
    setPending({query("city")});
    constexpr double kYear = 31'536'000;
    PropertyHandler::setPropsObject(Value(platform::Date::fromTimeIntervalSince1970(kStart - 17.5 * kYear)), "dob");
    EXPECT_EQ(ask(), "");
    EXPECT_EQ(calls->got, (std::vector<std::string>{"noVIRAd"}));
    PropertyHandler::setPropsObject(Value(platform::Date::fromTimeIntervalSince1970(kStart - 18.5 * kYear)), "dob");
    PropertyHandler::setPropsObject(Value(1), "kTempLinearAds");
    EXPECT_FALSE(engine->startQuery());
    PropertyHandler::removePropsObjectForKey("kTempLinearAds");
    EXPECT_EQ(ask(), "city");
}

TEST_F(QueryTest, TheFetchThreadsMergeAndTheMainThreadsSkipsLoseNothing) {
    setPending({query("a"), query("b"), query("c")});
    std::atomic<bool> stop{false};
    std::thread fetch([&] {
        while (!stop) engine->mergePendingQueries(Value::array({query("a"), query("b"), query("c"), query("d")}));
    });
    // A skip that a merge overwrote would let the query be asked again the same day.
    int day = 0;
    std::set<std::pair<std::string, int>> asked;
    for (int i = 0; i < 60; ++i) {
        if (!engine->startQuery()) {
            platform::Clock::advance(AnalyticsNVIRAds::kSkipSeconds);
            ++day;
            continue;
        }
        const std::string var = (*engine->currentQuery())["var"].asString();
        EXPECT_TRUE(asked.insert({var, day}).second) << var << " asked twice on day " << day;
        engine->queryPage()->handleSkip();
    }
    stop = true;
    fetch.join();
    auto vars = Vars(PropertyHandler::propsObjectForKey("pendingqueries"));
    std::sort(vars.begin(), vars.end());
    EXPECT_EQ(vars, (std::vector<std::string>{"a", "b", "c", "d"})) << "each variable once, none lost";
}

// The query page is a plain view in the key window: taken down by someone
// else (out of its window, the window hidden and freed, the window freed)
// it ends the play request once as its own skip does, gives the screen back
// and resumes the banners; unanswered, it is asked again. With the engine
// let go first, nothing is told.
TEST_F(QueryTest, EveryEndOfTheQueryPageEndsThePlayOnce) {
    struct Way {
        const char* name;
        std::function<void()> end;
        bool skipped = false;  // its own skip: not asked again the same day
    };
    const std::vector<Way> ways = {
        {"its own skip", [this] { engine->queryPage()->handleSkip(); }, true},
        {"its view taken out of the window",
         [this] {
             for (const auto& view : std::vector(window->subviews()))
                 if (std::dynamic_pointer_cast<vireo::QueryPage>(view)) view->removeFromSuperview();
         }},
        {"the window hidden, then freed",
         [this] {
             window->setHidden(true);
             platform::RunLoop::main().runPending();
             window.reset();
         }},
        {"the window freed",
         [this] {
             window->setHidden(true);
             window.reset();
         }},
    };
    for (const bool engineGone : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (engineGone ? ", the engine let go first" : ""));
            if (!window) window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
            window->makeKeyAndVisible();
            PropertyHandler::removePropsObjectForKey("pendingqueries");
            setPending({query("city")});
            calls->got.clear();
            ASSERT_EQ(ask(), "city");
            std::weak_ptr<vireo::QueryPage> page = engine->queryPage();
            std::weak_ptr<AnalyticsNVIRAds> gone;
            if (engineGone && !way.skipped) {
                gone = engine;
                engine.reset();
            }
            way.end();
            for (int i = 0; i < 5; ++i) platform::RunLoop::main().runPending();
            if (gone.lock() || !engine) {
                EXPECT_TRUE(calls->got.empty()) << "an engine let go tells nothing";
                EXPECT_FALSE(gone.lock());
                engine = AnalyticsNVIRAds::create({0, 0, 320, 48});
                engine->initializeWithAppKey("dummyInit", false, false);
                ASSERT_TRUE(WaitForStore(*engine));
                start();
            } else {
                EXPECT_EQ(calls->got, (std::vector<std::string>{"noVIRAd"})) << "one end";
                EXPECT_FALSE(engine->queryPage());
                EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
            }
            EXPECT_FALSE(page.lock()) << "nothing keeps it";
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "the screen is free";

            // The next play request is taken; an unanswered query is asked again.
            if (!window) window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
            window->makeKeyAndVisible();
            calls->got.clear();
            EXPECT_EQ(ask(), way.skipped ? "" : "city");
            if (engine->queryPage()) engine->queryPage()->handleSkip();
            EXPECT_EQ(calls->got, (std::vector<std::string>{"noVIRAd"}));
        }
    }
}

// An answer's upload runs on the engine's worker with the server's 10 s;
// the engine's stop (a facade's close) ends it rather than waiting for it.
TEST_F(QueryTest, AStopNeverWaitsForAnAnswersUpload) {
    server.setMisbehaviour("/adserver/vireo/query", sim::Misbehaviour::stallAfterHead());
    setPending({query("city")});
    ASSERT_EQ(ask(), "city");
    answerText("Oslo");
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !uploads().empty(); }, 10)) << "the upload never began";
    ASSERT_EQ(engine->queryUploadsInFlight(), 1u);
    HeldPeerWatch watch([&] { server.stop(); });
    watch.guard([&] { engine->uninit(true); });
    EXPECT_FALSE(watch.held()) << "the stop waited on the upload to a server that did not answer: " << watch.what();
    EXPECT_EQ(engine->workerCount(), 0u);
}

// The store keys the engine keeps for itself against names a server gives
// its queries: a query for one of the engine's keys is never asked nor its
// answer stored (it would replace a playlist, a counter or a flag, and the
// engine would stop serving); any other name keeps its answer.
TEST_F(QueryTest, AnAnswerNeverWritesOverAKeyTheEngineKeeps) {
    const struct {
        const char* var;
        bool engines;
    } cases[] = {
        {"current_playlist", true}, {"new_playlist", true},       {"cached_list", true},
        {"pendingqueries", true},   {"qresults", true},           {"chsettings", true},
        {"apst", true},             {"apet", true},               {"saved", true},
        {"kTempcg", true},          {"kTempLinearAds", true},     {"ktempCurrentLevel", true},
        {"kDC7", true},             {"kMC7", true},               {"inappformsdaycounter", true},
        {"bannermonthcounter", true}, {"preappyearcounter", true}, {"", true},
        {"dob", false},             {"yob", false},               {"city", false},
        {"playlist", false},        {"counter", false},           {"kT", false},
    };
    const Value sentinel(platform::Dictionary{{"kept", Value("by the engine")}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("var \"") + c.var + "\"");
        PropertyHandler::removePropsObjectForKey("pendingqueries");
        if (c.engines) PropertyHandler::setPropsObject(sentinel, c.var);
        else PropertyHandler::removePropsObjectForKey(c.var);
        EXPECT_EQ(PropertyHandler::isEngineKey(c.var), c.engines);

        // From the playlist answer: an engine's key is passed over.
        engine->mergePendingQueries(Value::array({query(c.var)}));
        EXPECT_EQ(Vars(PropertyHandler::propsObjectForKey("pendingqueries")).size(), c.engines ? 0u : 1u);
        // Kept in a pending list from before: never asked.
        setPending({query(c.var)});
        const std::string asked = ask();
        EXPECT_EQ(asked.empty(), c.engines);
        if (!asked.empty()) engine->queryPage()->handleSkip();
        // An answer that names it all the same is not stored over it.
        Value answer = query(c.var);
        answer.set("value", "user's answer");
        answer.set("qtime", platform::Date::now());
        engine->queryDone(answer);
        settle();
        if (c.engines)
            EXPECT_NE(PropertyHandler::propsObjectForKey(c.var), Value("user's answer"));
        else
            EXPECT_EQ(PropertyHandler::propsObjectForKey(c.var), Value("user's answer"));
        // The next case starts clean (a stand-in "ad on screen" flag would hold every query back).
        PropertyHandler::removePropsObjectForKey(c.var);
    }
}

}  // namespace
}  // namespace vireotest
