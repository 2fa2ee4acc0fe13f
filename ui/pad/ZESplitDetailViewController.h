#pragma once
// ZESplitDetailViewController: the right-hand screen of the pad's split screen. For the place chosen
// in the master list it shows, in one web view, one of four pages picked with the segmented control
// in its navigation bar: the forecast server's overview, hour-by-hour and long-term pages for
// tablets, or the full-screen map page. Under the map sits the map bar (legend, time line, locate
// and map-type buttons).
//
// The map page's address is built here from the screen's map settings (centre, zoom, projection)
// and the map bar's layer and time; the page keeps its own position and zoom in its address's
// fragment as the user pans, and the screen reads them back from there before the next map load.
// A place inside the North-Europe map's area is shown on that projection (3575), any other on the
// world map (900913); a change of projection first loads the new projection's default layer's
// legend and times, and the map page follows when they are there.
//
// What is loaded, in short:
//   setForecastPlace(place)         -> the selected page (the map: resetMapSettings)
//   segment 0-2                     -> that page; segment 3 -> resetMapSettings
//   resetMapSettings                -> centre on the place, zoom 7; new projection? legend first : map page
//   map bar finished / time changed -> map page
//   locate button                   -> one position fix, then the map page centred on it (the map
//                                      loaded again meanwhile keeps the search; another page ends it)
//
// `previousWebURL` is the last page asked for: while it is the map, the next map state loads
// without a blank page or the loading indicator in between, and the map's state is read back.
//
// Thread: main (a place's coordinate may change on another thread; the reset then runs on main).

#include "app/ZEForecastPlace.h"
#include "app/ZELocationManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/controls/SegmentedControl.h"
#include "platform/ui/web/WebView.h"
#include "ui/pad/ZEMapBar.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZESplitViewController;

struct ZEMapSettings {
    platform::LocationCoordinate2D userCoordinate;  // the user's own position; (0, 0) when not set
    platform::LocationCoordinate2D placeCoordinate; // the map's centre
    std::int64_t projection = 0;                    // the map projection's EPSG code
    std::int64_t zoomLevel = 0;
};

class ZESplitDetailViewController : public platform::ViewController,
                                    public platform::WebViewDelegate,
                                    public platform::ScrollViewDelegate,
                                    public platform::PopoverControllerDelegate,
                                    public ZIMapBarDelegate,
                                    public ZELocationManagerDelegate {
public:
    enum Section { Overview = 0, HourByHour = 1, Longterm = 2, Map = 3 };

    static constexpr std::int64_t kNorthEuropeProjection = 3575;
    static constexpr std::int64_t kWorldProjection = 900913;
    static constexpr const char* kNorthEuropeMapType = "clouds_precipitation_regional";
    static constexpr const char* kWorldMapType = "precipitation_3h_global";
    static constexpr std::int64_t kDefaultZoomLevel = 7;
    static constexpr double kRequestTimeout = 30;
    static constexpr double kLocationAccuracy = 1000;
    static constexpr double kScrolledToBottomThreshold = 20;
    static constexpr double kMapBarHeight = 104;
    // The page control's width where the navigation bar has room for it.
    static constexpr double kSegmentedControlWidth = 440;
    // The bar under the navigation bar that holds the page control where the navigation bar is too
    // narrow for it (a narrow window).
    static constexpr double kPageBarHeight = 44;
    // The address every map page address begins with, after the host.
    static constexpr const char* kMapPagePath = "/kart/TabletFullScreenMap.aspx#";

    static std::shared_ptr<ZESplitDetailViewController> make();
    ~ZESplitDetailViewController() override;

    const std::shared_ptr<ZEForecastPlace>& forecastPlace() const { return forecastPlace_; }
    // Shows `place` (nothing happens when it is the one shown; null clears the screen).
    void setForecastPlace(std::shared_ptr<ZEForecastPlace> place);

    // Outlets.
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::Label>& errorLabel() const { return errorLabel_; }
    const std::shared_ptr<platform::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
    // The bar holding the page control in a window too narrow to have it in the navigation bar;
    // hidden otherwise.
    const std::shared_ptr<platform::View>& pageBar() const { return pageBar_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }
    const std::shared_ptr<ZEMapBar>& mapBar() const { return mapBar_; }
    const std::shared_ptr<platform::PopoverController>& popoverController() const { return popoverController_; }
    const std::shared_ptr<ZELocationManager>& locationManager() const { return locationManager_; }

    const ZEMapSettings& mapSettings() const { return mapSettings_; }
    void setMapSettingsForTesting(const ZEMapSettings& settings) { mapSettings_ = settings; }
    const std::optional<std::string>& previousWebURL() const { return previousWebURL_; }

    // The map page's address for the current settings, layer and time (see the .cpp for the order).
    std::string mapWebURL() const;
    // The name=value pieces of the shown map page's fragment, when the page shown is the map of
    // this place; empty otherwise.
    std::map<std::string, std::string> parameterDictionaryFromWebViewURL() const;
    bool isPreviousWebpageTheMap() const;
    // Neither latitude nor longitude is exactly 0.
    static bool isCoordinateValid(platform::LocationCoordinate2D coordinate);
    // The name=value pieces after the last "#" of `href`; a piece without exactly one "=" is left out.
    static std::map<std::string, std::string> fragmentParameters(std::string_view href);
    // A coordinate read back from the page: the whole text a finite number within ±`limit`; nothing otherwise.
    static std::optional<double> mapCoordinateValue(std::string_view text, double limit);
    // A zoom level read back from the page: the whole text an integer the map knows; nothing otherwise.
    static std::optional<std::int64_t> mapZoomValue(std::string_view text);

    // What the page shown says its address is now. The page's script rewrites its fragment as the
    // user pans and zooms; the web view stand-in runs no script, so by default this is the address
    // the web view loaded. A host that runs the page (and tests) installs its own reader.
    void setPageLocationReader(std::function<std::string()> reader) { pageLocationReader_ = std::move(reader); }

    // The list button, its image turned for whether the list is shown.
    void setupToggleButton();

    // User actions.
    void didChangeValueForSegmentedControl();
    void didPressToggleMasterButton();
    void didPressMapTypeButton(platform::Button& sender);
    void didPressMapLocateUser();

    // Page and map operations.
    void loadWebForSection(int section);
    void loadWebURL(const std::string& address);
    void updateMapSettingCoordinateIfNeeded();
    void updateMapSettingZoomIfNeeded();
    // Picks the projection for the place; returns true when it changed (the new default layer's
    // legend is then on its way).
    bool resetMapProjection();
    void resetMapSettings();
    void updateControlVisibility();
    void updateLocateButtonVisibility();
    void updateWebPageContent();
    void startLocationManager();
    void stopLocationManager();
    void showLoadingIndicators();
    void hideLoadingIndicators();
    void showLoadingError(const platform::Error& error);
    void presentPopoverWithViewController(const std::shared_ptr<platform::ViewController>& controller, const platform::Rect& rect);
    // The container when this screen's navigation controller sits in a ZESplitViewController.
    std::shared_ptr<ZESplitViewController> forecastSplitViewController() const;
    // The toggle button for the master column's current state.
    std::shared_ptr<platform::BarButtonItem> toggleBarButton();

    // WebViewDelegate.
    bool shouldStartLoadWithRequest(platform::WebView& webView, const std::string& address) override;
    void webViewDidStartLoad(platform::WebView& webView) override;
    void webViewDidFinishLoad(platform::WebView& webView) override;
    void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;
    // ScrollViewDelegate.
    void scrollViewDidScroll(platform::ScrollView& scrollView) override;
    // PopoverControllerDelegate.
    void popoverControllerDidDismissPopover(platform::PopoverController& popover) override;
    // ZIMapBarDelegate.
    void mapBarDidStartLoadingSettingsForMapType(ZEMapBar& mapBar, const std::string& mapType) override;
    void mapBarDidFailLoadingSettingsForMapType(ZEMapBar& mapBar, const std::string& mapType, const platform::Error& error) override;
    void mapBarDidFinishLoadingSettingsForMapType(ZEMapBar& mapBar, const std::string& mapType) override;
    void mapBarDidChangeTimestamp(ZEMapBar& mapBar, const std::string& timestamp) override;
    // ZELocationManagerDelegate.
    void locationManagerDidReceiveNewLocation(ZELocationManager& manager, const platform::Location& location) override;
    void locationManagerDidFailWithError(ZELocationManager& manager, const platform::Error& error) override;

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;
    void viewDidLayoutSubviews() override;

private:
    // Puts the page control where its titles show whole at the screen's width: in the navigation
    // bar, 440 points wide where there is room, narrower where its titles still fit, and otherwise
    // in the page bar under it, its segments as wide as their titles where even shares are too narrow.
    void fitSegmentedControl();
    // The web view between the page bar (when shown) and the map bar (when shown).
    void layoutPages();
    void addListeners();
    void removeListeners();
    void setupSegmentedControl();
    void loadMapNamesMapping();
    void registerSelectedPage();
    void registerMapLayerChangedTo(const std::string& mapType);
    void registerMapTimeChangedTo(const std::string& timestamp);
    void registerToggleButtonPressed();
    void placeCoordinateDidChange();
    // Shows or hides the map bar, with the web view ending above it while it is shown.
    void setMapBarShown(bool shown);
    int selectedSection() const;

    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Label> errorLabel_;
    std::shared_ptr<platform::SegmentedControl> segmentedControl_;
    std::shared_ptr<platform::View> pageBar_;
    // The width and list button the page control was last fitted for.
    platform::Size fittedFor_;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicatorView_;
    std::shared_ptr<ZEMapBar> mapBar_;
    std::shared_ptr<platform::PopoverController> popoverController_;
    std::optional<std::string> previousWebURL_;
    std::shared_ptr<ZELocationManager> locationManager_;
    ZEMapSettings mapSettings_;
    bool hasLoggedScrollToBottom_ = false;
    std::map<std::string, std::string> mapNameMapping_;
    std::shared_ptr<ZEForecastPlace> forecastPlace_;
    std::function<std::string()> pageLocationReader_;
    std::shared_ptr<platform::NotificationCenter::Token> becomeActiveListener_;
    std::shared_ptr<platform::NotificationCenter::Token> coordinateListener_;
};
