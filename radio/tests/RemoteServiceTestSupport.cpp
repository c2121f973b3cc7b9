/*
 * Gives each test newly reset service instances, an emptied cookie store and settings that point
 * at the fixture's server. SetUp installs the simulated services before it sets their URLs, and
 * TearDown waits for the workers before it undoes both.
 */
#include "radio/tests/RemoteServiceTestSupport.h"

#include <cstdlib>

#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "radio/CEmailService.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationPrerollService.h"
#include "radio/CVersionAndPrerollConfigService.h"

namespace radio::testing {

namespace {

// SetUp and TearDown both walk this list, so a key added here is set and also unset again.
constexpr const char* kKeys[] = {"TavioRelayServiceURL", "TavioPlayHistoryServiceURL", "TavioConfigurationURL",
                                 "TavioPrerollServiceURL", "TavioEmailRequestServiceURL"};

void ResetServices() {
    CInteractiveRadioService::ResetInstance();
    CVersionAndPrerollConfigService::ResetInstance();
    CStationGuidePrerollService::ResetInstance();
    CStationPrerollService::ResetInstance();
    CStaticBannerService::ResetInstance();
    CEmailService::ResetInstance();
    platform::net::HTTPCookieStorage::shared().deleteAllCookies();
}

}  // namespace

void RemoteServiceTest::SetUp() {
    GuideTest::SetUp();
    ResetServices();
    for (const char* service : {"relay", "config", "preroll", "email"}) ASSERT_TRUE(server.installService(service));
    for (const char* key : kKeys) setenv(key, server.baseURL().c_str(), 1);
}

void RemoteServiceTest::TearDown() {
    // EXPECT rather than ASSERT: when the wait fails the clean-up below must still run, or the
    // settings would leak into later tests.
    EXPECT_TRUE(CBaseXMLService::WaitForWorkers(30));
    platform::ui::AlertView::dismissAllSilently();
    platform::ui::Application::resetShared();
    ResetServices();
    for (const char* key : kKeys) unsetenv(key);
    GuideTest::TearDown();
}

}  // namespace radio::testing
