#pragma once
// AlertController: an alert or an action sheet shown as a presented controller, with a title, a
// message and actions, each calling its handler when tapped.
//
//   auto alert = AlertController::make("Download failed", "Try again?", AlertControllerStyle::Alert);
//   alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
//   alert->addAction(AlertAction::make("Retry", AlertActionStyle::Default, [](AlertAction&) { retry(); }));
//   presenter->presentViewController(alert, true);
//
// Presentation: over the full screen, the presenter staying visible beneath a dimmed backdrop, so
// the presenter hears no disappearance. An alert shows its card centred; an action sheet shows its
// actions at the bottom, the cancel action in a card of its own below the others.
//
// Button order: an alert with two actions puts them side by side, the cancel action on the left;
// otherwise the buttons are stacked in the order added with the cancel action last. A tap on an
// enabled action's button dismisses the controller, then calls the handler (so a handler may present
// something else from the same presenter). At most one action may be the cancel action.
//
// Thread: main thread.

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class AlertControllerStyle { ActionSheet, Alert };
enum class AlertActionStyle { Default, Cancel, Destructive };

class AlertAction {
public:
    using Handler = std::function<void(AlertAction&)>;
    AlertAction(std::string title, AlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler))
    {
    }
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {})
    {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }

    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Calls the handler (what a tap does after the dismissal).
    void trigger();

private:
    std::string title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};

class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> make(std::string title, std::string message, AlertControllerStyle style)
    {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }

    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    AlertControllerStyle preferredStyle() const { return style_; }

    // Adds `action`; a second cancel action is refused (logged) and returns false.
    bool addAction(const std::shared_ptr<AlertAction>& action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    // The button of actions()[index]; null when out of range. Loads the view.
    std::shared_ptr<Button> buttonForAction(size_t index);

    // ViewController.
    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    void rebuildButtons();
    void tapped(const std::shared_ptr<AlertAction>& action);
    // The actions in the order their buttons are shown.
    std::vector<size_t> displayOrder() const;
    void layoutAlert(const Rect& bounds, const std::vector<size_t>& order);
    void layoutActionSheet(const Rect& bounds, const std::vector<size_t>& order);
    // Places the title and message at the top of the card; returns the height they take.
    double layoutText(double width);
    void placeSeparators();

    std::string message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<View> card_;
    std::shared_ptr<View> cancelCard_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Label> messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_; // by action index
    std::vector<std::shared_ptr<View>> separators_;
};

} // namespace platform
