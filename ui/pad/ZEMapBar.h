#pragma once
// ZEMapBar: the bar under the pad's map. For the current map type it downloads the forecast
// server's legend document (legend entries, unit, time stamps), fills the legend strip and the time
// line, keeps the time stamp chosen for the map page, and tells its delegate when loading starts,
// fails or finishes and when the user picks another time. It also carries the locate and map-type
// buttons, whose actions the detail screen wires.
//
// Life cycle: 1. idle; 2. loading (setMapType: a download runs, the legend is hidden and the time
// line empty); 3. filled (the last reply shown) or failed (reported; legend hidden, time line
// empty). Setting a map type again, even the same one, cancels a download in progress and starts
// over: that is how a refresh is asked for.
//
//   auto bar = View::make<ZEMapBar>(Rect(0, 0, 768, 104));
//   bar->setDelegate(detail);
//   bar->setMapType("clouds_precipitation_regional");   // ... mapBarDidFinishLoadingSettings...
//   page = mapAddress(bar->mapTimestamp());
//
// The delegate is held weakly. Thread: main (the download reports on the main run loop).

#include "Libraries/RoruDev/APURLConnection.h"
#include "platform/core/Error.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/view/View.h"
#include "ui/pad/ZELegendBar.h"
#include "ui/pad/ZETimeBar.h"

#include <memory>
#include <optional>
#include <string>

class ZEMapBar;

class ZIMapBarDelegate {
public:
    virtual ~ZIMapBarDelegate() = default;
    // The legend download for `mapType` started.
    virtual void mapBarDidStartLoadingSettingsForMapType(ZEMapBar& /*mapBar*/, const std::string& /*mapType*/) {}
    // The download, or reading its reply, failed.
    virtual void mapBarDidFailLoadingSettingsForMapType(ZEMapBar& /*mapBar*/, const std::string& /*mapType*/,
                                                       const platform::Error& /*error*/) {}
    // The legend and the time line show the reply for `mapType`.
    virtual void mapBarDidFinishLoadingSettingsForMapType(ZEMapBar& /*mapBar*/, const std::string& /*mapType*/) {}
    // The user moved the time line's dragger to another step.
    virtual void mapBarDidChangeTimestamp(ZEMapBar& /*mapBar*/, const std::string& /*timestamp*/) {}
};

class ZEMapBar : public platform::View, public APURLConnectionDelegate {
public:
    using View::View;
    ~ZEMapBar() override;

    static constexpr double kLegendHeight = 44;
    static constexpr double kButtonWidth = 44;

    // "https://<forecast host>/kart/Fullscreenlegendjson.aspx?kartlag=<map type>", the type
    // percent-encoded so that no type can change the rest of the query.
    static std::string legendAddressForMapType(const std::string& mapType);
    // The legend request: the address above, asking for the legend's texts in the application's
    // language ("nb", "nn" or "en"), as the server writes its numbers for the readers of each.
    static platform::URLRequest legendRequestForMapType(const std::string& mapType);

    const std::shared_ptr<ZETimeBar>& timeBar() const { return timeBar_; }
    const std::shared_ptr<ZELegendBar>& legendBar() const { return legendBar_; }
    const std::shared_ptr<platform::Button>& locateButton() const { return locateButton_; }
    void setLocateButton(std::shared_ptr<platform::Button> button) { locateButton_ = std::move(button); }
    const std::shared_ptr<platform::Button>& mapTypeButton() const { return mapTypeButton_; }
    void setMapTypeButton(std::shared_ptr<platform::Button> button) { mapTypeButton_ = std::move(button); }

    const std::string& mapType() const { return mapType_; }
    // Stores the type and downloads its legend and times (again, when the type is unchanged).
    void setMapType(std::string mapType);
    // The time stamp chosen for the map page; none before a reply with time stamps.
    const std::optional<std::string>& mapTimestamp() const { return mapTimestamp_; }
    void setMapTimestamp(std::optional<std::string> timestamp) { mapTimestamp_ = std::move(timestamp); }
    std::shared_ptr<ZIMapBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZIMapBarDelegate> delegate) { delegate_ = std::move(delegate); }
    // Whether a legend download runs.
    bool isDownloading() const { return mapBarConnection_ != nullptr; }

    void startDownloadingLegendAndTimes();
    // Stops the download in progress (nothing of it is reported) and forgets it. Safe when idle.
    void stopDownloadingLegendAndTimes();

    // APURLConnectionDelegate.
    void didStartDownloading(APURLConnection& connection) override;
    void didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error) override;
    void didFinishDownloadingData(APURLConnection& connection, const platform::Data& data) override;

    void init() override;
    void layoutSubviews() override;

private:
    void failWithError(const platform::Error& error);

    std::shared_ptr<ZETimeBar> timeBar_;
    std::shared_ptr<ZELegendBar> legendBar_;
    std::shared_ptr<APURLConnection> mapBarConnection_;
    std::string mapType_;
    std::optional<std::string> mapTimestamp_;
    std::weak_ptr<ZIMapBarDelegate> delegate_;
    std::shared_ptr<platform::Button> locateButton_;
    std::shared_ptr<platform::Button> mapTypeButton_;
};
