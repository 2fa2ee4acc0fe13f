#pragma once
// AlertView: the older modal alert with a title, a message, an optional cancel button and other
// buttons, reporting the tapped button to a delegate.
//
//   auto alert = AlertView::make("Download failed", "Try again?", delegate, "Cancel", {"Retry"});
//   alert->show();
//   ...
//   alert->tapButton(alert->firstOtherButtonIndex());   // what a finger on "Retry" does
//
// Button indexes: the cancel button, when there is one, is 0; the other buttons follow in the order
// they were given or added. A tap (a real touch on the button, or tapButton) calls the delegate's
// clickedButtonAtIndex, then willDismissWithButtonIndex, removes the alert, then
// didDismissWithButtonIndex. dismissWithClickedButtonIndex dismisses without the click callback.
//
// Showing puts the alert in the list of visible alerts (which keeps it alive until it is dismissed)
// and, when there is a key window, centres it over that window's content and shades the rest. The
// alert holds the screen: a touch outside its panel goes nowhere, and what is shown in the window
// while it is up (a presented screen, a popover) goes beneath it (addViewBeneathAlerts). Each button
// carries its title as its accessibility label. Without a window the alert
// is still shown and answered through tapButton, which is how a program without a screen answers it.
// To carry a model object with the alert (a place to retry), derive from AlertView and add it.
//
// The delegate is held weakly. Thread: main thread.

#include "platform/ui/view/View.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView& /*alert*/, int /*buttonIndex*/) {}
    virtual void willPresentAlertView(AlertView& /*alert*/) {}
    virtual void didPresentAlertView(AlertView& /*alert*/) {}
    virtual void willDismissWithButtonIndex(AlertView& /*alert*/, int /*buttonIndex*/) {}
    virtual void didDismissWithButtonIndex(AlertView& /*alert*/, int /*buttonIndex*/) {}
};

class AlertView : public View {
public:
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles);

    // An empty cancel title means no cancel button.
    static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate = {},
                                           std::string cancelButtonTitle = {},
                                           std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Returns the new button's index.
    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    // The title of button `index`; empty when there is no such button.
    std::string buttonTitleAtIndex(int index) const;
    // -1 when there is no cancel button.
    int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
    // -1 when there are no other buttons.
    int firstOtherButtonIndex() const;

    bool isVisible() const { return visible_; }
    // Shows the alert (again showing a visible alert does nothing).
    void show();
    // What a tap on button `index` does; an index outside the buttons, or an alert not shown, is
    // ignored and returns false.
    bool tapButton(int index);
    // Removes the alert as if button `index` were tapped, without the click callback.
    void dismissWithClickedButtonIndex(int index, bool animated = false);

    // The alerts shown and not yet dismissed, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    // Puts `view` in front of everything `window` shows except its alerts and their shade: a screen
    // that comes up while an alert is shown comes up beneath it.
    static void addViewBeneathAlerts(Window& window, const std::shared_ptr<View>& view);

    // View.
    void drawRect(const Rect& rect) override;
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    // A touch is taken whole by the alert: it ends on a button or nowhere.
    void touchesBegan(const TouchSet&, const Event&) override {}
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    std::vector<std::string> debugAttributes() const override;
    // Adds a view for each button given at construction.
    void init() override;

private:
    void addButtonView(const std::string& title);
    // The frame of button `index` in the alert's bounds.
    Rect buttonFrame(int index) const;
    double textHeight() const;
    void dismiss(int index);

    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    bool hasCancel_ = false;
    bool visible_ = false;
};

} // namespace platform
