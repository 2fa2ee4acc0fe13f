#pragma once
// ZESettingsTimeZoneViewController: the pad's list of time zones for the map's time line. It opens
// with the current zone's row in the middle of the list as shown (when the zone is in the list at
// all; a zone that is Greenwich time all year is the "GMT" row) and ends with the choice: the settings manager stores the zone and the screen goes back.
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
    // The row of Greenwich time (UTC), offered beside the region zones.
    static constexpr const char* kGreenwichTimeZone = "GMT";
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
    // The list is made taller than the popover it is shown in: once it has the height it is shown
    // at, the current zone's row is brought to the middle of that.
    void viewDidAppear(bool animated) override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

private:
    void scrollToCurrentTimeZone();
    // Scrolls the current zone's row to the middle of the table's height as it stands.
    void centreCurrentTimeZone();

    std::vector<std::string> availableTimeZones_;
    std::string currentTimeZone_;
    std::shared_ptr<platform::TableView> tableView_;
};
