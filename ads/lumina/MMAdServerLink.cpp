/*
 * Answers what the ad code asks of its server link with built-in defaults, and keeps the one link
 * registered for the process. current() reads that link under a mutex and falls back to a static
 * default object when none is registered. Off the main thread it also parks a reference in a
 * thread-local slot, which lasts until that thread's next current() or releaseThreadHold(). A
 * Registration puts a link in place for its own lifetime and then brings back the one before.
 */
#include "ads/lumina/MMAdServerLink.h"

#include <mutex>

#include "ads/lumina/MMCachedAdDatabase.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

// The link is read on the main loop and on the store thread.
std::mutex& RegisteredMutex() {
    // Allocated and never deleted, so the mutex stays usable for code that still runs while
    // statics are being destroyed.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<MMAdServerLink>& HeldLink() {
    thread_local std::shared_ptr<MMAdServerLink> held;
    return held;
}

// Touch this only with RegisteredMutex held; the slot of HeldLink needs no lock because each
// thread has its own.
std::shared_ptr<MMAdServerLink>& Registered() {
    static std::shared_ptr<MMAdServerLink> link;
    return link;
}

}  // namespace

platform::ui::Size MMAdServerLink::frameSizeForSlotType(int slotType) const {
    switch (slotType) {
    case 1: return {300, 50};
    case 2: return {300, 75};
    case 3: return {320, 50};
    case 4: return {480, 48};
    case 5: return {320, 480};
    case 6: return {480, 320};
    case 7: return {480, 320};
    case 8: return {200, 70};
    case 9: return {320, 65};
    // An unknown slot type gets an empty size, not a fallback banner.
    default: return {0, 0};
    }
}

std::string MMAdServerLink::defaultAvcClassNameForMainFile(std::string_view mainFile) const {
    const std::size_t dot = mainFile.rfind('.');
    const std::size_t slash = mainFile.rfind('/');
    std::string_view extension;
    // A dot counts only after the last slash: "a.b/index" has its dot at 1 and its slash at 3, so
    // it has no extension and gets the HTML controller. The comparisons below are case-sensitive,
    // so "PNG" ends there too.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        extension = mainFile.substr(dot + 1);
    }
    for (std::string_view e : {"png", "jpg", "jpeg", "gif"}) {
        if (extension == e) return "MMImageAdViewController";
    }
    for (std::string_view e : {"3gp", "3gpp", "3g2", "3gp2", "mp4", "m4v", "mov", "qt", "mqv"}) {
        if (extension == e) return "MMMovieAdViewController";
    }
    return "MMHTMLAdViewController";
}

std::string MMAdServerLink::defaultAvcClassNameForAdType(std::int64_t adType) const {
    switch (adType) {
    case 1:
    case 4:
    case 7: return "MMImageAdViewController";
    case 2:
    case 5:
    case 8: return "MMAnimatedAdViewController";
    case 10: return "MMMovieAdViewController";
    default: return "MMHTMLAdViewController";
    }
}

std::string MMAdServerLink::cachedAdsFolderPath() const {
    return platform::Paths::join(platform::Paths::library(), "Lumina/MMAdCache");
}

std::string MMAdServerLink::cachedCloseButtonsFolderPath() const {
    return platform::Paths::join(platform::Paths::library(), "Lumina/MMCloseButtonCache");
}

bool MMAdServerLink::isMediaOverrideDisabled() const {
    using tracking::LuminaAnalyticsManager;
    // The Lumina key wins whenever it exists, even when it is false; the MM key is read only in
    // its absence.
    if (LuminaAnalyticsManager::keyExists(tracking::LuminaDisableAdDataOverride)) {
        return LuminaAnalyticsManager::boolForKey(tracking::LuminaDisableAdDataOverride);
    }
    return LuminaAnalyticsManager::boolForKey(tracking::MMDisableAdDataOverride);
}

MMAppImpressionCap MMAdServerLink::appImpressionCap() const {
    if (auto cap = MMCachedAdDatabase::sharedInstance().getAppImpressionCapData()) return *cap;
    return MMAppImpressionCap{};
}

MMAdServerLink& MMAdServerLink::current() {
    static MMAdServerLink defaults;
    // Held by the calling thread until its next call, so a link let go on
    // another thread meanwhile is not destroyed under its caller.
    // The main thread, which lets links go, needs no hold.
    std::shared_ptr<MMAdServerLink>& held = HeldLink();
    {
        std::lock_guard lock(RegisteredMutex());
        if (platform::Thread::isMainThread()) {
            held.reset();
            if (Registered()) return *Registered();
            return defaults;
        }
        held = Registered();
    }
    if (held) return *held;
    return defaults;
}

// Ends the life of a reference that current() gave this thread, so call it only when the work with
// that link is done. If the thread held the last reference, it is moved into a main-loop task and
// destroyed there.
void MMAdServerLink::releaseThreadHold() {
    auto held = std::move(HeldLink());
    HeldLink().reset();
    // A server let go meanwhile ends on the main loop, where it lives.
    if (held && held.use_count() == 1) platform::RunLoop::main().post([held = std::move(held)] {});
}

MMAdServerLink::Registration::Registration(std::shared_ptr<MMAdServerLink> link) : link_(std::move(link)) {
    std::lock_guard lock(RegisteredMutex());
    // The earlier link is kept, so registrations can nest: with A and then B registered, ending
    // B's brings A back.
    previous_ = Registered();
    Registered() = link_;
}

MMAdServerLink::Registration::~Registration() {
    std::lock_guard lock(RegisteredMutex());
    // If another link has taken the place since, it is left alone.
    if (Registered() == link_) Registered() = previous_;
}

// The link stays in place only while the caller keeps the returned object; discarding the result
// undoes the registration at once.
std::unique_ptr<MMAdServerLink::Registration> MMAdServerLink::registerLink(std::shared_ptr<MMAdServerLink> link) {
    return std::make_unique<Registration>(std::move(link));
}

}  // namespace lumina
