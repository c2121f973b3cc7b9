// Renders a screen built like the player's browse tabs and checks what
// matters on it. Set TAVIO_UI_SNAPSHOT=/some/file.png to keep the picture.

#include <gtest/gtest.h>

#include <cstdlib>

#include "UiTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/Window.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Pictures are decoded on workers, as the program decodes them (on the main
// thread the decoder's check fails the test).
std::shared_ptr<platform::ui::Image> DecodedPicture(const platform::Data& bytes) {
    return platform::testing::OnWorker([&] { return platform::ui::Image::imageWithData(bytes); });
}

const Color kTint = Color::colorWithRed(0.309, 0, 0.388, 1.0);

class Genres : public TableViewController {
public:
    Genres() { setTitle("Stations"); }
    int numberOfSectionsInTableView(TableView&) override { return 2; }
    int numberOfRowsInSection(TableView&, int s) override { return s == 0 ? 5 : 2; }
    std::optional<std::string> titleForHeaderInSection(TableView&, int s) override {
        return s == 0 ? "Genres" : "ALL Stations";
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        static const char* kNames[] = {"Rock", "Jazz", "Country", "Hip Hop", "Classical"};
        auto cell = table.dequeueReusableCellWithIdentifier("GenreCell");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "GenreCell");
        cell->textLabel()->setText(ip.section == 0 ? kNames[ip.row] : (ip.row == 0 ? "Talk" : "News"));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
};

// A small tab icon: a filled circle.
std::shared_ptr<Image> icon() {
    auto ctx = GraphicsContext::makeBitmap({30, 30});
    ctx->setFillColor(Color::whiteColor());
    ctx->fillEllipseInRect(Rect(5, 5, 20, 20));
    return ctx->makeImage();
}

class ScreenRenderTest : public uitest::UiTest {};

}  // namespace

TEST_F(ScreenRenderTest, BrowseTabsRenderToAPngThatShowsBarsRowsAndText) {
    auto genres = std::make_shared<Genres>();
    auto nav = std::make_shared<NavigationController>(genres);
    nav->navigationBar()->setBarStyle(BarStyle::Black);
    nav->navigationBar()->setTintColor(kTint);
    // The tab shows the navigation controller's own item.
    nav->setTabBarItem(std::make_shared<TabBarItem>("Stations", icon(), 0));
    auto favourites = std::make_shared<ViewController>();
    favourites->setTitle("Favorites");
    favourites->tabBarItem()->setImage(icon());
    favourites->tabBarItem()->setBadgeValue("3");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, favourites});

    auto nowPlaying = Button::buttonWithType(ButtonType::RoundedRect);
    nowPlaying->setTitle("Now Playing", kControlStateNormal);
    nowPlaying->setFrame(Rect(0, 0, 110, 30));
    genres->navigationItem()->setRightBarButtonItem(std::make_shared<BarButtonItem>(nowPlaying));

    auto window = std::make_shared<Window>();
    window->setBackgroundColor(Color::blackColor());
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    turn();

    // A spinner and a progress bar over the list, as the loading view shows them.
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
    spinner->setCenter(Point{160, 380});
    spinner->startAnimating();
    auto progress = std::make_shared<ProgressView>();
    progress->setFrame(Rect(85, 400, 150, 9));
    progress->setProgress(0.6f);
    window->addSubview(spinner);
    window->addSubview(progress);

    auto image = window->renderToImage();
    ASSERT_TRUE(image);
    auto png = image->pngRepresentation();
    ASSERT_TRUE(png);
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(Paths::join(Paths::temporary(), "screen.png"), *png));
    if (const char* keep = std::getenv("TAVIO_UI_SNAPSHOT"))
        FileManager::defaultManager().writeAtomically(keep, *png);

    auto shot = DecodedPicture(*png);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->size(), (Size{320, 480}));
    // The status bar strip is the window's black.
    EXPECT_EQ(shot->pixelAt(5, 5), (PixelRGBA{0, 0, 0, 255}));
    // The navigation bar (y 20 to 64) carries the tint: purple, no green.
    PixelRGBA bar = shot->pixelAt(20, 42);
    EXPECT_GT(bar.b, 60);
    EXPECT_GT(bar.r, 50);
    EXPECT_LT(bar.g, 20);
    // The first section header, then white rows with dark text somewhere in the first row.
    PixelRGBA header = shot->pixelAt(300, 75);
    EXPECT_GT(header.b, header.r);
    EXPECT_EQ(shot->pixelAt(250, 110), (PixelRGBA{255, 255, 255, 255}));
    int dark = 0;
    for (int x = 10; x < 120; ++x)
        for (int y = 90; y < 130; ++y)
            if (shot->pixelAt(x, y).r < 80) ++dark;
    EXPECT_GT(dark, 30);
    // The title is centred on the bar: white text around the middle.
    int white = 0;
    for (int x = 120; x < 200; ++x)
        for (int y = 30; y < 56; ++y)
            if (shot->pixelAt(x, y).g > 200) ++white;
    EXPECT_GT(white, 40);
    // The tab bar at the bottom is nearly black.
    PixelRGBA tab = shot->pixelAt(300, 475);
    EXPECT_LT(tab.r, 60);
    // The progress bar is blue where filled and light where not.
    EXPECT_GT(shot->pixelAt(120, 404).b, 150);
    EXPECT_GT(shot->pixelAt(225, 404).r, 200);
}
