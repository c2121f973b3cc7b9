#include "analytics/KANStoreThread.h"

namespace analytics {

platform::SerialThread& KANStoreThread::thread() {
    static auto* thread = new platform::SerialThread("analytics-store");  // never destroyed, as its thread
    return *thread;
}

}  // namespace analytics
