#pragma once
// A notification registration that ends with its holder: the observer is
// removed from the default center when the token goes away, so a holder can
// not forget to unregister. The notice is heard from its one sender only.
// Main thread.

#include <functional>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace ads::kestrel {

class KADObserverToken {
public:
    KADObserverToken() = default;
    KADObserverToken(std::string name, const void* sender, platform::NotificationCenter::Callback callback);
    ~KADObserverToken();
    KADObserverToken(const KADObserverToken&) = delete;
    KADObserverToken& operator=(const KADObserverToken&) = delete;

private:
    bool registered_ = false;
};

}  // namespace ads::kestrel
