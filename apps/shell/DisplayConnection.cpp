#include "apps/shell/DisplayConnection.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>

namespace shell {

namespace {

std::atomic<bool>& WindowGone() {
    static std::atomic<bool> gone{false};
    return gone;
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's own handler prints a protocol error and ends the process with
// exit(), under the player's running threads: a window destroyed by another
// program (BadWindow on SDL's next request) crashed the player on its way
// out. The error is printed and a missing window reads as closed instead.
int OnDisplayError(Display* display, XErrorEvent* error) {
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text - 1);
    std::fprintf(stderr, "tavio: the display refused a request (%s, request %d.%d)\n", text,
                 int(error->request_code), int(error->minor_code));
    if (error->error_code == BadWindow || error->error_code == BadDrawable) WindowGone() = true;
    return 0;
}
#endif

}  // namespace

int DisplayConnectionFd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) return ConnectionNumber(info.info.x11.display);
#endif
    return -1;
}

void HandleDisplayErrors(SDL_Window* window) {
    WindowGone() = false;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) XSetErrorHandler(OnDisplayError);
#else
    (void)window;
#endif
}

bool DisplayWindowGone() { return WindowGone(); }

void* WindowDisplay(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) return info.info.x11.display;
#else
    (void)window;
#endif
    return nullptr;
}

void SyncDisplay(void* display) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (display) XSync(static_cast<Display*>(display), False);
#else
    (void)display;
#endif
}

}  // namespace shell
