#include "ads/kestrel/KADObserverToken.h"

namespace ads::kestrel {

KADObserverToken::KADObserverToken(std::string name, const void* sender,
                                   platform::NotificationCenter::Callback callback) {
    // The token's own address is the observer: unique while it lives.
    platform::NotificationCenter::defaultCenter().addObserver(this, std::move(name), sender, std::move(callback));
    registered_ = true;
}

KADObserverToken::~KADObserverToken() {
    if (registered_) platform::NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace ads::kestrel
