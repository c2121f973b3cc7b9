/*
 * Ties a reachability handle to the host name or address it was made for and remembers the run
 * loops it is scheduled on. Scheduling passes the notification switch and the duplicate check,
 * then sets a callback on the handle, and the loop is recorded only once both platform steps
 * succeed. A change then posts the notification, and destruction takes the handle off its loop.
 */
#include "ads/vireo/vir_ReachabilityQuery.h"

#include <algorithm>

#include "ads/vireo/vir_Reachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace vireo {

vir_ReachabilityQuery::vir_ReachabilityQuery(std::string hostNameOrAddress,
                                                     std::shared_ptr<platform::net::Reachability> ref)
    : reachabilityRef_(std::move(ref)), hostNameOrAddress_(std::move(hostNameOrAddress)) {}

vir_ReachabilityQuery::~vir_ReachabilityQuery() { unscheduleFromAll(); }

bool vir_ReachabilityQuery::isScheduledOnRunLoop(const platform::RunLoop* runLoop) const {
    return std::find(runLoops_.begin(), runLoops_.end(), runLoop) != runLoops_.end();
}

platform::RunLoop* vir_ReachabilityQuery::startListeningForReachabilityChanges(platform::net::Reachability& ref,
                                                                                 platform::RunLoop* runLoop) {
    // The platform's handles call back on the main run loop only.
    if (runLoop != &platform::RunLoop::main()) return nullptr;
    // The callback captures nothing, so it never touches this query, whose lifetime may end before
    // the handle's if others share it.
    const bool registered = ref.setCallback([](platform::net::Reachability&, platform::net::ReachabilityFlags) {
        platform::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification);
    });
    if (!registered || !ref.scheduleWithMainRunLoop()) return nullptr;
    return runLoop;
}

void vir_ReachabilityQuery::scheduleOnRunLoop(platform::RunLoop* runLoop) {
    if (!vir_Reachability::sharedReachability().networkStatusNotificationsEnabled()) return;
    if (!runLoop || !reachabilityRef_ || isScheduledOnRunLoop(runLoop)) return;
    if (startListeningForReachabilityChanges(*reachabilityRef_, runLoop)) runLoops_.push_back(runLoop);
}

void vir_ReachabilityQuery::unscheduleFromAll() {
    // Only the main loop can be recorded by scheduling, and only once, so a single call undoes it;
    // an empty list means there is nothing to undo.
    if (reachabilityRef_ && !runLoops_.empty()) reachabilityRef_->unscheduleFromMainRunLoop();
    runLoops_.clear();
}

}  // namespace vireo
