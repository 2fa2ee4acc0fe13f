#pragma once
// NavigationBar and its items: the bar at the top of a navigation controller, showing the top
// controller's title, its bar buttons, and a back button titled after the controller below.
//
// A BarButtonItem is a title or an image (or a view of the caller's) with an action; the bar makes
// a button for it. Unset colours are the platform's: a light bar, a black title, tinted buttons.
//
// The bar's look: its bar tint (slightly see-through while translucent, the default), a background
// image drawn over it when one is set for the bar's position (Top) or for Any, and a hairline
// along its bottom edge unless a shadow image replaces it. An empty image (Image()) set as either
// draws nothing: an empty shadow image removes the hairline. A bar at the top of the screen colours
// the status bar's strip above it too (setTopAttachedHeight).
//
// Thread: main thread.

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class BarButtonItemStyle { Plain, Bordered, Done };
enum class BarPosition { Any, Bottom, Top, TopAttached };
enum class BarMetrics { Default, Compact };

class BarButtonItem {
public:
    using Action = std::function<void(BarButtonItem&)>;
    BarButtonItem(std::string title, BarButtonItemStyle style, Action action);
    BarButtonItem(Image image, BarButtonItemStyle style, Action action);
    explicit BarButtonItem(std::shared_ptr<View> customView);

    const std::string& title() const { return title_; }
    // A bar showing the item shows the new title, image or state at once.
    void setTitle(std::string title);
    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image);
    BarButtonItemStyle style() const { return style_; }
    const std::shared_ptr<View>& customView() const { return customView_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // What a tap on the item's button does.
    void trigger();
    // The view a navigation bar shows for the item (its button, or the custom view); null while
    // no bar shows it. Popovers point at it.
    std::shared_ptr<View> view() const;

private:
    friend class NavigationBar;
    friend class Toolbar;
    // Shows the item's current title, image and state on the button a bar made for it.
    void updateShownButton();
    // Gives `button` the item's title or image and state, and sizes it to fit.
    void showOn(Button& button) const;
    std::weak_ptr<View> shownIn_;
    std::string title_;
    std::optional<Image> image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::shared_ptr<View> customView_;
    Action action_;
    bool enabled_ = true;
};

class NavigationItem {
public:
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // Shown in place of the title while set.
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view) { titleView_ = std::move(view); }
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) { left_ = std::move(item); }
    const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) { right_ = std::move(item); }
    // The title the next controller's back button shows for this one (default: this title).
    const std::optional<std::string>& backButtonTitle() const { return backTitle_; }
    void setBackButtonTitle(std::optional<std::string> title) { backTitle_ = std::move(title); }
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides) { hidesBackButton_ = hides; }

private:
    std::string title_;
    std::shared_ptr<View> titleView_;
    std::shared_ptr<BarButtonItem> left_;
    std::shared_ptr<BarButtonItem> right_;
    std::optional<std::string> backTitle_;
    bool hidesBackButton_ = false;
};

class NavigationBar : public View {
public:
    explicit NavigationBar(const Rect& frame = {});
    static std::shared_ptr<NavigationBar> make(const Rect& frame = {}) { return View::make<NavigationBar>(frame); }

    // What the bar shows: `item` on top, with a back button to `backItem` when there is one.
    // `onBack` runs when the back button is tapped.
    void show(const NavigationItem* item, const NavigationItem* backItem, std::function<void()> onBack);

    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    std::optional<Color> titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<Color> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    // The image set for exactly this position and metrics; nullopt when none is.
    std::optional<Image> backgroundImage(BarPosition position = BarPosition::Any,
                                         BarMetrics metrics = BarMetrics::Default) const;
    // Nullopt removes the image for that position and metrics.
    void setBackgroundImage(std::optional<Image> image, BarPosition position = BarPosition::Any,
                            BarMetrics metrics = BarMetrics::Default);
    const std::optional<Image>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::optional<Image> image);
    // How far above the bar its background reaches: the status bar's height while the bar stands at
    // the top of the screen, 0 (the default) where it starts its own panel, as in a popover.
    double topAttachedHeight() const { return topAttachedHeight_; }
    void setTopAttachedHeight(double height);
    // The title now shown, and the back button (null when none shows).
    std::string shownTitle() const;
    const std::shared_ptr<Button>& backButton() const { return back_; }
    const std::shared_ptr<Button>& leftButton() const { return left_; }
    const std::shared_ptr<Button>& rightButton() const { return right_; }

    // View.
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void didMoveToWindow() override;
    std::vector<std::string> debugAttributes() const override;

    // The button shown for an item with a title or an image (toolbars make theirs the same way).
    static std::shared_ptr<Button> makeItemButton(const std::shared_ptr<BarButtonItem>& item);

private:
    void applyColours();

    std::optional<Color> barTint_;
    std::optional<Color> titleColor_;
    bool translucent_ = true;
    std::map<std::pair<BarPosition, BarMetrics>, Image> backgroundImages_;
    std::optional<Image> shadowImage_;
    double topAttachedHeight_ = 0;
    // The bar's colour under the status bar; made when the bar first reaches up.
    std::shared_ptr<View> statusBackground_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<View> titleView_;
    // The size the title view had when it was first shown: the bar narrows it where the room is
    // short and gives it back where there is room again.
    std::weak_ptr<View> sizedTitleView_;
    Size titleViewSize_;
    // The size the bar last gave the title view.
    Size placedTitleViewSize_;
    std::shared_ptr<Button> back_;
    std::shared_ptr<Button> left_;
    std::shared_ptr<Button> right_;
    std::shared_ptr<View> leftCustom_;
    std::shared_ptr<View> rightCustom_;
};

} // namespace platform
