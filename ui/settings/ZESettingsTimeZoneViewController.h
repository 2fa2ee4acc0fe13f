#pragma once
// ZESettingsTimeZoneViewController: the pad's list of time zones for the map's time line. It opens
// with the current zone's row in the middle (when the zone is in the list at all) and ends with the
// choice: the settings manager stores the zone and the screen goes back.
//
// Thread: main.

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/tables/TableView.h"

#include <optional>
#include <string>
#include <vector>

class ZESettingsTimeZoneViewController : public platform::ViewController,
                                         public platform::TableViewDataSource,
                                         public platform::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "TimeZoneCell";
    static std::shared_ptr<ZESettingsTimeZoneViewController> make()
    {
        return ViewController::make<ZESettingsTimeZoneViewController>();
    }

    const std::vector<std::string>& availableTimeZones() const { return availableTimeZones_; }
    const std::string& currentTimeZone() const { return currentTimeZone_; }
    const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }
    // The row of the current zone; nothing when the list does not name it.
    std::optional<int> rowOfCurrentTimeZone() const;

    void loadView() override;
    void viewDidLoad() override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

private:
    void scrollToCurrentTimeZone();

    std::vector<std::string> availableTimeZones_;
    std::string currentTimeZone_;
    std::shared_ptr<platform::TableView> tableView_;
};
