#pragma once
// ActivityIndicatorView: the spinning wheel that says work is going on. Started and stopped by
// code; while hidesWhenStopped (the default) it is hidden whenever it is not animating. The spokes
// turn with the clock, so a snapshot shows where they stand at that time.
//
// Thread: main thread.

#include "platform/ui/view/View.h"

namespace platform {

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    static std::shared_ptr<ActivityIndicatorView> make(ActivityIndicatorStyle style = ActivityIndicatorStyle::White)
    {
        return View::make<ActivityIndicatorView>(style);
    }

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style);
    // The spokes' colour (default: white, or grey for the grey style).
    const Color& color() const { return color_; }
    void setColor(const Color& color);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    // View.
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }
    void drawRect(const Rect& rect) override;
    std::vector<std::string> debugAttributes() const override;

private:
    ActivityIndicatorStyle style_;
    Color color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

} // namespace platform
