#pragma once
// ScrollView: a view that shows a part of a larger content area. The visible part starts at
// contentOffset (the bounds' origin); a finger dragging across it moves the offset, kept within the
// content and its insets, and with paging the offset settles on a whole page when the finger lifts.
// Subviews are placed in content coordinates. Dragging stops at the edges: `bounces` is kept for
// the screens that set it, and changes nothing here.
//
// The delegate is held weakly and hears every offset change (didScroll) and the start and end of
// each drag. Thread: main thread.

#include "platform/ui/view/View.h"

#include <memory>

namespace platform {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& /*scrollView*/) {}
    virtual void scrollViewWillBeginDragging(ScrollView& /*scrollView*/) {}
    virtual void scrollViewDidEndDragging(ScrollView& /*scrollView*/, bool /*willDecelerate*/) {}
};

class ScrollView : public View {
public:
    using View::View;
    static std::shared_ptr<ScrollView> make(const Rect& frame = {}) { return View::make<ScrollView>(frame); }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    // Sets the offset as given (code may place it anywhere; only dragging is kept within limits).
    void setContentOffset(Point offset, bool animated = false);
    const EdgeInsets& contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets);
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool isDragging() const { return dragging_; }
    std::shared_ptr<ScrollViewDelegate> scrollDelegate() const { return delegate_.lock(); }
    void setScrollDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // The offsets dragging may reach: from the top-left inset to the content's far edge.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls the least distance that shows `rect` (in content coordinates).
    void scrollRectToVisible(const Rect& rect, bool animated = false);

    // View.
    void setBounds(const Rect& bounds) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    std::vector<std::string> debugAttributes() const override;

protected:
    // Whether a touch that began at `start` has moved far enough to be a drag.
    static bool isDragDistance(Point start, Point now);

private:
    // The touch that may become a drag: where it began, and the offset then.
    struct PendingTouch {
        Point start;
        Point offsetAtStart;
    };

    Point clamped(Point offset) const;
    void endDrag();

    std::optional<PendingTouch> pending_;
    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool bounces_ = true;
    bool dragging_ = false;
    std::weak_ptr<ScrollViewDelegate> delegate_;
};

} // namespace platform
