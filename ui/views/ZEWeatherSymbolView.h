#pragma once
// ZEWeatherSymbolView: the weather symbol of one forecast step, an image picked by the symbol code
// and the view's width: narrow views (at most 35 points) show the small drawing, wider ones the
// large one. The width is read when the symbol is set, so the view gets its final frame first.
//
// Symbol codes come from downloaded forecasts; a code that names no image (or that holds anything
// but letters, digits and underscores) leaves the view empty and logs the missing name.
//
// Thread: main.

#include "platform/ui/controls/ImageView.h"

#include <optional>
#include <string>

class ZEWeatherSymbolView : public platform::ImageView {
public:
    using ImageView::ImageView;
    static std::shared_ptr<ZEWeatherSymbolView> make(const platform::Rect& frame = {})
    {
        auto view = View::make<ZEWeatherSymbolView>();
        view->setFrame(frame);
        view->setContentMode(platform::ContentMode::ScaleAspectFit);
        return view;
    }

    // The widest a view may be and still show the small drawings.
    static constexpr double kSmallSymbolMaximumWidth = 35.0;

    // nullopt sets no image (what is shown stays); otherwise shows "<small|large>_<code>", or no
    // image and a log line when there is none.
    void setSymbolNumber(const std::optional<std::string>& symbolNumber);

    // "small_03d.png" for a view of this width; the name the log line gives.
    std::string imageNameForSymbol(const std::string& symbolNumber) const;
};
