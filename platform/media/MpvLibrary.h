#pragma once
// libmpv, loaded when the first movie player is made rather than linked: a
// process that makes no movie player (a server, a CI run, a player whose
// sound goes to the null or a WAV sink) never maps it, nor the long chain of
// decoders and sound libraries it pulls in. The headers give the types and
// constants only; every call goes through the functions found here.
//
// Threads: shared() loads the library once, whichever thread asks first;
// the table is read-only afterwards. A library is never unloaded (mpv's
// threads may outlive a player's release).

#include <mpv/client.h>
#include <mpv/render.h>

#include <memory>
#include <string>

namespace platform::media {

struct MpvLibrary {
    // The process's libmpv ("libmpv.so.2"), loaded on the first call.
    static const MpvLibrary& shared();
    // A library read from `file` (the movie player's tests try missing ones).
    static std::unique_ptr<MpvLibrary> open(const char* file);
    // Whether libmpv is mapped into this process (it is not loaded to answer).
    static bool isLoaded();

    // Every function below was found; else `error` says what is missing.
    bool loaded() const { return renderContextRender != nullptr; }
    std::string error;

    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&mpv_error_string) errorString = nullptr;
    decltype(&mpv_set_option_string) setOptionString = nullptr;
    decltype(&mpv_request_log_messages) requestLogMessages = nullptr;
    decltype(&mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&mpv_observe_property) observeProperty = nullptr;
    decltype(&mpv_set_property_string) setPropertyString = nullptr;
    decltype(&mpv_get_property) getProperty = nullptr;
    decltype(&mpv_command) command = nullptr;
    decltype(&mpv_command_ret) commandRet = nullptr;
    decltype(&mpv_command_async) commandAsync = nullptr;
    decltype(&mpv_free_node_contents) freeNodeContents = nullptr;
    decltype(&mpv_wait_event) waitEvent = nullptr;
    decltype(&mpv_render_context_create) renderContextCreate = nullptr;
    decltype(&mpv_render_context_set_update_callback) renderContextSetUpdateCallback = nullptr;
    decltype(&mpv_render_context_update) renderContextUpdate = nullptr;
    decltype(&mpv_render_context_free) renderContextFree = nullptr;
    decltype(&mpv_render_context_render) renderContextRender = nullptr;  // the last found

private:
    void load(const char* file);
};

}  // namespace platform::media
