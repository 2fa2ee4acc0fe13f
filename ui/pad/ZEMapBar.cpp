/*
 * Runs one legend download at a time for the current map type and turns its reply into legend
 * columns, time steps and a chosen time stamp. The steps share mapBarConnection_: it is set while
 * a download runs, and a report from any other connection is ignored, so a replaced download
 * changes nothing. Both a good and a bad end clear it before the delegate is told, which lets the
 * delegate set another type from its callback. init must run before a type is set, since the
 * reports touch the child views.
 */
#include "ui/pad/ZEMapBar.h"

#include "app/ZEForecastServer.h"
#include "app/ZESettingsManager.h"
#include "platform/graphics/Image.h"
#include "ui/pad/ZEMapLegendDocument.h"

#include <algorithm>

using namespace platform;

ZEMapBar::~ZEMapBar()
{
    stopDownloadingLegendAndTimes();
}

std::string ZEMapBar::legendAddressForMapType(const std::string& mapType)
{
    return ZEForecastServer::baseURL() + "/kart/Fullscreenlegendjson.aspx?kartlag=" + APURLConnection::urlEncodeString(mapType);
}

platform::URLRequest ZEMapBar::legendRequestForMapType(const std::string& mapType)
{
    URLRequest request = APURLConnection::httpRequestForURL(legendAddressForMapType(mapType));
    const auto settings = ZESettingsManager::shared();
    const char* language = settings->isAppUsingNorwegianNynorsk() ? "nn" : settings->isAppUsingNorwegianBokmal() ? "nb" : "en";
    request.setValue(language, "Accept-Language");
    return request;
}

void ZEMapBar::init()
{
    View::init();
    const double width = frame().size.width;
    const double height = frame().size.height;
    setBackgroundColor(Color(0.13, 0.14, 0.15, 1.0));

    // The floor of 0 keeps the width from going negative in a bar narrower than its two buttons:
    // 768 points leave 680 for the legend, 60 points leave 0.
    legendBar_ = View::make<ZELegendBar>(Rect(0, 0, std::max(0.0, width - 2 * kButtonWidth), kLegendHeight));
    legendBar_->setHidden(true);
    // The first and last strips reach far past the ends; only the bar's own width shows.
    legendBar_->setClipsToBounds(true);
    addSubview(legendBar_);

    locateButton_ = Button::make();
    locateButton_->setFrame(Rect(width - 2 * kButtonWidth, 0, kButtonWidth, kLegendHeight));
    locateButton_->setImage(imageNamed("map_locate_icon"), ControlStateNormal);
    locateButton_->setAccessibilityIdentifier("ZEMapBarLocateButton");
    addSubview(locateButton_);
    mapTypeButton_ = Button::make();
    mapTypeButton_->setFrame(Rect(width - kButtonWidth, 0, kButtonWidth, kLegendHeight));
    mapTypeButton_->setImage(imageNamed("map_type_icon"), ControlStateNormal);
    mapTypeButton_->setAccessibilityIdentifier("ZEMapBarMapTypeButton");
    addSubview(mapTypeButton_);

    timeBar_ = View::make<ZETimeBar>(Rect(0, kLegendHeight, width, std::max(0.0, height - kLegendHeight)));
    addSubview(timeBar_);

    // The time bar is owned by this bar, so a strong pointer in its callback would form a cycle
    // that keeps both alive.
    std::weak_ptr<ZEMapBar> weak = std::static_pointer_cast<ZEMapBar>(shared_from_this());
    timeBar_->setTimestampChanged([weak](const std::string& timestamp) {
        auto bar = weak.lock();
        if (!bar)
            return;
        // Stored before the delegate is told, so that mapTimestamp() already gives the new value
        // inside the callback.
        bar->mapTimestamp_ = timestamp;
        if (auto delegate = bar->delegate())
            delegate->mapBarDidChangeTimestamp(*bar, timestamp);
    });
}

void ZEMapBar::layoutSubviews()
{
    View::layoutSubviews();
    // Placed from the bar's own size each time: margins kept through resizes to a width below the
    // buttons' would otherwise be lost.
    const double width = bounds().size.width;
    const double height = bounds().size.height;
    legendBar_->setFrame(Rect(0, 0, std::max(0.0, width - 2 * kButtonWidth), kLegendHeight));
    locateButton_->setFrame(Rect(width - 2 * kButtonWidth, 0, kButtonWidth, kLegendHeight));
    mapTypeButton_->setFrame(Rect(width - kButtonWidth, 0, kButtonWidth, kLegendHeight));
    timeBar_->setFrame(Rect(0, kLegendHeight, width, std::max(0.0, height - kLegendHeight)));
}

void ZEMapBar::setMapType(std::string mapType)
{
    mapType_ = std::move(mapType);
    startDownloadingLegendAndTimes();
}

void ZEMapBar::startDownloadingLegendAndTimes()
{
    // Comes before the check for an empty type, so setting an empty type cancels a running
    // download and starts none; what the bar shows is left as it is.
    stopDownloadingLegendAndTimes();
    if (mapType_.empty())
        return;
    // The member is set before the download starts, because didStartDownloading ignores a
    // connection that is not this one.
    mapBarConnection_ = std::make_shared<APURLConnection>();
    mapBarConnection_->setConnectionDelegate(std::static_pointer_cast<ZEMapBar>(shared_from_this()));
    // Keep the connection alive through the call: the delegate may ask for another type at once.
    auto connection = mapBarConnection_;
    connection->startDownloadingForRequest(legendRequestForMapType(mapType_));
}

void ZEMapBar::stopDownloadingLegendAndTimes()
{
    if (!mapBarConnection_)
        return;
    // The move empties the member first, so a report made while stopping fails the identity check.
    // The local pointer keeps the connection alive until stopDownload returns.
    auto connection = std::move(mapBarConnection_);
    connection->setConnectionDelegate({});
    connection->stopDownload();
}

void ZEMapBar::didStartDownloading(APURLConnection& connection)
{
    if (&connection != mapBarConnection_.get())
        return;
    // The delegate may let go of the bar in its callback; this reference keeps it alive until the
    // method ends.
    auto protector = shared_from_this();
    legendBar_->setHidden(true);
    timeBar_->setTimes({});
    if (auto delegate = this->delegate())
        delegate->mapBarDidStartLoadingSettingsForMapType(*this, mapType_);
}

void ZEMapBar::didFailDownloadingWithError(APURLConnection& connection, const Error& error)
{
    if (&connection != mapBarConnection_.get())
        return;
    failWithError(error);
}

// The common end of a failed transfer and of a reply that cannot be parsed, so the delegate hears
// of both in the same way.
void ZEMapBar::failWithError(const Error& error)
{
    auto protector = shared_from_this();
    // Forget the download before the delegate hears of it, so that a new map type it sets from the
    // callback starts a download that this one does not then stop.
    stopDownloadingLegendAndTimes();
    // A copy, because the delegate may set a new type during the call and so change mapType_ under
    // a reference to it.
    const std::string mapType = mapType_;
    if (auto delegate = this->delegate())
        delegate->mapBarDidFailLoadingSettingsForMapType(*this, mapType, error);
}

void ZEMapBar::didFinishDownloadingData(APURLConnection& connection, const Data& data)
{
    if (&connection != mapBarConnection_.get())
        return;
    // The reply is parsed into a document of its own before the connection is let go; nothing
    // after that reads `data`.
    Result<ZEMapLegendDocument> document = ZEMapLegendDocument::documentByParsingData(data, mapType_);
    if (!document.ok()) {
        failWithError(document.error());
        return;
    }
    auto protector = shared_from_this();
    stopDownloadingLegendAndTimes();
    legendBar_->setLegends(document->legend, document->unit);
    timeBar_->setTimes(document->timestamps);
    if (document->selectsLastTimestamp)
        timeBar_->setTimestampToEnd();
    // Read after the radar type's jump to the last step; taken earlier, it would miss that choice.
    mapTimestamp_ = timeBar_->selectedTimestamp();
    // A reply without legend entries still counts as finished: the strip stays hidden and the
    // delegate is told as usual.
    legendBar_->setHidden(document->legend.empty());
    const std::string mapType = mapType_;
    if (auto delegate = this->delegate())
        delegate->mapBarDidFinishLoadingSettingsForMapType(*this, mapType);
}
