// ZEForecastListViewController's warnings button: the round "!" over the list's bottom right corner,
// shown while a kept place has an extreme-weather warning, and the screen of those warnings it opens.

#include "ui/phone/ZEForecastListViewController.h"

#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "platform/foundation/Bundle.h"
#include "ui/phone/ZEForecastTextViewController.h"

#include <algorithm>

using namespace platform;

namespace {

// The button floats over the list's bottom right corner, this far from both edges.
constexpr double kExtremeButtonSize = 44;
constexpr double kExtremeButtonMargin = 16;

} // namespace

std::shared_ptr<Button> ZEForecastListViewController::makeExtremeButton(Size screen)
{
    auto button = Button::make(ButtonType::Custom);
    button->setFrame(Rect(screen.width - kExtremeButtonMargin - kExtremeButtonSize, screen.height - kExtremeButtonMargin - kExtremeButtonSize,
                          kExtremeButtonSize, kExtremeButtonSize));
    button->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin);
    button->setBackgroundColor(Color(0.82, 0.18, 0.18, 1));
    button->setTitle("!", ControlStateNormal);
    button->setTitleColor(Color::white(), ControlStateNormal);
    button->layer()->setCornerRadius(22);
    return button;
}

void ZEForecastListViewController::setupExtremeButton()
{
    std::weak_ptr<ZEForecastListViewController> weak = self();
    extremeButton_->addAction([weak](Control&) {
        if (auto list = weak.lock())
            list->didPressExtremeButton();
    }, ControlEventTouchUpInside);
    extremeButton_->setAccessibilityLabel(Bundle::mainBundle()->localizedStringForKey("ZEAccessibilityExtremeButtonLabel"));
    reloadExtremeForecast();
}

void ZEForecastListViewController::reloadExtremeForecast()
{
    extremeTexts_ = ZEPlaceManager::extremeForecasts();
    const bool none = extremeTexts_.empty();
    extremeButton_->setHidden(none);
    extremeButton_->setUserInteractionEnabled(!none);
    // While the button shows, the list ends above it, so no row is ever under it, at rest or
    // scrolled; the strip beside the button shows the list's background.
    const double reserved = none ? 0 : kExtremeButtonSize + 1.5 * kExtremeButtonMargin;
    if (const std::shared_ptr<View> root = tableView_->superview()) {
        Rect frame = tableView_->frame();
        frame.size.height = std::max(0.0, root->bounds().height() - frame.minY() - reserved);
        tableView_->setFrame(frame);
    }
}

std::shared_ptr<ZEForecastTextViewController> ZEForecastListViewController::extremeForecastViewController()
{
    auto texts = ZEForecastTextViewController::make();
    texts->setTitle(ZELocalizationManager::localizedStringForKey("ZEForecastTextViewControllerTitleExtreme"));
    texts->setTexts(extremeTexts_);
    return texts;
}

void ZEForecastListViewController::didPressExtremeButton()
{
    // Presented over the whole screen: the navigation controller the list sits in presents it.
    presentViewController(ZENavigationController::make(extremeForecastViewController()), true);
    ZEAnalyticsManager::trackScreenView("obs-forecast");
    ZEAnalyticsManager::trackAudienceAction("Main/Extreme");
}
