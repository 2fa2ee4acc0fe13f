#pragma once
// WATTrackedViewController: a view controller that sends a screen view named `screenName` each time
// its view has come on screen, on its own tracker or the facade's default tracker.
//
// Thread: main.

#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class WATTracker;

class WATTrackedViewController : public platform::ViewController {
public:
    void viewDidAppear(bool animated) override;

    const std::shared_ptr<WATTracker>& tracker() const { return tracker_; }
    void setTracker(std::shared_ptr<WATTracker> tracker) { tracker_ = std::move(tracker); }
    const std::optional<std::string>& screenName() const { return screenName_; }
    void setScreenName(std::optional<std::string> name) { screenName_ = std::move(name); }

private:
    std::shared_ptr<WATTracker> tracker_;
    std::optional<std::string> screenName_;
};
