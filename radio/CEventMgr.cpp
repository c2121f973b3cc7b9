/*
 * Passes registrations and events on to the default notification centre, and turns errors into
 * dictionaries and back. FireErrorEvent packs an error with ErrorToValue under kEventErrorKey, and
 * ErrorFromNotification reads it from there, so the key names of the two must stay the same.
 */
#include "radio/CEventMgr.h"

#include "radio/RadioEvents.h"

namespace radio {

using platform::NotificationCenter;

void CEventMgr::Register(const void* observer, Callback callback, const std::string& event) {
    // The null sender stands for any sender. The observer is passed as a bare address, so an
    // object whose callback uses it must unregister before it dies.
    NotificationCenter::defaultCenter().addObserver(observer, event, nullptr, std::move(callback));
}

void CEventMgr::Unregister(const void* observer) {
    NotificationCenter::defaultCenter().removeObserver(observer);
}

void CEventMgr::Unregister(const void* observer, const std::string& event) {
    NotificationCenter::defaultCenter().removeObserver(observer, event, nullptr);
}

void CEventMgr::FireEvent(const void* sender, const std::string& event) {
    NotificationCenter::defaultCenter().post(event, const_cast<void*>(sender));
}

void CEventMgr::FireEvent(const void* sender, const std::string& event, platform::Value moreData) {
    NotificationCenter::defaultCenter().post(event, const_cast<void*>(sender), std::move(moreData));
}

void CEventMgr::FireErrorEvent(const void* sender, const std::string& event, const platform::Error& error) {
    platform::Value info;
    info.set(kEventErrorKey, ErrorToValue(error));
    NotificationCenter::defaultCenter().post(event, const_cast<void*>(sender), std::move(info));
}

platform::Value CEventMgr::ErrorToValue(const platform::Error& error) {
    platform::Value v;
    v.set("domain", error.domain);
    v.set("code", error.code);
    v.set("description", error.localizedDescription());
    // A null userInfo adds no key at all.
    if (!error.userInfo.isNull()) v.set("userInfo", error.userInfo);
    return v;
}

std::optional<platform::Error> CEventMgr::ErrorFromNotification(const platform::Notification& n) {
    const platform::Value* e = n.userInfo.find(kEventErrorKey);
    // An event without an error, or with something other than a dictionary under the key, gives
    // nothing instead of a blank error.
    if (!e || !e->isDictionary()) return std::nullopt;
    return platform::Error((*e)["domain"].asString(), (*e)["code"].asInt(),
                           (*e)["description"].asString(), (*e)["userInfo"]);
}

}  // namespace radio
