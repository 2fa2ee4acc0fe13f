/*
 * Reports a screen view when the view appears: it picks a tracker, stores the screen name on it
 * and sends a hit that holds just the hit type. The name must be set before the send, since
 * WATTrackerImpl copies its model while sending.
 */
#include "services/webanalytics/WATTrackedViewController.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATTrackerImpl.h"

void WATTrackedViewController::viewDidAppear(bool animated)
{
    platform::ViewController::viewDidAppear(animated);
    if (!screenName_) {
        WAT_LOG(info, "Tracked view controller missing view name.");
        return;
    }
    std::shared_ptr<WATTracker> tracker = tracker_ ? tracker_ : WAT::sharedInstance()->defaultTracker();
    if (!tracker)
        return;
    const WATParameters hit{{std::string(WATHitParameterNames::kHitType), platform::Value(WATHitParameterNames::kScreenView)}};
    // The library's own tracker is called through its wat_ methods, which skip the usage record
    // kept for application calls; other implementations offer just the public interface. Either
    // way the name is set on the tracker, not in the hit.
    if (auto impl = std::dynamic_pointer_cast<WATTrackerImpl>(tracker)) {
        impl->wat_set(WATHitParameterNames::kScreenName, *screenName_);
        impl->wat_send(hit);
    } else {
        tracker->set(WATHitParameterNames::kScreenName, *screenName_);
        tracker->send(hit);
    }
}
