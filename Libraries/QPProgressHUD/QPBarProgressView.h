/*
 * Holds the bar's progress and three colours as plain values, which the setters change and
 * drawRect() reads when the view is painted.
 */
#pragma once
// QPBarProgressView: a rounded horizontal progress bar: an outlined track with rounded ends, filled
// from the left up to the progress. Every setter that changes the drawing asks for a redraw.
//
// Thread: main thread.

#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/View.h"

#include <memory>

class QPBarProgressView : public platform::View {
public:
    explicit QPBarProgressView(const platform::Rect& frame = platform::Rect(0, 0, 120, 20));
    static std::shared_ptr<QPBarProgressView> make(const platform::Rect& frame = platform::Rect(0, 0, 120, 20))
    {
        return View::make<QPBarProgressView>(frame);
    }

    float progress() const { return progress_; }
    // Taken as a fraction of the width and stored without clamping.
    void setProgress(float progress);
    const platform::Color& lineColor() const { return lineColor_; }
    void setLineColor(const platform::Color& color);
    const platform::Color& progressRemainingColor() const { return progressRemainingColor_; }
    void setProgressRemainingColor(const platform::Color& color);
    const platform::Color& progressColor() const { return progressColor_; }
    void setProgressColor(const platform::Color& color);

    // The overlay looks these two up and keeps its own colour off a bar that a proxy already
    // styles.
    static const platform::AppearanceProperty<QPBarProgressView, platform::Color> progressColorProperty;
    static const platform::AppearanceProperty<QPBarProgressView, platform::Color> lineColorProperty;

    // Half the default frame's height, so a bar laid out at its natural size is 10 high, not 20.
    platform::Size intrinsicContentSize() const override { return {120, 10}; }
    void drawRect(const platform::Rect& rect) override;
    std::string className() const override { return "QPBarProgressView"; }

private:
    // Takes one of this view's own colour members by reference, so one method can compare, store
    // and ask for a redraw.
    void change(platform::Color& field, const platform::Color& color);

    float progress_ = 0;
    platform::Color lineColor_ = platform::Color::white();
    platform::Color progressRemainingColor_ = platform::Color::clear();
    platform::Color progressColor_ = platform::Color::white();
};
