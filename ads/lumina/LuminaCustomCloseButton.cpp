#include "ads/lumina/LuminaCustomCloseButton.h"

#include <cmath>
#include <optional>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButton.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaPicture.h"
#include "ads/lumina/LuminaResourceExpander.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"

namespace lumina {

using platform::ui::Button;
using platform::ui::ButtonType;
using platform::ui::Rect;
using platform::ui::View;

namespace {

// Screen sizes in points, as floats; the record's integers become floats.
struct ScreenSize {
    float width;
    float height;
};

ScreenSize MainScreen() {
    const Rect bounds = platform::ui::Screen::mainScreen().bounds();
    return {float(bounds.size.width), float(bounds.size.height)};
}

Rect FloatRect(float x, float y, float w, float h) { return {double(x), double(y), double(w), double(h)}; }

// Degrees to radians in double precision, then single.
float Radians(int degrees) { return float(double(degrees) * M_PI / 180.0); }

// The artwork of each state, from the button's cache folder; nothing for a
// state whose name is absent, unsafe or whose file is missing. The artwork
// is drawn at the size its descriptor gives (`size`), whatever size the
// picture itself has: a button draws its picture unscaled. Pictures come
// from a package: they are read, decoded and scaled on a worker, and a
// button let go meanwhile gets nothing.
void SetArtwork(const std::shared_ptr<Button>& image, const std::optional<std::string>& folder,
                const std::optional<std::string>& imageName, const std::optional<std::string>& hitImageName,
                platform::ui::Size size) {
    auto source = [&](const std::optional<std::string>& name) {
        std::optional<std::string> path;
        if (folder && name) path = CacheItemPath(*folder, *name);
        return PictureSource{path, std::nullopt, size};
    };
    std::vector<PictureSource> sources{source(imageName)};
    const bool ownHitPicture = hitImageName != imageName;
    if (ownHitPicture) sources.push_back(source(hitImageName));
    std::weak_ptr<Button> weak = image;
    DecodePictures(std::move(sources), [weak, ownHitPicture](std::vector<std::shared_ptr<platform::ui::Image>> art) {
        const auto button = weak.lock();
        if (!button) return;
        button->setImage(art[0], platform::ui::kControlStateNormal);
        if (ownHitPicture) button->setImage(art[1], platform::ui::kControlStateSelected);
    });
}

// Whatever the record's corner and offsets say, the control lies whole on
// the page: artwork that runs past an edge (offsets that push it outwards)
// moves in, and its hit rectangle with it.
void KeepOnPage(const View& page, Button& image, Button& hit) {
    const Rect bounds = page.bounds();
    const Rect f = image.frame();
    const auto inward = [](double min, double max, double lo, double hi) {
        if (max > hi) return hi - max;
        if (min < lo) return lo - min;
        return 0.0;
    };
    const double dx = inward(f.minX(), f.maxX(), bounds.minX(), bounds.maxX());
    const double dy = inward(f.minY(), f.maxY(), bounds.minY(), bounds.maxY());
    if (dx == 0 && dy == 0) return;
    for (Button* button : {&image, &hit}) {  // by their centres: a turned button keeps its turn
        const platform::ui::Point c = button->center();
        button->setCenter({c.x + dx, c.y + dy});
    }
}

}  // namespace

Rect LuminaCustomCloseButton::verticalPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& r, float, float) {
    const ScreenSize s = MainScreen();
    const float ox = float(r.verticalCornerOffsetX), oy = float(r.verticalCornerOffsetY);
    const float w = float(r.verticalWidth), h = float(r.verticalHeight);
    switch (r.verticalCornerPlacement) {
    case 0: return FloatRect(s.width + ox, oy, w + ox, h + oy);
    case 1: return FloatRect(s.width - w + ox, s.height - h + oy, w + ox, h + oy);
    case 2: return FloatRect(ox, oy, w + ox, h + oy);
    case 3: return FloatRect(ox, s.height + oy, w + ox, h + oy);
    default: return {};
    }
}

Rect LuminaCustomCloseButton::horizonalRightPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& r, float,
                                                                           float) {
    const ScreenSize s = MainScreen();
    const float ox = float(r.horizonalCornerOffsetX), oy = float(r.horizonalCornerOffsetY);
    const float w = float(r.horizonalWidth), h = float(r.horizonalHeight);
    switch (r.horizonalCornerPlacement) {
    case 0: return FloatRect(s.width - w + ox, s.height - h + oy, w + ox, h + oy);
    case 1: return FloatRect(ox, s.height - h + oy, w + ox, h + oy);
    case 2: return FloatRect(s.width - h + oy, ox, h + oy, w + ox);
    case 3: return FloatRect(ox, oy, w + ox, h + oy);
    default: return {};
    }
}

Rect LuminaCustomCloseButton::horizonalLeftPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& r, float,
                                                                          float) {
    const ScreenSize s = MainScreen();
    const float ox = float(r.horizonalCornerOffsetX), oy = float(r.horizonalCornerOffsetY);
    const float w = float(r.horizonalWidth), h = float(r.horizonalHeight);
    switch (r.horizonalCornerPlacement) {
    case 0: return FloatRect(oy, ox, h + oy, w + ox);
    case 1: return FloatRect(s.width - h + oy, ox, h + oy, w + ox);
    case 2: return FloatRect(oy, s.height - w + ox, h + oy, w + ox);
    case 3: return FloatRect(s.width - h + oy, s.height - w + ox, h + oy, w + ox);
    default: return {};
    }
}

namespace {

// Artwork, turns and frames of the two buttons from the button's record.
void Arrange(View& page, const std::shared_ptr<Button>& image, const std::shared_ptr<Button>& hit,
             const LuminaCachedCloseButton& record, const std::string& name, bool rotated, int slotType) {
    const std::optional<std::string> folder = CacheItemPath(MMAdServerLink::current().cachedCloseButtonsFolderPath(), name);
    const float pageHeight = float(page.bounds().size.height), pageWidth = float(page.bounds().size.width);
    const float hs = MainScreen().height;
    if (slotType == 5) {
        SetArtwork(image, folder, record.verticalImageName, record.verticalHitImageName,
                   {double(record.verticalWidth), double(record.verticalHeight)});
        const Rect i = LuminaCustomCloseButton::verticalPlaceCustomCloseButtonInCorner(record, pageHeight, pageWidth);
        image->setFrame(i);
        hit->setFrame({i.origin.x + record.verticalHitX1, i.origin.y + record.verticalHitY1,
                       double(record.verticalHitX2 - record.verticalHitX1),
                       double(record.verticalHitY2 - record.verticalHitY1)});
    } else if (slotType == 6) {
        SetArtwork(image, folder, record.horizonalImageName, record.horizonalHitImageName,
                   {double(record.horizonalWidth), double(record.horizonalHeight)});
        static constexpr int kNotRotated[4] = {0, 90, 90, 180};
        static constexpr int kRotated[4] = {180, 270, 270, 0};
        const int placement = record.horizonalCornerPlacement;
        if (placement >= 0 && placement <= 3) {
            const float angle = Radians(rotated ? kRotated[placement] : kNotRotated[placement]);
            image->setTransform(image->transform().rotated(angle));
            hit->setTransform(hit->transform().rotated(angle));
        }
        using Corner = LuminaCustomCloseButton;
        const Rect i = rotated ? Corner::horizonalLeftPlaceCustomCloseButtonInCorner(record, pageHeight, pageWidth)
                               : Corner::horizonalRightPlaceCustomCloseButtonInCorner(record, pageHeight, pageWidth);
        image->setFrame(i);
        const double width = record.horizonalHitY2 - record.horizonalHitY1;
        const double height = record.horizonalHitX2 - record.horizonalHitX1;
        if (rotated && (placement == 0 || placement == 2)) {
            hit->setFrame({i.origin.x + record.horizonalHitY1, i.origin.y + hs - record.horizonalHitX2, width, height});
        } else {
            hit->setFrame({i.origin.x + record.horizonalHitY1, i.origin.y + record.horizonalHitX1, width, height});
        }
    }
    KeepOnPage(page, *image, *hit);
}

}  // namespace

LuminaCustomCloseButton::Placed LuminaCustomCloseButton::place(View& page, const std::string& name, bool rotated,
                                                               const MMCachedAd* ad, std::function<void()> dismiss) {
    auto image = Button::buttonWithType(ButtonType::Custom);
    auto hit = Button::buttonWithType(ButtonType::Custom);
    // Only the hit button closes, and already on touch down.
    hit->addTarget(hit.get(), platform::ui::kControlEventTouchDown, std::move(dismiss));
    image->setAdjustsImageWhenHighlighted(false);
    page.addSubview(image);
    page.bringSubviewToFront(image.get());
    page.addSubview(hit);
    page.bringSubviewToFront(hit.get());
    const int slotType = ad ? ad->adSlotType : 0;
    // The record came with the ad, read on the store thread when the ad was
    // handed out: the button is whole as soon as the page shows.
    if (ad && ad->closeButtonRecord && ad->closeButtonRecord->closebuttonName == std::optional<std::string>(name)) {
        Arrange(page, image, hit, *ad->closeButtonRecord, name, rotated, slotType);
        return {image, hit};
    }
    // An ad that came without it (made elsewhere): the store thread reads
    // it and the buttons take it on the main loop, if still on this page.
    // The main loop never waits for the store.
    std::weak_ptr<View> weakPage = page.weak_from_this();
    std::weak_ptr<Button> weakImage = image, weakHit = hit;
    LuminaStoreThread::performThen<std::optional<LuminaCachedCloseButton>>(
        [name] { return LuminaCachedCloseButtonDatabase::sharedInstance().closebuttonWithName(name); },
        [weakPage, weakImage, weakHit, name, rotated, slotType](std::optional<LuminaCachedCloseButton> found) {
            const auto page = weakPage.lock();
            const auto image = weakImage.lock();
            const auto hit = weakHit.lock();
            if (!page || !image || !hit || image->superview() != page || hit->superview() != page) return;
            Arrange(*page, image, hit, found.value_or(LuminaCachedCloseButton{}), name, rotated, slotType);
        });
    return {image, hit};
}

std::shared_ptr<Button> LuminaCustomCloseButton::placeBuiltIn(View& page, int slotType, std::function<void()> dismiss) {
    auto button = Button::buttonWithType(ButtonType::Custom);
    const auto artwork = LuminaResourceExpander().imageForKey("closebtn.png");
    button->setImage(artwork, platform::ui::kControlStateNormal);
    const platform::ui::Size size = artwork ? artwork->size() : platform::ui::Size{0, 0};
    const platform::ui::Size p = page.bounds().size;
    if (slotType == 6) {
        button->setFrame({0, p.height - size.height, size.width, size.height});
        button->setTransform(button->transform().rotated(M_PI / 2));
    } else {
        button->setFrame({p.width - size.width, p.height - size.height, size.width, size.height});
    }
    button->addTarget(button.get(), platform::ui::kControlEventTouchUpInside, std::move(dismiss));
    button->setAdjustsImageWhenHighlighted(true);
    page.addSubview(button);
    page.bringSubviewToFront(button.get());
    return button;
}

LuminaCustomCloseButton::Placed LuminaCustomCloseButton::placeCustomCloseButtonInView(
    View& page, const std::string& closebuttonName, bool rotated, LuminaAdViewController& controller) {
    std::weak_ptr<platform::ui::ViewController> weak = controller.weak_from_this();
    return place(page, closebuttonName, rotated, controller.ad().get(), [weak] {
        auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock());
        if (self && self->adView()) self->adView()->dismissInterstitial();
    });
}

}  // namespace lumina
