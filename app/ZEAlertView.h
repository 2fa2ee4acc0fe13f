#pragma once
// ZEAlertView: the alert that offers to download a place's forecast again. It is a plain alert that
// also carries the place whose download failed and the connection that failed it, so the answer can
// queue that place again.
//
//   ZEAlertView::offerForecastRetries();   // at launch: every failed download shows one
//
// Thread: main thread.

#include "app/ZEForecastConnection.h"
#include "app/ZEForecastPlace.h"
#include "platform/ui/controls/AlertView.h"

#include <memory>
#include <string>
#include <vector>

class ZEAlertView : public platform::AlertView {
public:
    using platform::AlertView::AlertView;

    // An empty cancel title means no cancel button.
    static std::shared_ptr<ZEAlertView> make(std::string title, std::string message,
        std::weak_ptr<platform::AlertViewDelegate> delegate, std::string cancelButtonTitle,
        std::vector<std::string> otherButtonTitles);

    // Installs the retry offer of every forecast connection (ZEForecastConnection::setRetryOffer):
    // a failed download shows "Download failed" for its place, with "Later" and "Try again"
    // (ZEForecastConnection::kRetryButtonIndex); "Try again" queues the place again on the
    // connection that failed it, when that connection still exists. While a place's alert is up,
    // the place failing again brings up no second one: one alert waits for one answer.
    static void offerForecastRetries();

    // The place the alert is about; held for as long as the alert.
    const std::shared_ptr<ZEForecastPlace>& place() const { return place_; }
    void setPlace(std::shared_ptr<ZEForecastPlace> place) { place_ = std::move(place); }
    // The connection whose download of place() failed; not kept alive by the alert.
    const std::weak_ptr<ZEForecastConnection>& connection() const { return connection_; }
    void setConnection(std::weak_ptr<ZEForecastConnection> connection) { connection_ = std::move(connection); }

private:
    std::shared_ptr<ZEForecastPlace> place_;
    std::weak_ptr<ZEForecastConnection> connection_;
};
