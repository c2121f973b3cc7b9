#pragma once
// One watched target of vir_Reachability: the platform's reachability
// handle for a host name or address, and the run loops it is scheduled on
// for change callbacks (only the main run loop exists here). Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/net/Reachability.h"

namespace platform {
class RunLoop;
}

namespace vireo {

class vir_ReachabilityQuery {
public:
    vir_ReachabilityQuery(std::string hostNameOrAddress, std::shared_ptr<platform::net::Reachability> ref);
    ~vir_ReachabilityQuery();
    vir_ReachabilityQuery(const vir_ReachabilityQuery&) = delete;
    vir_ReachabilityQuery& operator=(const vir_ReachabilityQuery&) = delete;

    const std::shared_ptr<platform::net::Reachability>& reachabilityRef() const { return reachabilityRef_; }
    const std::vector<platform::RunLoop*>& runLoops() const { return runLoops_; }
    const std::string& hostNameOrAddress() const { return hostNameOrAddress_; }

    // Only while the shared reachability's notices are on, for a given run
    // loop the query is not yet on: the change callback (which posts
    // kNetworkReachabilityChangedNotification) is registered and the handle
    // scheduled; the run loop is listed on success.
    void scheduleOnRunLoop(platform::RunLoop* runLoop);
    bool isScheduledOnRunLoop(const platform::RunLoop* runLoop) const;
    // Schedules `ref` on `runLoop` with the callback; the run loop on success, else null.
    static platform::RunLoop* startListeningForReachabilityChanges(platform::net::Reachability& ref,
                                                                   platform::RunLoop* runLoop);
    // Unschedules from every listed run loop and empties the list.
    void unscheduleFromAll();

private:
    std::shared_ptr<platform::net::Reachability> reachabilityRef_;
    std::vector<platform::RunLoop*> runLoops_;
    std::string hostNameOrAddress_;
};

}  // namespace vireo
