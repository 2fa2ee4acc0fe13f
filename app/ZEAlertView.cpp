#include "app/ZEAlertView.h"

std::shared_ptr<ZEAlertView> ZEAlertView::make(std::string title, std::string message,
    std::weak_ptr<platform::AlertViewDelegate> delegate, std::string cancelButtonTitle,
    std::vector<std::string> otherButtonTitles)
{
    return View::make<ZEAlertView>(std::move(title), std::move(message), std::move(delegate),
        std::move(cancelButtonTitle), std::move(otherButtonTitles));
}
