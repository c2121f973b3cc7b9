// The app-open interstitial covers the window while its ad loads and takes
// only its cover away at the end: views their owners added, removed or
// moved meanwhile (another ad's page put over the window) stay as they left
// them, however the wait ends.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADInterstitialAppController.h"
#include "ads/kestrel/KADRequestError.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {
namespace {

using platform::ui::View;

class AppOpenCover : public testing::KestrelTest {
protected:
    void TearDown() override {
        platform::RunLoop::main().runPending();
        platform::ui::Window::resetAll();
        KestrelTest::TearDown();
    }
};

TEST_F(AppOpenCover, OnlyItsCoverGoesWhateverOthersDidToTheWindowMeanwhile) {
    using End = std::function<void(KADInterstitialAppController&, KADInterstitial&)>;
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"its ad dismissed", [](KADInterstitialAppController& c, KADInterstitial& ad) { c.interstitialWillDismissScreen(ad); }},
        {"no ad", [](KADInterstitialAppController& c, KADInterstitial& ad) {
             c.interstitialDidFailToReceiveAdWithError(ad, platform::Error(kKADErrorDomain, kKADErrorNoFill));
         }},
        {"too long", [](KADInterstitialAppController& c, KADInterstitial&) { c.timeout(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        auto screen = std::make_shared<View>(window->bounds());
        auto banner = std::make_shared<View>(platform::ui::Rect{0, 430, 320, 50});
        window->addSubview(screen);
        window->addSubview(banner);

        auto ad = KADInterstitial::create();
        auto controller = KADInterstitialAppController::create(*window, platform::ui::Image::blank(320, 480), 60, ad);
        auto cover = controller->view();
        EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{screen, banner, cover}))
            << "the application's views stay; the cover lies over them";
        const auto touched = window->hitTest({160, 100}, nullptr);
        EXPECT_TRUE(touched && touched->isDescendantOfView(cover.get())) << "no touch reaches what it covers";

        // Meanwhile another ad puts its page over the window, and the
        // application takes its banner away.
        auto page = std::make_shared<View>(window->bounds());
        window->addSubview(page);
        banner->removeFromSuperview();

        c.end(*controller, *ad);
        EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{screen, page}))
            << "the page stays on top, the banner stays away";
        EXPECT_EQ(cover->superview(), nullptr);
        std::weak_ptr<KADInterstitialAppController> gone = controller;
        controller.reset();
        platform::RunLoop::main().runPending();
        EXPECT_TRUE(gone.expired());
    }
}

}  // namespace
}  // namespace ads::kestrel
