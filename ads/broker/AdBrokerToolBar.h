#pragma once
// The in-app browser's bottom toolbar: close, back, forward and reload, all
// acting on the browser's web view, and an activity indicator at the right
// while a page loads. Back, forward and reload start disabled; the browser
// enables them as navigation allows. Tint and bar style come from the ad
// delegate when it gives them (black otherwise). Main thread.

#include <memory>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"

namespace broker {

class AdBrokerDelegate;
class AdBrokerWebView;

class AdBrokerToolBar : public platform::ui::Toolbar {
public:
    // Neither the delegate nor the web view is kept alive by the toolbar: the
    // delegate's controller presents the browser that holds this toolbar, so
    // keeping it would make a cycle. It is read for the tint and style here.
    static std::shared_ptr<AdBrokerToolBar> initWithDelegate(const std::shared_ptr<AdBrokerDelegate>& delegate,
                                                             std::weak_ptr<AdBrokerWebView> webView);

    // Along the bottom of the screen, 40 high, in every orientation.
    void setupFrame();
    void setupFrame(int orientation);
    void addToSuperView(platform::ui::View* view);
    void showActivity() { toolBarActivityIndicator_->startAnimating(); }
    void stopActivity() { toolBarActivityIndicator_->stopAnimating(); }
    void setBackButtonEnabled(bool v) { backButtonItem_->setEnabled(v); }
    void setForwardButtonEnabled(bool v) { forwardButtonItem_->setEnabled(v); }
    void setRefreshButtonEnabled(bool v) { refreshButtonItem_->setEnabled(v); }
    bool refreshEnabled() const { return refreshButtonItem_->isEnabled(); }

    // --- what the browser and its tests look at ---
    const std::shared_ptr<platform::ui::BarButtonItem>& closeButtonItem() const { return closeButtonItem_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& backButtonItem() const { return backButtonItem_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& forwardButtonItem() const { return forwardButtonItem_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& refreshButtonItem() const { return refreshButtonItem_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& activityIndicator() const {
        return toolBarActivityIndicator_;
    }

    // Use initWithDelegate.
    AdBrokerToolBar();

private:
    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> toolBarActivityIndicator_;
    std::shared_ptr<platform::ui::BarButtonItem> closeButtonItem_, backButtonItem_, forwardButtonItem_,
        refreshButtonItem_;
};

}  // namespace broker
