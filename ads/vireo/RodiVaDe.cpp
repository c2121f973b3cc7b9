/*
 * Shows an overlay with a backdrop and a panel of three rows of tappable icons, whose pictures a
 * thread loads beforehand. create starts that thread; its results sit in a shared Download record
 * guarded by a mutex, and `cached` marks the end of loading. show(true) reports a skip when the
 * pictures are late, while show(false) leaves a callback that shows the overlay once they are in.
 * The first showing runs build and later ones just animate. Closing and replaying are reported to
 * the delegate through tell.
 */
#include "ads/vireo/RodiVaDe.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/RoundedRectView.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;

// Held by both the overlay and its loading thread, so the thread can finish after the overlay has
// gone. sri, cachePath and overlay are set before the thread starts and stay unchanged, which is
// why the thread reads them without the lock.
struct RodiVaDe::Download {
    platform::Value sri;
    std::string cachePath;
    std::weak_ptr<ui::View> overlay;
    platform::net::SynchronousCancel cancel;  // ends a running transfer when the overlay goes
    std::mutex mutex;
    std::condition_variable prefetched;
    // Under `mutex`: written by the thread, read after `cached`.
    bool cached = false;
    // Under `mutex`: the overlay was due before `cached` and was skipped.
    bool skipped = false;
    // The pictures and labels are stored in the same locked step that sets `cached`, so whoever
    // sees the flag sees them complete. build moves this one out.
    std::shared_ptr<ui::Image> backImg;
    // Keyed by component name; a null picture holds the place of an entry without one.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<ui::Image>>>> icons;
    std::vector<std::pair<std::string, std::vector<std::string>>> labels;
    // Callbacks left by whenPrefetched before `cached` was set; prefetch posts them to the main
    // loop and empties the list.
    std::vector<std::function<void(RodiVaDe&)>> onPrefetched;
};

namespace {

// The index into these arrays is the row's number in rowPositions, Layout::rows, rows_ and a tap's
// trayId. It is not the order on screen, which `position` holds.
constexpr const char* kRowNames[3] = {"share", "respond", "interact"};
constexpr const char* kRowTitles[3] = {"Share", "Respond", "Interact"};

// Heights of a title, an icon row and the button, with the outer margin and the gap between parts.
struct PanelMetrics {
    double label, row, margin, gap, button;
};

PanelMetrics MetricsFor(bool tablet) {
    return tablet ? PanelMetrics{60, 160, 45, 15, 56} : PanelMetrics{20, 80, 15, 5, 40};
}

// 0 is left, 1 centre and 2 right; a missing or unknown value means centre.
int AlignCode(const platform::Value& sri) {
    const std::string a = sri["icon_align"].asString();
    return a == "l" ? 0 : a == "r" ? 2 : 1;
}

double StatusBarHeight() {
    auto& application = ui::Application::sharedApplication();
    if (application.isStatusBarHidden()) return 0;
    const ui::Rect bar = application.statusBarFrame();
    const double h = std::floor(bar.size.height);
    // In a rotated window the bar's frame can be upright, so its thickness is the width: both 320
    // by 20 and 20 by 480 give 20.
    return h > 100 ? std::floor(bar.size.width) : h;
}

}  // namespace

// Gives each row its place on screen, counted from 1. The order "interact", "share", "respond"
// yields {2, 3, 1} for share, respond and interact. An unknown name moves no row but still uses up
// a place, and a row that is not named keeps its default.
void RodiVaDe::rowPositions(const platform::Value& sri, int (&position)[3]) {
    position[0] = 1;
    position[1] = 2;
    position[2] = 3;
    const auto* order = sri["sriorder"].array();
    if (!order) return;
    for (std::size_t i = 0; i < order->size(); ++i)
        for (int r = 0; r < 3; ++r)
            if ((*order)[i].asString() == kRowNames[r]) position[r] = static_cast<int>(i) + 1;
}

// On a phone panel 420 high, usable is 360 and each slot is 120. A title, row and gap take 105, so
// space is 7.5: the first title starts at 7.5, its icons at 32.5, the second title at 127.5. The
// button runs from 365 to 405, leaving the margin of 15.
RodiVaDe::Layout RodiVaDe::layoutFor(ui::Size panel, bool tablet, const int (&position)[3]) {
    const PanelMetrics m = MetricsFor(tablet);
    const double usable = panel.height - m.button - m.gap - m.margin;
    const double width = panel.width - 2 * m.margin;
    // Every row has one slot of the same pitch: a space, its title, the gap,
    // its icons, a space. The space never gets smaller than half the gap, so
    // a row never runs into the title below it.
    const double space = std::max((usable / 3 - m.label - m.row - m.gap) * 0.5, m.gap / 2);
    Layout layout;
    for (int r = 0; r < 3; ++r) {
        // The place on screen from 0. Each slot above brings two spaces and the row's own slot one
        // more, hence 2 * k + 1 below.
        const double k = position[r] - 1;
        const double labelY = (2 * k + 1) * space + k * (m.label + m.row + m.gap);
        layout.rows[r].label = {m.margin, labelY, width, m.label};
        layout.rows[r].row = {m.margin, labelY + m.label + m.gap, width, m.row};
    }
    layout.button = {m.margin, m.gap + usable, width, m.button};
    return layout;
}

RodiVaDe::RodiVaDe(const ui::Rect& frame) : View(frame), download_(std::make_shared<Download>()) {}

std::shared_ptr<RodiVaDe> RodiVaDe::create(const ui::Rect& panelFrame, const platform::Value& sri,
                                           const std::string& cachePath) {
    const double b = StatusBarHeight();
    const ui::Rect w = ui::FirstWindowBounds();
    auto overlay = std::make_shared<RodiVaDe>(ui::Rect{0, b, w.size.width, w.size.height - b});
    // The overlay starts below the status bar, so the panel moves up by the same amount to keep
    // its place in the window: y 40 under a bar of 20 becomes 20.
    overlay->sriFrame_ = {panelFrame.origin.x, panelFrame.origin.y - b, panelFrame.size.width, panelFrame.size.height};
    overlay->sri_ = sri;
    overlay->setBackgroundColor(ui::Color::blackColor());
    auto download = overlay->download_;
    download->sri = sri;
    download->cachePath = cachePath;
    // Possible only after make_shared has returned, which is why the thread is started here and
    // not in the constructor.
    download->overlay = std::weak_ptr<ui::View>(overlay);
    std::weak_ptr<Download> weak = download;
    // The body holds the record strongly for as long as it runs. The cancel callback holds it
    // weakly, so it does not prolong the record's life.
    platform::Thread::detachNew(
        "vireo-overlay-pictures", [download](platform::Thread&) { prefetch(download); },
        [weak] {
            if (auto d = weak.lock()) d->cancel.cancel();
        });
    return overlay;
}

RodiVaDe::~RodiVaDe() {
    if (completeTimer_) completeTimer_->invalidate();
    // The thread finishes by itself; what it hands over finds no overlay.
    download_->cancel.cancel();
}

// Read when a tap builds its action handler, so they have to be set before that.
void RodiVaDe::setSocialKeys(std::string apiKey, std::string secret) {
    pzApikey_ = std::move(apiKey);
    pzSecret_ = std::move(secret);
}

bool RodiVaDe::isTTMAdSkipped() {
    std::lock_guard lock(download_->mutex);
    return download_->skipped;
}

bool RodiVaDe::cached() {
    std::lock_guard lock(download_->mutex);
    return download_->cached;
}

// Blocks the calling thread until loading has ended. The predicate returns at once if it already
// has, and covers wake-ups without cause. Failed or cancelled loading also sets `cached`, so the
// wait does not depend on the pictures arriving.
void RodiVaDe::waitForPrefetch() {
    std::unique_lock lock(download_->mutex);
    download_->prefetched.wait(lock, [&] { return download_->cached; });
}

// Returns pictures in the order of `addresses`, from the disk cache where possible. With
// keepMissing an empty address or an unknown image name leaves a null in its place. Cancelling, or
// an address that fails six times in a row, ends the list early, so the result can be shorter than
// the input.
std::vector<std::shared_ptr<ui::Image>> RodiVaDe::cacheAndLoad(Download& download,
                                                                const std::vector<std::string>& addresses,
                                                                bool keepMissing) {
    auto& files = platform::FileManager::defaultManager();
    const std::string& cachePath = download.cachePath;
    if (!files.fileExists(cachePath)) {
        platform::Error error;
        // Logged and passed over: pictures are decoded from the downloaded bytes, so they can
        // still be shown without a cache.
        if (!files.createDirectory(cachePath, true, &error)) vireoLogger(0, error.description);
    }
    std::vector<std::shared_ptr<ui::Image>> out;
    int failures = 0;
    for (const auto& address : addresses) {
        for (;;) {
            // Checked before every try, so a cancelled transfer is not followed by more retries.
            if (download.cancel.isCancelled()) return out;
            vireoLogger(3, "Trying to load " + address);
            // Decided before the attempt: five failures have been counted, so this is the sixth
            // try.
            const bool lastTry = failures >= 5;
            std::shared_ptr<ui::Image> picture;
            if (address.starts_with("http://")) {
                // The digest turns an address into a file name of fixed length without slashes,
                // and the same address finds the same file next time.
                const std::string file = cachePath + "/" + platform::crypto::Digest::md5Hex(address);
                auto bytes = files.contentsAtPath(file);
                if (!bytes) {
                    platform::net::URLRequest request(address);
                    bytes = platform::net::URLConnection::sendSynchronousRequest(request, nullptr, nullptr,
                                                                                  &download.cancel);
                    // Written atomically, so a half-written picture cannot be read back later.
                    if (bytes) (void)files.writeAtomically(file, *bytes);
                }
                if (bytes) picture = ui::Image::imageWithDataForScreen(*bytes);
                // Covers both a failed transfer and bytes that do not decode. Removing the file
                // matters for the second case: otherwise the next try would read the same bad
                // bytes from the cache.
                if (!picture) {
                    (void)files.removeItem(file);
                    ++failures;
                    if (lastTry) {
                        vireoLogger(1, "talk2Me unavailable because there is no network");
                        return out;
                    }
                    continue;
                }
            } else if (!address.empty()) {
                // Any other text that is not empty is looked up as a named image, without the
                // network or retries.
                picture = ui::Image::imageNamed(address);
            }
            if (lastTry && picture) {
                vireoLogger(1, "talk2Me unavailable because there is no network");
                out.push_back(picture);
                return out;
            }
            failures = 0;
            if (picture || keepMissing) out.push_back(picture);
            break;
        }
    }
    return out;
}

// Runs on the loading thread. The slow work is done into locals before the lock is taken, so the
// main thread does not wait on a transfer when it asks for `cached`. Whatever failed, the end is
// reached and `cached` is set: the flag means that loading is over, not that each picture is
// there.
void RodiVaDe::prefetch(const std::shared_ptr<Download>& download) {
    const platform::Value& sri = download->sri;
    std::shared_ptr<ui::Image> back;
    if (const auto* address = sri["backimg"].string()) {
        auto images = cacheAndLoad(*download, {*address}, false);
        if (!images.empty()) back = images.front();
    }
    decltype(Download::icons) icons;
    decltype(Download::labels) labels;
    if (const auto* components = sri["components"].dictionary()) {
        for (const auto& [name, entries] : *components) {
            std::vector<std::string> addresses;
            std::vector<std::string> texts;
            if (const auto* list = entries.array()) {
                for (const auto& entry : *list) {
                    // An entry without a picture keeps its place (and its index for taps), blank.
                    addresses.push_back(entry["iconURL"].asString());
                    texts.push_back(entry["label"].asString());
                }
            }
            icons.emplace_back(name, cacheAndLoad(*download, addresses, true));
            labels.emplace_back(name, std::move(texts));
        }
    }
    std::weak_ptr<View> weak = download->overlay;
    {
        std::lock_guard lock(download->mutex);
        download->backImg = std::move(back);
        download->icons = std::move(icons);
        download->labels = std::move(labels);
        download->cached = true;
        // Queued before anyone can see `cached`: once waitForPrefetch returns,
        // the main loop's next turn runs what was waiting.
        for (auto& then : download->onPrefetched) {
            platform::RunLoop::main().post([weak, then = std::move(then)] {
                if (auto self = std::static_pointer_cast<RodiVaDe>(weak.lock())) then(*self);
            });
        }
        download->onPrefetched.clear();
        // show(true) came too early and told the delegate DontClean; now that loading has ended,
        // Clean follows on the main loop.
        if (download->skipped) {
            platform::RunLoop::main().post([weak] {
                if (auto self = std::static_pointer_cast<RodiVaDe>(weak.lock())) self->tell(RodiVaDeResult::Clean);
            });
        }
    }
    // Notified after the lock is released, so a woken waiter can take it straight away.
    download->prefetched.notify_all();
}

// Runs `then` on a later turn of the main loop, even if loading has already ended, and drops it if
// the overlay is gone. Testing `cached` and queuing under one lock matters: between two separate
// locks the thread could empty the list, and the callback would be stranded.
void RodiVaDe::whenPrefetched(std::function<void(RodiVaDe&)> then) {
    {
        std::lock_guard lock(download_->mutex);
        if (!download_->cached) {
            download_->onPrefetched.push_back(std::move(then));
            return;
        }
    }
    std::weak_ptr<View> weak = weak_from_this();
    platform::RunLoop::main().post([weak, then = std::move(then)] {
        if (auto self = std::static_pointer_cast<RodiVaDe>(weak.lock())) then(*self);
    });
}

void RodiVaDe::tell(RodiVaDeResult result) {
    // The delegate may drop its last reference to the overlay during the call.
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->rodiVaDeHandleObject(result, *this);
}

void RodiVaDe::show(bool slide) {
    bool ready;
    bool skipped;
    {
        // One step with the thread's end: a skip it has not seen yet is
        // cleaned when it ends, one it has seen cannot happen.
        std::lock_guard lock(download_->mutex);
        ready = download_->cached;
        // Only a sliding show changes the mark. A plain show leaves an earlier skip in place, and
        // returns below without appearing.
        if (slide) download_->skipped = !ready;
        skipped = download_->skipped;
    }
    if (!ready) {
        if (slide) {
            tell(RodiVaDeResult::DontClean);
            return;
        }
        // Never waits on the main thread: shown once the pictures are in.
        whenPrefetched([](RodiVaDe& overlay) { overlay.show(false); });
        return;
    }
    // Only a sliding show closes by itself after kCloseSeconds.
    if (slide) enableCompletedTimer();
    // The button exists once build has run, so it doubles as the mark for a repeated showing, such
    // as one after a replay.
    if (backToApp_) {
        if (!skipped) appear();
        return;
    }
    if (skipped) return;
    build();
    addSubview(panel_);
    appear();
}

void RodiVaDe::build() {
    // Held for the whole method, and the mutex is not recursive: calling cached(),
    // whenPrefetched() or show() from in here would deadlock.
    std::lock_guard lock(download_->mutex);
    auto backdrop = std::make_shared<ui::ImageView>(ui::Rect{0, 0, frame().size.width, frame().size.height});
    // Moved out of the record, so build can supply the backdrop once.
    backdrop->setImage(std::move(download_->backImg));
    addSubview(backdrop);

    auto panel = std::make_shared<RoundedRectView>(sriFrame_);
    // Without "alpha" the panel is opaque black.
    const auto* alpha = sri_.find("alpha");
    const ui::Color fill = ui::Color::colorWithRed(0, 0, 0, alpha ? alpha->asDouble() : 1.0);
    panel->rectColor = fill;
    panel->strokeColor = fill;
    panel_ = panel;

    const bool tablet = ui::IsTablet();
    const PanelMetrics m = MetricsFor(tablet);
    int position[3];
    rowPositions(sri_, position);
    const Layout layout = layoutFor(sriFrame_.size, tablet, position);

    backToApp_ = UIRoundedGlossyButton::shinyButtonWithWidth(static_cast<unsigned>(layout.button.size.width),
                                                             static_cast<unsigned>(m.button),
                                                             ui::Color::colorWithRed(0.188, 0.451, 0.987, 1.0));
    backToApp_->setFrame(layout.button);
    backToApp_->setShowsTouchWhenHighlighted(false);
    backToApp_->setTitle("Continue to App", ui::kControlStateNormal);
    backToApp_->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    backToApp_->setTitleShadowColor(ui::Color::colorWithRed(0.25, 0.25, 0.25, 1.0), ui::kControlStateNormal);
    if (tablet) backToApp_->setFont(ui::Font::boldSystemFontOfSize(24));
    // The button may be held past the overlay: it holds the overlay weakly.
    std::weak_ptr<View> weakSelf = weak_from_this();
    backToApp_->addTarget(this, ui::kControlEventTouchUpInside, [weakSelf] {
        if (auto self = std::static_pointer_cast<RodiVaDe>(weakSelf.lock())) self->backToAppSelector();
    });
    panel_->addSubview(backToApp_);

    const auto* titles = sri_["srititles"].array();
    const int align = AlignCode(sri_);
    for (int r = 0; r < 3; ++r) {
        auto label = std::make_shared<ui::Label>(layout.rows[r].label);
        label->setTextColor(ui::Color::whiteColor());
        label->setBackgroundColor(ui::Color::clearColor());
        label->setTextAlignment(align == 0 ? ui::TextAlignment::Left
                                : align == 2 ? ui::TextAlignment::Right
                                             : ui::TextAlignment::Center);
        if (tablet) label->setFont(ui::Font::systemFontOfSize(34));
        // "srititles" is listed by place on screen, not by row number: if interact comes first, it
        // takes the first title. A list that is too short falls back to the built-in title.
        const auto place = static_cast<std::size_t>(position[r] - 1);
        label->setText(titles && place < titles->size() ? (*titles)[place].asString() : kRowTitles[r]);

        std::vector<std::shared_ptr<ui::Button>> buttons;
        std::vector<std::string> texts;
        for (const auto& [name, pictures] : download_->icons) {
            if (name != kRowNames[r]) continue;
            for (const auto& picture : pictures) {
                // A null picture still gets a button. Leaving it out would shift the indexes that
                // handleTapAction uses to find the tapped entry.
                auto icon = ui::Button::buttonWithType(ui::ButtonType::Custom);
                icon->setBackgroundImage(picture, ui::kControlStateNormal);
                icon->setFrame({0, 0, 59, 59});
                buttons.push_back(icon);
            }
        }
        for (const auto& [name, list] : download_->labels)
            if (name == kRowNames[r]) texts = list;
        // An empty row is hidden by its title alone and still added, so that rows_[trayId] stays
        // the matching row.
        if (buttons.empty()) label->setAlpha(0);
        auto row = SlidingOverlay::create(layout.rows[r].row, r, std::move(buttons), std::move(texts), false, true,
                                          align);
        row->rectColor = ui::Color::clearColor();
        row->strokeColor = ui::Color::clearColor();
        row->setDelegate(std::static_pointer_cast<RodiVaDe>(shared_from_this()));
        panel_->addSubview(label);
        panel_->addSubview(row);
        rowLabels_.push_back(label);
        rows_.push_back(row);
    }
}

// Used for the first showing and for each return. The delegate hears rodiVaDeDidLoad when the
// growth ends, provided the overlay still exists.
void RodiVaDe::appear() {
    setTransform(ui::AffineTransform::makeScale(0.1, 0.1));
    // Brings back the opacity that disappear saved before fading out; a negative value means there
    // is none to restore.
    if (sAlpha_ >= 0) setAlpha(sAlpha_);
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(
        0.3, [this] { setTransform(ui::AffineTransform::identity()); },
        [weak](bool) {
            auto self = std::static_pointer_cast<RodiVaDe>(weak.lock());
            if (!self) return;
            if (auto d = self->delegate_.lock()) d->rodiVaDeDidLoad(*self);
        });
}

// Shrinks and fades the overlay but leaves it in its superview, so show can bring it back. Removal
// is up to `then`, which may be empty.
void RodiVaDe::disappear(std::function<void(RodiVaDe&)> then) {
    std::weak_ptr<View> weak = weak_from_this();
    sAlpha_ = alpha();
    ui::View::animateWithDuration(
        0.3,
        [this] {
            setTransform(ui::AffineTransform::makeScale(0.1, 0.1));
            setAlpha(0);
        },
        [weak, then = std::move(then)](bool) {
            auto self = std::static_pointer_cast<RodiVaDe>(weak.lock());
            if (self && then) then(*self);
        });
}

void RodiVaDe::enableCompletedTimer() {
    // At most one timer is pending, so an earlier one cannot close a fresh showing.
    invalidateTimer();
    std::weak_ptr<View> weak = weak_from_this();
    completeTimer_ = platform::Timer::scheduled(kCloseSeconds, false, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<RodiVaDe>(weak.lock())) self->completedRodiVaDe();
    });
}

void RodiVaDe::invalidateTimer() {
    if (completeTimer_) completeTimer_->invalidate();
    completeTimer_.reset();
}

void RodiVaDe::completedRodiVaDe() {
    invalidateTimer();
    // Removal from the superview may release the last reference, and tell still needs the object.
    auto keep = shared_from_this();
    removeFromSuperview();
    tell(RodiVaDeResult::Closed);
}

void RodiVaDe::backToAppSelector() {
    vireoLogger(3, "Back to app selector");
    disappear([](RodiVaDe& self) { self.completedRodiVaDe(); });
}

// Starts the action of one entry, found by row number and index. handlingAction_ turns further
// taps away until the action ends; for a normal address that is in actionHandlingComplete.
void RodiVaDe::handleTapAction(int index, int trayId) {
    if (handlingAction_) return;
    if (trayId < 0 || trayId > 2) return;
    handlingAction_ = true;
    vireoLogger(3, platform::StringWithFormat("Tap on %d,%d", index, trayId));
    const platform::Value& entry = sri_["components"][kRowNames[trayId]][index];
    // Stops the automatic close, so the overlay does not vanish under the action.
    invalidateTimer();
    const std::string url = entry["url"].asString();
    if (url != "replay:") {
        ActionHandler::Params p;
        p.url = url;
        p.startTracker = entry["inittrk"].asString();
        p.successTracker = entry["comptrk"].asString();
        p.successURL = entry["compurls"].asString();
        const auto t = static_cast<std::size_t>(trayId);
        const double rowY = t < rows_.size() ? rows_[t]->frame().origin.y + rows_[t]->frame().size.height * 0.5 : 0;
        // The middle of the tapped row, carried up through panel and overlay to the superview: a
        // row at 32.5 that is 80 high, in a panel at 20 and an overlay at 20, gives 112.5, cut to
        // 112.
        p.location = static_cast<int>(rowY + frame().origin.y + (panel_ ? panel_->frame().origin.y : 0));
        p.title = entry["title"].asString(kRowTitles[trayId]);
        p.pzApiKey = pzApikey_;
        p.pzSecret = pzSecret_;
        p.superView = superview();
        p.delegate = std::static_pointer_cast<RodiVaDe>(shared_from_this());
        p.adType = "talk2me";
        handler_ = ActionHandler::create(std::move(p));
        // Without a handler no completion will come, so taps are opened again here.
        if (!handler_) handlingAction_ = false;
        return;
    }
    // A replay only hides the overlay: with no follow-up given it stays built, ready for show.
    disappear({});
    tell(RodiVaDeResult::Replay);
    if (const auto* start = entry["inittrk"].string()) {
        // A tracker: signed on the tracker worker (its length is the
        // server's), then sent through the pixel queue; its answer is not
        // read, and the tap never waits for it.
        AdMetrics::fireSigned(*start);
    }
    handlingAction_ = false;
}

void RodiVaDe::actionHandlingComplete(ActionHandler*) {
    vireoLogger(3, "Action handling complete");
    auto done = std::move(handler_);  // the handler may still be on the stack
    handlingAction_ = false;
    // The empty block has no work of its own; holding `done` puts off the handler's destruction
    // until the main loop has run it, after this call has unwound.
    if (done) platform::RunLoop::main().post([done] {});
}

// Returns the overlay's picture, padded to `rect` when a status bar is showing. If the bitmap
// cannot be made, the picture comes back unpadded.
std::shared_ptr<ui::Image> RodiVaDe::returnSelfScreenshot(const ui::Rect& rect) {
    auto shot = renderToImage();
    if (!shot || StatusBarHeight() == 0) return shot;
    auto context = ui::GraphicsContext::makeBitmap(rect.size, 1.0, true);
    if (!context) return shot;
    context->setFillColor(ui::Color::blackColor());
    context->fillRect({0, 0, rect.size.width, rect.size.height});
    // Set against the far end of the height: a picture 460 high in a `rect` of 480 is drawn at 20,
    // and the strip left over stays black.
    context->drawImage({0, rect.size.height - shot->size().height, shot->size().width, shot->size().height}, *shot);
    return context->makeImage();
}

}  // namespace vireo
