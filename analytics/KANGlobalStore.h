#pragma once
// The per-process hit id sent with every hit: made once per process as the
// decimal of a random 31-bit number.

#include <string>

namespace analytics {

class KANGlobalStore {
public:
    static KANGlobalStore& sharedGlobalStore();
    const std::string& hitID() const { return hitID_; }

private:
    KANGlobalStore();
    std::string hitID_;
};

}  // namespace analytics
