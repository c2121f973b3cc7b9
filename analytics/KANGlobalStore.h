#pragma once
// The per-process hit id sent with every hit: made once per process as the
// decimal of a random 31-bit number. It also gathers the tracker's identity
// as a dictionary of parameters for pages that want to join the session.

#include <string>

#include "platform/foundation/Value.h"

namespace analytics {

class KANGlobalStore {
public:
    static KANGlobalStore& sharedGlobalStore();
    const std::string& hitID() const { return hitID_; }

    // {"ga_hid": hit id, "ga_sid": session id, "ga_vid": visitor id,
    //  "ga_fc": 1, "ga_wpids": account id} while the shared tracker has an
    // account, a session and a visitor (it is started); otherwise empty.
    platform::Value parameters() const;

private:
    KANGlobalStore();
    std::string hitID_;
};

}  // namespace analytics
