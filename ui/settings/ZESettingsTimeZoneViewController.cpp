/*
 * Lists the time zone names with a check mark on the current one and stores the name that is
 * tapped. Loading fixes the list and the current name first, because the row lookup, the cells and
 * the scrolling all read these two. A row number is an index into the name list throughout.
 */
#include "ui/settings/ZESettingsTimeZoneViewController.h"

#include "app/ZELocalizationManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Clock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/graphics/Font.h"
#include "platform/ui/controllers/NavigationController.h"
#include "ui/views/ZEFonts.h"

#include <algorithm>

using namespace platform;

void ZESettingsTimeZoneViewController::loadView()
{
    tableView_ = TableView::make(Rect(0, 0, 320, 480));
    setView(tableView_);
}

void ZESettingsTimeZoneViewController::viewDidLoad()
{
    auto self = std::static_pointer_cast<ZESettingsTimeZoneViewController>(shared_from_this());
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    setTitle(ZELocalizationManager::localizedStringForKey("ZETimeZoneViewControllerTitle"));
    // The binary search below needs these names in ascending order. It finds the first name not
    // less than "GMT", so the new row lands after the "Europe/" names and before the "Indian/"
    // ones, and the list stays sorted.
    availableTimeZones_ = ZESettingsManager::shared()->availableTimeZones();
    // The platform's list offers Greenwich time, "GMT", among the region zones; without it a
    // device in UTC opens the list with nothing ticked and cannot choose UTC back.
    if (auto at = std::lower_bound(availableTimeZones_.begin(), availableTimeZones_.end(), kGreenwichTimeZone);
        at == availableTimeZones_.end() || *at != kGreenwichTimeZone)
        availableTimeZones_.insert(at, kGreenwichTimeZone);
    const TimeZone current = ZESettingsManager::shared()->selectedTimeZone();
    // Kept as a plain name, since rows are matched by comparing text; the same zone under another
    // spelling would find no row.
    currentTimeZone_ = current.name();
    // A zone that is Greenwich time all year under another name ("UTC", "Etc/UTC") is that row.
    if (!rowOfCurrentTimeZone() && current.secondsFromGMT() == 0
        && !current.nextDaylightSavingTimeTransitionAfterDate(Clock::current().now()))
        currentTimeZone_ = kGreenwichTimeZone;
    scrollToCurrentTimeZone();
    ViewController::viewDidLoad();
}

void ZESettingsTimeZoneViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    centreCurrentTimeZone();
}

std::optional<int> ZESettingsTimeZoneViewController::rowOfCurrentTimeZone() const
{
    const auto found = std::find(availableTimeZones_.begin(), availableTimeZones_.end(), currentTimeZone_);
    if (found == availableTimeZones_.end())
        return std::nullopt;
    return static_cast<int>(found - availableTimeZones_.begin());
}

void ZESettingsTimeZoneViewController::scrollToCurrentTimeZone()
{
    // The rows must be loaded before the table can scroll to one of them.
    tableView_->reloadData();
    centreCurrentTimeZone();
}

void ZESettingsTimeZoneViewController::centreCurrentTimeZone()
{
    // A device zone the list does not name has no row to show.
    if (auto row = rowOfCurrentTimeZone())
        tableView_->scrollToRowAtIndexPath(IndexPath{0, *row}, TableViewScrollPosition::Middle, false);
}

int ZESettingsTimeZoneViewController::numberOfRowsInSection(TableView&, int)
{
    return static_cast<int>(availableTimeZones_.size());
}

std::shared_ptr<TableViewCell> ZESettingsTimeZoneViewController::cellForRowAtIndexPath(TableView& table, IndexPath path)
{
    // Font and colour are set once per cell, while text and check mark are set on every call,
    // because a reused cell still carries those of its earlier row.
    auto cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) {
        cell = TableViewCell::make(TableViewCellStyle::Value1, kCellIdentifier);
        cell->textLabel()->setFont(ZELightFont(16));
        cell->textLabel()->setTextColor(Color(0.012, 0.302, 0.349, 1.0));
    }
    const std::string& name = availableTimeZones_.at(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(name);
    cell->setAccessoryType(name == currentTimeZone_ ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    return cell;
}

void ZESettingsTimeZoneViewController::didSelectRowAtIndexPath(TableView&, IndexPath path)
{
    // Stored before going back, so that the settings screen reads the new name when it reloads its
    // selected row on appearing.
    ZESettingsManager::shared()->setTimeZoneName(availableTimeZones_.at(static_cast<std::size_t>(path.row)));
    if (auto navigation = navigationController())
        navigation->popViewController(true);
}
