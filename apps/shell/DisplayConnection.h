#pragma once
// The file descriptor of the display connection under an SDL window, which
// becomes readable when the display has input for it; -1 where there is
// none to watch (a driver other than X11's). Kept apart from the shell:
// Xlib's headers define macros (Bool, Status) that clash with ours.

struct SDL_Window;

namespace shell {

int DisplayConnectionFd(SDL_Window* window);

}  // namespace shell
