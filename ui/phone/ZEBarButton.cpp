#include "ui/phone/ZEBarButton.h"

#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/Button.h"

using namespace platform;

std::shared_ptr<BarButtonItem> makeImageBarButton(const std::string& imageName, const std::string& accessibilityKey,
                                                  std::function<void()> action)
{
    // The item carries no spoken label of its own, so the button is the item's custom view.
    auto button = Button::make(ButtonType::Custom);
    button->setImage(imageNamed(imageName), ControlStateNormal);
    button->setAccessibilityLabel(Bundle::mainBundle()->localizedStringForKey(accessibilityKey));
    button->addAction([action = std::move(action)](Control&) { action(); }, ControlEventTouchUpInside);
    button->sizeToFit();
    return std::make_shared<BarButtonItem>(button);
}
