#include "app/ZEForecastConnection.h"

#include "app/ZEForecastDataParser.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Calendar.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kForecastConnectionLog = "ZEForecastConnection";

platform::SharedDefault<ZEForecastConnection>& sharedConnection()
{
    static platform::SharedDefault<ZEForecastConnection> connection([] { return std::make_shared<ZEForecastConnection>(); });
    return connection;
}

// 1583-01-01T00:00Z and 9999-12-31T23:59:59Z in seconds since 1970: between them the calendar's
// dates are the proleptic Gregorian dates that std::chrono counts, with four-digit years.
constexpr double kFirstCountedSecond = -12212553600.0;
constexpr double kLastCountedSecond = 253402300799.0;

// The day a step belongs to: its start as "yyyy-MM-dd" in UTC. Document times are read as UTC, so
// this is the date written in the document. Every step of every document comes here on the main
// thread between one download and the next, so the usual dates are counted directly; the
// calendar answers for the rest (before the Gregorian reform it counts Julian dates).
std::string dayKey(platform::Date timeFrom)
{
    char text[24];
    const double seconds = timeFrom.timeIntervalSince1970();
    if (seconds >= kFirstCountedSecond && seconds <= kLastCountedSecond) {
        const std::chrono::year_month_day day{std::chrono::sys_days(std::chrono::days(static_cast<long long>(std::floor(seconds / 86400.0))))};
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
        return text;
    }
    static const platform::Calendar utc(platform::TimeZone::GMT(), platform::Locale::POSIXLocale());
    const platform::DateComponents day =
        utc.components(platform::CalendarUnit::Year | platform::CalendarUnit::Month | platform::CalendarUnit::Day, timeFrom);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year.value_or(0), day.month.value_or(0), day.day.value_or(0));
    return text;
}

struct GroupedForecast {
    std::vector<ZEForecastData> summary;
    ZEForecastPlace::ForecastDictionary days;
};

// The summary (the first step, then the period-"2" step of each following day, at most four) and
// every step grouped by day. `steps` hold a timeFrom each, in document order.
GroupedForecast groupForecast(const std::vector<ZEForecastData>& steps)
{
    GroupedForecast grouped;
    std::string firstDay;
    for (const ZEForecastData& step : steps) {
        const std::string day = dayKey(*step.timeFrom());
        if (grouped.summary.empty()) {
            grouped.summary.push_back(step);
            firstDay = day;
        } else if (grouped.summary.size() < ZEForecastConnection::kMaximumSummarySteps && day != firstDay && step.period() == "2") {
            grouped.summary.push_back(step);
        }
        grouped.days[day].push_back(step);
    }
    return grouped;
}

ZEForecastConnection::RetryOffer& retryOffer()
{
    static platform::SharedInstance<ZEForecastConnection::RetryOffer> offer;
    return *offer;
}

} // namespace

std::shared_ptr<ZEForecastConnection> ZEForecastConnection::sharedInstance()
{
    return sharedConnection().get();
}

void ZEForecastConnection::setSharedInstanceForTesting(std::shared_ptr<ZEForecastConnection> connection)
{
    sharedConnection().replace(std::move(connection));
}

ZEForecastConnection::ZEForecastConnection()
{
    threadChecker_.detach();
}

ZEForecastConnection::~ZEForecastConnection()
{
    stopRunningDownload();
}

void ZEForecastConnection::addDelegate(const std::shared_ptr<ZEForecastConnectionDelegate>& observer)
{
    std::lock_guard lock(delegatesMutex_);
    if (observer && std::find(delegates_.begin(), delegates_.end(), observer) == delegates_.end())
        delegates_.push_back(observer);
}

void ZEForecastConnection::removeDelegate(const ZEForecastConnectionDelegate* observer)
{
    std::shared_ptr<ZEForecastConnectionDelegate> removed; // released outside the lock
    std::lock_guard lock(delegatesMutex_);
    auto it = std::find_if(delegates_.begin(), delegates_.end(), [&](const auto& d) { return d.get() == observer; });
    if (it != delegates_.end()) {
        removed = std::move(*it);
        delegates_.erase(it);
    }
}

bool ZEForecastConnection::hasDelegate(const ZEForecastConnectionDelegate* observer) const
{
    std::lock_guard lock(delegatesMutex_);
    return std::any_of(delegates_.begin(), delegates_.end(), [&](const auto& d) { return d.get() == observer; });
}

template <typename F>
void ZEForecastConnection::notifyDelegates(F&& f)
{
    std::vector<std::shared_ptr<ZEForecastConnectionDelegate>> snapshot;
    {
        std::lock_guard lock(delegatesMutex_);
        snapshot = delegates_;
    }
    for (const auto& observer : snapshot) {
        if (hasDelegate(observer.get()))
            f(*observer);
    }
}

platform::Date ZEForecastConnection::previousUpdateTime(platform::Date now)
{
    const platform::Calendar calendar = platform::Calendar::currentCalendar();
    using platform::CalendarUnit;
    platform::DateComponents components = calendar.components(
        CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Hour | CalendarUnit::Minute, now);
    // Hour -1 is 23:00 of the day before: the calendar carries it over.
    if (components.minute.value_or(0) < kUpdateMinute)
        components.hour = components.hour.value_or(0) - 1;
    components.minute = kUpdateMinute;
    components.second = 0;
    const platform::Date update = calendar.dateFromComponents(components).value_or(now);
    // On the nights the clocks change that wall time may not exist, or come twice. The calendar may
    // then name a moment after now (the update was an hour before it), or the first of two (the
    // second, an hour later, is the latest when it has passed).
    if (update > now)
        return update.dateByAddingTimeInterval(-3600);
    const platform::Date hourLater = update.dateByAddingTimeInterval(3600);
    if (hourLater <= now && calendar.components(CalendarUnit::Minute, hourLater).minute == kUpdateMinute)
        return hourLater;
    return update;
}

bool ZEForecastConnection::isForecastInNeedOfUpdate(const std::shared_ptr<ZEForecastPlace>& place)
{
    if (!place || !place->forecastURL())
        return false;
    if (place->forecastSummary().empty() || !place->forecastLastUpdated())
        return true;
    return *place->forecastLastUpdated() < previousUpdateTime(platform::Clock::current().now());
}

bool ZEForecastConnection::startLoadingForecastForPlacesIfNeeded(const std::vector<std::shared_ptr<ZEForecastPlace>>& places)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    for (const Place& place : places) {
        if (!place)
            continue;
        if (isForecastInNeedOfUpdate(place))
            startLoadingForecastForPlace(place);
        else if (!isQueued(place.get()) && place->forecastURL())
            place->setForecastState(ZEForecastState::Loaded);
    }
    return !downloadQueue_.empty();
}

void ZEForecastConnection::startLoadingForecastForPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!place)
        return;
    if (isQueued(place.get()) || !place->forecastURL()) {
        if (!place->name().empty())
            platform::Log::info(kForecastConnectionLog, "Skipping adding place: " + place->name());
        return;
    }
    downloadQueue_.push_back(place);
    place->setForecastState(ZEForecastState::Queued);
    if (!forecastConnection_) {
        startFirstPlaceInQueue();
        return;
    }
    notifyDelegates([&](ZEForecastConnectionDelegate& d) { d.forecastConnectionDidQueueForecastForPlace(*this, place); });
    platform::Log::info(kForecastConnectionLog, "Adding place to queue: " + place->name());
}

void ZEForecastConnection::startLoadingForecastForPlaceWithFirstPriority(const std::shared_ptr<ZEForecastPlace>& place)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    startLoadingForecastForPlace(place);
    auto it = std::find(downloadQueue_.begin(), downloadQueue_.end(), place);
    if (it != downloadQueue_.end() && it - downloadQueue_.begin() >= 2)
        std::rotate(downloadQueue_.begin() + 1, it, it + 1);
}

void ZEForecastConnection::stopLoadingForecastForPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!place)
        return;
    // Keeps the place for the whole call: the queue may hold its last reference.
    const Place keep = place;
    if (forecastConnection_ && forecastPlaceUnderProcessing() == keep) {
        // Marked before the queue moves on: an observer hearing of the next start or of the empty
        // queue may queue this place again, and what it starts then must stay as it left it.
        keep->setForecastState(ZEForecastState::Failed);
        moveOn();
        return;
    }
    std::erase(downloadQueue_, keep);
    if (keep->forecastState() == ZEForecastState::Loading)
        keep->setForecastState(ZEForecastState::Failed);
}

std::shared_ptr<ZEForecastPlace> ZEForecastConnection::forecastPlaceUnderProcessing() const
{
    return downloadQueue_.empty() ? nullptr : downloadQueue_.front();
}

bool ZEForecastConnection::isQueued(const ZEForecastPlace* place) const
{
    return std::any_of(downloadQueue_.begin(), downloadQueue_.end(), [&](const Place& p) { return p.get() == place; });
}

void ZEForecastConnection::startFirstPlaceInQueue()
{
    if (downloadQueue_.empty())
        return;
    const Place place = downloadQueue_.front();
    place->setForecastState(ZEForecastState::Loading);
    forecastConnection_ = std::make_shared<APURLConnection>();
    forecastConnection_->setConnectionDelegate(weak_from_this());
    forecastConnection_->setMaximumBodySize(kMaximumDocumentBytes);
    forecastConnection_->setParserDelegate(makeParserDelegate<ZEForecastDocument>(
        [parser = ZEForecastDataParser()](const platform::Data& data) { return parser.parseData(data); }));
    // The download object tells didStartDownloading once it has started; the observers hear it then.
    forecastConnection_->startDownloadingForURL(place->forecastURL().value_or(std::string()));
}

void ZEForecastConnection::stopRunningDownload()
{
    if (!forecastConnection_)
        return;
    // Released after this call: the download object may be the caller further up the stack.
    const std::shared_ptr<APURLConnection> finished = std::move(forecastConnection_);
    finished->setConnectionDelegate({});
    finished->stopDownload();
}

void ZEForecastConnection::moveOn()
{
    stopRunningDownload();
    if (!downloadQueue_.empty())
        downloadQueue_.erase(downloadQueue_.begin());
    if (downloadQueue_.empty())
        notifyDelegates([&](ZEForecastConnectionDelegate& d) { d.forecastConnectionDidFinishLoadingQueue(*this); });
    else
        startFirstPlaceInQueue();
}

void ZEForecastConnection::didStartDownloading(APURLConnection& connection)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!isCurrentDownload(connection))
        return;
    if (const Place place = forecastPlaceUnderProcessing())
        notifyDelegates([&](ZEForecastConnectionDelegate& d) { d.forecastConnectionDidStartLoadingForecastForPlace(*this, place); });
}

void ZEForecastConnection::didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (isCurrentDownload(connection))
        fail(error);
}

void ZEForecastConnection::didFinishParsing(APURLConnection& connection, const std::any& result)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    const Place place = forecastPlaceUnderProcessing();
    if (!isCurrentDownload(connection) || !place)
        return;
    const ZEForecastDocument* document = std::any_cast<ZEForecastDocument>(&result);
    if (!document) {
        didFinishParsing(connection);
        return;
    }
    // A step without a start belongs to no day and is left out.
    std::vector<ZEForecastData> steps;
    std::copy_if(document->forecasts.begin(), document->forecasts.end(), std::back_inserter(steps),
        [](const ZEForecastData& step) { return step.timeFrom().has_value(); });
    if (steps.size() < kMinimumForecastSteps) {
        platform::Log::info(kForecastConnectionLog,
            platform::strCat("Too few forecast steps (", steps.size(), ") for place: ", place->name()));
        fail(std::nullopt);
        return;
    }
    std::size_t textBytes = 0;
    for (const ZEForecastText& text : document->forecastTexts)
        textBytes += text.title().size() + text.body().size();
    if (steps.size() > kMaximumForecastSteps || textBytes > kMaximumForecastTextBytes) {
        const std::string what = steps.size() > kMaximumForecastSteps
            ? platform::strCat(steps.size(), " time steps (at most ", kMaximumForecastSteps, " are kept)")
            : platform::strCat(textBytes, " bytes of forecast text (at most ", kMaximumForecastTextBytes, " are kept)");
        platform::Log::error(kForecastConnectionLog, platform::strCat("The forecast for ", place->name(), " is refused: it has ", what));
        fail(platform::Error::make(kAPURLConnectionErrorDomain, static_cast<std::int64_t>(APURLConnectionErrorCode::ParseFailed),
            platform::strCat("The forecast is too large: it has ", what, ".")));
        return;
    }
    GroupedForecast grouped = groupForecast(steps);
    place->setForecastDictonary(std::move(grouped.days));
    place->setForecastSummary(std::move(grouped.summary));
    place->setForecastText(document->forecastTexts);
    if (document->geobase)
        place->setGeobase(*document->geobase);
    if (document->geobaseID)
        place->setGeobaseID(*document->geobaseID);
    if (document->coordinate)
        place->setCoordinate(*document->coordinate);
    place->setForecastState(ZEForecastState::Loaded);
    place->setForecastLastUpdated(platform::Clock::current().now());
    notifyDelegates([&](ZEForecastConnectionDelegate& d) { d.forecastConnectionDidFinishLoadingForecastForPlace(*this, place); });
    moveOnFrom(place);
}

void ZEForecastConnection::didFinishParsing(APURLConnection& connection)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (isCurrentDownload(connection))
        fail(APURLConnection::errorWithCode(APURLConnectionErrorCode::ParseFailed));
}

void ZEForecastConnection::fail(const std::optional<platform::Error>& error)
{
    const Place place = forecastPlaceUnderProcessing();
    if (!place)
        return;
    place->setForecastState(ZEForecastState::Failed);
    notifyDelegates([&](ZEForecastConnectionDelegate& d) { d.forecastConnectionDidFailLoadingForecastForPlace(*this, place, error); });
    const bool offline = error && platform::isURLError(*error, platform::URLErrorCode::NotConnectedToInternet);
    if (!offline)
        offerRetry(place);
    moveOnFrom(place);
}

void ZEForecastConnection::moveOnFrom(const Place& place)
{
    // An observer may have cancelled the place from its callback, which already moved the queue on.
    if (forecastPlaceUnderProcessing() == place && forecastConnection_)
        moveOn();
}

void ZEForecastConnection::setRetryOffer(RetryOffer offer)
{
    retryOffer() = std::move(offer);
}

void ZEForecastConnection::offerRetry(const Place& place)
{
    if (retryOffer())
        retryOffer()(weak_from_this(), place);
}

void ZEForecastConnection::retryLoadingForecastForPlace(const Place& place)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    platform::Log::info(kForecastConnectionLog, "Did restart download for place: " + place->name());
    startLoadingForecastForPlace(place);
}
