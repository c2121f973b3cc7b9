#pragma once
// The interactive overlay after (or, for a wipe ad, under) a video ad: a
// background picture and a rounded panel with up to three captioned icon
// rows, "Share", "Respond" and "Interact" (each a SlidingOverlay), in the
// order the ad gives, and a "Continue to App" button. An icon starts its
// action through an ActionHandler, or replays the video; the overlay closes
// itself 10 s after it was shown unless the user swipes or taps.
//
// Threads: the pictures are downloaded (and cached on disk under the MD5 of
// their address) on a thread of the overlay's own from its creation on; the
// views are built on the main thread only, when the overlay is shown. The
// thread holds only the download's own state, never the overlay: the
// destructor ends a running transfer and lets the thread finish by itself,
// so letting go of an overlay never waits for a disk or a server.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/vireo/ActionHandler.h"
#include "ads/vireo/SlidingOverlay.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace vireo {

class RodiVaDe;

// What the overlay tells the engine.
enum class RodiVaDeResult {
    Replay,     // an icon asked to play the video again
    DontClean,  // due before its pictures were ready: skipped, still downloading
    Clean,      // a skipped overlay's download ended: it may go
    Closed,     // closed by its timer or "Continue to App"
};

class RodiVaDeDelegate {
public:
    virtual ~RodiVaDeDelegate() = default;
    virtual void rodiVaDeHandleObject(RodiVaDeResult result, RodiVaDe& overlay) = 0;
    virtual void rodiVaDeDidLoad(RodiVaDe& overlay) = 0;
};

class RodiVaDe : public platform::ui::View, public SlidingOverlayDelegate, public ActionHandlerDelegate {
public:
    // Where the rows' titles and icon rows sit in a panel.
    struct RowFrames {
        platform::ui::Rect label;
        platform::ui::Rect row;
    };
    struct Layout {
        RowFrames rows[3];  // share, respond, interact
        platform::ui::Rect button;
    };
    // The panel's layout for a panel of `panel` size, with `position` the
    // 1-based display place of share, respond and interact.
    static Layout layoutFor(platform::ui::Size panel, bool tablet, const int (&position)[3]);
    // The display places from "sriorder" (rows it does not name keep 1, 2, 3).
    static void rowPositions(const platform::Value& sri, int (&position)[3]);

    // `panelFrame` in window coordinates; pictures cached in `cachePath`.
    static std::shared_ptr<RodiVaDe> create(const platform::ui::Rect& panelFrame, const platform::Value& sri,
                                            const std::string& cachePath);
    explicit RodiVaDe(const platform::ui::Rect& frame);  // use create()
    ~RodiVaDe() override;

    void setDelegate(std::weak_ptr<RodiVaDeDelegate> delegate) { delegate_ = std::move(delegate); }
    void setSocialKeys(std::string apiKey, std::string secret);
    // Builds (once) and shows the panel; `slide` after the video, which
    // skips an overlay whose pictures are not ready. Without `slide` it
    // shows it once they are in (never waiting for them).
    void show(bool slide);
    void appear();
    void disappear(std::function<void(RodiVaDe&)> then);
    void enableCompletedTimer();
    void invalidateTimer();
    void completedRodiVaDe();
    void backToAppSelector();
    // The overlay drawn into an image of `rect`'s size (a screenshot for the wipe).
    std::shared_ptr<platform::ui::Image> returnSelfScreenshot(const platform::ui::Rect& rect);

    // SlidingOverlayDelegate / ActionHandlerDelegate
    void handleTapAction(int index, int trayId) override;
    void interactionDetected() override { invalidateTimer(); }
    void actionHandlingComplete(ActionHandler* handler) override;

    // For tests and the engine.
    bool cached();
    // This overlay was due before its pictures were ready and was skipped
    // (two engines may each have one: it is the overlay's own).
    bool isTTMAdSkipped();
    // Blocks until the picture download has ended (tests).
    void waitForPrefetch();
    // Runs `then` on a later turn of the main run loop once the pictures are
    // ready (at once when they are), unless the overlay is gone by then.
    void whenPrefetched(std::function<void(RodiVaDe&)> then);
    const std::shared_ptr<platform::ui::View>& panel() const { return panel_; }
    const std::shared_ptr<platform::ui::Button>& backToApp() const { return backToApp_; }
    const std::vector<std::shared_ptr<platform::ui::Label>>& rowLabels() const { return rowLabels_; }
    const std::vector<std::shared_ptr<SlidingOverlay>>& rows() const { return rows_; }
    platform::Timer* completeTimer() const { return completeTimer_.get(); }
    const std::shared_ptr<ActionHandler>& actionHandler() const { return handler_; }

    static constexpr double kCloseSeconds = 10.0;

private:
    // What the download thread and the overlay share; the thread holds it,
    // never the overlay.
    struct Download;
    static void prefetch(const std::shared_ptr<Download>& download);
    static std::vector<std::shared_ptr<platform::ui::Image>> cacheAndLoad(Download& download,
                                                                         const std::vector<std::string>& addresses,
                                                                         bool keepMissing);
    void build();
    void tell(RodiVaDeResult result);
    platform::Value sri_;
    std::string pzApikey_;
    std::string pzSecret_;
    std::weak_ptr<RodiVaDeDelegate> delegate_;
    platform::ui::Rect sriFrame_;
    double sAlpha_ = -1;
    bool handlingAction_ = false;
    std::shared_ptr<Download> download_;
    std::shared_ptr<platform::ui::View> panel_;
    std::shared_ptr<platform::ui::Button> backToApp_;
    std::vector<std::shared_ptr<platform::ui::Label>> rowLabels_;
    std::vector<std::shared_ptr<SlidingOverlay>> rows_;
    std::shared_ptr<platform::Timer> completeTimer_;
    std::shared_ptr<ActionHandler> handler_;
};

}  // namespace vireo
