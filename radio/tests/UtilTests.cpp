/*
 * Checks the small helpers the radio code rests on: the growable table and the station list, the
 * MD5 digest, the byte search and the reachability rules. Most tests are tables of cases that call
 * a function directly. The reachability fixture installs a probe that answers with flags chosen by
 * the test and notes each target asked about. This lets connectivity, the factories and the change
 * notifier be driven without a real network.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "radio/CBaseMgr.h"
#include "radio/CTable.h"
#include "radio/CUtil.h"
#include "radio/DataSearch.h"
#include "radio/RadioEvents.h"
#include "radio/StringUtil.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

// Copies the elements out by value, so a test can compare the whole table in one step and later
// changes don't touch the copy.
std::vector<unsigned> Contents(CTable<unsigned>& t) {
    std::vector<unsigned> v;
    for (unsigned i = 0; i < t.count(); ++i) v.push_back(*t.Element(i));
    return v;
}

TEST(Table, InsertBeyondTheEndAppendsAndInsertAtZeroShifts) {
    CTable<unsigned> t;
    // Cast to unsigned, -1 is the largest possible index and therefore lies beyond the end, which
    // makes it a way to append.
    for (unsigned v : {10u, 20u, 30u}) t.Insert(v, static_cast<unsigned>(-1));
    // Index 5 in a table of three puts the element at index 3. No gap is filled with zeros.
    t.Insert(40, 5);
    EXPECT_EQ(Contents(t), (std::vector<unsigned>{10, 20, 30, 40}));
    t.Insert(5, 0);
    EXPECT_EQ(Contents(t), (std::vector<unsigned>{5, 10, 20, 30, 40}));
}

TEST(Table, RemovingTheLastElementLeavesNoBlock) {
    CTable<unsigned> t;
    t.Insert(7, 0);
    ASSERT_NE(t.block(), nullptr);
    // Removing the only element also frees the memory, so a pointer taken from block() earlier
    // must not be used afterwards.
    t.Remove(0);
    EXPECT_EQ(t.count(), 0u);
    EXPECT_EQ(t.block(), nullptr);
}

TEST(Table, CallbacksSeeElementsAfterStoreAndBeforeLeaving) {
    std::vector<std::string> log;  // outlives the table, whose end calls back
    CTable<unsigned> t;
    t.setAdded([&](unsigned* e) { log.push_back("+" + std::to_string(*e)); });
    t.setRemoved([&](unsigned* e) { log.push_back("-" + std::to_string(*e)); });
    t.Insert(1, 0);
    t.Insert(2, 1);
    t.Remove(0);
    t.SetCount(3);  // grows by two zero elements
    EXPECT_EQ(Contents(t), (std::vector<unsigned>{2, 0, 0}));
    // Shrinking from three to one reports each of the two dropped zeros. The log is compared while
    // the table still lives, so the end of element 2 is not in it.
    t.SetCount(1);
    EXPECT_EQ(log, (std::vector<std::string>{"+1", "+2", "-1", "+0", "+0", "-0", "-0"}));
}

TEST(Table, OutOfBoundsAccessIsLoggedAndIgnored) {
    platform::LogCapture capture;
    CTable<unsigned> t(3);
    // With three elements, index 3 is the first invalid one. The caller gets a null pointer and
    // has to check for it.
    EXPECT_EQ(t.Element(3), nullptr);
    t.Remove(7);
    EXPECT_EQ(t.count(), 3u);
    EXPECT_TRUE(capture.contains("Trying to access out of bounds"));
    EXPECT_TRUE(capture.contains("Trying to remove element 7 with a count of 3"));
}

TEST(Table, EmptyingATableWithoutABlockIsLogged) {
    static constexpr const char* kNoMemory = "Somehow our count is 0 and yet we have no memory";
    platform::LogCapture capture;
    {
        CTable<unsigned> t;
        t.Insert(1, 0);
        t.Remove(0);  // frees the block it had: nothing to report
        EXPECT_FALSE(capture.contains(kNoMemory));
    }  // the emptied table ends with no block left to free
    EXPECT_TRUE(capture.contains(kNoMemory));
}

TEST(Table, ObjectTableOwnsOneReferencePerElement) {
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    std::weak_ptr<int> wa = a, wb = b;
    {
        CTable<std::shared_ptr<int>> t;
        // Moving leaves the local pointers empty, so the table holds the only references and the
        // weak pointers show exactly when it lets go.
        t.Insert(std::move(a), 0);
        t.Insert(std::move(b), 1);
        EXPECT_FALSE(wa.expired());
        t.Remove(0);  // releases the first object
        EXPECT_TRUE(wa.expired());
        EXPECT_FALSE(wb.expired());
    }  // the table ends: everything it held is released
    EXPECT_TRUE(wb.expired());
}

TEST(BaseMgr, FindsTheFirstOfTwoEqualIdsAndCopesWithoutTable) {
    CBaseMgr mgr;
    EXPECT_EQ(mgr.GetStationCount(), 0u);
    EXPECT_EQ(mgr.FindIndexByID(5), -1);
    // A missing station answers 0, while a failed search answers -1. The two results must not be
    // tested in the same way.
    EXPECT_EQ(mgr.GetStationIDAtIndex(0), 0u);
    mgr.RemoveStationAtIndex(0);  // nothing to remove, no table made
    EXPECT_EQ(mgr.stations(), nullptr);

    for (unsigned id : {3u, 5u, 9u, 5u}) mgr.AddStationByID(id);
    EXPECT_EQ(mgr.FindIndexByID(5), 1);
    // The index comes first and the ID second. The list becomes 11, 3, 5, 9, 5.
    mgr.InsertStationToIndex_withTableCell(0, 11);
    EXPECT_EQ(mgr.GetStationIDAtIndex(0), 11u);
    EXPECT_EQ(mgr.GetStationCount(), 5u);
}

TEST(Md5, HexDigestOfUtf8Bytes) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"\xc3\xa9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
    };
    // The digest is taken over bytes, not characters: the last case is a single accented letter
    // that takes two bytes in UTF-8.
    for (const auto& c : cases) EXPECT_EQ(md5sum(c.text), c.digest) << c.text;
}

TEST(DataSearch, FindsOnlyCompleteOccurrences) {
    const platform::Data hay = platform::Data::fromString("abcabcXY");
    const platform::Data empty;
    struct Case {
        const char* needle;  // null: no needle
        std::size_t start;
        DataRange expected;
    } cases[] = {
        {"abc", 0, {0, 3}},
        {"abc", 1, {3, 3}},         // the search starts at the index
        {"XY", 0, {6, 2}},          // ends exactly at the last byte
        {"XYZ", 0, {kNotFound, 0}},  // runs into the end: no match
        {"cX", 7, {kNotFound, 0}},  // longer than what remains
        {"abc", 100, {kNotFound, 0}},
        {"", 0, {kNotFound, 0}},
        {nullptr, 0, {kNotFound, 0}},
    };
    for (const auto& c : cases) {
        // A null needle and an empty one are different inputs with the same answer. The pointer
        // passed below is null only when the case has no needle.
        const platform::Data needle = c.needle ? platform::Data::fromString(c.needle) : platform::Data();
        // A found position counts from the start of the data, not from the start index: searching
        // for "abc" from 1 gives 3, not 2.
        EXPECT_EQ(rangeOfData(hay, c.needle ? &needle : nullptr, c.start), c.expected)
            << (c.needle ? c.needle : "(none)") << " from " << c.start;
    }
    const platform::Data needle = platform::Data::fromString("a");
    EXPECT_EQ(rangeOfData(empty, &needle, 0), (DataRange{kNotFound, 0}));
}

TEST(Reachability, StatusFromFlags) {
    // Reachable is the basis for any connection. A required connection cancels it unless it comes
    // up on traffic or on demand, and needing intervention cancels that again. WWAN only chooses
    // the kind of network. Local Wi-Fi asks for a direct link as well.
    const std::uint32_t R = CUtil::kReachable, REQ = CUtil::kConnectionRequired,
                        TRAFFIC = CUtil::kConnectionOnTraffic, DEMAND = CUtil::kConnectionOnDemand,
                        INTERVENE = CUtil::kInterventionRequired, WWAN = CUtil::kIsWWAN, DIRECT = CUtil::kIsDirect;
    struct Case {
        std::uint32_t flags;
        int network;
        int localWiFi;
    } cases[] = {
        {0, CUtil::NotReachable, CUtil::NotReachable},
        {WWAN, CUtil::NotReachable, CUtil::NotReachable},
        {R, CUtil::ReachableViaWiFi, CUtil::NotReachable},
        {R | WWAN, CUtil::ReachableViaWWAN, CUtil::NotReachable},
        {R | REQ, CUtil::NotReachable, CUtil::NotReachable},
        {R | REQ | TRAFFIC, CUtil::ReachableViaWiFi, CUtil::NotReachable},
        {R | REQ | DEMAND, CUtil::ReachableViaWiFi, CUtil::NotReachable},
        {R | REQ | TRAFFIC | INTERVENE, CUtil::NotReachable, CUtil::NotReachable},
        {R | DIRECT, CUtil::ReachableViaWiFi, CUtil::ReachableViaWiFi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CUtil::networkStatusForFlags(c.flags), c.network) << std::hex << c.flags;
        EXPECT_EQ(CUtil::localWiFiStatusForFlags(c.flags), c.localWiFi) << std::hex << c.flags;
    }
}

// The probe reads the flags member on each call, so a test changes the answer by assigning to it,
// even after the code under test has started. The probe captures the fixture and therefore must be
// removed before the fixture ends.
class ReachabilityProbe : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ResetRadioState();
        CUtil::SetFlagsProbe([this](const std::string& target) -> std::optional<std::uint32_t> {
            targets.push_back(target);
            return flags;
        });
    }
    void TearDown() override { testing::ResetRadioState(); }

    std::optional<std::uint32_t> flags;
    std::vector<std::string> targets;
};

TEST_F(ReachabilityProbe, ConnectivityTests) {
    struct Case {
        std::optional<std::uint32_t> flags;
        bool wifi, network, connected;
    } cases[] = {
        {std::nullopt, false, false, false},
        {0, false, false, false},
        {CUtil::kReachable | CUtil::kIsDirect, true, true, true},
        {CUtil::kReachable | CUtil::kIsWWAN, false, true, true},
        {CUtil::kReachable | CUtil::kConnectionRequired, true, true, false},
    };
    // In the last case a connection is still required: the Wi-Fi and network tests say yes, but
    // connectedToNetwork says no. The three calls are not interchangeable.
    for (const auto& c : cases) {
        flags = c.flags;
        EXPECT_EQ(CUtil::HasWifiConnection(), c.wifi);
        EXPECT_EQ(CUtil::HasNetworkConnection(), c.network);
        EXPECT_EQ(CUtil::connectedToNetwork(), c.connected);
    }
    // The Wi-Fi test asks about the probe host, the network test about any address.
    EXPECT_EQ(targets.front(), CUtil::ProbeHostName());
    EXPECT_EQ(targets.back(), "0.0.0.0");
}

TEST_F(ReachabilityProbe, FactoriesAndLocalWiFiRule) {
    EXPECT_EQ(CUtil::reachabilityWithHostName(""), nullptr);
    auto local = CUtil::reachabilityForLocalWiFi();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->activeRef(), "169.254.0.0");
    // The same flags give two answers: the local Wi-Fi object insists on a direct link, the
    // internet one doesn't.
    flags = CUtil::kReachable;  // reachable, but not a direct link
    EXPECT_EQ(local->currentReachabilityStatus(), CUtil::NotReachable);
    EXPECT_EQ(CUtil::reachabilityForInternetConnection()->currentReachabilityStatus(), CUtil::ReachableViaWiFi);
    flags = CUtil::kReachable | CUtil::kIsDirect;
    EXPECT_TRUE(local->isConnected());
}

TEST_F(ReachabilityProbe, ProbeHostComesFromTheGuideServiceSetting) {
    EXPECT_EQ(CUtil::ProbeHostName(), "127.0.0.1");  // Info.plist: the simulator
    // The environment variable takes precedence over the setting in Info.plist. Only the host is
    // used; the scheme, port and path are dropped.
    setenv("TavioGuideServiceURL", "http://guide.example:8080/GuideWebServices", 1);
    EXPECT_EQ(CUtil::ProbeHostName(), "guide.example");
    // The environment belongs to the whole process, so the variable is removed to let later tests
    // see the configured host again.
    unsetenv("TavioGuideServiceURL");
}

TEST_F(ReachabilityProbe, NotifierPostsWhenTheStatusChanges) {
    platform::Clock::useManualTime();
    platform::LogCapture capture;
    // Set before the notifier starts, so that this status is the starting point and the first ten
    // seconds bring no change to report.
    flags = CUtil::kReachable;
    int changes = 0;
    void* object = nullptr;
    // Only the address of this variable matters; it identifies the observer at the notification
    // center.
    int observer = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        &observer, kNetworkConnectivityChangeEvent, nullptr, [&](const platform::Notification& n) {
            ++changes;
            object = n.object;
        });

    auto util = CUtil::Instance();
    ASSERT_TRUE(util->startNotifier());
    platform::RunLoop::main().runFor(10);
    EXPECT_EQ(changes, 0);

    // Flags of 0 mean not reachable. The one change is posted once, however often the status is
    // looked at during the ten seconds.
    flags = 0;
    platform::RunLoop::main().runFor(10);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(object, util.get());
    EXPECT_TRUE(capture.contains("NO CONNECTION=============="));

    util->stopNotifier();
    // The status changes again, but after stopNotifier nobody looks, so the count stays at 1.
    flags = CUtil::kReachable;
    platform::RunLoop::main().runFor(10);
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace radio
