#include "ads/lumina/LuminaStoreThread.h"

#include "ads/lumina/MMAdServerLink.h"

namespace lumina {

platform::SerialThread& LuminaStoreThread::thread() {
    // After each job: a server let go meanwhile is not kept by this thread.
    static auto* thread =
        new platform::SerialThread("lumina-store", [] { MMAdServerLink::releaseThreadHold(); });  // never destroyed
    return *thread;
}

}  // namespace lumina
