#include "app/ZEAlertView.h"

#include "app/ZELocalizationManager.h"

namespace {

std::string formatWithPlaceName(std::string format, const std::string& name)
{
    if (const std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, name);
    return format;
}

// The answer to every retry alert: its retry button queues the alert's place again on the alert's
// connection. It keeps nothing of its own, so one serves every alert for the whole process.
class RetryAnswer final : public platform::AlertViewDelegate {
public:
    void clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override
    {
        auto* retryAlert = dynamic_cast<ZEAlertView*>(&alert);
        if (buttonIndex != ZEForecastConnection::kRetryButtonIndex || !retryAlert || !retryAlert->place())
            return;
        if (auto connection = retryAlert->connection().lock())
            connection->retryLoadingForecastForPlace(retryAlert->place());
    }
};

// Whether a retry alert for `place` is up already: the same place failing again while it is (a
// link or a tap queued it again) is the failure the user has still to answer.
bool isRetryOfferedFor(const ZEForecastPlace& place)
{
    for (const std::shared_ptr<platform::AlertView>& shown : platform::AlertView::visibleAlerts()) {
        const auto* retryAlert = dynamic_cast<const ZEAlertView*>(shown.get());
        if (!retryAlert || !retryAlert->place())
            continue;
        if (retryAlert->place().get() == &place
            || (place.forecastURL() && retryAlert->place()->forecastURL() == place.forecastURL()))
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<ZEAlertView> ZEAlertView::make(std::string title, std::string message,
    std::weak_ptr<platform::AlertViewDelegate> delegate, std::string cancelButtonTitle,
    std::vector<std::string> otherButtonTitles)
{
    return View::make<ZEAlertView>(std::move(title), std::move(message), std::move(delegate),
        std::move(cancelButtonTitle), std::move(otherButtonTitles));
}

void ZEAlertView::offerForecastRetries()
{
    // Alerts hold their delegate weakly; this one lives as long as the process.
    static const auto answer = std::make_shared<RetryAnswer>();
    ZEForecastConnection::setRetryOffer([](const std::weak_ptr<ZEForecastConnection>& connection,
                                            const std::shared_ptr<ZEForecastPlace>& place) {
        if (isRetryOfferedFor(*place))
            return;
        auto alert = make(ZELocalizationManager::localizedStringForKey("ZEAlertDownloadFailedRetryTitle"),
            formatWithPlaceName(ZELocalizationManager::localizedStringForKey("ZEAlertDownloadFailedRetryDescription"), place->name()),
            answer, ZELocalizationManager::localizedStringForKey("ZECommonLater"),
            {ZELocalizationManager::localizedStringForKey("ZECommonRetry")});
        alert->setPlace(place);
        alert->setConnection(connection);
        alert->show();
    });
}
