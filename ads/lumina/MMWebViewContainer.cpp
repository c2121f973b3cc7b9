/*
 * Builds a container whose web view fills it, and decides which view a touch reaches. The web view
 * is see-through and lies over the portals, so the ordinary hit test would tend to hand it their
 * touches; hitTest therefore asks the portals first. It goes back to the ordinary test when an
 * ignored rectangle holds the point or when no portal claims it.
 */
#include "ads/lumina/MMWebViewContainer.h"

#include <algorithm>

#include "ads/lumina/LuminaMutableURLRequest.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "platform/web/WebView.h"

namespace lumina {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

MMWebViewContainer::MMWebViewContainer(const Rect& frame) : View(frame) {
    webView_ = std::make_shared<platform::web::WebView>(Rect{0, 0, frame.size.width, frame.size.height});
    LuminaMutableURLRequest::applyToWebView(*webView_);
    setBackgroundColor(webView_->backgroundColor());
    webView_->setBackgroundColor(platform::ui::Color::clearColor());
    webView_->setOpaque(false);
    webView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight);
    addSubview(webView_);
}

MMWebViewContainer::~MMWebViewContainer() = default;

void MMWebViewContainer::addPortalView(const std::shared_ptr<View>& view) {
    if (!view || std::find(portalViews_.begin(), portalViews_.end(), view) != portalViews_.end()) return;
    portalViews_.push_back(view);
    insertSubviewBelow(view, webView_.get());
}

// Dropping the entry here keeps the list in step with the subviews; a portal left in it would
// still be asked for touches after leaving the container.
void MMWebViewContainer::willRemoveSubview(View& subview) {
    // That very view: another equal to it stays.
    std::erase_if(portalViews_, [&subview](const std::shared_ptr<View>& v) { return v.get() == &subview; });
    View::willRemoveSubview(subview);
}

std::shared_ptr<View> MMWebViewContainer::hitTest(Point point, const platform::ui::Event* event) {
    for (const Rect& rect : ignoredRects_) {
        if (rect.contains(point)) return View::hitTest(point, event);
    }
    // Newest first; a copy, since a hit test may change the list.
    const auto portals = portalViews_;
    for (auto it = portals.rbegin(); it != portals.rend(); ++it) {
        const Rect f = (*it)->frame();
        if (f.origin.x <= point.x && point.x < f.origin.x + f.size.width && f.origin.y <= point.y &&
            point.y < f.origin.y + f.size.height) {
            // A portal may answer null inside its own frame, and the search then goes on to the
            // next older one. With a portal at (10, 20), the touch (15, 50) is asked as (5, 30).
            if (auto hit = (*it)->hitTest({point.x - f.origin.x, point.y - f.origin.y}, event)) return hit;
        }
    }
    return View::hitTest(point, event);
}

}  // namespace lumina
