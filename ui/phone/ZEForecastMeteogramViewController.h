#pragma once
// ZEForecastMeteogramViewController: a place's meteogram full screen in landscape. It downloads the
// chart (or takes a young cached copy) and shows it through the application's page template, whose
// named placeholders take the chart's file name and a time value that differs at every showing.
//
// States: loading (spinner), error (the failure text), finished (the page). A failure stays until
// the screen is shown again.
//
// Thread: main.

#include "app/ZEForecastPlace.h"
#include "app/ZEMeteogramConnection.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/web/WebView.h"

#include <optional>
#include <string>

class ZEForecastMeteogramViewController : public platform::ViewController,
                                          public ZEMeteogramConnectionDelegate,
                                          public platform::WebViewDelegate {
public:
    enum class State { Loading, Error, Finished };

    static std::shared_ptr<ZEForecastMeteogramViewController> make() { return ViewController::make<ZEForecastMeteogramViewController>(); }
    ~ZEForecastMeteogramViewController() override;

    const std::shared_ptr<ZEForecastPlace>& place() const { return place_; }
    void setPlace(std::shared_ptr<ZEForecastPlace> place) { place_ = std::move(place); }
    State state() const { return state_; }
    // The page last given to the web view.
    const std::string& pageHTML() const { return pageHTML_; }

    // The template with `svgFileName` (escaped for an attribute) and `time` put in; nullopt when
    // the template cannot be read.
    static std::optional<std::string> pageForMeteogram(const std::string& svgFileName, double time);

    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }
    const std::shared_ptr<platform::Label>& errorLabel() const { return errorLabel_; }

    void showLoadingState();
    void showErrorStateWithText(const std::string& text);
    void showFinishedState();

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    bool prefersStatusBarHidden() const override { return true; }
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return platform::InterfaceOrientationMaskLandscape; }
    platform::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override
    {
        return platform::InterfaceOrientation::LandscapeLeft;
    }

    // Meteogram connection.
    void meteogramConnectionDidStartLoadingMeteogram(ZEMeteogramConnection& connection) override;
    void meteogramConnectionDidFailLoadingMeteogramWithError(ZEMeteogramConnection& connection,
                                                            const std::optional<platform::Error>& error) override;
    void meteogramConnectionDidFinishLoadingMeteogramWithFilePath(ZEMeteogramConnection& connection, const std::string& path) override;

    // Web view.
    void webViewDidFinishLoad(platform::WebView& webView) override;
    void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

private:
    void startConnection();
    void stopConnection();

    std::shared_ptr<ZEForecastPlace> place_;
    std::shared_ptr<ZEMeteogramConnection> meteogramConnection_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicatorView_;
    std::shared_ptr<platform::Label> errorLabel_;
    State state_ = State::Loading;
    std::string pageHTML_;
};
