/*
 * Takes an answer's body into the HTML or JSON view and reports success or failure to the delegate
 * from a task posted to the main loop. The outcome is fixed at the call, but the view and its
 * delegate are looked up when the task runs, so a view released or detached meanwhile reports
 * nothing.
 */
#include "ads/meridian/MMAdContentViews.h"

#include "platform/foundation/RunLoop.h"
#include "social/json/SJsonParser.h"

namespace ads::meridian {

MMHTMLAdView::MMHTMLAdView(const platform::ui::Rect& frame, MMHTMLAdViewDelegate* delegate)
    : View(frame), delegate_(delegate) {}

void MMHTMLAdView::loadWithAdContents(const platform::Data& contents) {
    contents_ = contents;
    // Success here means only a non-empty body; the text itself is not examined.
    const bool loaded = !contents.empty();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    platform::RunLoop::main().post([weak, loaded] {
        auto self = std::static_pointer_cast<MMHTMLAdView>(weak.lock());
        if (!self || !self->delegate_) return;
        if (loaded) {
            self->delegate_->htmlAdViewRequestSucceeded(*self);
        } else {
            self->delegate_->htmlAdViewRequestFailed(*self);
        }
    });
}

MMJSONAdView::MMJSONAdView(const platform::ui::Rect& frame, MMJSONAdViewDelegate* delegate)
    : View(frame), delegate_(delegate) {}

void MMJSONAdView::loadWithAdContents(const platform::Data& contents) {
    social::SJsonParser parser;
    auto parsed = parser.objectWithString(std::string_view(contents.toString()));
    // A failed parse, or a non-dictionary such as [1], stores a default Value, so an earlier ad
    // does not survive a failed load.
    ad_ = parsed && parsed->isDictionary() ? std::move(*parsed) : platform::Value();
    const bool loaded = ad_.isDictionary();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    platform::RunLoop::main().post([weak, loaded] {
        auto self = std::static_pointer_cast<MMJSONAdView>(weak.lock());
        if (!self || !self->delegate_) return;
        if (loaded) {
            self->delegate_->jsonAdViewRequestSucceeded(*self);
        } else {
            self->delegate_->jsonAdViewRequestFailed(*self);
        }
    });
}

}  // namespace ads::meridian
