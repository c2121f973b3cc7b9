// Expandable ads under manual time: an ad expanded from its banner and
// collapsed again, with the expanded page written (as UTF-8) beside the
// ad's files, its geometry, the navigation bar or the library close button,
// the status bar, the host's and the page's callbacks in order; a floating
// expansion that follows its banner on a movement timer of its own, ended
// at its collapse.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <numbers>

#include "ads/broker/AdBrokerPresentation.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/testing/Pump.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/web/WebView.h"

namespace lumina {
namespace {

using platform::ui::Rect;

// What the host and the page hear, in one list.
struct ModalHeard : LuminaAdViewDelegate {
    std::vector<std::string> notes;
    bool adViewWillExpand(LuminaAdView&) override { return note("host willExpand"); }
    bool adViewDidExpand(LuminaAdView&) override { return note("host didExpand"); }
    bool adViewWillCollapse(LuminaAdView&) override { return note("host willCollapse"); }
    bool adViewDidCollapse(LuminaAdView&) override { return note("host didCollapse"); }
    bool note(std::string what) {
        notes.push_back(std::move(what));
        return true;
    }
};

class ModalAdTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        MMFullscreenContainer::resetShared();
        MMEmbeddedBrowserController::resetShared();
        MMModalAdViewController::installLinks();
        LuminaJSBridge::resetShared();
        // A bridge that records what the page would hear and who its delegate is.
        MMBridgeLink link;
        link.expansionPhase = [this](LuminaAdViewController&, ExpansionPhase phase) {
            static const char* kNames[] = {"page onExpandStart", "page onExpandComplete", "page onCollapseStart",
                                           "page onCollapseComplete"};
            heard_.note(kNames[int(phase)]);
        };
        link.takeDelegate = [this](MMModalAdViewController& modal) { bridgeDelegate_ = &modal; };
        link.currentDelegateRestorer = [this] {
            const void* before = bridgeDelegate_;
            return std::function<void()>([this, before] { bridgeDelegate_ = before; });
        };
        link.webViewDidFinishLoad = [this](platform::web::WebView&) { ++pagesFinished_; };
        SetBridgeLink(link);
        bridgeDelegate_ = &heard_;  // someone else's before the expansion
    }
    void TearDown() override {
        // An expansion keeps itself until it collapses: collapse what a case left open.
        if (controller_) controller_->dismissModalAd();
        if (adView_) {
            adView_->setAdVC(nullptr);
            adView_->setDelegate({});
        }
        platform::RunLoop::main().runFor(1);
        UseSharedBridge();
        LuminaJSBridge::resetShared();
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
        LuminaViewTest::TearDown();
    }

    // An expandable banner ad at `frame`, its expanded page `html`.
    std::shared_ptr<MMCachedAd> expandable(const std::string& adID, int width, int height, int type,
                                           const std::string& html = "<html><body>big</body></html>") {
        auto ad = storedAd(adID, 320, 50);
        ad->expandedMainFile = "main.html";
        ad->expandedWidth = width;
        ad->expandedHeight = height;
        ad->expandableType = type;
        auto& files = platform::FileManager::defaultManager();
        files.createDirectory(*ad->path(), true);
        files.writeAtomically(*ad->expandedMainFilePath(), platform::Data::fromString(html));
        return ad;
    }
    void show(const std::shared_ptr<MMCachedAd>& ad, std::shared_ptr<LuminaAdViewController> controller = nullptr) {
        adView_ = std::make_shared<LuminaAdView>(Rect{0, 100, 320, 50});
        adView_->setAdSlotKey("banner");
        adView_->setDelegate(heardOwner_);
        window_->addSubview(adView_);
        // An image ad's view fills the ad view.
        controller_ = controller ? std::move(controller) : MMImageAdViewController::create();
        controller_->setAd(ad);
        adView_->setAdVC(controller_);
        controller_->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
    }
    MMModalAdViewController* modal() const { return MMModalAdViewController::of(controller_->modalAdVC()); }
    // Expands the shown ad and waits until its page has loaded.
    MMModalAdViewController* expand() {
        controller_->expandAd();
        auto* m = modal();
        EXPECT_TRUE(m);
        if (!m) return nullptr;
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return pagesFinished_ > 0; }));
        return m;
    }

    std::shared_ptr<ModalHeard> heardOwner_ = std::make_shared<ModalHeard>();
    ModalHeard& heard_ = *heardOwner_;
    const void* bridgeDelegate_ = nullptr;
    int pagesFinished_ = 0;
    std::shared_ptr<LuminaAdView> adView_;
    std::shared_ptr<LuminaAdViewController> controller_;
};

TEST_F(ModalAdTest, ExpandsFromTheBottomAndCollapsesWithItsCallbacks) {
    auto ad = expandable("exp-1", 320, 300, 0);
    ad->displaysCloseButton = true;  // without a library button: a navigation bar
    show(ad);
    auto& app = platform::ui::Application::sharedApplication();
    auto* m = expand();
    ASSERT_TRUE(m);
    EXPECT_EQ(bridgeDelegate_, m);
    auto root = m->view();
    EXPECT_EQ(root->superview().get(), window_.get());
    EXPECT_FALSE(root->isHidden());
    EXPECT_EQ(m->webView()->frame(), Rect(0, 480 - 300, 320, 300));
    EXPECT_EQ(m->webView()->request().url().absoluteString(),
              platform::net::URL::fileURLWithPath(*m->expandedPagePath()).absoluteString());
    ASSERT_TRUE(m->navigationBar());
    EXPECT_EQ(m->navigationBar()->frame(), Rect(0, 480 - 300 - 44, 320, 44));
    ASSERT_EQ(m->navigationBar()->items().size(), 1u);
    EXPECT_EQ(m->navigationBar()->items()[0]->title(), "Advertisement");
    EXPECT_EQ(heard_.notes, (std::vector<std::string>{"host willExpand", "page onExpandStart"}));
    EXPECT_EQ(adView_->blockers(), 1);

    // The page slides up for half a second; only then has it expanded.
    platform::RunLoop::main().runFor(0.45);
    EXPECT_EQ(heard_.notes.size(), 2u);
    platform::RunLoop::main().runFor(0.1);
    EXPECT_EQ(heard_.notes, (std::vector<std::string>{"host willExpand", "page onExpandStart", "host didExpand",
                                                      "page onExpandComplete"}));
    EXPECT_EQ(root->frame(), Rect(0, 0, 320, 480));
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_FALSE(app.isStatusBarHidden());  // 300 + 44 fits under the status bar

    // "Done" collapses: the page slides down, then leaves.
    heard_.notes.clear();
    m->navigationBar()->items()[0]->rightBarButtonItem()->press();
    EXPECT_EQ(heard_.notes, (std::vector<std::string>{"host willCollapse", "page onCollapseStart"}));
    EXPECT_EQ(bridgeDelegate_, &heard_);
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    EXPECT_FALSE(controller_->isExpanded());
    EXPECT_TRUE(controller_->event()->numbers().contains(tracking::MMAdCollapseKey));
    platform::RunLoop::main().runFor(0.55);
    EXPECT_EQ(heard_.notes, (std::vector<std::string>{"host willCollapse", "page onCollapseStart",
                                                      "host didCollapse", "page onCollapseComplete"}));
    EXPECT_FALSE(root->superview());
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(adView_->blockers(), 0);
    // The expansion is gone once the run loop has moved on.
    platform::RunLoop::main().runFor(0.01);
    EXPECT_FALSE(modal());
}

TEST_F(ModalAdTest, EveryWayAnExpansionEndsGivesTheTouchesBack) {
    auto& app = platform::ui::Application::sharedApplication();
    auto& files = platform::FileManager::defaultManager();
    struct Case {
        const char* name;
        std::function<void(MMCachedAd&)> beforeExpanding;  // an ad that may not expand at all
        std::function<void(ModalAdTest&)> afterExpanding;  // what happens to an expansion under way
        double waitFor;
    };
    const std::vector<Case> cases = {
        {"the page in a subfolder", [](MMCachedAd& ad) { ad.expandedMainFile = "pages/main.html"; }, nullptr, 0},
        {"the page missing",
         [&](MMCachedAd& ad) { files.removeItem(*ad.expandedMainFilePath()); }, nullptr, 0},
        {"no expanded size", [](MMCachedAd& ad) { ad.expandedHeight = -1; }, nullptr, 0},
        {"the page never loads (its load refused)",
         nullptr,
         [this](ModalAdTest&) { modal()->webView()->setDelegate({}); },
         kExpandedPageLoadTimeout + 1},
        {"collapsed before the page loaded", nullptr, [this](ModalAdTest&) { controller_->dismissModalAd(); }, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = expandable("exp-fail-" + std::to_string(n++), 320, 300, 0);
        if (c.beforeExpanding) c.beforeExpanding(*ad);
        show(ad);
        heard_.notes.clear();
        controller_->expandAd();
        if (c.beforeExpanding) {
            EXPECT_FALSE(modal());
            EXPECT_FALSE(app.isIgnoringInteractionEvents());
            continue;
        }
        ASSERT_TRUE(modal());
        EXPECT_TRUE(app.isIgnoringInteractionEvents());
        auto root = modal()->view();
        c.afterExpanding(*this);
        platform::RunLoop::main().runFor(c.waitFor);
        platform::testing::PumpUntil([&] { return !app.isIgnoringInteractionEvents() && !modal(); }, 2);
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        EXPECT_FALSE(modal());
        EXPECT_FALSE(root->superview());
        EXPECT_FALSE(controller_->isExpanded());
        // The host never heard of an expansion, so it hears of no collapse.
        EXPECT_TRUE(heard_.notes.empty()) << heard_.notes.size();
        EXPECT_EQ(adView_->blockers(), 0);
        EXPECT_EQ(bridgeDelegate_, &heard_);
        // The banner can expand again.
        if (std::string(c.name) == "collapsed before the page loaded") {
            ASSERT_TRUE(expand());
            EXPECT_FALSE(app.isIgnoringInteractionEvents());
            controller_->dismissModalAd();
            platform::RunLoop::main().runFor(1);
        }
        adView_->setAdVC(nullptr);
        adView_->removeFromSuperview();
    }
}

// The expanded page is a plain view in the key window: taken down by
// someone else (out of its window, the window hidden and freed), before its
// page showed or once expanded, the expansion ends once as a collapse ends
// it. What heard it expand hears it collapse, the touches and the banner
// come back, nothing keeps the expansion, and the banner expands again.
TEST_F(ModalAdTest, AnExpansionTakenDownBySomeoneElseEndsOnce) {
    auto& app = platform::ui::Application::sharedApplication();
    struct Way {
        const char* name;
        std::function<void(MMModalAdViewController&)> end;
    };
    const std::vector<Way> ways = {
        {"its view taken out of the window",
         [](MMModalAdViewController& m) { m.view()->removeFromSuperview(); }},
        {"the window hidden, then freed",
         [this](MMModalAdViewController&) {
             window_->setHidden(true);
             platform::RunLoop::main().runPending();
             window_.reset();
         }},
    };
    int n = 0;
    for (const bool up : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (up ? ", once expanded" : ", while its page loads"));
            if (!window_) {
                window_ = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 480});
                window_->makeKeyAndVisible();
            }
            pagesFinished_ = 0;
            show(expandable("exp-gone-" + std::to_string(n++), 320, 300, 0));
            heard_.notes.clear();
            MMModalAdViewController* m = nullptr;
            if (up) {
                m = expand();
                ASSERT_TRUE(m);
                platform::RunLoop::main().runFor(0.6);  // it slides up
                ASSERT_EQ(std::count(heard_.notes.begin(), heard_.notes.end(), "host didExpand"), 1);
            } else {
                controller_->expandAd();
                m = modal();
                ASSERT_TRUE(m);
                ASSERT_EQ(pagesFinished_, 0);
            }
            std::weak_ptr<platform::ui::ViewController> gone = m->shared_from_this();
            way.end(*m);
            platform::testing::PumpUntil([&] { return !gone.lock() && !app.isIgnoringInteractionEvents(); }, 5);
            platform::RunLoop::main().runFor(0.1);
            EXPECT_FALSE(gone.lock()) << "nothing keeps the expansion";
            EXPECT_FALSE(modal());
            EXPECT_FALSE(controller_->isExpanded());
            EXPECT_FALSE(app.isIgnoringInteractionEvents());
            EXPECT_EQ(adView_->blockers(), 0) << "the banner comes back";
            EXPECT_EQ(bridgeDelegate_, &heard_);
            const auto count = [&](const char* what) {
                return std::count(heard_.notes.begin(), heard_.notes.end(), what);
            };
            EXPECT_EQ(count("host didCollapse"), up ? 1 : 0) << ::testing::PrintToString(heard_.notes);
            EXPECT_EQ(count("host willCollapse"), up ? 1 : 0) << ::testing::PrintToString(heard_.notes);

            // The banner expands again (in a window).
            if (!window_) {
                window_ = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 480});
                window_->makeKeyAndVisible();
            }
            if (!adView_->window()) window_->addSubview(adView_);
            pagesFinished_ = 0;
            ASSERT_TRUE(expand());
            controller_->dismissModalAd();
            platform::RunLoop::main().runFor(1);
            EXPECT_FALSE(modal());
            adView_->setAdVC(nullptr);
            adView_->removeFromSuperview();
        }
    }
}

TEST_F(ModalAdTest, TheStatusBarGivesWayOnlyToAPageThatReachesIt) {
    const struct {
        const char* name;
        int height;
        bool barHiddenBefore;
        bool hiddenWhileExpanded;
        // Another network's screen comes over the expanded page and goes
        // once it has collapsed: the bar is one for every screen up, so the
        // collapse leaves it hidden under that screen, and its end puts it back.
        bool anotherScreenOver = false;
    } cases[] = {
        {"small page", 300, false, false},
        {"tall page", 420, false, true},  // 420 + 44 > 480 - 20
        {"tall page, bar already hidden", 420, true, true},
        {"tall page, another screen over it until after the collapse", 420, false, true, true},
        {"small page, another screen over it until after the collapse", 300, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& app = platform::ui::Application::sharedApplication();
        app.setStatusBarHidden(c.barHiddenBefore);
        auto ad = expandable(std::string("bar-") + std::to_string(&c - cases), 320, c.height, 0);
        ad->displaysCloseButton = true;
        show(ad);
        pagesFinished_ = 0;
        auto* m = expand();
        ASSERT_TRUE(m);
        EXPECT_EQ(app.isStatusBarHidden(), c.hiddenWhileExpanded);
        std::shared_ptr<void> otherScreen;
        if (c.anotherScreenOver) otherScreen = broker::HideStatusBar();
        platform::RunLoop::main().runFor(0.55);
        m->dismissAd();
        platform::RunLoop::main().runFor(0.55);
        if (c.anotherScreenOver) {  // the hold holds no pointer: tested by the case
            EXPECT_TRUE(app.isStatusBarHidden()) << "shown under the other screen still up";
            otherScreen.reset();
        }
        // Brought back only when it was shown before.
        EXPECT_EQ(app.isStatusBarHidden(), c.barHiddenBefore);
        adView_->setAdVC(nullptr);
    }
}

// A page of any language reaches the screen as written; a page left from an
// earlier expansion never stands in for it.
TEST_F(ModalAdTest, WritesTheExpandedPageAsUTF8) {
    const std::string html = "<html><body>Caf\u00e9 \u2014 \u2615 \u65e5\u672c $$_SLOTNAME_$$</body></html>";
    auto ad = expandable("utf-1", 320, 200, 0, html);
    auto& files = platform::FileManager::defaultManager();
    const std::string stale = platform::Paths::join(*ad->path(), "main.temp.html");
    files.writeAtomically(stale, platform::Data::fromString("<html>stale</html>"));
    show(ad);
    auto* m = expand();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->expandedPagePath());
    const std::string written = *m->expandedPagePath();
    EXPECT_NE(written, stale);
    EXPECT_EQ(platform::Paths::deletingLastComponent(written), *ad->path()) << "beside the page, for its own files";
    const auto bytes = files.contentsAtPath(written);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toString(), "<html><body>Caf\u00e9 \u2014 \u2615 \u65e5\u672c banner</body></html>");
    EXPECT_EQ(m->webView()->request().url().absoluteString(),
              platform::net::URL::fileURLWithPath(written).absoluteString());
}

// One ad expanded from two views at once (two slots showing one campaign):
// each expansion shows the page filled with its own view's macros, never the
// other's, and its filled page goes with it.
TEST_F(ModalAdTest, TwoViewsExpandingOneAdEachShowTheirOwnFill) {
    auto ad = expandable("twice-1", 320, 200, 0, "<html><body>slot $$_SLOTNAME_$$</body></html>");
    show(ad);
    auto otherView = std::make_shared<LuminaAdView>(Rect{0, 300, 320, 50});
    otherView->setAdSlotKey("second");
    otherView->setDelegate(heardOwner_);
    window_->addSubview(otherView);
    auto other = MMImageAdViewController::create();
    other->setAd(ad);
    otherView->setAdVC(other);
    // Both asked before either page is written.
    controller_->expandAd();
    other->expandAd();
    auto* first = modal();
    auto* second = MMModalAdViewController::of(other->modalAdVC());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return pagesFinished_ >= 2; }));
    auto& files = platform::FileManager::defaultManager();
    const struct {
        const char* name;
        MMModalAdViewController* modal;
        const char* fill;
    } rows[] = {{"the banner's", first, "<html><body>slot banner</body></html>"},
                {"the second view's", second, "<html><body>slot second</body></html>"}};
    std::vector<std::string> written;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.modal->expandedPagePath());
        const std::string path = *row.modal->expandedPagePath();
        written.push_back(path);
        EXPECT_EQ(row.modal->webView()->request().url().absoluteString(),
                  platform::net::URL::fileURLWithPath(path).absoluteString());
        const auto bytes = files.contentsAtPath(path);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->toString(), row.fill);
    }
    EXPECT_NE(written[0], written[1]) << "one file for both: the later fill shows in both";

    other->dismissModalAd();
    controller_->dismissModalAd();
    platform::RunLoop::main().runFor(1);
    otherView->setAdVC(nullptr);
    otherView->setDelegate({});
    for (const auto& path : written) {
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return !files.fileExists(path); })) << path << " outlived its expansion";
    }
}

// The page is read, filled, written and loaded once per expansion, though
// its view hears it is about to appear from the platform and again later.
TEST_F(ModalAdTest, TheExpandedPageIsWrittenAndLoadedOnce) {
    setDefault("LuminaLogLevel", "DEBUG");  // each reading of the page says "expand:"
    auto ad = expandable("once-1", 320, 200, 0);
    show(ad);
    auto* m = expand();
    ASSERT_TRUE(m);
    m->viewWillAppear(false);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(pagesFinished_, 1);
    const auto lines = log_.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("expand:") != std::string::npos; }),
              1);
}

TEST_F(ModalAdTest, ALibraryCloseButtonSitsByTheExpandedPageAndCollapsesIt) {
    LuminaCachedCloseButton record;
    record.closebuttonName = "corner";
    record.verticalCornerPlacement = 0;
    record.verticalWidth = 30;
    record.verticalHeight = 30;
    record.verticalCornerOffsetX = -35;
    record.verticalCornerOffsetY = 5;
    record.verticalHitX1 = -5;
    record.verticalHitY1 = -5;
    record.verticalHitX2 = 35;
    record.verticalHitY2 = 35;
    ASSERT_TRUE(LuminaCachedCloseButtonDatabase::sharedInstance().updateOrInsertCachedCloseButton(record));
    auto ad = expandable("lib-1", 300, 250, 0);
    ad->displaysCloseButton = true;
    ad->closeButtonLibID = "corner";
    show(ad);
    auto* m = expand();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->navigationBar());
    const Rect page = m->webView()->frame();
    ASSERT_TRUE(m->closeButton());
    EXPECT_EQ(m->closeButton()->frame(), Rect(page.maxX() - 35, page.origin.y + 5, 30, 30));
    EXPECT_EQ(m->hiddenButton()->frame(), Rect(page.maxX() - 40, page.origin.y, 40, 40));
    // Above the page in the key window once the page has loaded.
    EXPECT_EQ(m->hiddenButton()->superview().get(), window_.get());
    EXPECT_EQ(window_->subviews().back(), m->hiddenButton());
    platform::RunLoop::main().runFor(0.55);

    m->hiddenButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchDown);
    EXPECT_TRUE(m->collapsing());
    EXPECT_FALSE(m->closeButton()->superview());
    EXPECT_FALSE(m->hiddenButton()->superview());
    platform::RunLoop::main().runFor(0.55);
    EXPECT_FALSE(controller_->isExpanded());
}

// Through the shared bridge: the expanded controller is the bridge's
// delegate while shown, so the page's "dismissAd" collapses it; the delegate
// from before comes back.
TEST_F(ModalAdTest, TheExpandedPageCollapsesThroughTheBridge) {
    UseSharedBridge();
    auto before = std::make_shared<MM_JSBridgeDelegate>();
    LuminaJSBridge::sharedInstance().setDelegate(before);
    auto ad = expandable("bridge-1", 320, 200, 0, "<html><body><a href=\"mmbridge:dismissAd\">close</a></body></html>");
    show(ad);
    controller_->expandAd();
    auto* m = modal();
    ASSERT_TRUE(m);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !m->view()->isHidden(); }));
    EXPECT_EQ(LuminaJSBridge::sharedInstance().delegate().get(), static_cast<MM_JSBridgeDelegate*>(m));
    platform::RunLoop::main().runFor(0.55);
    EXPECT_EQ(heard_.notes.back(), "host didExpand");

    ASSERT_TRUE(m->webView()->clickLink("mmbridge:dismissAd"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return m->collapsing(); }));
    EXPECT_EQ(LuminaJSBridge::sharedInstance().delegate(), before);
    platform::RunLoop::main().runFor(0.55);
    EXPECT_EQ(heard_.notes.back(), "host didCollapse");
    EXPECT_FALSE(controller_->isExpanded());
}

// Through the shared bridge: the page of an HTML ad hears each moment of
// its expansion, in order.
TEST_F(ModalAdTest, AnHTMLAdsPageHearsItsExpansionThroughTheBridge) {
    UseSharedBridge();
    auto ad = expandable("html-exp", 320, 200, 0);
    ad->adType = 3;
    ad->htmlResources = platform::Dictionary{
        {"htmlString",
         platform::Value("<html><head><script>var heard = [];"
                         "function note(w) { return {set: function () { heard.push(w); }}; }"
                         "var Device = {init: function () {}, AdRequest: {set: function () {}},"
                         " AdData: {onExpandStart: note('expandStart'), onExpandComplete: note('expandComplete'),"
                         " onCollapseStart: note('collapseStart'), onCollapseComplete: note('collapseComplete')}};"
                         "</script></head><body>ad</body></html>")}};
    auto html = MMHTMLAdViewController::create();
    show(ad, html);
    ASSERT_TRUE(html->webView());
    ASSERT_TRUE(platform::testing::PumpUntil([&] {
        return html->webView()->stringByEvaluatingJavaScriptFromString("typeof heard") == "object";
    }));
    controller_->expandAd();
    auto* m = modal();
    ASSERT_TRUE(m);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !m->view()->isHidden(); }));
    platform::RunLoop::main().runFor(0.55);
    m->dismissAd();
    platform::RunLoop::main().runFor(0.55);
    EXPECT_EQ(html->webView()->stringByEvaluatingJavaScriptFromString("heard.join(',')"),
              "expandStart,expandComplete,collapseStart,collapseComplete");
}

TEST_F(ModalAdTest, CloseButtonCornerRules) {
    LuminaCachedCloseButton r;
    r.verticalWidth = 30, r.verticalHeight = 20, r.verticalCornerOffsetX = 1, r.verticalCornerOffsetY = 2;
    r.horizonalWidth = 40, r.horizonalHeight = 10, r.horizonalCornerOffsetX = 3, r.horizonalCornerOffsetY = 4;
    const Rect f{10, 20, 100, 200};
    using Rule = std::optional<Rect> (*)(const LuminaCachedCloseButton&, const Rect&);
    const struct {
        const char* name;
        Rule rule;
        int placement;
        std::optional<Rect> expected;
    } cases[] = {
        {"vertical 0", &MMModalAdViewController::verticalPlaceCustomCloseButtonInCorner, 0, Rect{111, 22, 30, 20}},
        {"vertical 3", &MMModalAdViewController::verticalPlaceCustomCloseButtonInCorner, 3, Rect{11, 222, 30, 20}},
        {"upside down 0", &MMModalAdViewController::upsideDownPlaceCustomCloseButtonInCorner, 0, Rect{11, 222, 30, 20}},
        {"upside down 2", &MMModalAdViewController::upsideDownPlaceCustomCloseButtonInCorner, 2, Rect{111, 222, 30, 20}},
        {"left 0", &MMModalAdViewController::horizonalLeftPlaceCustomCloseButtonInCorner, 0, Rect{96, 177, 10, 40}},
        {"left 2 uses the vertical values", &MMModalAdViewController::horizonalLeftPlaceCustomCloseButtonInCorner, 2,
         Rect{111, 22, 30, 20}},
        {"right 2", &MMModalAdViewController::horizonalRightPlaceCustomCloseButtonInCorner, 2, Rect{13, 206, 40, 10}},
        {"right 3", &MMModalAdViewController::horizonalRightPlaceCustomCloseButtonInCorner, 3, Rect{66, 214, 40, 10}},
        {"outside 0 to 3", &MMModalAdViewController::verticalPlaceCustomCloseButtonInCorner, 4, std::nullopt},
        {"negative", &MMModalAdViewController::horizonalRightPlaceCustomCloseButtonInCorner, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.verticalCornerPlacement = c.placement;
        r.horizonalCornerPlacement = c.placement;
        EXPECT_EQ(c.rule(r, f), c.expected);
    }
}

// A package close button's artwork may be the largest picture drawn: the
// expanded page's button gets it from a worker, at the descriptor's size, and
// one let go meanwhile gets nothing.
TEST_F(ModalAdTest, APackageCloseButtonsArtworkIsDecodedOffTheMainLoop) {
    LuminaCachedCloseButtonDatabase::resetShared();
    LuminaCachedCloseButton r;
    r.closebuttonName = "big";
    r.verticalWidth = 30, r.verticalHeight = 20, r.verticalCornerPlacement = 1;
    r.verticalImageName = r.verticalHitImageName = "close.png";
    ASSERT_TRUE(LuminaCachedCloseButtonDatabase::sharedInstance().insertCachedCloseButton(r));
    const std::string folder = platform::Paths::join(MMAdServerLink::current().cachedCloseButtonsFolderPath(), "big");
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(folder, true));
    ASSERT_TRUE(files.writeAtomically(platform::Paths::join(folder, "close.png"),
                                      platform::Data::fromString(testing::GreyPNG(8192, 4096))));
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "let go" : "kept");
        auto modal = std::make_shared<MMModalAdViewController>();
        auto page = std::make_shared<platform::ui::View>(Rect{0, 0, 320, 480});
        modal->placeCustomCloseButtonInView(*page, "big", false, page->frame());
        std::weak_ptr<platform::ui::Button> button = modal->closeButton();
        ASSERT_FALSE(button.expired());
        EXPECT_FALSE(button.lock()->imageForState(platform::ui::kControlStateNormal));  // not decoded here
        if (letGo) {
            page.reset();
            modal.reset();
            EXPECT_TRUE(button.expired());
            platform::testing::PumpUntil([] { return false; }, 1);
        } else {
            ASSERT_TRUE(platform::testing::PumpUntil(
                [&] { return modal->closeButton()->imageForState(platform::ui::kControlStateNormal) != nullptr; }, 60));
            EXPECT_EQ(modal->closeButton()->imageForState(platform::ui::kControlStateNormal)->size(),
                      (platform::ui::Size{30, 20}));
        }
    }
    LuminaCachedCloseButtonDatabase::resetShared();
}

// Type 1 floats by a corner of its banner, follows the banner's moves within
// 0.2 s, and its timer ends with it: a second expansion has a timer of its
// own, and nothing is aimed at the first once it is gone.
TEST_F(ModalAdTest, AFloatingExpansionFollowsItsBannerOnItsOwnTimer) {
    auto ad = expandable("float-1", 100, 80, 1);
    ad->offsetExpandableCorner = 3;  // the banner's bottom right
    ad->offsetExpandableX = -110;
    ad->offsetExpandableY = 10;
    show(ad);
    auto& app = platform::ui::Application::sharedApplication();
    auto* m = expand();
    ASSERT_TRUE(m);
    // No animation: expanded as soon as the page is there.
    EXPECT_EQ(heard_.notes, (std::vector<std::string>{"host willExpand", "page onExpandStart", "host didExpand",
                                                      "page onExpandComplete"}));
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(m->view()->frame(), Rect(210, 160, 100, 80));
    auto first = m->expandableMovementTimer();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isValid());

    // The banner moves: the page follows within one tick.
    adView_->setFrame({0, 200, 320, 50});
    platform::RunLoop::main().runFor(kExpandableMovementInterval + 0.01);
    EXPECT_EQ(m->view()->frame(), Rect(210, 260, 100, 80));
    EXPECT_EQ(controller_->baseFrame(), Rect(0, 200, 320, 50));

    // Near the screen's edge it is kept on screen.
    adView_->setFrame({0, 420, 320, 50});
    platform::RunLoop::main().runFor(kExpandableMovementInterval + 0.01);
    EXPECT_EQ(m->view()->frame(), Rect(210, 400, 100, 80));

    // Collapsed at once; its timer is invalidated with it.
    m->dismissAd();
    EXPECT_EQ(heard_.notes.back(), "page onCollapseComplete");
    EXPECT_FALSE(first->isValid());
    EXPECT_FALSE(controller_->isExpanded());
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    platform::RunLoop::main().runFor(0.01);
    EXPECT_FALSE(modal());

    // The next expansion runs its own timer; the banner's moves reach it alone.
    pagesFinished_ = 0;
    auto* second = expand();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->expandableMovementTimer());
    EXPECT_NE(second->expandableMovementTimer(), first);
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(second->expandableMovementTimer()->isValid());
    EXPECT_EQ(controller_->baseFrame(), Rect(0, 420, 320, 50));
    adView_->setFrame({0, 100, 320, 50});
    platform::RunLoop::main().runFor(kExpandableMovementInterval + 0.01);
    EXPECT_EQ(controller_->baseFrame(), Rect(0, 100, 320, 50));
    EXPECT_EQ(second->view()->frame(), Rect(210, 160, 100, 80));
    second->dismissAd();
    EXPECT_FALSE(second->expandableMovementTimer());
}

TEST_F(ModalAdTest, FloatingFrameByCornerAndOrientation) {
    auto ad = expandable("corners", 100, 80, 1);
    ad->offsetExpandableX = 5;
    ad->offsetExpandableY = 7;
    show(ad);
    auto modal = std::make_shared<MMModalAdViewController>();
    modal->setAdVC(controller_);
    const Rect banner{10.7, 20.2, 300, 50};
    const struct {
        const char* name;
        int orientation;
        int corner;
        Rect expected;
    } cases[] = {
        {"portrait, top left", 1, 1, {15, 27, 100, 80}},
        {"portrait, bottom right", 1, 3, {315, 77, 100, 80}},
        {"upside down, corner 1", 2, 1, {310 - 5 - 100, 70 - 7 - 80, 100, 80}},
        {"landscape 3, corner 2", 3, 2, {310 - 7 - 80, 70 + 5, 80, 100}},
        {"landscape 4, corner 4", 4, 4, {310 + 7, 70 - 5 - 100, 80, 100}},
        {"no corner", 1, 0, {5, 7, 100, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ad->offsetExpandableCorner = c.corner;
        EXPECT_EQ(modal->determineFloatingExpandableFrame(c.orientation, banner), c.expected);
    }
}

}  // namespace
}  // namespace lumina
