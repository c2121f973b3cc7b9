#pragma once
// The file descriptor of the display connection under an SDL window, which
// becomes readable when the display has input for it; -1 where there is
// none to watch (a driver other than X11's). Kept apart from the shell:
// Xlib's headers define macros (Bool, Status) that clash with ours.

struct SDL_Window;

namespace shell {

int DisplayConnectionFd(SDL_Window* window);

// From now on a protocol error of the window's display connection is printed
// rather than ending the process (Xlib's own handler calls exit() under the
// running threads), and one that says the window is gone (destroyed by
// another program) is remembered: DisplayWindowGone() answers true.
void HandleDisplayErrors(SDL_Window* window);
bool DisplayWindowGone();
// The window's display connection (null where there is none), and a round
// trip on it: the errors of the requests made so far reach the handler now,
// while it is still ours (SDL puts Xlib's own back when it shuts down).
void* WindowDisplay(SDL_Window* window);
void SyncDisplay(void* display);

}  // namespace shell
