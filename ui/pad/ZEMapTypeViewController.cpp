/*
 * Lists the map types of one of two areas, with a segmented control in the toolbar to switch
 * between them. The property list is read once, when the view loads; each change of area refills
 * mapTypes_ from it, and the table's rows, check mark and taps all go by that list. A tap reports
 * the type and its projection through typeSelected_ and leaves mapType_ alone. mapType_ is best
 * set before the view loads, as it decides which area opens.
 */
#include "ui/pad/ZEMapTypeViewController.h"

#include "app/ZELocalizationManager.h"
#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/graphics/Font.h"
#include "platform/ui/controls/NavigationBar.h"

#include <algorithm>

using namespace platform;

namespace {

constexpr const char* kNorthEurope = "North-Europe";
constexpr const char* kWorld = "World";

} // namespace

void ZEMapTypeViewController::loadView()
{
    tableView_ = TableView::make(Rect(0, 0, 290, 351));
    // The list fills whatever its container gives it (a popover's panel): a list kept at a width it
    // was first given draws its check marks past a narrower panel's edge.
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(tableView_);
}

void ZEMapTypeViewController::viewDidLoad()
{
    auto self = std::static_pointer_cast<ZEMapTypeViewController>(shared_from_this());
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    setPreferredContentSize(Size{290, 351});
    // The order matters: the lists must be read before an area can be filled from them, and the
    // control must exist before its segment is read.
    loadMapTypes();
    setupSegmentedControl();
    // Filled with North Europe first only to search it: a current type that is not there, even an
    // empty or unknown one, opens the World area.
    loadMapTypesForOption(kNorthEurope);
    // Open on the area that holds the current type.
    if (std::find(mapTypes_.begin(), mapTypes_.end(), mapType_) == mapTypes_.end())
        segmentedControl_->setSelectedSegmentIndex(1);
    // Loads the rows of the segment settled on, in place of those used for the search.
    segmentedControlChangedValue();
    ViewController::viewDidLoad();
}

int ZEMapTypeViewController::selectedProjection() const
{
    return segmentedControl_->selectedSegmentIndex() == 0 ? kNorthEuropeProjection : kWorldProjection;
}

void ZEMapTypeViewController::loadMapTypes()
{
    const std::optional<std::string> path = Bundle::mainBundle()->pathForResource("Ze_no-Map", "plist");
    // A missing path, an unreadable file and a malformed list each end as an error in `list`, so
    // one check below covers all three.
    Result<Data> data = path ? FileManager::defaultManager()->contentsAtPath(*path) : Result<Data>(Error::make("ZEMapType", 1, "no map list"));
    Result<Value> list = data.ok() ? PropertyListSerialization::propertyListWithData(*data) : Result<Value>(data.error());
    if (!list.ok()) {
        Log::warning("ui", "ZEMapTypeViewController: map types unreadable: " + list.error().localizedDescription());
        return;
    }
    availableMapTypes_ = (*list)["AvailableMapTypes"];
}

void ZEMapTypeViewController::setupSegmentedControl()
{
    // The order of the titles is relied on elsewhere: index 0 means North Europe and index 1
    // World, both for the rows loaded and for the projection reported.
    segmentedControl_ = SegmentedControl::make({ZELocalizationManager::localizedStringForKey("ZEMapTypeViewControllerNorthEurope"),
        ZELocalizationManager::localizedStringForKey("ZEMapTypeViewControllerWorld")});
    segmentedControl_->setSelectedSegmentIndex(0);
    // Both areas side by side across the popover's toolbar.
    segmentedControl_->setFrame(Rect(0, 0, 270, 30));
    // The controller owns the control and the control keeps the action, so a strong pointer here
    // would keep the controller alive for good.
    std::weak_ptr<ZEMapTypeViewController> weak = std::static_pointer_cast<ZEMapTypeViewController>(shared_from_this());
    segmentedControl_->addAction([weak](Control&) {
        if (auto self = weak.lock())
            self->segmentedControlChangedValue();
    }, ControlEventValueChanged);
    setToolbarItems({std::make_shared<BarButtonItem>(segmentedControl_)});
}

void ZEMapTypeViewController::segmentedControlChangedValue()
{
    loadMapTypesForOption(segmentedControl_->selectedSegmentIndex() == 0 ? kNorthEurope : kWorld);
}

void ZEMapTypeViewController::loadMapTypesForOption(const std::string& option)
{
    // Cleared first, so an area that is absent or not an array shows an empty table, not the
    // previous area's rows.
    mapTypes_.clear();
    if (const Array* types = availableMapTypes_[option].asArray())
        for (const Value& type : *types)
            if (const std::string* name = type.asString())
                mapTypes_.push_back(*name);
    // Must follow each change of mapTypes_: a row left from a longer list would index past its
    // end, where at() throws.
    tableView_->reloadData();
}

int ZEMapTypeViewController::numberOfRowsInSection(TableView&, int)
{
    return static_cast<int>(mapTypes_.size());
}

std::shared_ptr<TableViewCell> ZEMapTypeViewController::cellForRowAtIndexPath(TableView& table, IndexPath path)
{
    auto cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) {
        cell = TableViewCell::make(TableViewCellStyle::Default, kCellIdentifier);
        cell->textLabel()->setFont(Font::boldSystemFont(16));
    }
    const std::string& type = mapTypes_.at(static_cast<std::size_t>(path.row));
    const std::string titleKey = "ZEMapTypeViewController_" + type;
    cell->textLabel()->setText(ZELocalizationManager::localizedStringForKey(titleKey));
    // Set in both cases, because a reused cell may still carry the check mark of its former row.
    cell->setAccessoryType(type == mapType_ ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    return cell;
}

void ZEMapTypeViewController::didSelectRowAtIndexPath(TableView&, IndexPath path)
{
    // The projection is taken from the segment, which matches the tapped type because the rows
    // were loaded for that segment. With no typeSelected_ set, a tap does nothing.
    if (typeSelected_)
        typeSelected_(mapTypes_.at(static_cast<std::size_t>(path.row)), selectedProjection());
}
