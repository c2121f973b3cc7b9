// A window for walking the ad runtime's full-screen pieces by hand: a
// banner in the application's window that expands (sliding up, with a
// navigation bar and "Done"), floats by its banner (and follows it when it
// moves), and opens its click-through in the embedded browser over the
// full-screen container.
//
//   e  expand the banner (sliding up)       f  expand it floating by its corner
//   m  move the banner                      b  open the click-through in the browser
//   c  collapse                             q  quit (or close the window)
//
// A mouse press and release is a tap on the topmost window. The pages are
// written into the harness's own home folder (TAVIO_HOME).

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace {

using platform::ui::Rect;

constexpr int kWidth = 320;
constexpr int kHeight = 480;

std::shared_ptr<platform::ui::Image> Solid(platform::ui::Size size, const platform::ui::Color& color) {
    auto context = platform::ui::GraphicsContext::makeBitmap(size);
    context->setFillColor(color);
    context->fillRect({{0, 0}, size});
    return context->makeImage();
}

// The type picks between two layouts. Type 1 is a 200 by 120 panel with no title and no close
// button, while another value gives a 320 by 300 page with a title and a close button. The banner
// itself is the same 320 by 50 picture in both. The expanded page is written to disk on each call,
// so it is there before the ad is handed to a controller.
std::shared_ptr<lumina::MMCachedAd> MakeAd(const std::string& adID, int type) {
    auto ad = std::make_shared<lumina::MMCachedAd>();
    ad->adID = adID;
    ad->adVersion = 1;
    ad->adType = 1;
    ad->adSlotType = 3;
    ad->width = 320;
    ad->height = 50;
    ad->image = Solid({320, 50}, platform::ui::Color{0.9, 0.3, 0.1, 1});
    ad->expandedMainFile = "main.html";
    ad->expandedWidth = type == 1 ? 200 : 320;
    ad->expandedHeight = type == 1 ? 120 : 300;
    ad->expandedTitle = type == 1 ? std::nullopt : std::optional<std::string>("Expanded ad");
    ad->expandableType = type;
    ad->offsetExpandableCorner = 4;  // below the banner's bottom left
    ad->offsetExpandableX = 10;
    ad->offsetExpandableY = 4;
    ad->displaysCloseButton = type != 1;
    auto& files = platform::FileManager::defaultManager();
    files.createDirectory(*ad->path(), true);
    files.writeAtomically(*ad->expandedMainFilePath(),
                          platform::Data::fromString("<html><body style=\"background:#2a6\"><h1>Caf\u00e9 \u2615</h1>"
                                                     "<p>The expanded page of $$_SLOTNAME_$$.</p></body></html>"));
    return ad;
}

struct Host : lumina::LuminaAdViewDelegate {
    bool adViewWillExpand(lumina::LuminaAdView&) override { return say("willExpand"); }
    bool adViewDidExpand(lumina::LuminaAdView&) override { return say("didExpand"); }
    bool adViewWillCollapse(lumina::LuminaAdView&) override { return say("willCollapse"); }
    bool adViewDidCollapse(lumina::LuminaAdView&) override { return say("didCollapse"); }
    bool adViewWillDisplayEmbeddedBrowser(lumina::LuminaAdView&) override { return say("willDisplayEmbeddedBrowser"); }
    bool adViewDidDisplayEmbeddedBrowser(lumina::LuminaAdView&) override { return say("didDisplayEmbeddedBrowser"); }
    bool adViewWillDismissEmbeddedBrowser(lumina::LuminaAdView&) override { return say("willDismissEmbeddedBrowser"); }
    bool adViewDidDismissEmbeddedBrowser(lumina::LuminaAdView&) override { return say("didDismissEmbeddedBrowser"); }
    static bool say(const char* what) {
        std::printf("host heard %s\n", what);
        // Flushed at once because stdout is held back in a buffer when it goes to a pipe or a
        // file, and the lines would then lag behind the key presses that caused them.
        std::fflush(stdout);
        return true;
    }
};

// Every visible window, lowest level first, into one picture of the screen.
std::shared_ptr<platform::ui::Image> Compose() {
    auto context = platform::ui::GraphicsContext::makeBitmap({kWidth, kHeight}, 1.0, true);
    context->setFillColor(platform::ui::Color::blackColor());
    context->fillRect({0, 0, kWidth, kHeight});
    auto windows = platform::ui::Window::visibleWindows();
    // The stable sort keeps windows of equal level in the order visibleWindows gives them, so the
    // later one is painted over the earlier. TopWindowAt settles ties the same way, and the two
    // must stay in agreement.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    for (const auto& window : windows) {
        // Saving and restoring around the shift stops the origins from adding up: without it, a
        // second window at (0, 80) would be drawn relative to the first window's corner.
        context->saveGState();
        context->translateCTM(window->frame().origin.x, window->frame().origin.y);
        window->renderInContext(*context);
        context->restoreGState();
    }
    return context->makeImage();
}

// The pointer does not own the window. The list that shared ownership ends with this call, so the
// result is good only while something else keeps the window alive, and it should be used at once.
platform::ui::Window* TopWindowAt(platform::ui::Point p) {
    auto windows = platform::ui::Window::visibleWindows();
    platform::ui::Window* top = nullptr;
    for (const auto& w : windows) {
        // With >= a later window replaces an earlier one of the same level, which matches the
        // painting order in Compose: the tap goes to the window seen on top.
        if (w->frame().contains(p) && (!top || w->windowLevel() >= top->windowLevel())) top = w.get();
    }
    return top;
}

}  // namespace

// Sets up SDL, puts one ad view in a window, and then loops: events first, then the run loop, then
// a redraw if something changed. All of it runs on this one thread.
int main() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* sdlWindow = SDL_CreateWindow("Lumina ads harness", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                             kWidth, kHeight, 0);
    SDL_Renderer* renderer = SDL_CreateRenderer(sdlWindow, -1, SDL_RENDERER_SOFTWARE);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);

    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    tracker.initializeWithAppID("harness", "1.0", false);
    lumina::MMModalAdViewController::installLinks();

    auto window = std::make_shared<platform::ui::Window>(Rect{0, 0, kWidth, kHeight});
    window->setBackgroundColor(platform::ui::Color{0.93, 0.93, 0.96, 1});
    window->makeKeyAndVisible();
    auto host = std::make_shared<Host>();
    auto adView = std::make_shared<lumina::LuminaAdView>(Rect{0, 80, 320, 50});
    adView->setAdSlotKey("harness-banner");
    adView->setDelegate(host);
    window->addSubview(adView);
    // Makes a new ad and a new controller on every call. The ad is set before the controller goes
    // onto the ad view, so the view receives a controller that already has its content.
    auto show = [&](int type) {
        auto controller = lumina::MMImageAdViewController::create();
        controller->setAd(MakeAd(type == 1 ? "float-ad" : "slide-ad", type));
        adView->setAdVC(controller);
        controller->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
    };
    show(0);

    // A page for the browser, with a link inside it.
    const std::string pages = platform::Paths::join(platform::Paths::temporary(), "harness-pages");
    auto& files = platform::FileManager::defaultManager();
    files.createDirectory(pages, true);
    files.writeAtomically(platform::Paths::join(pages, "two.html"),
                          platform::Data::fromString("<html><body><h2>Second page</h2></body></html>"));
    files.writeAtomically(platform::Paths::join(pages, "one.html"),
                          platform::Data::fromString("<html><body><h2>Landing page</h2>"
                                                     "<p><a href=\"two.html\">Next page</a></p></body></html>"));
    // A file URL lets the relative link in the page resolve: "two.html" is looked up beside
    // one.html, in the same harness-pages folder.
    const std::string landing = platform::net::URL::fileURLWithPath(platform::Paths::join(pages, "one.html")).absoluteString();

    bool running = true;
    // Starts at the largest 64-bit value so that the first pass draws, since any other generation
    // differs from it.
    std::uint64_t drawn = ~0ull;
    while (running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            // Quitting only clears the flag. The remaining events and the rest of this pass still
            // run, and the teardown after the loop is reached normally.
            if (e.type == SDL_QUIT) running = false;
            if (e.type == SDL_KEYDOWN) {
                // This is the controller in place when the key went down. The e and f keys replace
                // it through show, so they call adVC() again to expand the new one; b and c act on
                // this one if there is one.
                auto controller = adView->adVC();
                switch (e.key.keysym.sym) {
                    case SDLK_q: running = false; break;
                    case SDLK_e: show(0); adView->adVC()->expandAd(); break;
                    case SDLK_f: show(1); adView->adVC()->expandAd(); break;
                    case SDLK_m: {
                        Rect f = adView->frame();
                        // Flips between two places: the banner starts at 80, the first press moves
                        // it to 300, and as 300 is above 200 the next press brings it back to 80.
                        // The changed copy takes effect only through setFrame.
                        f.origin.y = f.origin.y > 200 ? 80 : 300;
                        adView->setFrame(f);
                        break;
                    }
                    case SDLK_b: if (controller) controller->showClickThroughInMiniBrowser(landing); break;
                    case SDLK_c: if (controller) controller->dismissModalAd(); break;
                    default: break;
                }
            }
            if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
                const platform::ui::Point p{double(e.button.x), double(e.button.y)};
                if (auto* w = TopWindowAt(p)) {
                    // Touches are given in the window's own coordinates. A click at (100, 130) on
                    // a window whose origin is (0, 80) is sent as (100, 50).
                    const platform::ui::Point local{p.x - w->frame().origin.x, p.y - w->frame().origin.y};
                    w->touch(e.type == SDL_MOUSEBUTTONDOWN ? platform::ui::TouchPhase::Began
                                                           : platform::ui::TouchPhase::Ended,
                             local);
                }
            }
        }
        // Lets the main run loop work for about 17 ms, one frame at 60 per second. Work queued
        // there gets its turn here, and this is also what paces the loop: SDL_PollEvent does not
        // wait, so without it the loop would spin.
        platform::RunLoop::main().runFor(1.0 / 60);
        // Pending animations force a redraw even when the generation has stood still. The
        // generation is noted before composing, so a change made while drawing still differs from
        // it and is picked up on the next pass.
        if (platform::ui::View::displayGeneration() != drawn || platform::ui::View::pendingAnimationCount() > 0) {
            drawn = platform::ui::View::displayGeneration();
            auto picture = Compose();
            const auto& px = picture->pixels();
            // The null rectangle means the whole texture, so SDL reads 480 rows of 320 four-byte
            // pixels. The picture must keep that size and the ARGB8888 layout. The stride is
            // passed along because a row in memory may be longer than its 1280 bytes of pixels.
            SDL_UpdateTexture(texture, nullptr, px.bytes.data(), px.stride);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
        }
    }
    // The controller is taken off, and the delegate cleared, while the host and the window still
    // exist. The SDL objects then go in the reverse of the order they were made, the texture
    // before the renderer that owns it.
    adView->setAdVC(nullptr);
    adView->setDelegate({});
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    return 0;
}
