#pragma once
// The transparent view over a playing Meridian video ad that carries the
// ad's buttons and, optionally, a countdown text in the top-right corner.
// Each button appears after its own delay, fades in to its resting opacity,
// fades out after a period without touches, comes back at once when the
// viewer touches the screen or any video button ("MMVideoOverlayButtonWasTapped"),
// and stays visible once the video has ended. Taps go to the delegate.
//
// The delays are delayed performs on the main run loop (platform clock),
// keyed by this view and the entry's index. Once the video has finished no
// fade-in or fade-out is pending any more, including the fade-out a
// finished fade-in schedules.
//
// Main thread only. Make it with create().

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ads/meridian/MMJSONVideoButton.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMJSONVideoOverlayControlView;

class MMJSONVideoOverlayControlViewDelegate {
public:
    virtual ~MMJSONVideoOverlayControlViewDelegate() = default;
    virtual void jsonVideoButtonWasTapped(MMJSONVideoButton& button, MMJSONVideoOverlayControlView& overlay) = 0;
};

class MMJSONVideoOverlayControlView : public platform::ui::View, public MMJSONVideoButtonDelegate {
public:
    struct Entry {
        std::shared_ptr<MMJSONVideoButton> videoButton;
        std::shared_ptr<platform::ui::Button> button;
    };

    static std::shared_ptr<MMJSONVideoOverlayControlView> create(
        const platform::ui::Rect& frame, std::vector<std::shared_ptr<MMJSONVideoButton>> jsonVideoButtons,
        bool showCountdownHUD, std::weak_ptr<MMJSONVideoOverlayControlViewDelegate> delegate);
    ~MMJSONVideoOverlayControlView() override;
    std::string className() const override { return "MMJSONVideoOverlayControlView"; }

    // Heard while it lives, never kept.
    void setDelegate(std::weak_ptr<MMJSONVideoOverlayControlViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<std::shared_ptr<MMJSONVideoButton>>& jsonVideoButtons() const { return jsonVideoButtons_; }
    // One entry per JSON button that has a platform button, in order.
    const std::vector<Entry>& buttons() const { return entries_; }
    const std::shared_ptr<platform::ui::Label>& countdownLabel() const { return countdownLabel_; }
    bool isVideoFinishedPlaying() const { return videoFinished_; }

    void createAndShowCountdownLabel();
    // Each button fades in after its appearance delay.
    void showButtons();
    void fadeInButton(std::size_t entry);
    void timeoutButton(std::size_t entry);
    void fadeButton(platform::ui::View& button, double opacity, double duration, const std::string& animationId = {},
                    bool performCallbackOnStop = false);
    void animationDidStop(const std::string& animationId);
    // Every button back at its start opacity, its fade-out cancelled.
    void fadeInButtons();
    void startTimeouts();
    void stopTimeouts();
    void videoButtonWasTapped();
    void jsonVideoButtonWasTapped(MMJSONVideoButton& button) override;
    void videoFinishedPlaying();
    void restart();

    void touchesBegan(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

    explicit MMJSONVideoOverlayControlView(const platform::ui::Rect& frame);

private:
    void perform(const char* action, std::size_t entry, double delay);
    void cancelAll(std::size_t entry);

    std::weak_ptr<MMJSONVideoOverlayControlViewDelegate> delegate_;
    std::vector<std::shared_ptr<MMJSONVideoButton>> jsonVideoButtons_;
    std::vector<Entry> entries_;
    // The entries whose fade-out startTimeouts scheduled.
    std::vector<std::size_t> pendingTimeouts_;
    std::shared_ptr<platform::ui::Label> countdownLabel_;
    bool videoFinished_ = false;
};

}  // namespace ads::meridian
