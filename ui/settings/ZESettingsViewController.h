#pragma once
// ZESettingsViewController: the settings the user can change: the position forecast switch (phone)
// or the map's time zone (pad) in the general section, and, on a device that speaks Norwegian, the
// written language (Bokmål or Nynorsk). A new language takes effect at the next launch: the screen
// offers to restart, which saves the places and ends the application through its normal end.
// Choosing the language already chosen changes nothing and offers nothing.
//
// All values live in the settings manager; the screen keeps no copy of them.
//
// Thread: main.

#include "platform/ui/controls/AlertView.h"
#include "platform/graphics/Font.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/Switch.h"
#include "platform/ui/tables/TableView.h"
#include "ui/settings/ZEModalViewController.h"

#include <vector>

class ZESettingsViewController : public ZEModalViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::AlertViewDelegate {
public:
    enum SectionKind : unsigned { Language = 0, General = 1 };

    static constexpr const char* kLocationCellIdentifier = "ZELocationSettingCell";
    static constexpr const char* kMapCellIdentifier = "ZEMapSettingCell";
    static constexpr const char* kLanguageCellIdentifier = "ZELanguageSettingCell";
    // Where the footer's two buttons lead.
    static constexpr const char* kInstituteURL = "https://institute.example/";
    static constexpr const char* kMakerURL = "https://maker.example/";

    static std::shared_ptr<ZESettingsViewController> make() { return ViewController::make<ZESettingsViewController>(); }

    const std::vector<unsigned>& sections() const { return sections_; }
    const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<platform::Label>& dataByLabel() const { return dataByLabel_; }
    // The footer's buttons to the weather institute and to the makers.
    const std::shared_ptr<platform::Button>& instituteButton() const { return instituteButton_; }
    const std::shared_ptr<platform::Button>& makerButton() const { return makerButton_; }
    // The alert on screen (language or position access), or null.
    const std::shared_ptr<platform::AlertView>& alert() const { return alert_; }

    static std::int64_t languageForIndexPath(platform::IndexPath path) { return path.row == 0 ? 0 : 1; }

    void didChangeSwitchValue(platform::Switch& toggle);
    void didPressKETUButton();
    void didPressMIVOButton();

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    // The table's width by its content height plus its top inset; set as the preferred size.
    void updatePreferredContentSize();

    // Table.
    int numberOfSections(platform::TableView& table) override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<double> heightForHeaderInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::View> viewForHeaderInSection(platform::TableView& table, int section) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

    // Alert.
    void clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override;

private:
    void setupTableView();
    void setupFooterView();
    // The footer's two buttons side by side at the width the footer has now, each title whole.
    void layoutFooterButtons();
    void setupBackButton();
    void setupSections();
    void showLanguageChangedAlert();
    void switchValueChanged(platform::Control& control);
    void instituteButtonTapped(platform::Control& control);
    void makerButtonTapped(platform::Control& control);

    std::vector<unsigned> sections_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::View> footerView_;
    std::shared_ptr<platform::Label> dataByLabel_;
    std::shared_ptr<platform::Button> instituteButton_;
    std::shared_ptr<platform::Button> makerButton_;
    // The buttons' own title font, which a narrow footer makes smaller.
    platform::Font footerButtonFont_ = platform::Font::systemFont(17);
    std::shared_ptr<platform::AlertView> alert_;
    std::shared_ptr<platform::AlertView> languageAlert_;
};
