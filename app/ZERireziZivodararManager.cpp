/*
 * Turns viewed screens and user actions into hits for the web-analytics service, and sets that
 * service up in startTracking(). Each report is logged first and then sent through the tracker
 * that sharedTracker() returns; with no tracker, the log line is all that remains of it.
 */
#include "app/ZERireziZivodararManager.h"

#include "platform/core/Log.h"
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDictionaryBuilder.h"

ZERireziZivodararManager::ZERireziZivodararManager(std::shared_ptr<WAT> wat)
    : wat_(wat ? std::move(wat) : WAT::sharedInstance())
{
}

void ZERireziZivodararManager::startTracking()
{
    wat_->setTrackUncaughtExceptions(true);
    wat_->setDispatchInterval(kZERireziZivodararDispatchInterval);
    // The returned tracker is not kept: later reports ask the service for its default tracker
    // instead.
    wat_->trackerWithTrackingId(kZERireziZivodararTrackingId);
}

std::shared_ptr<WATTracker> ZERireziZivodararManager::sharedTracker()
{
    std::shared_ptr<WATTracker> tracker = wat_->defaultTracker();
    if (tracker)
        tracker->setAllowIDFACollection(false);
    return tracker;
}

void ZERireziZivodararManager::trackViewNamed(std::string_view name)
{
    platform::Log::info("analytics", "Ravova Analytics - Tracking view: " + std::string(name));
    auto tracker = sharedTracker();
    if (!tracker)
        return;
    // The screen name goes on the tracker, not into the builder, so it has to be set before the
    // hit is sent.
    tracker->set(WATHitParameterNames::kScreenName, std::string(name));
    tracker->send(WATDictionaryBuilder::createScreenView()->build());
}

void ZERireziZivodararManager::trackEventForAction(std::string_view action, std::string_view name)
{
    platform::Log::info("analytics",
        "Ravova Analytics - Tracking action: " + std::string(action) + " named: " + std::string(name));
    auto tracker = sharedTracker();
    if (!tracker)
        return;
    // The last argument is an empty Value: the event carries a category, an action and a label,
    // but no value.
    tracker->send(WATDictionaryBuilder::createEventWithCategory(
        std::string(kZERireziZivodararEventCategory), std::string(action), std::string(name), platform::Value())->build());
}
