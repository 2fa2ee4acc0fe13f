#pragma once
// Toolbar: a bar of bar button items, shown at the bottom of a navigation controller for its top
// controller's toolbarItems, or on its own. Items stand left to right, each a button for its title
// or image (or its custom view, a segmented control for instance), centred in the bar's height.
//
// Thread: main thread.

#include "platform/ui/controls/NavigationBar.h"

#include <memory>
#include <vector>

namespace platform {

class Toolbar : public View {
public:
    static constexpr double kHeight = 44;

    explicit Toolbar(const Rect& frame = {});
    static std::shared_ptr<Toolbar> make(const Rect& frame = {}) { return View::make<Toolbar>(frame); }

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    // Shows `items` in place of the earlier ones. A later change to an item's title, image or
    // enabled state shows on its button at once.
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    // The views shown for the items, in order.
    const std::vector<std::shared_ptr<View>>& itemViews() const { return itemViews_; }

    // View.
    void layoutSubviews() override;
    std::vector<std::string> debugAttributes() const override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> itemViews_;
    std::optional<Color> barTint_;
};

} // namespace platform
