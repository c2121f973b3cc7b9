/*
 * Turns the platform's reachability callbacks into posts of
 * kNetworkReachabilityChangedNotification. scheduleOnRunLoop checks the conditions,
 * startListeningForReachabilityChanges sets the callback and then schedules the handle, and a run
 * loop enters runLoops_ once both have succeeded. That list prevents a second scheduling and tells
 * unscheduleFromAll, which the destructor runs, whether there is anything to undo.
 */
#include "ads/broker/AdBrokerReachabilityQuery.h"

#include <algorithm>

#include "ads/broker/AdBrokerReachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace broker {

AdBrokerReachabilityQuery::AdBrokerReachabilityQuery(std::string hostNameOrAddress,
                                                     std::shared_ptr<platform::net::Reachability> ref)
    : reachabilityRef_(std::move(ref)), hostNameOrAddress_(std::move(hostNameOrAddress)) {}

AdBrokerReachabilityQuery::~AdBrokerReachabilityQuery() { unscheduleFromAll(); }

bool AdBrokerReachabilityQuery::isScheduledOnRunLoop(const platform::RunLoop* runLoop) const {
    return std::find(runLoops_.begin(), runLoops_.end(), runLoop) != runLoops_.end();
}

platform::RunLoop* AdBrokerReachabilityQuery::startListeningForReachabilityChanges(platform::net::Reachability& ref,
                                                                                 platform::RunLoop* runLoop) {
    // The platform's handles call back on the main run loop only.
    if (runLoop != &platform::RunLoop::main()) return nullptr;
    // The callback captures nothing, so it does not depend on this query's lifetime. It drops the
    // flags too: observers learn that something changed and must read the status again.
    const bool registered = ref.setCallback([](platform::net::Reachability&, platform::net::ReachabilityFlags) {
        platform::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification);
    });
    if (!registered || !ref.scheduleWithMainRunLoop()) return nullptr;
    return runLoop;
}

void AdBrokerReachabilityQuery::scheduleOnRunLoop(platform::RunLoop* runLoop) {
    if (!AdBrokerReachability::sharedReachability().networkStatusNotificationsEnabled()) return;
    if (!runLoop || !reachabilityRef_ || isScheduledOnRunLoop(runLoop)) return;
    if (startListeningForReachabilityChanges(*reachabilityRef_, runLoop)) runLoops_.push_back(runLoop);
}

void AdBrokerReachabilityQuery::unscheduleFromAll() {
    // One call is enough, since startListeningForReachabilityChanges accepts no loop but the main
    // one.
    if (reachabilityRef_ && !runLoops_.empty()) reachabilityRef_->unscheduleFromMainRunLoop();
    runLoops_.clear();
}

}  // namespace broker
