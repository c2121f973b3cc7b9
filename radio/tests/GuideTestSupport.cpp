/*
 * Records bus events for the web-service tests and points the service settings at a local
 * simulator. ServiceEvents registers a handler for each watched name; the handlers append records
 * under a mutex on whichever thread the event arrives, and tests read copies or pump the main loop
 * until a count is reached. The fixture publishes the server's address only once the server runs,
 * and waits for the workers before stopping it.
 */
#include "radio/tests/GuideTestSupport.h"

#include <cstdlib>

#include "radio/CBaseXMLService.h"
#include "radio/CEventMgr.h"
#include "radio/CUtil.h"
#include "radio/tests/StreamTestSupport.h"

#include "platform/foundation/RunLoop.h"

namespace radio::testing {

namespace {
constexpr const char* kServiceKeys[] = {"TavioGuideServiceURL", "TavioStreamProviderURL", "TavioSiteIDServiceURL"};
}

ServiceEvents::ServiceEvents(std::vector<std::string> names) : watched_(std::move(names)) {
    for (const auto& name : watched_) {
        // The owner passed here is `this`, so the single Unregister in the destructor covers every
        // name. The name is captured by value because the handler outlives the loop.
        CEventMgr::Register(this,
                            [this, name](const platform::Notification& n) {
                                Record r;
                                r.name = name;
                                auto error = CEventMgr::ErrorFromNotification(n);
                                r.hasError = error.has_value();
                                r.errorCode = error ? error->code : 0;
                                r.onMain = platform::RunLoop::isMainThread();
                                std::lock_guard lock(mutex_);
                                records_.push_back(std::move(r));
                            },
                            name);
    }
}

ServiceEvents::~ServiceEvents() { CEventMgr::Unregister(this); }

std::vector<ServiceEvents::Record> ServiceEvents::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> ServiceEvents::names() const {
    std::vector<std::string> out;
    // records() hands back a copy, so the loop runs without holding the mutex.
    for (const auto& r : records()) out.push_back(r.name);
    return out;
}

int ServiceEvents::count(const std::string& name) const {
    int n = 0;
    for (const auto& r : records()) n += r.name == name;
    return n;
}

bool ServiceEvents::waitFor(const std::string& name, double seconds, int times) const {
    // At least, not exactly: several firings may land between two checks.
    return PumpUntil([&] { return count(name) >= times; }, seconds);
}

void ServiceEvents::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void GuideTest::SetUp() {
    StoreTest::SetUp();
    server.installService("guide");
    ASSERT_TRUE(server.start());
    // The last argument makes setenv replace a value already in the environment.
    for (const char* key : kServiceKeys) setenv(key, server.baseURL().c_str(), 1);
    SetWiFi(true);
}

void GuideTest::TearDown() {
    // Workers still running would report into the next test.
    EXPECT_TRUE(CBaseXMLService::WaitForWorkers(30));
    server.stop();
    for (const char* key : kServiceKeys) unsetenv(key);
    StoreTest::TearDown();
}

void GuideTest::SetWiFi(bool on) {
    // `on` is captured by value, as the probe runs after this call has returned. Off still means
    // reachable, but over the mobile network.
    CUtil::SetFlagsProbe([on](const std::string&) -> std::optional<std::uint32_t> {
        return on ? CUtil::kReachable | CUtil::kIsDirect : CUtil::kReachable | CUtil::kIsWWAN;
    });
}

}  // namespace radio::testing
