/*
 * Runs one place search at a time, each with its own download object. The pointer to that download
 * is also the search's state: it is set while searching, and a callback whose sender does not
 * match it is dropped. Replacing, stopping and finishing a search therefore all go through
 * stopLoadingPlaces(), which clears it.
 */
#include "app/ZESearchTextConnection.h"

#include "app/ZEForecastSearchStringParser.h"
#include "app/ZEForecastServer.h"
#include "app/ZESettingsManager.h"

std::shared_ptr<ZESearchTextConnection> ZESearchTextConnection::create()
{
    return std::shared_ptr<ZESearchTextConnection>(new ZESearchTextConnection());
}

ZESearchTextConnection::~ZESearchTextConnection()
{
    stopLoadingPlaces();
}

const char* ZESearchTextConnection::searchLanguage()
{
    return ZESettingsManager::shared()->isDeviceUsingNorwegian() ? "nob" : "eng";
}

std::string ZESearchTextConnection::searchURLForString(std::string_view text)
{
    // The text is escaped because a typed "&" would otherwise end the "sted" parameter early.
    return ZEForecastServer::baseURL() + "/_/websvc/soek.aspx?sted=" + APURLConnection::urlEncodeString(text) + "&spr=" + searchLanguage();
}

void ZESearchTextConnection::startLoadingPlacesForString(std::string_view text)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    stopLoadingPlaces();
    auto download = std::make_shared<APURLConnection>();
    download->setConnectionDelegate(weak_from_this());
    download->setMaximumBodySize(kMaximumReplyBytes);
    download->setParserDelegate(makeParserDelegate<ZEForecastSearchStringParser::Places>(&ZEForecastSearchStringParser::arrayByParsingData));
    // Stored before the download starts, so a callback made during the start already passes
    // isCurrent().
    placeConnection_ = download;
    download->startDownloadingForURL(searchURLForString(text));
}

void ZESearchTextConnection::stopLoadingPlaces()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Moving the pointer out empties the member before stopDownload() runs, so a callback from the
    // stop is no longer current. The local variable keeps the download alive until the stop
    // returns.
    if (auto download = std::move(placeConnection_))
        download->stopDownload();
}

void ZESearchTextConnection::didStartDownloading(APURLConnection& connection)
{
    if (!isCurrent(connection))
        return;
    if (auto delegate = delegate_.lock())
        delegate->searchTextConnectionDidStartLoading(*this);
}

void ZESearchTextConnection::didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error)
{
    if (!isCurrent(connection))
        return;
    stopLoadingPlaces();
    if (auto delegate = delegate_.lock())
        delegate->searchTextConnectionDidFailLoadingWithError(*this, error);
}

void ZESearchTextConnection::didFinishParsing(APURLConnection& connection, const std::any& result)
{
    if (!isCurrent(connection))
        return;
    const auto* parsed = std::any_cast<ZEForecastSearchStringParser::Places>(&result);
    // The places are copied before the download is released, so the list does not depend on the
    // download's result. A result of another type is reported as a finished search with no places,
    // not as a failure.
    const ZEForecastSearchStringParser::Places places = parsed ? *parsed : ZEForecastSearchStringParser::Places{};
    stopLoadingPlaces();
    if (auto delegate = delegate_.lock())
        delegate->searchTextConnectionDidFinishLoadingWithResults(*this, places);
}
