#include "platform/media/MpvLibrary.h"

#include <dlfcn.h>

#include <type_traits>

#include "platform/media/LibraryLoadOrder.h"

namespace platform::media {

namespace {

constexpr const char* kLibraryFile = "libmpv.so.2";

}  // namespace

const MpvLibrary& MpvLibrary::shared() {
    // Made once, thread-safely, and kept for the life of the process.
    static const MpvLibrary* library = open(kLibraryFile).release();
    return *library;
}

std::unique_ptr<MpvLibrary> MpvLibrary::open(const char* file) {
    auto library = std::make_unique<MpvLibrary>();
    library->load(file);
    return library;
}

bool MpvLibrary::isLoaded() {
    void* handle = dlopen(kLibraryFile, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

void MpvLibrary::load(const char* file) {
    // libmpv's two hundred libraries one at a time, so that the loader's
    // locks are never held for long: another thread starting a thread (the
    // main loop starts one per transfer) waits for one library, not for all.
    PreloadDependencies(file);
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : std::string("cannot load ") + file;
        return;
    }
    auto find = [&](const char* name, auto& out) {
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(handle, name));
        if (!out) error = std::string("no ") + name + " in " + file;
        return out != nullptr;
    };
    // The last one is found only when all before it were: loaded() asks for it.
    decltype(&mpv_render_context_render) render = nullptr;
    if (find("mpv_create", create) &&
        find("mpv_initialize", initialize) &&
        find("mpv_terminate_destroy", terminateDestroy) &&
        find("mpv_error_string", errorString) &&
        find("mpv_set_option_string", setOptionString) &&
        find("mpv_request_log_messages", requestLogMessages) &&
        find("mpv_set_wakeup_callback", setWakeupCallback) &&
        find("mpv_observe_property", observeProperty) &&
        find("mpv_set_property_string", setPropertyString) &&
        find("mpv_get_property", getProperty) &&
        find("mpv_command", command) &&
        find("mpv_command_ret", commandRet) &&
        find("mpv_command_async", commandAsync) &&
        find("mpv_free_node_contents", freeNodeContents) &&
        find("mpv_wait_event", waitEvent) &&
        find("mpv_render_context_create", renderContextCreate) &&
        find("mpv_render_context_set_update_callback", renderContextSetUpdateCallback) &&
        find("mpv_render_context_update", renderContextUpdate) &&
        find("mpv_render_context_free", renderContextFree) &&
        find("mpv_render_context_render", render)) {
        renderContextRender = render;
    }
}

}  // namespace platform::media
