#include "app/ZEStatisticsManager.h"

#include "platform/core/SharedDefault.h"
#include "services/audience/AMSHost.h"
#include "services/audience/AMS_Gauge.h"

#include <string>

namespace {

platform::SharedDefault<ZEStatisticsManager>& sharedSlot()
{
    static platform::SharedDefault<ZEStatisticsManager> instance([] {
        auto host = ams::AMSHost::platformHost();
        auto gauge = ams::AMS_Gauge::initWithSiteAndApplication(
            ams::AMS_Gauge::configuredSite(*host), ams::AMS_Gauge::configuredApplication(*host), nullptr, host);
        gauge->setTimeout(kZEStatisticsManagerTimeout);
        return std::make_shared<ZEStatisticsManager>(std::move(gauge));
    });
    return instance;
}

} // namespace

std::shared_ptr<ZEStatisticsManager> ZEStatisticsManager::sharedInstance()
{
    return sharedSlot().get();
}

ZEStatisticsManager::ZEStatisticsManager(std::shared_ptr<ams::AMS_Gauge> gauge) : gauge_(std::move(gauge)) {}

void ZEStatisticsManager::registerAction(std::string_view action)
{
    gauge_->commit({{ams::AMS_GaugeActionKey, platform::Value(std::string(action))}});
}

void ZEStatisticsManager::flush()
{
    gauge_->waitUntilAllOperationsAreFinished();
}

void ZEStatisticsManager::endSharedInstance()
{
    // A tick of the client's flush timer can hold it past the last reference, so it is stopped
    // outright: its requests end and no pass starts after the application did.
    // The next sharedInstance() makes a fresh one, as at a new launch.
    std::shared_ptr<ZEStatisticsManager> ended = sharedSlot().replace(nullptr);
    if (ended) {
        ended->flush();
        ended->gauge_->stop();
    }
}
