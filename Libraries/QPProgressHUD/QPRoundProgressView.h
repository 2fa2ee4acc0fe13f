#pragma once
// QPRoundProgressView: a round determinate progress indicator, drawn as a pie that fills clockwise
// from the top inside an outline circle, or (annular) as a thin ring with the progress arc on top of
// a faint full ring. Every setter that changes the drawing asks for a redraw.
//
// Thread: main thread.

#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/View.h"

#include <memory>

class QPRoundProgressView : public platform::View {
public:
    explicit QPRoundProgressView(const platform::Rect& frame = platform::Rect(0, 0, 37, 37));
    static std::shared_ptr<QPRoundProgressView> make(const platform::Rect& frame = platform::Rect(0, 0, 37, 37))
    {
        return View::make<QPRoundProgressView>(frame);
    }

    float progress() const { return progress_; }
    void setProgress(float progress);
    const platform::Color& progressTintColor() const { return progressTintColor_; }
    void setProgressTintColor(const platform::Color& color);
    const platform::Color& backgroundTintColor() const { return backgroundTintColor_; }
    void setBackgroundTintColor(const platform::Color& color);
    bool isAnnular() const { return annular_; }
    void setAnnular(bool annular);

    // Styleable through Appearance<QPRoundProgressView>; a proxy value wins only where the overlay
    // leaves the colour alone.
    static const platform::AppearanceProperty<QPRoundProgressView, platform::Color> progressTintColorProperty;
    static const platform::AppearanceProperty<QPRoundProgressView, platform::Color> backgroundTintColorProperty;

    platform::Size intrinsicContentSize() const override { return {37, 37}; }
    void drawRect(const platform::Rect& rect) override;
    std::string className() const override { return "QPRoundProgressView"; }

private:
    float progress_ = 0;
    platform::Color progressTintColor_ = platform::Color::fromWhite(1, 1);
    platform::Color backgroundTintColor_ = platform::Color::fromWhite(1, 0.1);
    bool annular_ = false;
};
