#pragma once
// The picture formats: an image ad drawn in its clip shape, and the base of
// the animated formats with its running state.
//
// MMImageAdViewController's view is an MMClippedImageView of the ad's image
// (or its main file) in the ad's clip shape, at the ad view's size; a single
// tap inside the shape clicks through when the ad has a target, and touches
// outside the shape pass through to the views below. A picture of the ad's
// main file is read and decoded on a worker and shown on the main loop.
//
// MMAnimatedAdViewController starts its animation when loaded and stops it
// when unloaded, posting "AdVCAnimationDidStart" and "AdVCAnimationDidEnd"
// once per change of state. Formats put their own work in startAnimation()
// and stopAnimation() without argument.
//
// Main thread only.

#include <cstdint>
#include <memory>

#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMClippedImageView.h"

namespace lumina {

class MMImageAdViewController : public LuminaAdViewController {
public:
    static std::shared_ptr<MMImageAdViewController> create(const platform::Dictionary* resources = nullptr);
    std::string className() const override { return "MMImageAdViewController"; }
    void loadView() override;
    void refresh();
    const std::shared_ptr<MMClippedImageView>& imageView() const { return imageView_; }

protected:
    // Its picture still decoding and its rendering notice still due are the
    // showing's: they tell nothing once it is unloaded.
    void unloadFormat() override;

private:
    void showPicture(std::shared_ptr<platform::ui::Image> image);
    std::shared_ptr<MMClippedImageView> imageView_;
    std::uint64_t pictureLoads_ = 0;
};

class MMAnimatedAdViewController : public LuminaAdViewController {
public:
    static std::shared_ptr<MMAnimatedAdViewController> create();
    std::string className() const override { return "MMAnimatedAdViewController"; }
    std::vector<std::string> notifications() const override;
    bool animationIsRunning() const { return animationIsRunning_; }

    // startAnimation: / stopAnimation: (any argument): once per change of state.
    void startAnimation(const platform::Value& argument);
    void stopAnimation(const platform::Value& argument);
    // The format's own work; the base forwards to the guarded pair.
    virtual void startAnimation() { startAnimation(platform::Value()); }
    virtual void stopAnimation() { stopAnimation(platform::Value()); }

    void loadAdViewController() override;
    void unloadFormat() override;

private:
    bool animationIsRunning_ = false;
};

}  // namespace lumina
