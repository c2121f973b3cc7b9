#pragma once
// The two views an ad view shows its answer in: the HTML ad view and the JSON
// ad view. These are their first, plain forms: they take the answer's body
// and report whether it holds an ad, on a later turn of the main run loop.
// The web view, page bridge and JSON image and video ads build on them.

#include <memory>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMHTMLAdView;
class MMJSONAdView;

class MMHTMLAdViewDelegate {
public:
    virtual ~MMHTMLAdViewDelegate() = default;
    virtual void htmlAdViewRequestSucceeded(MMHTMLAdView& view) = 0;
    virtual void htmlAdViewRequestFailed(MMHTMLAdView& view) = 0;
    virtual bool htmlAdViewAccelerometerEnabled() = 0;
};

class MMJSONAdViewDelegate {
public:
    virtual ~MMJSONAdViewDelegate() = default;
    virtual void jsonAdViewRequestSucceeded(MMJSONAdView& view) = 0;
    virtual void jsonAdViewRequestFailed(MMJSONAdView& view) = 0;
};

class MMHTMLAdView : public platform::ui::View {
public:
    MMHTMLAdView(const platform::ui::Rect& frame, MMHTMLAdViewDelegate* delegate);
    std::string className() const override { return "MMHTMLAdView"; }
    // Shows the page; an empty one fails.
    void loadWithAdContents(const platform::Data& contents);
    const platform::Data& contents() const { return contents_; }
    // The owner is going away: nothing more is reported.
    void detach() { delegate_ = nullptr; }

private:
    MMHTMLAdViewDelegate* delegate_;
    platform::Data contents_;
};

class MMJSONAdView : public platform::ui::View {
public:
    MMJSONAdView(const platform::ui::Rect& frame, MMJSONAdViewDelegate* delegate);
    std::string className() const override { return "MMJSONAdView"; }
    // Reads the ad; anything but a JSON object fails.
    void loadWithAdContents(const platform::Data& contents);
    const platform::Value& ad() const { return ad_; }
    void detach() { delegate_ = nullptr; }

private:
    MMJSONAdViewDelegate* delegate_;
    platform::Value ad_;
};

}  // namespace ads::meridian
