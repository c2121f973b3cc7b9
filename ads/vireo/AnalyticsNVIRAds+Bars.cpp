// The ad bars around a playing video ("Ads by", skip, "Learn more" and the
// image strips), their layout per device class and orientation, their
// actions, the banner builder and the logo.

#include <cmath>
#include <numbers>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PictureFetch.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;

namespace {

// A missing key and a value of another type both give the fallback. An empty string in the ad
// counts as a string and is returned as it is.
std::string StringOr(const platform::Value& ad, const char* key, const char* fallback) {
    const auto* value = ad.find(key);
    return value && value->isString() ? value->asString() : fallback;
}

}  // namespace

// Turns the movie to match the device, then has the bars built again for the new orientation. From
// 3.2 on, the player view sits in the key window and is turned and sized there; below that, only
// the movie inside window_ is turned.
void AnalyticsNVIRAds::deviceOrientationDidChange() {
    // Returning before prevOrientation_ is touched means a turn made during an action is not
    // recorded, so the next call still sees it as new.
    if (handlingAction()) return;
    const bool newPlayer = dos >= 3.2f;
    auto key = gKeyWindow_.lock();
    auto playerView = mMoviePlayer_ ? std::static_pointer_cast<ui::View>(mMoviePlayer_->view()) : nullptr;
    // This runs ahead of the unchanged-orientation check, so even a repeated notification puts the
    // player view back into the current key window.
    if (newPlayer && playerView && key) {
        playerView->setBackgroundColor(ui::Color::clearColor());
        key->addSubview(playerView);
    }
    int o = static_cast<int>(ui::Device::currentDevice().orientation());
    vireoLogger(3, platform::StringWithFormat("Orientation: %d", o));
    if (o == prevOrientation_) return;
    // The raw device value is kept, before o is folded to 3 or 1 below. Going from 1 to 2
    // therefore rebuilds the bars, although both are laid out as 1.
    prevOrientation_ = o;
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    const bool masked = hasImageMasking(ad);
    if (newPlayer) {
        // A masked ad is always shown in landscape here, however the device is held.
        if (masked) o = 3;
        ui::AffineTransform t;
        // -4.712389 is -3π/2, which ends at the same angle as +π/2. The 3π/2 for orientation 4
        // likewise equals -π/2, so the movie's turn agrees with the one the bars get in
        // showBarsForRodiVaDe.
        if (o == 3) t = ui::AffineTransform::makeRotation(-4.712389);
        else if (o == 4) t = ui::AffineTransform::makeRotation(3 * std::numbers::pi / 2);
        else o = 1;
        if (playerView && key) {
            ui::View::animateWithDuration(0.1, [playerView, t] { playerView->setTransform(t); });
            const auto size = key->frame().size;
            const double W = std::trunc(size.width), H = std::trunc(size.height);
            // Landscape fills the window. Otherwise a centred band is left for the movie: on a
            // 320x480 window it starts at y 120 and is 240 high, with 120 free above and below for
            // bars and strips.
            if (o == 3 || o == 4) playerView->setFrame({0, 0, W, H});
            else playerView->setFrame(ui::IsTablet() ? ui::Rect{0, 224, W, H - 448} : ui::Rect{0, 120, W, H - 240});
        }
    } else {
        ui::AffineTransform t;
        if (o == 3) t = ui::AffineTransform();
        else if (o == 4) t = ui::AffineTransform::makeRotation(std::numbers::pi);
        else {
            // For this player landscape 3 is the unturned state, so upright needs a three-quarter
            // turn. The 2/3 scale then makes the long side fit the short one: a movie 480 wide
            // becomes 320.
            t = ui::AffineTransform::makeRotation(3 * std::numbers::pi / 2).concat(ui::AffineTransform::makeScale(2.0 / 3, 2.0 / 3));
            o = 1;
        }
        if (auto w = window_.lock(); w && !masked) {
            // Only the movie turns: the window may be another owner's (the
            // key window of the moment), whose views are never this ad's to turn.
            std::vector<std::shared_ptr<ui::View>> moving;
            for (const auto& sub : w->subviews())
                if (playerView && sub == playerView) moving.push_back(sub);
            ui::View::animateWithDuration(0.1, [moving, t] {
                for (const auto& v : moving) v->setTransform(t);
            });
        }
    }
    // Either window may be gone, leaving host null; both bar builders return at once in that case.
    ui::View* host = newPlayer ? key.get() : window_.lock().get();
    if (masked) showBarsCustomEffects(host, o, 0);
    else showBarsForRodiVaDe(host, o);
}

// State 0 is used for the title here and read back with titleForState(0) when bars are rebuilt, so
// the two must stay the same. The frame starts at the origin; a caller that needs an offset sets
// the frame again.
std::shared_ptr<ui::Button> AnalyticsNVIRAds::barButton(const std::string& title, double width, double height,
                                                        double fontSize) {
    auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
    button->setFrame({0, 0, width, height});
    button->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Center);
    button->setFont(ui::Font::systemFontOfSize(fontSize));
    button->setTitle(title, 0);
    button->setTitleColor(ui::Color::whiteColor(), 0);
    return button;
}

// Takes the bars, strips and strip buttons off the screen. skipButton_ is not handled here: the
// caller has to save its title and reset it first.
void AnalyticsNVIRAds::clearBarControls() {
    for (auto* view : {&topTB_, &bottomTB_})
        if (*view) (*view)->removeFromSuperview();
    // The image views are only detached, not reset. stripFor sees them as present and leaves them
    // alone, so the next upright layout shows the same view, with its picture, without loading it
    // again.
    for (auto* view : {&topImage_, &bottomImage_})
        if (*view) (*view)->removeFromSuperview();
    for (auto* button : {&topImageButton_, &botImageButton_})
        if (*button) (*button)->removeFromSuperview();
    topImageButton_.reset();
    botImageButton_.reset();
    topTB_.reset();
    bottomTB_.reset();
}

// Fills either image or button, never both: a plain image view when the ad has no link for the
// strip, else a button that runs open. The caller adds the result to the host.
void AnalyticsNVIRAds::stripFor(const char* imageKey, const char* linkKey, const ui::Rect& frame,
                                std::shared_ptr<ui::ImageView>& image, std::shared_ptr<ui::Button>& button,
                                void (AnalyticsNVIRAds::*open)()) {
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    const auto* address = ad.find(imageKey);
    // Without a string address there is no strip. An image view kept from an earlier build also
    // ends the call, keeping its old frame.
    if (!address || !address->isString() || image) return;
    // The strip stands at once and gets its picture off the main thread:
    // from the creative cache, else from the download that brings it (the
    // bars are built again on every new orientation, so neither waits here).
    auto later = [address = address->asString(), path = cachePath(address->asString())](
                     std::function<void(std::shared_ptr<ui::Image>)> setter) {
        ReadPictureLater(path, [address, setter](std::shared_ptr<ui::Image> cached) {
            if (cached) return setter(std::move(cached));
            vireoLogger(3, "Trying to load " + address);
            FetchPictureLater(address, setter);
        });
    };
    // The mere presence of the link key decides; its value is read only when the button is tapped.
    if (!ad.find(linkKey)) {
        image = std::make_shared<ui::ImageView>(frame);
        // The weak pointer lets a strip be dropped while its picture is still loading; a late or
        // failed picture then changes nothing.
        later([view = std::weak_ptr<ui::ImageView>(image)](std::shared_ptr<ui::Image> got) {
            if (auto target = view.lock(); target && got) target->setImage(got);
        });
        return;
    }
    button = ui::Button::buttonWithType(ui::ButtonType::Custom);
    button->setFrame(frame);
    later([view = std::weak_ptr<ui::Button>(button)](std::shared_ptr<ui::Image> got) {
        if (auto target = view.lock(); target && got) target->setImage(got, 0);
    });
    // The ad holds the button and the button holds this handler, so a strong pointer here would
    // form a cycle and keep the ad alive.
    std::weak_ptr<View> weak = weak_from_this();
    button->addTarget(this, ui::kControlEventTouchUpInside, [weak, open] {
        if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) ((*self).*open)();
    });
}

// Rebuilds both toolbars from scratch for the given orientation: along the long edges for 3 and 4,
// above and below the movie otherwise, where the image strips are added too.
void AnalyticsNVIRAds::showBarsForRodiVaDe(ui::View* host, int o) {
    if (!host) return;
    // The title must be read before the reset, since it carries the skip button's current text
    // over to the new button. No old button means this is a first build.
    std::optional<std::string> previous = skipButton_ ? skipButton_->titleForState(0) : std::nullopt;
    skipButton_.reset();
    clearBarControls();
    const bool tablet = ui::IsTablet();
    // Whole numbers are used from here on, so the divisions below drop fractions.
    const long W = static_cast<long>(host->frame().size.width);
    const long H = static_cast<long>(host->frame().size.height);
    const long side = tablet ? 54 : 27;   // bar height in landscape
    const long inset = tablet ? 48 : 21;  // the bottom bar's offset in landscape
    ui::Rect top, bottom;
    double b, w, v;
    if (o == 3 || o == 4) {
        // These are frames before the quarter turn: H long and centred on the place where the
        // turned bar should stand. With W 320, H 480 and side 27, right starts at x 67, so its
        // centre is at 307 and the turned bar covers about 293 to 320.
        const ui::Rect right{double(W - (H + side) / 2), double((H - side) / 2), double(H), double(side)};
        const ui::Rect left{double((inset - H) / 2), double((H - side) / 2), double(H), double(side)};
        // Orientations 3 and 4 are turned opposite ways, so the two edges swap roles.
        top = o == 3 ? right : left;
        bottom = o == 3 ? left : right;
        b = double(side);
        w = double(H);
        v = 0;
    } else {
        // The bar height shrinks in proportion to the width: 320 * 27 / 480 gives 18, and 768 * 54
        // / 1024 gives 40 after truncation.
        b = double((W * side) / H);
        w = double(W);
        // Height of a 4:3 movie across the full width, 240 for a width of 320. It matches the band
        // deviceOrientationDidChange leaves on a 320x480 window.
        v = 0.75 * double(W);
        const double half = double(H / 2);
        // On 320x480 the top bar runs from 83 to 101 and the bottom one from 377 to 395, around a
        // movie from 120 to 360.
        top = {0, half - v / 2 - 2 * b - 1, double(W), b};
        bottom = {0, half + v / 2 + b - 1, double(W), b};
    }
    topTB_ = std::make_shared<ui::Toolbar>(top);
    bottomTB_ = std::make_shared<ui::Toolbar>(bottom);
    for (auto* bar : {&topTB_, &bottomTB_}) {
        (*bar)->setBarStyle(ui::BarStyle::Black);
        (*bar)->setOpaque(true);
        (*bar)->setUserInteractionEnabled(true);
    }
    const double font = tablet ? 26 : 14;
    // Two halves add up to the width of the single button below: for w 320 on a phone, 147.5 twice
    // is 295, leaving 25 for margins.
    const double halfWidth = tablet ? w / 2 - 25 : w / 2 - 12.5;
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    std::weak_ptr<View> weak = weak_from_this();
    auto act = [this, weak](ui::Button& button, void (AnalyticsNVIRAds::*handler)()) {
        button.addTarget(this, ui::kControlEventTouchUpInside, [weak, handler] {
            if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) ((*self).*handler)();
        });
        button.setShowsTouchWhenHighlighted(true);
    };
    auto skip = barButton(previous.value_or(getPubMessage()), halfWidth, b, font);
    skip->setTitleEdgeInsets({0, 5, 0, 0});
    // Only a rebuilt button gets its action here; on a first build it shows getPubMessage() and is
    // given no handler.
    if (previous) act(*skip, &AnalyticsNVIRAds::endMoviePlayer);
    auto adsBy = barButton(StringOr(ad, "vdmsg", "Ads By dIdided"), halfWidth, b, font);
    act(*adsBy, &AnalyticsNVIRAds::handleAdsByClick);
    auto learn = barButton(StringOr(ad, "lrmsg", "Learn More"), tablet ? w - 50 : w - 25, b, font);
    act(*learn, &AnalyticsNVIRAds::handleVIRClick);
    skipButton_ = skip;
    auto item = [](std::shared_ptr<ui::Button> button) {
        auto i = std::make_shared<ui::BarButtonItem>(std::static_pointer_cast<ui::View>(button));
        i->setStyle(ui::BarButtonItemStyle::Bordered);
        return i;
    };
    // The flexible space pushes the two buttons to opposite ends of the bar.
    topTB_->setItems({item(adsBy), std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace),
                      item(skip)});
    bottomTB_->setItems({item(learn)});
    const ui::AffineTransform turn = o == 3   ? ui::AffineTransform::makeRotation(std::numbers::pi / 2)
                                     : o == 4 ? ui::AffineTransform::makeRotation(-std::numbers::pi / 2)
                                              : ui::AffineTransform();
    // The turn comes after the frame was given to the toolbar, because the frames above are
    // computed for an unturned bar.
    topTB_->setTransform(turn);
    bottomTB_->setTransform(turn);
    host->addSubview(topTB_);
    host->addSubview(bottomTB_);
    // In landscape the bars lie along the edges of a full-size movie, so no strips are built.
    if (o == 3 || o == 4) return;
    // What remains outside the bars: 240 - 120 - 36 = 84 on 320x480, giving strips from 0 to 84
    // and from 396 to 480.
    const double s = double(H / 2) - v / 2 - 2 * b;
    stripFor("topimg", "tl", {0, 0, double(W), s}, topImage_, topImageButton_, &AnalyticsNVIRAds::openTopImageLink);
    stripFor("botimg", "bl", {0, double(H) - s, double(W), s}, bottomImage_, botImageButton_,
             &AnalyticsNVIRAds::openBotImageLink);
    if (hasImageMasking(ad)) return;
    for (const std::shared_ptr<ui::View>& strip :
         {std::static_pointer_cast<ui::View>(topImage_), std::static_pointer_cast<ui::View>(bottomImage_),
          std::static_pointer_cast<ui::View>(topImageButton_), std::static_pointer_cast<ui::View>(botImageButton_)})
        if (strip) host->addSubview(strip);
}

// Variant with a single toolbar holding "Ads by" and skip. The orientation argument is ignored and
// nothing is turned; location 0 puts the bar at the bottom edge, any other value at the top.
void AnalyticsNVIRAds::showBarsCustomEffects(ui::View* host, int, int location) {
    if (!host) return;
    std::optional<std::string> previous = skipButton_ ? skipButton_->titleForState(0) : std::nullopt;
    skipButton_.reset();
    if (topTB_) topTB_->removeFromSuperview();
    topTB_.reset();
    const bool tablet = ui::IsTablet();
    const long W = static_cast<long>(host->frame().size.width);
    const long H = static_cast<long>(host->frame().size.height);
    // For a width of 320 each button is 122.5 wide, so 75 is left between and around the two.
    const double buttonWidth = double(W / 2) - 37.5;
    ui::Rect bar, button;
    if (!tablet) {
        bar = location == 0 ? ui::Rect{0, double(H - 27), double(W), 27} : ui::Rect{0, 0, double(W), 27};
        // The button is taller than its bar and starts above it: at location 0, -30 plus 57 ends
        // at 27, level with the bar's lower edge.
        button = {0, location == 0 ? -30.0 : -10.0, buttonWidth, 57};
    } else {
        bar = location == 0 ? ui::Rect{0, double(H - 81), double(W), 81} : ui::Rect{0, 0, double(W), 81};
        button = {0, -30, buttonWidth, 111};
    }
    topTB_ = std::make_shared<ui::Toolbar>(bar);
    topTB_->setBarStyle(ui::BarStyle::Black);
    topTB_->setOpaque(true);
    const double font = tablet ? 24 : 14;
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    std::weak_ptr<View> weak = weak_from_this();
    auto skip = barButton(previous.value_or(getPubMessage()), button.size.width, button.size.height, font);
    // barButton placed the button at the origin, so the frame is set again to bring in the
    // vertical offset.
    skip->setFrame(button);
    // As in showBarsForRodiVaDe, the skip action is attached only when an earlier skip button was
    // replaced.
    if (previous) {
        skip->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
            if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) self->endMoviePlayer();
        });
        skip->setShowsTouchWhenHighlighted(true);
    }
    auto adsBy = barButton(StringOr(ad, "vdmsg", "Ads By dIdided"), button.size.width, button.size.height, font);
    adsBy->setFrame(button);
    adsBy->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
        if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) self->handleAdsByClick();
    });
    adsBy->setShowsTouchWhenHighlighted(true);
    skipButton_ = skip;
    topTB_->setItems({std::make_shared<ui::BarButtonItem>(std::static_pointer_cast<ui::View>(adsBy)),
                      std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace),
                      std::make_shared<ui::BarButtonItem>(std::static_pointer_cast<ui::View>(skip))});
    host->addSubview(topTB_);
}

void AnalyticsNVIRAds::removeBars() {
    if (topTB_) {
        if (skipButton_) skipButton_->removeFromSuperview();
        topTB_->removeFromSuperview();
        topTB_.reset();
        // Forgetting the skip button makes the next build a first one, with the getPubMessage()
        // title and no skip action.
        skipButton_.reset();
    }
    if (bottomTB_) {
        bottomTB_->removeFromSuperview();
        bottomTB_.reset();
    }
}

// --- the controls' actions: each stops the video, whose end ends the ad ---

void AnalyticsNVIRAds::barControlTapped(bool vir, bool adsBy, bool top, bool bottom, const std::string& link) {
    const bool image = top || bottom;
    if (image) {
        // An image tap overrides the other click flags, so exactly one kind of click stays
        // recorded.
        topImageClicked_ = top;
        botImageClicked_ = bottom;
        adClicked_ = adsByClicked_ = skipAdClicked_ = false;
    } else {
        // A text button writes just these two flags; the image and skip flags keep their values.
        adClicked_ = vir;
        adsByClicked_ = adsBy;
    }
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    // With hasRodiVaDe the tap is not opened here, only recorded in the flags. Otherwise it is
    // handled at once, and "Ads by" passes no ad, as it does not belong to the current one.
    if (!hasRodiVaDe(ad)) {
        if (adsBy) handleAdTap(std::nullopt, {});
        else handleAdTap(ad, link);
    }
    // Stopping comes last, so the click flags are already set when the end of the video is
    // handled.
    if (mMoviePlayer_) mMoviePlayer_->stop();
}

void AnalyticsNVIRAds::handleVIRClick() { barControlTapped(true, false, false, false, {}); }
void AnalyticsNVIRAds::handleAdsByClick() { barControlTapped(false, true, false, false, {}); }

void AnalyticsNVIRAds::openTopImageLink() {
    // The strip is a button only when the ad had a "tl" key, so the link is there to read. The
    // lookup works on a copy and leaves the stored ad as it was.
    barControlTapped(false, false, true, false, currentVIRAd_.value_or(platform::Value())["tl"].asString());
}

void AnalyticsNVIRAds::openBotImageLink() {
    barControlTapped(false, false, false, true, currentVIRAd_.value_or(platform::Value())["bl"].asString());
}

// --- builders ---

std::shared_ptr<ui::View> AnalyticsNVIRAds::getBannerOfSize(const std::string& size) {
    // An unknown size name gives no banner, and known->name rather than the caller's text is used
    // to choose the ad.
    const auto known = bannerSizeNamed(size);
    // Before the store is in there is no playlist to choose from.
    if (!known || waitingForStore()) return nullptr;
    auto banner = BannerView::create({0, 0, known->width, known->height});
    banner->setAdMetrics(adMetrics_);
    // shared_from_this() requires that this object is already owned by a shared_ptr, so no banner
    // can be asked for from its constructor.
    banner->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
    auto ad = checkForAd("banner", known->name);
    // The banner made above is simply dropped when no ad fits, and the caller gets null.
    if (!ad) return nullptr;
    // The banner learns its ad only: its picture (from the creative cache or
    // the network) is read on a worker when it is shown (fetchPicture, or
    // its entering a window), and one whose bytes make no picture is no
    // banner then (the rotation says noBanner and the mediation layer moves
    // on). Its display is recorded once, with the picture shown.
    banner->setLastBannerAd(std::move(ad));
    return banner;
}

void AnalyticsNVIRAds::initLogo(ui::View& view) {
    // The logo ends 25 from the right edge: in a view 320 wide it starts at 215 and ends at 295.
    // The position is computed once, from the width at this moment.
    auto logo = std::make_shared<ui::ImageView>(ui::Rect{view.frame().size.width - 105, 25, 80, 82});
    logo->setImage(ui::Image::imageNamed("tavio"));
    logo->setAlpha(1.0);
    view.addSubview(logo);
}

}  // namespace vireo
