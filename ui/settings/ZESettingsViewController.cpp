/*
 * Builds the settings table and its footer, and passes each change straight to the settings
 * manager. The section list decides what the table callbacks show: they turn a section number into
 * a kind through it, so it has to be filled before the table loads. A tap on the pad's time zone
 * row pushes the zone list, and the selected row is refreshed on return. A tap on a language
 * stores it and asks about a restart, and the answer comes back through the alert callback, which
 * serves the position alert too.
 */
#include "ui/settings/ZESettingsViewController.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "app/ZELocationManager.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "platform/foundation/StringUtils.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "ui/settings/ZESettingsTimeZoneViewController.h"
#include "ui/views/ZEFonts.h"
#include "ui/views/ZESectionHeaderView.h"

#include <cmath>

using namespace platform;

namespace {

const Color kTextColor(0.012, 0.302, 0.349, 1.0);
const Color kDetailColor(0.055, 0.733, 0.937, 1.0);

Font rowFont()
{
    return ZELightFont(16);
}

// Takes a cell from the table's reuse pool or builds a styled one. `created` tells the caller that
// the cell is new, so that parts needed once per cell, such as the switch, are not added again on
// reuse.
std::shared_ptr<TableViewCell> makeCell(TableView& table, const char* identifier, bool* created = nullptr)
{
    auto cell = table.dequeueReusableCell(identifier);
    if (created)
        *created = !cell;
    if (!cell) {
        cell = TableViewCell::make(TableViewCellStyle::Value1, identifier);
        cell->textLabel()->setFont(rowFont());
        cell->textLabel()->setTextColor(kTextColor);
        cell->detailTextLabel()->setFont(rowFont());
        cell->detailTextLabel()->setTextColor(kDetailColor);
    }
    return cell;
}

} // namespace

void ZESettingsViewController::loadView()
{
    tableView_ = TableView::make(Rect(0, 0, 320, 480));
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(tableView_);
}

void ZESettingsViewController::viewDidLoad()
{
    // Needs the screen to be owned by a shared pointer already, which `make` sees to.
    auto self = std::static_pointer_cast<ZESettingsViewController>(shared_from_this());
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    setupTableView();
    setupFooterView();
    setupBackButton();
    // Has to come before the reload, as the table callbacks look up every section number in this
    // list.
    setupSections();
    setTitle(ZELocalizationManager::localizedStringForKey("ZESettingsViewControllerTitle"));
    tableView_->reloadData();
    // Measured only after the footer is set and the rows are loaded, since both add to the content
    // height.
    updatePreferredContentSize();
    ZEModalViewController::viewDidLoad();
}

void ZESettingsViewController::setupTableView()
{
    if (auto tile = imageNamed("table_view_background"))
        tableView_->setBackgroundColor(Color::fromPatternImage(*tile));
}

void ZESettingsViewController::setupFooterView()
{
    // At the starting width of 320 the label gets 280 points, and each button (320 - 50) / 2 =
    // 135. The buttons then start at 20 and 165, which leaves a gap of 10 between them and a
    // margin of 20 on the right.
    const double width = tableView_->frame().size.width;
    footerView_ = makeView(Rect(0, 0, width, 150));
    dataByLabel_ = Label::make();
    dataByLabel_->setNumberOfLines(0);
    dataByLabel_->setTextAlignment(TextAlignment::Center);
    dataByLabel_->setFont(ZELightFont(13));
    dataByLabel_->setTextColor(kTextColor);
    // The label needs a width to wrap at before its height is asked for; without it the height
    // would not count the wrapped lines. Rounding the height up keeps a fraction of a point from
    // cutting the last line.
    dataByLabel_->setPreferredMaxLayoutWidth(std::trunc(width - 40));
    dataByLabel_->setText(ZELocalizationManager::localizedStringForKey("ZESettingsViewControllerDataBy"));
    const double textHeight = std::ceil(dataByLabel_->intrinsicContentSize().height);
    dataByLabel_->setFrame(Rect(20, 16, width - 40, textHeight));
    // The table gives its footer its own width later (the screen's, or the sheet's on a pad): the
    // text and the two buttons keep their margins and stay centred.
    dataByLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    footerView_->addSubview(dataByLabel_);

    auto self = std::static_pointer_cast<ZESettingsViewController>(shared_from_this());
    const double buttonsTop = 16 + textHeight + 10;
    auto institute = Button::make(ButtonType::System);
    institute->setTitle(ZELocalizationManager::localizedStringForKey("ZESettingsViewControllerInstitute"), ControlStateNormal);
    institute->setFrame(Rect(20, buttonsTop, (width - 50) / 2, 30));
    institute->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin);
    institute->addTarget(self, &ZESettingsViewController::instituteButtonTapped, ControlEventTouchUpInside);
    auto maker = Button::make(ButtonType::System);
    maker->setTitle(ZELocalizationManager::localizedStringForKey("ZESettingsViewControllerMaker"), ControlStateNormal);
    maker->setFrame(Rect(30 + (width - 50) / 2, buttonsTop, (width - 50) / 2, 30));
    maker->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleLeftMargin);
    maker->addTarget(self, &ZESettingsViewController::makerButtonTapped, ControlEventTouchUpInside);
    footerView_->addSubview(institute);
    footerView_->addSubview(maker);
    instituteButton_ = institute;
    makerButton_ = maker;
    // Kept at its full size, because the layout puts smaller fonts on the buttons. Each layout
    // starts again from this one, so the titles grow back when the footer gets wider.
    footerButtonFont_ = institute->titleFont();
    // The footer is as tall as what it holds.
    Rect frame = footerView_->frame();
    // For a text 32 points high the buttons start at 16 + 32 + 10 = 58 and the footer becomes 58 +
    // 30 + 16 = 104 high. The height is set before the table receives the footer.
    frame.size.height = buttonsTop + 30 + 16;
    footerView_->setFrame(frame);
    tableView_->setTableFooterView(footerView_);
}

void ZESettingsViewController::viewDidLayoutSubviews()
{
    ZEModalViewController::viewDidLayoutSubviews();
    // Run on every layout pass, since the footer's width may have changed, and after the base
    // class has done its own layout.
    layoutFooterButtons();
}

void ZESettingsViewController::layoutFooterButtons()
{
    // A layout pass has nothing to place until the footer and both buttons exist.
    if (!footerView_ || !instituteButton_ || !makerButton_)
        return;
    // Halves of the row, as long as each title fits its half. A narrow popover (a pad window
    // shared with another application) and a long title ("Laget bak appen") cut it in the middle:
    // each button then takes a share of the row as wide as its title asks, and only when the two
    // titles together are wider than the row do they get a smaller size, the same for both.
    constexpr double kMargin = 20;
    constexpr double kGap = 10;
    // The width the two buttons share: a footer of 320 leaves 320 - 40 - 10 = 270. The lower limit
    // of 2 keeps the widths below positive in a footer narrower than its margins.
    const double row = std::max(footerView_->bounds().width() - 2 * kMargin - kGap, 2.0);
    const Font& font = footerButtonFont_;
    const std::string instituteTitle = instituteButton_->titleForState(ControlStateNormal);
    const std::string makerTitle = makerButton_->titleForState(ControlStateNormal);
    double size = font.pointSize();
    const auto widthOf = [&](const std::string& title) { return ZETextWidth(title, font.withSize(size)); };
    // Goes down in half points, from 17 to 16.5 and so on, and stops at 11 even if the titles are
    // still too wide together. `widthOf` reads `size` by reference, so each round measures at the
    // new size.
    while (size - 0.5 >= 11 && widthOf(instituteTitle) + widthOf(makerTitle) > row)
        size -= 0.5;
    const double institute = widthOf(instituteTitle);
    const double maker = widthOf(makerTitle);
    double left = row / 2;
    // With a row of 270 and titles of 180 and 60, half is 135 and the first does not fit: it gets
    // 270 * 180 / 240 = 202.5, rounded down to 202, and the second the remaining 68. The sum
    // cannot be zero here, as one title is wider than a positive half.
    if (institute > left || maker > left)
        left = std::floor(row * institute / (institute + maker));
    for (const auto& button : {instituteButton_, makerButton_})
        button->setTitleFont(font.withSize(size));
    // Only the horizontal places change; top and height stay as the footer setup made them. The
    // second button takes what the first leaves, so its right edge always ends at the margin.
    Rect frame = instituteButton_->frame();
    instituteButton_->setFrame(Rect(kMargin, frame.minY(), left, frame.height()));
    makerButton_->setFrame(Rect(kMargin + left + kGap, frame.minY(), row - left, frame.height()));
}

void ZESettingsViewController::setupBackButton()
{
    navigationItem().setBackButtonTitle(std::string());
}

void ZESettingsViewController::setupSections()
{
    // The order here is the order on screen. A section number is a position in this list and not a
    // `SectionKind` value: General is shown at 0 although its value is 1.
    sections_ = {General};
    if (ZESettingsManager::shared()->isDeviceUsingNorwegian())
        sections_.push_back(Language);
}

void ZESettingsViewController::viewWillAppear(bool animated)
{
    // A row is still selected when the user comes back from the zone list. It is reloaded to show
    // the newly chosen zone, then selected again without animation so that `viewDidAppear` has a
    // selection to fade out.
    if (auto selected = tableView_->indexPathForSelectedRow()) {
        tableView_->reloadRowsAtIndexPaths({*selected}, TableViewRowAnimation::None);
        tableView_->selectRowAtIndexPath(*selected, false, TableViewScrollPosition::None);
    }
    ZEModalViewController::viewWillAppear(animated);
}

void ZESettingsViewController::viewDidAppear(bool animated)
{
    if (auto selected = tableView_->indexPathForSelectedRow())
        tableView_->deselectRowAtIndexPath(*selected, true);
    ZEModalViewController::viewDidAppear(animated);
}

void ZESettingsViewController::updatePreferredContentSize()
{
    // Lays the table out first, so that the content height read next belongs to the present rows
    // and footer.
    tableView_->layoutIfNeeded();
    setPreferredContentSize(Size{tableView_->frame().size.width, tableView_->contentSize().height + tableView_->contentInset().top});
}

int ZESettingsViewController::numberOfSections(TableView&)
{
    return static_cast<int>(sections_.size());
}

int ZESettingsViewController::numberOfRowsInSection(TableView&, int section)
{
    // General has one row on either kind of device, the switch or the time zone; Language has one
    // for each written form.
    return sections_.at(static_cast<std::size_t>(section)) == General ? 1 : 2;
}

std::shared_ptr<TableViewCell> ZESettingsViewController::cellForRowAtIndexPath(TableView& table, IndexPath path)
{
    const auto settings = ZESettingsManager::shared();
    if (sections_.at(static_cast<std::size_t>(path.section)) == General) {
        // Each kind of row has its own cell identifier, so a cell carrying the switch is never
        // reused for a time zone or a language.
        if (isPad()) {
            auto cell = makeCell(table, kMapCellIdentifier);
            cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
            cell->textLabel()->setText(ZELocalizationManager::localizedStringForKey("ZESettingsViewControllerTimeZone"));
            cell->detailTextLabel()->setText(settings->selectedTimeZone().name());
            return cell;
        }
        bool created = false;
        auto cell = makeCell(table, kLocationCellIdentifier, &created);
        // The switch and its target are added once and stay with the cell. Selection is turned off
        // because the switch, and not the row, takes the tap.
        if (created) {
            cell->setSelectionStyle(TableViewCellSelectionStyle::None);
            auto toggle = Switch::make();
            toggle->setOn(settings->isLocationForecastEnabled());
            toggle->addTarget(std::static_pointer_cast<ZESettingsViewController>(shared_from_this()),
                              &ZESettingsViewController::switchValueChanged, ControlEventValueChanged);
            cell->setAccessoryView(toggle);
        }
        cell->textLabel()->setText(ZELocalizationManager::localizedStringForKey("ZESettingsViewControllerLocation"));
        return cell;
    }
    auto cell = makeCell(table, kLanguageCellIdentifier);
    // The row order has to agree with `languageForIndexPath`, which gives 0 for the first row and
    // 1 for the second; the check mark and the stored choice both use it.
    cell->textLabel()->setText(path.row == 0 ? "Bokmål" : "Nynorsk");
    cell->setAccessoryType(languageForIndexPath(path) == settings->selectedLanguage() ? TableViewCellAccessoryType::Checkmark
                                                                                     : TableViewCellAccessoryType::None);
    return cell;
}

std::optional<double> ZESettingsViewController::heightForHeaderInSection(TableView&, int)
{
    return 50.0;
}

std::shared_ptr<View> ZESettingsViewController::viewForHeaderInSection(TableView&, int section)
{
    const char* key = sections_.at(static_cast<std::size_t>(section)) == General ? "ZESettingsViewControllerGeneral"
                                                                                : "ZESettingsViewControllerLanguage";
    // The upper case is applied to the translated text, as the lookup needs the key unchanged.
    return ZESectionHeaderView::sectionHeaderViewWithTitle(uppercaseString(ZELocalizationManager::localizedStringForKey(key)),
                                                           EdgeInsets{20, 10, 0, 0});
}

void ZESettingsViewController::didSelectRowAtIndexPath(TableView& table, IndexPath path)
{
    if (sections_.at(static_cast<std::size_t>(path.section)) == General) {
        // On a phone the general row holds the switch, which reports its changes itself, so a tap
        // on the row has nothing to do.
        if (!isPad())
            return;
        auto zones = ZESettingsTimeZoneViewController::make();
        // Asks for the same size as this screen, so that the popover need not resize when the list
        // is pushed.
        zones->setPreferredContentSize(preferredContentSize());
        if (auto navigation = navigationController())
            navigation->pushViewController(zones, true);
        return;
    }
    // The choice is stored and the restart offered even when the row was chosen already: the
    // language in use is fixed at start-up, so the one shown may not be the one running.
    ZESettingsManager::shared()->setSelectedLanguage(languageForIndexPath(path));
    // The language is stored by now, so answering No only puts off the restart and does not undo
    // the choice.
    showLanguageChangedAlert();
    // Moves the check mark, which the cells work out from the stored language.
    table.reloadData();
}

void ZESettingsViewController::showLanguageChangedAlert()
{
    // Held in a second member besides `alert_`, so that the shared button callback can tell this
    // alert from the one about position access.
    languageAlert_ = AlertView::make(ZELocalizationManager::localizedStringForKey("ZEAlertChangeLanguageTitle"),
                                     ZELocalizationManager::localizedStringForKey("ZEAlertChangeLanguageDescription"),
                                     std::static_pointer_cast<ZESettingsViewController>(shared_from_this()),
                                     ZELocalizationManager::localizedStringForKey("ZECommonNo"),
                                     {ZELocalizationManager::localizedStringForKey("ZECommonYes")});
    alert_ = languageAlert_;
    alert_->show();
}

void ZESettingsViewController::clickedButtonAtIndex(AlertView& alert, int buttonIndex)
{
    // Decided before any pointer is released. Only button 1 of the language alert, its Yes, goes
    // on to the restart; No, and the position alert's single button, merely let go of the alert.
    const bool restart = &alert == languageAlert_.get() && buttonIndex == 1;
    alert_.reset();
    if (!restart)
        return;
    languageAlert_.reset();
    // Places are marked first and saved next, and both come before the end of the process, after
    // which nothing more could be written.
    ZEPlaceManager::setAllPlacesInNeedOfUpdate();
    ZEPlaceManager::save();
    // The normal end: the delegate hears it, services flush, then the process ends.
    if (Application* application = Application::shared())
        application->terminate();
}

void ZESettingsViewController::didChangeSwitchValue(Switch& toggle)
{
    // Turning the switch on without access to the position moves it back and explains why. The
    // code below then reads the switch again, so the setting is stored as off; turning it off
    // never asks for access.
    if (toggle.isOn() && !ZELocationManager::isLocationServicesAutorized()) {
        toggle.setOn(false, true);
        alert_ = AlertView::make(ZELocalizationManager::localizedStringForKey("ZEAlertPositioningAccessTitle"),
                                 ZELocalizationManager::localizedStringForKey("ZEAlertPositioningAccessDescription"),
                                 std::static_pointer_cast<ZESettingsViewController>(shared_from_this()),
                                 ZELocalizationManager::localizedStringForKey("ZECommonClose"));
        alert_->show();
    }
    ZESettingsManager::shared()->setIsLocationForecastEnabled(toggle.isOn());
    // Also reached when the switch was moved back, so a refused attempt is counted like a change.
    ZEAnalyticsManager::trackEventForAction("settings_changed", "set_location_forecast");
}

void ZESettingsViewController::didPressKETUButton()
{
    // Without an application object the tap does nothing.
    if (Application* application = Application::shared())
        application->openURL(kInstituteURL);
}

void ZESettingsViewController::didPressMIVOButton()
{
    if (Application* application = Application::shared())
        application->openURL(kMakerURL);
}

void ZESettingsViewController::switchValueChanged(Control& control)
{
    // The cast holds because this handler is registered only on the switch made for the position
    // row; adding it to another kind of control would break it.
    didChangeSwitchValue(static_cast<Switch&>(control));
}

void ZESettingsViewController::instituteButtonTapped(Control&)
{
    // The button passes itself as the sender, which the action has no use for, so this handler
    // drops it.
    didPressKETUButton();
}

void ZESettingsViewController::makerButtonTapped(Control&)
{
    didPressMIVOButton();
}
