// The desktop window's input, on SDL's off-screen video driver: mouse
// presses and drags reach the view tree as touches, typing reaches the text
// field being edited, keys become remote-control events.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "apps/shell/SdlWindowShell.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sanitizers.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

// Under the leak checker: SDL's off-screen driver loads graphics libraries
// whose few start-up allocations the sanitizer runtime makes and never frees,
// and SDL's video start on X11 (the display tests) leaves one buffer of the
// D-Bus library it opens, which SDL_Quit does not give back. One list for
// the whole test program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libubsan.so\nleak:libdbus-1.so\n"; }

#if TAVIO_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
// Those libraries are unloaded again when SDL quits, so what they keep is
// reported without a module to suppress it by: the window's set-up and
// tear-down, which is SDL's and the graphics stack's work, are not checked.
struct GraphicsLibrariesUnchecked {
    GraphicsLibrariesUnchecked() { __lsan_disable(); }
    ~GraphicsLibrariesUnchecked() { __lsan_enable(); }
};
#else
struct GraphicsLibrariesUnchecked {};
#endif

namespace shell {
namespace {

using platform::ui::EventSubtype;
using platform::ui::EventType;

class WindowShell : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        std::string error;
        {
            [[maybe_unused]] GraphicsLibrariesUnchecked unchecked;
            shell = SdlWindowShell::Open(error);
            if (shell) shell->pump();  // the first frame places the phone screen in the window
        }
        if (!shell) GTEST_SKIP() << "SDL's off-screen driver is not available: " << error;
        // Remote-control events as the application dispatches them.
        platform::ui::Application::replaceSendEvent(
            [this](platform::ui::Application& app, const std::shared_ptr<platform::ui::Event>& event) {
                if (event->type == EventType::RemoteControl) remote.push_back(event->subtype);
                else platform::ui::Application::defaultSendEvent(app, event);
            });
    }
    void TearDown() override {
        platform::ui::Application::replaceSendEvent(nullptr);
        {
            [[maybe_unused]] GraphicsLibrariesUnchecked unchecked;
            shell.reset();
        }
        platform::ui::Application::resetShared();
        unsetenv("SDL_VIDEODRIVER");
    }

    void Push(SDL_Event event) {
        SDL_PushEvent(&event);
        shell->pump();
        platform::RunLoop::main().runPending();
    }
    void Mouse(Uint32 type, int x, int y) {
        SDL_Event event{};
        event.type = type;
        if (type == SDL_MOUSEMOTION) {
            event.motion.x = x;
            event.motion.y = y;
            event.motion.state = SDL_BUTTON_LMASK;
        } else {
            event.button.button = SDL_BUTTON_LEFT;
            event.button.x = x;
            event.button.y = y;
        }
        Push(event);
    }
    void Key(SDL_Keycode key, Uint16 modifiers = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.mod = modifiers;
        Push(event);
    }
    void Text(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, text, sizeof event.text.text);
        Push(event);
    }

    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<SdlWindowShell> shell;
    std::vector<EventSubtype> remote;
};

TEST_F(WindowShell, DraggingTheMouseScrollsAList) {
    auto list = std::make_shared<platform::ui::ScrollView>(platform::ui::Rect(0, 0, 320, 480));
    list->setContentSize({320, 2000});
    window->addSubview(list);
    Mouse(SDL_MOUSEBUTTONDOWN, 160, 400);
    for (int y = 380; y >= 200; y -= 20) Mouse(SDL_MOUSEMOTION, 160, y);
    Mouse(SDL_MOUSEBUTTONUP, 160, 200);
    EXPECT_GT(list->contentOffset().y, 50) << "dragged up by 200 points";
}

TEST_F(WindowShell, TypingGoesToTheTextFieldBeingEditedWithKeysForEditing) {
    auto field = std::make_shared<platform::ui::TextField>(platform::ui::Rect(20, 100, 280, 31));
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    Text("me@example.org");
    Text(" ");
    Key(SDLK_SPACE);  // typed as text above; not the play key while editing
    Key(SDLK_BACKSPACE);
    EXPECT_EQ(field->text(), "me@example.org");
    EXPECT_TRUE(remote.empty());
}

// A click into a web page (the Plaza login form) hands it what is typed:
// the space bar and the arrow never reach the player's keys while it shows.
// The media keys still do, and a click outside the page or its leaving gives
// the keys back.
TEST_F(WindowShell, WhatIsTypedIntoAPageNeverReachesThePlayersKeys) {
    auto page = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 100));
    window->addSubview(page);
    const auto click = [&](int x, int y) {
        Mouse(SDL_MOUSEBUTTONDOWN, x, y);
        Mouse(SDL_MOUSEBUTTONUP, x, y);
    };
    click(10, 20);
    Key(SDLK_SPACE);
    Key(SDLK_RIGHT);
    EXPECT_TRUE(remote.empty());
    Key(SDLK_AUDIOPLAY);
    EXPECT_EQ(remote, std::vector<EventSubtype>{EventSubtype::RemoteControlTogglePlayPause});
    remote.clear();

    click(160, 400);
    Key(SDLK_SPACE);
    EXPECT_EQ(remote, std::vector<EventSubtype>{EventSubtype::RemoteControlTogglePlayPause});
    remote.clear();

    click(10, 20);
    page->removeFromSuperview();
    Key(SDLK_SPACE);
    EXPECT_EQ(remote, std::vector<EventSubtype>{EventSubtype::RemoteControlTogglePlayPause});
}

TEST_F(WindowShell, KeysAreRemoteControlEvents) {
    struct Case {
        const char* name;
        SDL_Keycode key;
        EventSubtype subtype;
    };
    const Case cases[] = {
        {"space", SDLK_SPACE, EventSubtype::RemoteControlTogglePlayPause},
        {"right arrow", SDLK_RIGHT, EventSubtype::RemoteControlNextTrack},
        {"media play", SDLK_AUDIOPLAY, EventSubtype::RemoteControlTogglePlayPause},
        {"media next", SDLK_AUDIONEXT, EventSubtype::RemoteControlNextTrack},
        {"media previous", SDLK_AUDIOPREV, EventSubtype::RemoteControlPreviousTrack},
        {"media stop", SDLK_AUDIOSTOP, EventSubtype::RemoteControlStop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remote.clear();
        Key(c.key);
        EXPECT_EQ(remote, std::vector<EventSubtype>{c.subtype});
    }
    remote.clear();
    Text(" ");  // text with no field being edited goes nowhere
    Key(SDLK_a);
    EXPECT_TRUE(remote.empty());
}

TEST_F(WindowShell, AFrameIsDrawnOnlyWhenSomethingChanged) {
    platform::Clock::useManualTime(1'800'000'000.0);
    auto label = std::make_shared<platform::ui::Label>(platform::ui::Rect(20, 100, 280, 30));
    window->addSubview(label);
    // Frames a second of pumping draws (the shell pumps 60 times a second).
    auto second = [&] {
        const unsigned before = shell->framesDrawn();
        for (int i = 0; i < 60; ++i) {
            platform::Clock::advance(1.0 / 60);
            shell->pump();
            platform::RunLoop::main().runPending();
        }
        return shell->framesDrawn() - before;
    };
    EXPECT_GE(second(), 1u);  // the label's arrival
    EXPECT_EQ(second(), 0u) << "a still screen";
    label->setText("Song 1");
    EXPECT_EQ(second(), 1u) << "new text";
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_PushEvent(&exposed);
    EXPECT_EQ(second(), 1u) << "the desktop uncovered the window";
    // A label changing all the time is drawn at most 30 times a second.
    int n = 0;
    auto ticking = platform::Timer::scheduled(0.001, true, [&](platform::Timer&) { label->setText(std::to_string(++n)); });
    const unsigned busy = second();
    ticking->invalidate();
    EXPECT_GE(busy, 20u);
    EXPECT_LE(busy, 31u);
    platform::Clock::useRealTime();
}

TEST_F(WindowShell, ClosingTheWindowEndsThePump) {
    int closed = 0;
    shell->setCloseHandler([&] { ++closed; });
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(shell->pump());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(shell->pump()) << "closed stays closed";
    EXPECT_EQ(closed, 1);
}

// Ctrl+Q quits as closing the window does, also while a field is being typed
// into; a plain q is a letter (or nothing), and Ctrl with another key is not quitting.
TEST_F(WindowShell, CtrlQQuitsAsClosingTheWindowDoes) {
    struct Case {
        const char* name;
        SDL_Keycode key;
        Uint16 modifiers;
        bool typing;
        bool quits;
    };
    const Case cases[] = {
        {"ctrl+q", SDLK_q, KMOD_LCTRL, false, true},
        {"right ctrl+q", SDLK_q, KMOD_RCTRL, false, true},
        {"ctrl+q while typing", SDLK_q, KMOD_LCTRL, true, true},
        {"q alone", SDLK_q, KMOD_NONE, false, false},
        {"ctrl+w", SDLK_w, KMOD_LCTRL, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int closed = 0;
        shell->setCloseHandler([&] { ++closed; });
        std::shared_ptr<platform::ui::TextField> field;
        if (c.typing) {
            field = std::make_shared<platform::ui::TextField>(platform::ui::Rect(20, 100, 200, 30));
            window->addSubview(field);
            ASSERT_TRUE(field->becomeFirstResponder());
        }
        Key(c.key, c.modifiers);
        EXPECT_EQ(closed, c.quits ? 1 : 0);
        EXPECT_EQ(shell->pump(), !c.quits);
        if (field) {
            EXPECT_EQ(field->text(), "") << "the key was not typed";
        }
    }
}

}  // namespace
}  // namespace shell
