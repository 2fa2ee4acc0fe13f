#pragma once
// PageControl: a row of dots, one per page, the current page's dot stronger than the rest.
//
//   auto pages = PageControl::make(Rect(0, 440, 320, 37));
//   pages->setNumberOfPages(3);
//   pages->addAction([](Control& c) { ... }, ControlEventValueChanged);
//
// A tap left of the control's middle goes one page back, right of it one page on; a tap that would
// leave the pages changes nothing and sends nothing. With hidesForSinglePage, a control of one page
// (or none) draws nothing and takes no touches. currentPage is kept within the pages.
//
// Thread: main thread.

#include "platform/ui/Control.h"

#include <optional>

namespace platform {

class PageControl : public Control {
public:
    explicit PageControl(const Rect& frame = {});
    static std::shared_ptr<PageControl> make(const Rect& frame = {}) { return View::make<PageControl>(frame); }

    int numberOfPages() const { return numberOfPages_; }
    void setNumberOfPages(int pages);
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    // Dot colours: the other pages' (default translucent white) and the current page's (white).
    const Color& pageIndicatorTintColor() const { return pageTint_; }
    void setPageIndicatorTintColor(const Color& color);
    const Color& currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(const Color& color);

    // The size the dots of `pages` pages need.
    static Size sizeForNumberOfPages(int pages);
    // Where the dot of `page` is drawn (control's space); empty for a page out of range.
    Rect rectForPage(int page) const;

    // View.
    std::shared_ptr<View> hitTest(Point point, const Event* event) override;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    std::vector<std::string> debugAttributes() const override;

protected:
    void endTracking(Point location, bool inside) override;

private:
    bool isSuppressed() const { return hidesForSinglePage_ && numberOfPages_ <= 1; }

    int numberOfPages_ = 0;
    int currentPage_ = 0;
    bool hidesForSinglePage_ = false;
    Color pageTint_;
    Color currentTint_;
};

} // namespace platform
