#pragma once
// ZEAlertView: the alert that offers to download a place's forecast again. It is a plain alert that
// also carries the place whose download failed, so the answer can queue that place again.
//
//   auto alert = ZEAlertView::make(title, message, connection, later, {retry});
//   alert->setPlace(place);
//   alert->show();
//
// Thread: main thread.

#include "app/ZEForecastPlace.h"
#include "platform/ui/AlertView.h"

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

    // The place the alert is about; held for as long as the alert.
    const std::shared_ptr<ZEForecastPlace>& place() const { return place_; }
    void setPlace(std::shared_ptr<ZEForecastPlace> place) { place_ = std::move(place); }

private:
    std::shared_ptr<ZEForecastPlace> place_;
};
