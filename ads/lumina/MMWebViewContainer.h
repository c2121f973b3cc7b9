#pragma once
// A view holding a transparent web view that fills it, with "portal" views
// lying underneath the web view that nevertheless receive the touches that
// fall on them first. Rectangles can be set aside where the portals are not
// asked and the ordinary hit test (usually the web view) decides.
//
// Portals are asked from the last added to the first, each at the point
// moved into its frame's origin; a point on a portal's right or bottom edge
// is not on it. A portal removed from the container leaves the list.
//
// Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::web {
class WebView;
}

namespace lumina {

class MMWebViewContainer : public platform::ui::View {
public:
    explicit MMWebViewContainer(const platform::ui::Rect& frame);
    ~MMWebViewContainer() override;
    std::string className() const override { return "MMWebViewContainer"; }

    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    std::vector<std::shared_ptr<platform::ui::View>> portalViews() const { return portalViews_; }

    // Once per view: appended, and inserted directly below the web view.
    void addPortalView(const std::shared_ptr<platform::ui::View>& view);
    void ignoreRect(const platform::ui::Rect& rect) { ignoredRects_.push_back(rect); }
    void clearIgnoredRects() { ignoredRects_.clear(); }

    void willRemoveSubview(platform::ui::View& subview) override;
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point, const platform::ui::Event* event) override;

private:
    std::shared_ptr<platform::web::WebView> webView_;
    std::vector<std::shared_ptr<platform::ui::View>> portalViews_;
    std::vector<platform::ui::Rect> ignoredRects_;
};

}  // namespace lumina
