#include "app/ZEStatisticsManager.h"

#include "platform/core/SharedInstances.h"
#include "services/audience/AMSHost.h"
#include "services/audience/AMS_Gauge.h"

#include <string>

namespace {

std::shared_ptr<ZEStatisticsManager>& sharedSlot()
{
    static platform::SharedInstance<std::shared_ptr<ZEStatisticsManager>> instance;
    return *instance;
}

} // namespace

std::shared_ptr<ZEStatisticsManager> ZEStatisticsManager::sharedInstance()
{
    auto& instance = sharedSlot();
    if (!instance) {
        auto host = ams::AMSHost::platformHost();
        auto gauge = ams::AMS_Gauge::initWithSiteAndApplication(
            ams::AMS_Gauge::configuredSite(*host), ams::AMS_Gauge::configuredApplication(*host), nullptr, host);
        gauge->setTimeout(kZEStatisticsManagerTimeout);
        instance = std::make_shared<ZEStatisticsManager>(std::move(gauge));
    }
    return instance;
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
    std::shared_ptr<ZEStatisticsManager> ended = std::move(sharedSlot());
    if (ended) {
        ended->flush();
        ended->gauge_->stop();
    }
}
