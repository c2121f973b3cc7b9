#pragma once
// A view whose content is larger than itself: the content offset is the
// bounds origin; dragging moves it within the content size.

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& scrollView) {}
    virtual void scrollViewWillBeginDragging(ScrollView& scrollView) {}
    virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {}
};

enum class ScrollViewIndicatorStyle { Default = 0, Black, White };

class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(const Rect& frame);

    std::string className() const override { return "UIScrollView"; }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset, bool animated = false);
    const EdgeInsets& contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets) { contentInset_ = insets; }
    // Scrolls the least so that `rect` (content coordinates) shows.
    void scrollRectToVisible(const Rect& rect, bool animated = false);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool v) { scrollEnabled_ = v; }
    bool bounces() const { return bounces_; }
    void setBounces(bool v) { bounces_ = v; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool v) { paging_ = v; }
    bool showsHorizontalScrollIndicator() const { return showsH_; }
    void setShowsHorizontalScrollIndicator(bool v) { showsH_ = v; }
    bool showsVerticalScrollIndicator() const { return showsV_; }
    void setShowsVerticalScrollIndicator(bool v) { showsV_ = v; }
    ScrollViewIndicatorStyle indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(ScrollViewIndicatorStyle s) { indicatorStyle_ = s; }
    bool isDragging() const { return dragging_; }

    const std::weak_ptr<ScrollViewDelegate>& scrollDelegate() const { return scrollDelegate_; }
    void setScrollDelegate(std::weak_ptr<ScrollViewDelegate> d) { scrollDelegate_ = std::move(d); }

    // The largest offset the content allows.
    Point maximumContentOffset() const;

    void touchesBegan(const std::vector<Touch>& touches, const Event& event) override;
    void touchesMoved(const std::vector<Touch>& touches, const Event& event) override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;
    void touchesCancelled(const std::vector<Touch>& touches, const Event& event) override;

protected:
    // Sent after the offset changed (tables fetch the rows that came into view).
    virtual void didScroll() {}
    // A touch that ended without dragging (tables select the row under it).
    virtual void tapped(Point pointInContent) {}
    // A touch that moved mostly sideways and ended (a swipe), from where it
    // began, by `dx` points (negative: to the left).
    virtual void swiped(Point startInContent, double dx) {}

private:
    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true, bounces_ = true, paging_ = false, showsH_ = true, showsV_ = true;
    ScrollViewIndicatorStyle indicatorStyle_ = ScrollViewIndicatorStyle::Default;
    bool dragging_ = false;
    Point touchStartInContent_{};
    bool touching_ = false;
    Point touchStart_;
    Point offsetStart_;
    std::weak_ptr<ScrollViewDelegate> scrollDelegate_;
};

}  // namespace platform::ui
