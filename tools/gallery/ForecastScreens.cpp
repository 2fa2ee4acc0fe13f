/*
 * Draws forecast, search, settings and introduction screens from made-up sample data and writes
 * them as PNG files into one directory. The entry point at the end runs the writers in a fixed
 * order joined with &&, so the first that fails stops the rest and makes the result false. Single
 * views are laid out by hand in a bare window, while whole screens become a window's root view
 * controller. Search and meteogram screens reach the state to be shown through direct calls of the
 * callbacks a connection would make. The settings writer changes the current device profile and
 * the tour writer the place store, and each undoes its change before returning.
 */
#include "tools/gallery/ForecastScreens.h"
#include "tools/gallery/GalleryPNG.h"

#include "app/ZEForecastPlace.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "nowforecast/NowForecastMock.h"
#include "platform/core/Clock.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Date.h"
#include "platform/core/Error.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/Window.h"
#include "app/ZEIntroViewController.h"
#include "platform/core/RunLoop.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastListViewController.h"
#include "ui/phone/ZEForecastMeteogramViewController.h"
#include "ui/search/ZESearchViewController.h"
#include "ui/settings/ZESettingsViewController.h"
#include "ui/views/ZEForecastCell.h"
#include "ui/views/ZEForecastPlaceCell.h"
#include "ui/views/ZEForecastTextCell.h"
#include "ui/views/ZESectionHeaderView.h"

#include <algorithm>
#include <iostream>

using namespace platform;

namespace gallery {
namespace {

// Sample forecast times are counted from here and not from the clock, so their dates are the same
// on every run. The day keys in writeTour, "2026-06-01" to "2026-06-03", name the same days and
// must move together with it.
constexpr double kMonday = 1780272000.0; // 2026-06-01 00:00 GMT

// Hours count from midnight GMT of `day`, where day 0 is kMonday. A toHour of 24 is allowed and
// gives the next midnight: day 0 from 18 to 24 runs from 1780336800 to 1780358400.
ZEForecastData sampleStep(int day, int fromHour, int toHour, int temperature, const char* symbol, float wind, float direction, float rain)
{
    ZEForecastData data;
    data.setTimeFrom(Date::fromTimeIntervalSince1970(kMonday + day * 86400.0 + fromHour * 3600.0));
    data.setTimeTo(Date::fromTimeIntervalSince1970(kMonday + day * 86400.0 + toHour * 3600.0));
    data.setTemperatureDegC(temperature);
    data.setSymbolNumber(symbol);
    data.setSymbolName("Partly cloudy");
    data.setWindSpeedMps(wind);
    data.setWindDirectionDeg(direction);
    data.setPrecipitationValueM(rain);
    return data;
}

// One evening and the three whole days after it. `shift` is taken off every temperature so that
// places drawn together differ: a shift of 2 gives 12, 9, -4 and 4 degrees.
std::vector<ZEForecastData> sampleSummary(int shift)
{
    return {sampleStep(0, 18, 24, 14 - shift, "03d", 4.1f, 225, 0.0f), sampleStep(1, 0, 24, 11 - shift, "09", 7.5f, 180, 2.4f),
            sampleStep(2, 0, 24, -2 - shift, "13", 12.0f, 320, 1.0f), sampleStep(3, 0, 24, 6 - shift, "01d", 1.0f, 90, 0.0f)};
}

// The summary is filled in whatever the state is, so a Loading or Failed place carries forecast
// data too. Region, URL, coordinate and detailed days are left to the caller whose screen needs
// them.
std::shared_ptr<ZEForecastPlace> samplePlace(const char* name, ZEForecastState state, int shift = 0)
{
    auto place = ZEForecastPlace::create();
    place->setName(name);
    place->setType("By");
    place->setCountry("Norge");
    place->setForecastSummary(sampleSummary(shift));
    place->setForecastState(state);
    return place;
}

// The window gets no root view controller and is not made key here: callers add subviews and set
// every frame themselves.
std::shared_ptr<Window> canvas(Size size)
{
    auto window = Window::make(Rect({0, 0}, size));
    window->setBackgroundColor(Color::white());
    return window;
}

// Every symbol drawing, small and large, with its code under it.
bool writeSymbolSheet(const std::filesystem::path& dir, double scale)
{
    // The codes are read from the image files, so a new drawing joins the sheet without a change
    // here. The stem drops the extension and substr(6) the "large_" prefix: "large_03d.png" would
    // give "03d". A directory that cannot be opened makes the iterator throw; it does not give
    // false.
    std::vector<std::string> codes;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(resourcesDirectory()) / "images")) {
        const std::string name = entry.path().stem().string();
        if (name.rfind("large_", 0) == 0)
            codes.push_back(name.substr(6));
    }
    // Directory iteration has no specified order; sorting keeps each symbol's place on the sheet
    // the same from run to run.
    std::sort(codes.begin(), codes.end());
    constexpr int kColumns = 12;
    constexpr double kCell = 80;
    // Rounds up so that a last, partly filled row is counted: 24 codes give 35 / 12 = 2 rows, 25
    // codes give 36 / 12 = 3.
    const int rows = static_cast<int>((codes.size() + kColumns - 1) / kColumns);
    auto window = canvas({kColumns * kCell, rows * kCell});
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Both operations must stay in whole numbers before the multiplication: code 13 falls in
        // column 1 and row 1, so its cell starts at 80, 80.
        const double x = (i % kColumns) * kCell, y = (i / kColumns) * kCell;
        // Within the 80-point cell the large symbol spans 4 to 52 across, the small one 52 to 76,
        // and the label lies under both from 56 to 74 down.
        auto large = ZEWeatherSymbolView::make(Rect(x + 4, y + 4, 48, 48));
        large->setSymbolNumber(codes[i]);
        auto small = ZEWeatherSymbolView::make(Rect(x + 52, y + 18, 24, 24));
        small->setSymbolNumber(codes[i]);
        auto label = Label::make(Rect(x, y + 56, kCell, 18));
        label->setText(codes[i]);
        label->setFont(Font::systemFont(11));
        label->setTextAlignment(TextAlignment::Center);
        window->addSubview(large);
        window->addSubview(small);
        window->addSubview(label);
    }
    return writeWindowPNG(dir, "forecast-symbols.png", *window, scale);
}

// The detail's rows: a section header with day names, small rows and the large row.
bool writeForecastRows(const std::filesystem::path& dir, double scale)
{
    auto window = canvas({320, 30 + 4 * ZEForecastCell::kSmallCellHeight + ZEForecastCell::kLargeCellHeight});
    auto header = ZESectionHeaderView::sectionHeaderViewWithTitle("Monday");
    header->setFrame(Rect(0, 0, 320, 30));
    window->addSubview(header);
    double y = 30;
    const float winds[] = {0.3f, 4.1f, 12.0f, 30.0f};
    // Each row takes the next six hours of the same day, the second as the large row. The formulas
    // spread the values: temperatures 8, 5, 2 and -1, wind directions 0, 45, 90 and 135, rain 0,
    // 1.5, 3 and 4.5.
    for (int i = 0; i < 4; ++i) {
        auto row = i == 1 ? ZEForecastCell::makeLarge() : ZEForecastCell::makeSmall();
        // Only position and width are replaced; the height is the one the row was made with, and y
        // moves on by it, so the large row pushes the later ones down correctly.
        row->setFrame(Rect(0, y, 320, row->frame().size.height));
        row->setForecast(sampleStep(0, i * 6, i * 6 + 6, 8 - 3 * i, i == 2 ? "13" : "03d", winds[i], 45.0f * i, i * 1.5f));
        window->addSubview(row);
        y += row->frame().size.height;
    }
    return writeWindowPNG(dir, "forecast-rows.png", *window, scale);
}

// The place list's rows in each state and type.
bool writePlaceCells(const std::filesystem::path& dir, double scale)
{
    // `type` goes to the cell unchanged and also chooses its size: 0 makes a small cell, any other
    // value a large one. Here that is two large rows followed by three small.
    struct Row {
        const char* name;
        ZEForecastState state;
        unsigned type;
    } const rows[] = {
        {"", ZEForecastState::PositionPending, 1}, {"Oslo", ZEForecastState::Loaded, 2}, {"Bergen", ZEForecastState::Loaded, 0},
        {"Tromsø", ZEForecastState::Loading, 0},   {"Bodø", ZEForecastState::Failed, 0},
    };
    // The window needs its size before any cell exists, so the heights are added up first. The
    // test on `type` must agree with the one given to make() below, or the rows and the window no
    // longer fit each other.
    double height = 0;
    for (const Row& row : rows)
        height += row.type ? ZEForecastPlaceCell::kLargeHeight : ZEForecastPlaceCell::kSmallHeight;
    auto window = canvas({320, height});
    double y = 0;
    int shift = 0;
    for (const Row& row : rows) {
        auto cell = ZEForecastPlaceCell::make(row.type != 0);
        cell->setFrame(Rect(0, y, 320, cell->frame().size.height));
        // The shift grows before it is used, so the five rows get 2, 4, 6, 8 and 10, and their
        // first temperatures are 12, 10, 8, 6 and 4.
        cell->setForecastPlace(samplePlace(row.name, row.state, shift += 2));
        cell->setForecastPlaceType(row.type);
        window->addSubview(cell);
        y += cell->frame().size.height;
    }
    return writeWindowPNG(dir, "place-cells.png", *window, scale);
}

// The search panel: results, nothing found and a failed search.
bool writeSearch(const std::filesystem::path& dir, double scale)
{
    // Each picture gets a new panel and window, so nothing from one state is left in the next.
    // `fill` runs after the layout and just before the picture is written.
    auto write3 = [&](const char* name, const std::function<void(ZESearchViewController&)>& fill) {
        auto panel = ZESearchViewController::make();
        auto window = canvas({320, ZESearchViewController::kPanelHeight});
        panel->view()->setFrame(window->bounds());
        window->addSubview(panel->view());
        // The panel's view is added directly, without a root view controller, so the layout
        // callback is called by hand once the frame is set.
        panel->viewDidLayoutSubviews();
        fill(*panel);
        return writeWindowPNG(dir, name, *window, scale);
    };
    // Never started: it only serves as the sender that the panel's callbacks take as their first
    // argument.
    auto none = ZESearchTextConnection::create();
    return write3("search-results.png",
                  [&](ZESearchViewController& panel) {
                      panel.setSearchText(""); // a panel showing results always has text; no search runs
                      // Start comes before finish, the order in which a real search would report.
                      panel.searchTextConnectionDidStartLoading(*none);
                      std::vector<std::shared_ptr<ZEForecastPlace>> places = {samplePlace("Tromsø", ZEForecastState::Queued),
                                                                              samplePlace("Tromsdalen", ZEForecastState::Queued)};
                      places[0]->setRegion("Troms");
                      places[1]->setRegion("Troms");
                      panel.searchTextConnectionDidFinishLoadingWithResults(*none, places);
                      panel.view()->setAlpha(1.0);
                  }) &&
           write3("search-empty.png",
                  [&](ZESearchViewController& panel) { panel.searchTextConnectionDidFinishLoadingWithResults(*none, {}); }) &&
           write3("search-failed.png", [&](ZESearchViewController& panel) {
               panel.searchTextConnectionDidFailLoadingWithError(*none, Error("ZEGallery", 1));
           });
}

// The settings screen on an English and on a Norwegian phone.
bool writeSettings(const std::filesystem::path& dir, double scale)
{
    // Kept so that the writers that run after this one see the same device as those before it.
    const DeviceProfile previous = DeviceProfile::current();
    bool ok = true;
    for (const char* language : {"en-GB", "nb-NO"}) {
        DeviceProfile profile = previous;
        profile.preferredLanguages = {language};
        // The language must be current before the controller is made, so that everything the
        // screen builds is built under it.
        DeviceProfile::setCurrent(profile);
        auto settings = ZESettingsViewController::make();
        auto navigation = NavigationController::make(settings);
        auto window = Window::make(Rect(0, 0, 320, 568));
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // After a failure no further picture is written, but the loop still runs to its end.
        // Returning from here would skip the restoring of the profile below.
        ok = ok && writeWindowPNG(dir, std::string("settings-") + language + ".png", *window, scale);
    }
    DeviceProfile::setCurrent(previous);
    return ok;
}

// A warning and a text forecast as the text screen's rows.
bool writeTextCells(const std::filesystem::path& dir, double scale)
{
    // Only handed to setText as the table the cell belongs to; it is never added to the window.
    auto table = TableView::make(Rect(0, 0, 320, 400));
    auto window = canvas({320, 300});
    double y = 0;
    for (const char* type : {"Obsvarsel", ""}) {
        ZEForecastText text;
        text.setTextType(type);
        text.setTitle(*type ? "Strong wind" : "Monday");
        text.setBody("Southwest gale 20 m/s along the coast in the afternoon, easing in the evening. Showers, snow above 600 m.");
        text.setTimeFrom(Date::fromTimeIntervalSince1970(kMonday));
        text.setTimeTo(Date::fromTimeIntervalSince1970(kMonday + 86400));
        auto cell = ZEForecastTextCell::make();
        cell->setText(text, *table);
        // The height is asked for after setText, when the cell holds the text it has to fit. Cells
        // are stacked by that height.
        cell->setFrame(Rect(0, y, 320, cell->fittingHeight()));
        window->addSubview(cell);
        y += cell->fittingHeight();
    }
    return writeWindowPNG(dir, "text-forecast-cells.png", *window, scale);
}

// The first introduction page, and the meteogram screen showing a chart from a file beside the output.
bool writeIntroAndMeteogram(const std::filesystem::path& dir, double scale)
{
    auto intro = ZEIntroViewController::make(
        {.titleKey = "ZEIntroPage1Title", .message1Key = "ZEIntroPage1Message1", .message2Key = "ZEIntroPage1Message2", .backgroundPad = std::nullopt});
    auto introWindow = Window::make(Rect(0, 0, 320, 568));
    introWindow->setRootViewController(intro);
    introWindow->makeKeyAndVisible();
    if (!writeWindowPNG(dir, "intro-page.png", *introWindow, scale))
        return false;

    // A small chart of the kind the server sends: temperature curve and precipitation bars.
    const std::filesystem::path chart = dir / "meteogram-sample.svg";
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="568" height="320" viewBox="0 0 568 320">)"
                      R"(<rect width="568" height="320" fill="#ffffff"/><g stroke="#dde3e8">)";
    // Eleven grid lines, from 40 to 540, at the same x values as the eleven points of the
    // temperature curve.
    for (int x = 40; x <= 540; x += 50)
        svg += "<line x1=\"" + std::to_string(x) + "\" y1=\"20\" x2=\"" + std::to_string(x) + "\" y2=\"290\"/>";
    svg += R"(</g><polyline fill="none" stroke="#d0021b" stroke-width="3" points="40,160 90,140 140,120 190,130 240,170 290,190 340,180 390,150 440,120 490,110 540,130"/>)";
    // Each value is drawn five units high, upwards from the base line at 290; y grows downwards in
    // SVG, so the top is 290 less the height. The value 20 at index 3 gives a bar 100 high with
    // its top at 190, from x 198 to 232, midway between the grid lines at 190 and 240.
    const int bars[] = {0, 4, 12, 20, 8, 0, 0, 6, 16, 2};
    for (int i = 0; i < 10; ++i)
        svg += "<rect x=\"" + std::to_string(48 + i * 50) + "\" y=\"" + std::to_string(290 - bars[i] * 5) + "\" width=\"34\" height=\""
            + std::to_string(bars[i] * 5) + "\" fill=\"#2a7fd4\"/>";
    svg += "</svg>\n";
    // The screen is given a path and not the text, so the chart must be on disk first. It stays in
    // the output directory with the pictures.
    if (!FileManager::defaultManager()->writeFileAtomically(chart.string(), std::string_view(svg)))
        return false;
    auto meteogram = ZEForecastMeteogramViewController::make();
    auto window = Window::make(Rect(0, 0, 568, 320));
    window->setRootViewController(meteogram);
    window->makeKeyAndVisible();
    auto none = ZEMeteogramConnection::create();
    // `dir` may be relative, so the path is made absolute before it is handed over.
    meteogram->meteogramConnectionDidFinishLoadingMeteogramWithFilePath(*none, std::filesystem::absolute(chart).string());
    // Turns the main run loop so that the chart can finish loading before the picture is taken.
    // Any state other than Loading ends the wait, and so does reaching the limit; the picture is
    // written in either case.
    RunLoop::main().runUntil([&] { return meteogram->state() != ZEForecastMeteogramViewController::State::Loading; }, 5);
    // The meteogram is also the tour's fourth screen.
    return writeWindowPNG(dir, "meteogram.png", *window, scale) && writeWindowPNG(dir, "tour-4-meteogram.png", *window, scale);
}

// The screens of a walk through the phone application, drawn offline from sample places: the list,
// search over it, a place's detail, the meteogram (see writeIntroAndMeteogram), the list again and
// settings. The places go into the place store's memory only (nothing is saved) and leave it again;
// they count as freshly loaded and lie outside the now-forecast region, so nothing is downloaded.
bool writeTour(const std::filesystem::path& dir, double scale)
{
    // The two arrays are read with the same index, so their entries must stay in the same order.
    const char* names[] = {"Bergen", "Tromsø", "Bodø"};
    const char* paths[] = {"/place/Norway/Vestland/Bergen/Bergen/", "/place/Norway/Troms/Tromsø/Tromsø/", "/place/Norway/Nordland/Bodø/Bodø/"};
    ZEApperanceManager::setup();
    std::vector<std::shared_ptr<ZEForecastPlace>> places;
    for (int i = 0; i < 3; ++i) {
        auto place = samplePlace(names[i], ZEForecastState::Loaded, i * 2);
        place->setForecastURL(paths[i]);
        place->setForecastLastUpdated(Clock::current().now());
        place->setCoordinate({0.0, 0.0});
        // Four steps a day, at 0, 6, 12 and 18 hours. For the first place they are 8, 10, 12 and
        // 14 degrees, one less for each place after it; the first and last step take "03n", the
        // middle two "09", and only the one at 6 has rain. The key is built with a fixed zero, so
        // it holds for single-digit days only.
        ZEForecastPlace::ForecastDictionary days;
        for (int day = 0; day < 3; ++day)
            for (int hour = 0; hour < 24; hour += 6)
                days["2026-06-0" + std::to_string(day + 1)].push_back(
                    sampleStep(day, hour, hour + 6, 8 + hour / 3 - i, hour < 6 || hour >= 18 ? "03n" : "09", 5.0f, 200, hour == 6 ? 1.2f : 0.0f));
        place->setForecastDictonary(days);
        ZEPlaceManager::addLastVisitedPlace(place);
        // The same objects are kept here so that exactly these can be taken out of the store at
        // the end.
        places.push_back(place);
    }
    auto list = ZEForecastListViewController::make();
    auto navigation = ZENavigationController::make(list);
    auto window = Window::make(Rect(0, 0, 320, 568));
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    bool ok = writeWindowPNG(dir, "tour-1-list.png", *window, scale);

    // The panel as it stands once its fade-in has ended.
    list->addSearchViewController();
    // Fetched only after addSearchViewController, which puts the panel on the list.
    auto panel = list->searchPanel();
    auto none = ZESearchTextConnection::create();
    panel->searchTextConnectionDidStartLoading(*none);
    std::vector<std::shared_ptr<ZEForecastPlace>> found = {samplePlace("Oslo", ZEForecastState::Queued),
                                                           samplePlace("Oslo lufthavn", ZEForecastState::Queued)};
    found[0]->setRegion("Oslo");
    found[1]->setRegion("Akershus");
    panel->searchTextConnectionDidFinishLoadingWithResults(*none, found);
    panel->view()->setAlpha(ZEForecastListViewController::kSearchPanelAlpha);
    ok = ok && writeWindowPNG(dir, "tour-2-search.png", *window, scale);
    // The panel has to be gone before the list is pictured again as tour-5.
    list->removeSearchViewController();

    auto detail = ZEForecastDataViewController::make();
    // The last place added, Bodø. It is set before the push, so the detail has its place when it
    // comes on screen.
    detail->setPlace(places.back());
    // Without animation, so that the picture written straight afterwards shows the finished
    // screen; the pop and the dismissal below do the same.
    navigation->pushViewController(detail, false);
    // Set by hand from the mock, as no now-forecast is fetched for a place at this coordinate.
    detail->setNowForecast(nowforecast::mockWithPlace(nowforecast::MockPlaceName::Sample3));
    ok = ok && writeWindowPNG(dir, "tour-3-detail.png", *window, scale);

    navigation->popViewController(false);
    ok = ok && writeWindowPNG(dir, "tour-5-list.png", *window, scale);
    list->didPressSettingsButton();
    ok = ok && writeWindowPNG(dir, "tour-6-settings.png", *window, scale);
    list->dismissViewController(false);

    // Reached after a failed picture too, since failures only clear `ok`. An early return above
    // would leave the sample places in the store.
    for (const auto& place : places)
        ZEPlaceManager::removeLastVisitedPlace(place);
    return ok;
}


} // namespace

// True only when every picture was written. A complete set of tour pictures needs both of the last
// two writers, as tour-4 comes from writeIntroAndMeteogram and the others from writeTour.
bool writeForecastScreens(const std::filesystem::path& dir, double scale)
{
    return writeSymbolSheet(dir, scale) && writeForecastRows(dir, scale) && writePlaceCells(dir, scale) && writeSearch(dir, scale)
        && writeSettings(dir, scale) && writeTextCells(dir, scale) && writeIntroAndMeteogram(dir, scale)
        && writeTour(dir, scale);
}

} // namespace gallery
