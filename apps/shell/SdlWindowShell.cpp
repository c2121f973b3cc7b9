#include "apps/shell/SdlWindowShell.h"

#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/shell/DisplayConnection.h"
#include "apps/shell/ScreenComposer.h"
#include "apps/shell/SettingsPage.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace shell {

namespace {

using platform::ui::EventSubtype;
using platform::ui::TouchPhase;

constexpr double kFrameSeconds = 1.0 / 30;
// After input the shell looks for more this often, for this long: an input
// method's answer to a key comes on a connection of its own, not the
// display's.
constexpr double kFollowUpSeconds = 1.0;
constexpr double kFollowUpInterval = 1.0 / 60;
// A display at least this many pixels high gets the phone screen at twice
// its size (960 pixels and room for the desktop's own bars).
constexpr int kLargeDisplayHeight = 1100;

platform::ui::TextField* EditedTextField() {
    return dynamic_cast<platform::ui::TextField*>(platform::ui::Responder::firstResponder());
}

void SendRemoteControl(EventSubtype subtype) {
    platform::ui::Application::sharedApplication().sendEvent(platform::ui::Event::remoteControlEvent(subtype));
}

// Off-screen drivers are taken only when asked for by name (SDL_VIDEODRIVER).
bool DriverShowsAWindow(const char* driver) {
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy" && name != "evdev") return true;
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    return chosen && *chosen;
}

std::string DisplayNotAnswering() {
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return std::string("the display \"") + value + "\" (" + variable + ") does not answer";
    }
    return "no display answers";
}

}  // namespace

bool SdlWindowShell::HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

SdlWindowShell::Layout SdlWindowShell::Fit(int pixelWidth, int pixelHeight, platform::ui::Size screen) {
    Layout layout;
    if (pixelWidth <= 0 || pixelHeight <= 0 || screen.width <= 0 || screen.height <= 0) return layout;
    layout.scale = std::min(pixelWidth / screen.width, pixelHeight / screen.height);
    layout.width = std::max(1, int(std::lround(screen.width * layout.scale)));
    layout.height = std::max(1, int(std::lround(screen.height * layout.scale)));
    layout.x = (pixelWidth - layout.width) / 2;
    layout.y = (pixelHeight - layout.height) / 2;
    return layout;
}

std::unique_ptr<SdlWindowShell> SdlWindowShell::Open(std::string& error) {
    // Without a display SDL would quietly draw off screen; a driver chosen
    // on purpose (SDL_VIDEODRIVER) is honoured.
    if (!HasDisplay()) {
        error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        return nullptr;
    }
    // Every frame is drawn by the UI layer into an image: SDL only copies it
    // to the window, which its software renderer does as well as a GPU's,
    // without loading a graphics driver (a software GL stack alone holds
    // some 60 MB and a thread per core). SDL_RENDER_DRIVER still chooses.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    // Nor is the window's own surface to be drawn through one.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    // A display that does not answer (a DISPLAY naming no server, a server
    // that refuses the connection) leaves SDL on a driver that draws off
    // screen: the player would run on with no window anyone sees.
    if (const char* driver = SDL_GetCurrentVideoDriver(); !DriverShowsAWindow(driver)) {
        error = DisplayNotAnswering();
        SDL_Quit();
        return nullptr;
    }
    std::unique_ptr<SdlWindowShell> shell(new SdlWindowShell());
    const platform::ui::Size screen = platform::ui::Screen::mainScreen().bounds().size;
    SDL_Rect display{};
    int factor = 1;
    if (SDL_GetDisplayUsableBounds(0, &display) == 0 && display.h >= kLargeDisplayHeight) factor = 2;
    // A window at twice the size draws the images made for it ("@2x").
    platform::ui::Screen::mainScreen().setScale(factor);
    shell->window_ = SDL_CreateWindow("Tavio", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      int(screen.width) * factor, int(screen.height) * factor,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (shell->window_)
        shell->renderer_ = SDL_CreateRenderer(shell->window_, -1, 0);
    if (!shell->window_ || !shell->renderer_) {
        error = SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(shell->window_, int(screen.width) / 2, int(screen.height) / 2);
    SDL_StartTextInput();
    HandleDisplayErrors(shell->window_);
    if (const int fd = DisplayConnectionFd(shell->window_); fd >= 0) shell->watchInput(fd);
    platform::ui::View::setDisplayObserver([raw = shell.get()] { raw->scheduleFrame(); });
    return shell;
}

void SdlWindowShell::watchInput(int fd) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) return;
    watcher_ = std::thread([fd, wake = wakeFd_, watch = watch_, alive = alive_, self = this] {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!fds[0].revents) continue;
            {
                std::lock_guard lock(watch->mutex);
                if (watch->stopping) return;
                watch->pumped = false;
            }
            // `self` is used on the main thread only, while the shell lives.
            platform::RunLoop::main().post([watch, alive, self] {
                if (*alive) self->pump();
                {
                    std::lock_guard lock(watch->mutex);
                    watch->pumped = true;
                }
                watch->cv.notify_all();
            });
            std::unique_lock lock(watch->mutex);
            watch->cv.wait(lock, [&] { return watch->pumped || watch->stopping; });
            if (watch->stopping) return;
            // A connection that has gone away stays readable: SDL reports it.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        }
    });
}

SdlWindowShell::~SdlWindowShell() {
    platform::ui::View::setDisplayObserver(nullptr);
    *alive_ = false;
    platform::RunLoop::main().cancelPerforms(this);
    if (watcher_.joinable()) {
        {
            std::lock_guard lock(watch_->mutex);
            watch_->stopping = true;
        }
        watch_->cv.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        watcher_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    void* display = WindowDisplay(window_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    // A window another program destroyed answers these with errors: they
    // come now, to the shell's handler.
    SyncDisplay(display);
    // All of SDL: it also lets go of what it set up on the side (its D-Bus use).
    SDL_Quit();
}

bool SdlWindowShell::pump() {
    SDL_Event event;
    bool input = false;
    // A window another program destroyed ends the player as a closed one does.
    if (DisplayWindowGone()) closed_ = true;
    while (!closed_ && SDL_PollEvent(&event)) {
        handle(event);
        input = true;
    }
    if (closed_) {
        if (auto handler = std::move(closeHandler_)) {
            closeHandler_ = nullptr;
            handler();
        }
        return false;
    }
    const double now = platform::Clock::monotonic();
    if (input) lastInput_ = now;
    if (frameDue()) {
        if (now - lastDraw_ >= kFrameSeconds) {
            lastDraw_ = now;
            draw();
        } else {
            schedulePump(lastDraw_ + kFrameSeconds - now);
        }
    }
    if (!pollsForInput() && now - lastInput_ < kFollowUpSeconds) schedulePump(kFollowUpInterval);
    return true;
}

void SdlWindowShell::schedulePump(double delay) {
    delay = std::max(0.0, delay);
    const double due = platform::Clock::monotonic() + delay;
    auto& loop = platform::RunLoop::main();
    if (pumpScheduled_) {
        if (pumpDue_ <= due) return;
        loop.cancelPerforms(this);
    }
    pumpScheduled_ = true;
    pumpDue_ = due;
    loop.performAfterDelay(this, "pump", {}, delay, [this] {
        pumpScheduled_ = false;
        pump();
    });
}

void SdlWindowShell::scheduleFrame() {
    // Views change on the main thread; a frame is never due sooner than
    // 1/30 s after the last.
    if (closed_ || !platform::RunLoop::isMainThread()) return;
    schedulePump(lastDraw_ + kFrameSeconds - platform::Clock::monotonic());
}

bool SdlWindowShell::frameDue() const {
    // A still screen is not drawn again: only a change to the views, an
    // animation under way or the desktop's window asks for a frame.
    return windowChanged_ || drawnGeneration_ != platform::ui::View::displayGeneration() ||
           platform::ui::View::pendingAnimationCount() > 0;
}

void SdlWindowShell::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: closed_ = true; break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED: windowChanged_ = true; break;
                default: break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT) break;
            pressed_ = true;
            touch(int(TouchPhase::Began), event.button.x, event.button.y);
            break;
        case SDL_MOUSEMOTION:
            if (pressed_) touch(int(TouchPhase::Moved), event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT || !pressed_) break;
            pressed_ = false;
            touch(int(TouchPhase::Ended), event.button.x, event.button.y);
            break;
        case SDL_TEXTINPUT:
            if (auto* field = EditedTextField()) field->insertText(event.text.text);
            break;
        case SDL_KEYDOWN: {
            const SDL_Keycode key = event.key.keysym.sym;
            // Ctrl+Q is the desktop's key to quit an application, typing or
            // not: the way out a closed window takes.
            if (key == SDLK_q && (event.key.keysym.mod & KMOD_CTRL)) {
                closed_ = true;
                break;
            }
            if (auto* field = EditedTextField()) {
                // Printable keys arrive as text input.
                if (key == SDLK_BACKSPACE) field->deleteBackward();
                else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) field->pressReturn();
                else if (key == SDLK_ESCAPE) field->resignFirstResponder();
                break;
            }
            if (event.key.repeat) break;
            // Ctrl+, is the desktop's key for an application's settings.
            if (key == SDLK_COMMA && (event.key.keysym.mod & KMOD_CTRL)) {
                SettingsWindow::Show([](bool shown, const std::string& error) {
                    if (!shown) platform::Logf("no settings page: %s", error.c_str());
                });
                break;
            }
            // Typing into a page is not the player's keys; the media keys still are.
            if ((key == SDLK_SPACE || key == SDLK_RIGHT) && pageHasTheKeys()) break;
            switch (key) {
                case SDLK_SPACE:
                case SDLK_AUDIOPLAY: SendRemoteControl(EventSubtype::RemoteControlTogglePlayPause); break;
                case SDLK_RIGHT:
                case SDLK_AUDIONEXT: SendRemoteControl(EventSubtype::RemoteControlNextTrack); break;
                case SDLK_AUDIOPREV: SendRemoteControl(EventSubtype::RemoteControlPreviousTrack); break;
                case SDLK_AUDIOSTOP: SendRemoteControl(EventSubtype::RemoteControlStop); break;
                default: break;
            }
            break;
        }
        default: break;
    }
}

bool SdlWindowShell::pageHasTheKeys() const {
    auto page = typingPage_.lock();
    if (!page || !page->window()) return false;
    for (auto* view = page.get(); view; view = view->superviewPointer())
        if (view->isHidden()) return false;
    return true;
}

platform::ui::Point SdlWindowShell::toScreen(int x, int y) const {
    // Mouse positions are in window units, which a high-density display
    // maps onto more pixels.
    int windowWidth = 1, windowHeight = 1, pixelWidth = 1, pixelHeight = 1;
    SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
    SDL_GetRendererOutputSize(renderer_, &pixelWidth, &pixelHeight);
    const double px = double(x) * pixelWidth / std::max(1, windowWidth);
    const double py = double(y) * pixelHeight / std::max(1, windowHeight);
    return {(px - layout_.x) / layout_.scale, (py - layout_.y) / layout_.scale};
}

void SdlWindowShell::touch(int phase, int x, int y) {
    const platform::ui::Point point = toScreen(x, y);
    std::shared_ptr<platform::ui::Window> window = touched_.lock();
    if (phase == int(TouchPhase::Began) || !window) {
        window = WindowAt(point);
        touched_ = window;
    }
    if (!window) return;
    const platform::ui::Rect frame = window->frame();
    if (phase == int(TouchPhase::Began)) {
        typingPage_.reset();
        for (auto view = window->hitTest({point.x - frame.minX(), point.y - frame.minY()}, nullptr); view;
             view = view->superview())
            if (view->className() == "UIWebView") typingPage_ = view;
    }
    window->touch(TouchPhase(phase), {point.x - frame.minX(), point.y - frame.minY()});
    if (phase == int(TouchPhase::Ended)) touched_.reset();
}

void SdlWindowShell::draw() {
    // Taken first: what drawing itself changes (a late layout) asks for
    // the next frame.
    drawnGeneration_ = platform::ui::View::displayGeneration();
    windowChanged_ = false;
    ++framesDrawn_;
    int pixelWidth = 0, pixelHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &pixelWidth, &pixelHeight);
    layout_ = Fit(pixelWidth, pixelHeight, platform::ui::Screen::mainScreen().bounds().size);
    auto image = RenderScreen(layout_.scale);
    if (!image) return;
    const auto& pixels = image->pixels();
    if (!texture_ || textureWidth_ != pixels.width || textureHeight_ != pixels.height) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pixels.width,
                                     pixels.height);
        textureWidth_ = pixels.width;
        textureHeight_ = pixels.height;
        if (!texture_) return;
    }
    SDL_UpdateTexture(texture_, nullptr, pixels.bytes.data(), pixels.stride);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{layout_.x, layout_.y, layout_.width, layout_.height};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
    // Animations end on the platform clock: frames follow them until then.
    if (platform::ui::View::pendingAnimationCount() > 0) scheduleFrame();
}

}  // namespace shell
