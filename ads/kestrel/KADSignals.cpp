/*
 * Passes four free functions on to one component shared by the process, which a scope object
 * replaces while it lives and then restores.
 */
#include "ads/kestrel/KADSignals.h"

namespace ads::kestrel {

namespace {
// Main thread only, as every caller is.
std::shared_ptr<KADSignalsComponent>& Current() {
    static std::shared_ptr<KADSignalsComponent> component = std::make_shared<KADSignalsComponent>();
    return component;
}
}  // namespace

int kad_gmrs(std::string& out) { return Current()->requestSignal(out); }

int kad_gmcs(std::string_view clickString, std::string& out) { return Current()->clickSignal(clickString, out); }

void kad_htg(int tx, int ty, int td) { Current()->touch(tx, ty, td); }

void kad_gig(int requestType, std::string_view sdkVersion) { Current()->requestInfo(requestType, sdkVersion); }

KADSignalsComponentScope::KADSignalsComponentScope(std::shared_ptr<KADSignalsComponent> component)
    : previous_(Current()) {
    // Null becomes a plain component, so the functions above can call through without a check.
    Current() = component ? std::move(component) : std::make_shared<KADSignalsComponent>();
}

// Scopes must end in reverse order of creation, or a component already replaced comes back.
KADSignalsComponentScope::~KADSignalsComponentScope() { Current() = std::move(previous_); }

}  // namespace ads::kestrel
