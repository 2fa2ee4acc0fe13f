/*
 * Renders the pad pages without a user at the screen. The map bar and the map-type chooser are
 * built directly from fixed data, while the split screen is driven through its own handlers
 * against a loopback server. writePadTour prepares server, trust and host, then gives runPadTour a
 * factory for the master column. The tour hands its pictures back in memory, so they reach the
 * disk only after the server has stopped. Device profile, transfer options and forecast host are
 * shared by the whole process and are put back after the tour.
 */
#include "tools/gallery/PadScreens.h"
#include "tools/gallery/GalleryPNG.h"

#include "app/ZEForecastPlace.h"
#include "app/ZEForecastServer.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "ui/pad/ZESplitMasterViewController.h"
#include "platform/core/Clock.h"
#include "platform/core/Error.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/net/NetworkEngine.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/view/Window.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/SandboxServer.h"
#include "tools/sandbox/peers/ServicePeers.h"
#include "ui/pad/ZELegendBar.h"
#include "ui/pad/ZEMapLegendDocument.h"
#include "ui/pad/ZEMapTypeViewController.h"
#include "ui/pad/ZETimeBar.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

using namespace platform;

namespace gallery {
namespace {

// A radar legend reply as the server words it: 30 hourly steps from Monday 2026-06-01 10:00 UTC.
std::string radarReply()
{
    std::string timestamps;
    // The hour counts on past midnight and is split into day and hour: 23 gives 2026-06-01T23, 24
    // gives 2026-06-02T00, and the last, 39, gives 2026-06-02T15. Only the first entry goes
    // without a leading comma, which keeps the array valid JSON.
    for (int hour = 10; hour < 40; ++hour) {
        char text[32];
        std::snprintf(text, sizeof text, "\"2026-06-%02dT%02d:00:00Z\"", 1 + hour / 24, hour % 24);
        timestamps += (hour > 10 ? "," : "") + std::string(text);
    }
    // The raw strings need a named delimiter because "Hail (possible)" contains a closing bracket
    // followed by a quote, which would end a plain raw string early.
    return R"json({"radar_precipitation_intensity":{"legend":[)json"
           R"json({"color":"#c8e6ff","text":"0.1"},{"color":"#78b4f0","text":"0.5"},{"color":"#2878dc","text":"1"},)json"
           R"json({"color":"#1e50b4","text":"2"},{"color":"#f0dc28","text":"5"},{"color":"#f08c1e","text":"10"},)json"
           R"json({"color":"#dc2828","text":"Hail (possible)"}],"timestamps":[)json" + timestamps + R"json(],"unit":"mm/h"}})json";
}

bool writeMapBar(const std::filesystem::path& dir, double scale)
{
    const std::string reply = radarReply();
    auto document = ZEMapLegendDocument::documentByParsingData(Data(reply.begin(), reply.end()), ZEMapLegendDocument::radarMapType);
    if (!document.ok())
        return false;
    // The height is the sum of the two strips: 44 for the legend and 60 for the time bar placed
    // below it at y = 44.
    auto window = Window::make(Rect(0, 0, 768, 104));
    window->setBackgroundColor(Color::black());
    auto legend = View::make<ZELegendBar>(Rect(0, 0, 768, 44));
    legend->setLegends(document->legend, document->unit);
    window->addSubview(legend);
    auto timeBar = View::make<ZETimeBar>(Rect(0, 44, 768, 60));
    timeBar->setTimes(document->timestamps);
    // The parsed document decides whether the last time step starts out selected, so this follows
    // setTimes.
    if (document->selectsLastTimestamp)
        timeBar->setTimestampToEnd();
    window->addSubview(timeBar);
    return writeWindowPNG(dir, "pad-map-bar.png", *window, scale);
}

bool writeMapTypeChooser(const std::filesystem::path& dir, double scale)
{
    auto chooser = ZEMapTypeViewController::make();
    chooser->setMapType("precipitation_3h_global");
    auto navigation = NavigationController::make(chooser);
    // Only the toolbar frames the chooser in this picture; the navigation controller would
    // otherwise add its bar on top.
    navigation->setNavigationBarHidden(true);
    navigation->setToolbarHidden(false);
    auto window = Window::make(Rect(0, 0, 290, 395));
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    return writeWindowPNG(dir, "pad-map-type.png", *window, scale);
}

// ---- The tour --------------------------------------------------------------------------------

std::shared_ptr<ZEForecastPlace> tourPlace()
{
    auto place = ZEForecastPlace::create();
    place->setName("Oslo");
    place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
    // Latitude comes first, then longitude.
    place->setCoordinate({59.91, 10.75});
    place->setGeobase("ssr");
    place->setGeobaseID("12345");
    return place;
}

// Timeouts carry code 1; a split screen without a detail screen carries code 2, so a caller can
// tell them apart.
Error tourError(const std::string& what)
{
    return Error::make("PadTour", 1, "the pad tour timed out waiting for " + what);
}

} // namespace

// Each step calls the detail screen's handler as a tap would, waits if the step loads something,
// and then takes a picture. An early error return drops the pictures taken so far.
Result<std::vector<PadTourScreen>> runPadTour(double scale, ZESplitViewController::MasterFactory masterFactory, const PadTourCheck& check)
{
    // The pad profile is current before the first controller is made, so code that asks for the
    // idiom during construction already gets Pad.
    const DeviceProfile previousProfile = DeviceProfile::current();
    DeviceProfile profile = previousProfile;
    profile.idiom = UserInterfaceIdiom::Pad;
    profile.model = "iPad";
    DeviceProfile::setCurrent(profile);
    // The destructor restores the profile on every return path, timeouts included. Locals are
    // destroyed in reverse order, so the references to window and split declared below are
    // released while the pad profile still holds.
    struct RestoreProfile {
        DeviceProfile profile;
        ~RestoreProfile() { DeviceProfile::setCurrent(profile); }
    } restore{previousProfile};

    // The place is the user's only one: the list shows it and selects it in the detail.
    auto place = tourPlace();
    ZEPlaceManager::addLastVisitedPlace(place);
    auto split = ZESplitViewController::make(std::move(masterFactory));
    auto window = Window::make(Rect(0, 0, 768, 1024));
    // The frame above is given in portrait, 768 by 1024. Turning the window before it gets its
    // root controller lets the split screen start out in landscape.
    window->setInterfaceOrientation(InterfaceOrientation::LandscapeLeft, 0);
    window->setRootViewController(split);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto detail = split->splitDetailViewController();
    if (!detail)
        return Error::make("PadTour", 2, "the split screen has no detail screen");

    std::vector<PadTourScreen> screens;
    // Page and legend load separately, so both must be idle. The main run loop has to turn
    // meanwhile; false means the limit of 20 was reached first.
    auto settled = [&] {
        return RunLoop::main().runUntil([&] { return !detail->webView()->isLoading() && !detail->mapBar()->isDownloading(); }, 20);
    };
    // The check runs before layout and snapshot, so whatever it changes shows in the picture.
    // `ahead` shifts only the time the snapshot is drawn for; the clock itself does not move.
    auto shoot = [&](const std::string& fileName, double ahead) {
        if (check)
            check(fileName, *split, *window);
        window->layoutIfNeeded();
        screens.push_back({fileName, window->snapshot(scale, Clock::current().monotonicSeconds() + ahead)});
    };

    // The master column may have selected the place already; it is set here only if that has not
    // happened.
    if (!detail->forecastPlace())
        detail->setForecastPlace(place);
    if (!settled())
        return tourError("the overview page");
    shoot("pad-tour-1-overview.png", 0);

    // The index is changed from code, so the handler is called by hand to make the detail screen
    // act on it.
    detail->segmentedControl()->setSelectedSegmentIndex(ZESplitDetailViewController::Map);
    detail->didChangeValueForSegmentedControl();
    if (!settled())
        return tourError("the map");
    shoot("pad-tour-2-map.png", 0);

    detail->didPressMapTypeButton(*detail->mapBar()->mapTypeButton());
    shoot("pad-tour-3-map-type.png", 0);
    // Dismissed without animation so that no fading popover is left in the next picture.
    if (auto popover = detail->popoverController())
        popover->dismissPopoverAnimated(false);

    detail->didPressToggleMasterButton();
    // Drawn as the slide ends.
    shoot("pad-tour-4-master-hidden.png", ZESplitViewController::kToggleDuration + 0.1);
    return screens;
}

namespace {

// Serves the forecast pages and the map from a sandbox on loopback while the tour runs.
bool writePadTour(const std::filesystem::path& dir, double scale)
{
    auto authority = sandbox::CertificateAuthority::make("ze-ui-gallery CA");
    if (!authority.ok()) {
        std::cerr << "ze-ui-gallery: " << authority.error().description() << "\n";
        return false;
    }
    const std::filesystem::path caFile = dir / "gallery-ca.pem";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // network engine is given the path.
    std::ofstream(caFile, std::ios::binary | std::ios::trunc) << authority->certificatePEM();
    auto registry = std::make_shared<sandbox::PeerRegistry>();
    sandbox::registerAllServicePeers(*registry);
    auto server = sandbox::SandboxServer::start(*authority, 0, {registry, nullptr, nullptr});
    if (!server.ok()) {
        std::cerr << "ze-ui-gallery: " << server.error().description() << "\n";
        return false;
    }
    const TransferOptions previousOptions = NetworkEngine::defaultTransferOptions();
    // A copy of the current options with only the trust anchor changed, so the other settings stay
    // in force during the tour.
    TransferOptions options = previousOptions;
    options.trust.anchorCertificatesFile = caFile.string();
    NetworkEngine::setDefaultTransferOptions(options);
    const std::string previousHost = ZEForecastServer::host();
    // The port is read back from the running server, so this has to follow its start.
    ZEForecastServer::setHost("127.0.0.1:" + std::to_string((*server)->port()));

    // The application's bar colours, as its start-up sets them.
    ZEApperanceManager::setup();
    // The split screen calls this to make its master column; the list is handed the detail screen
    // it controls.
    auto screens = runPadTour(scale, [](const std::shared_ptr<ZESplitDetailViewController>& detail) {
        auto list = ZESplitMasterViewController::make();
        list->setDetailViewController(detail);
        return list;
    });

    // Host and options are put back before the result is looked at, so a failed tour restores them
    // as well.
    ZEForecastServer::setHost(previousHost);
    NetworkEngine::setDefaultTransferOptions(previousOptions);
    (*server)->stop();
    // With an error code the removal does not throw, and a leftover certificate file does not fail
    // the run.
    std::error_code ignored;
    std::filesystem::remove(caFile, ignored);
    if (!screens.ok()) {
        std::cerr << "ze-ui-gallery: " << screens.error().description() << "\n";
        return false;
    }
    for (const PadTourScreen& screen : *screens) {
        const std::filesystem::path path = dir / screen.fileName;
        if (auto written = screen.image.writePNG(path.string()); !written.ok()) {
            std::cerr << "ze-ui-gallery: " << written.error().description() << "\n";
            return false;
        }
        std::cout << path.string() << "\n";
    }
    return true;
}

} // namespace

bool writePadScreens(const std::filesystem::path& dir, double scale)
{
    return writeMapBar(dir, scale) && writeMapTypeChooser(dir, scale) && writePadTour(dir, scale);
}

} // namespace gallery
