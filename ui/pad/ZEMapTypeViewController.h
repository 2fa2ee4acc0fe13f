#pragma once
// ZEMapTypeViewController: the list of map types shown in a popover over the map bar's map-type
// button. A two-segment control in its toolbar switches between the North-Europe and the world maps;
// the current type carries a check mark, and picking a row hands the type and its area's projection
// to the presenter, which closes the popover. The chooser keeps no choice of its own.
//
// Thread: main.

#include "platform/core/Value.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/SegmentedControl.h"
#include "platform/ui/tables/TableView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZEMapTypeViewController : public platform::ViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate {
public:
    using TypeSelected = std::function<void(const std::string& mapType, int projection)>;

    static constexpr const char* kCellIdentifier = "ZEMapTypeCell";
    static constexpr int kNorthEuropeProjection = 3575;
    static constexpr int kWorldProjection = 900913;

    static std::shared_ptr<ZEMapTypeViewController> make()
    {
        return ViewController::make<ZEMapTypeViewController>();
    }

    const std::string& mapType() const { return mapType_; }
    void setMapType(std::string mapType) { mapType_ = std::move(mapType); }
    void setTypeSelected(TypeSelected block) { typeSelected_ = std::move(block); }

    const std::vector<std::string>& mapTypes() const { return mapTypes_; }
    const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<platform::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
    // The projection of the area the segmented control shows.
    int selectedProjection() const;

    void loadView() override;
    void viewDidLoad() override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

private:
    void loadMapTypes();
    void setupSegmentedControl();
    void segmentedControlChangedValue();
    void loadMapTypesForOption(const std::string& option);

    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::SegmentedControl> segmentedControl_;
    platform::Value availableMapTypes_;
    std::vector<std::string> mapTypes_;
    TypeSelected typeSelected_;
    std::string mapType_;
};
