/*
 * Runs at most one place request and one now-forecast request at a time, and turns their replies
 * into forecasts or errors. Starting a request cancels its predecessor of the same kind and runs
 * that one's cancellation hook; a reply clears the hook before its completion runs. A combined
 * fetch for a place starts both kinds and waits on a dispatch group, which each request leaves
 * through either its completion or its hook. Handlers hold the manager weakly, so a pending
 * request does not keep it alive.
 */
#include "nowforecast/ForecastFetcherManager.h"

#include "nowforecast/DocumentDates.h"
#include "nowforecast/ForecastParser.h"
#include "nowforecast/LogText.h"
#include "nowforecast/NowForecastErrorParser.h"
#include "nowforecast/NowForecastParser.h"
#include "platform/core/DispatchGroup.h"
#include "platform/core/Log.h"
#include "platform/net/URLError.h"

#include <cstdio>
#include <utility>

namespace nowforecast {

using platform::Error;
using platform::HTTPURLResponse;

namespace {

// An error in the URLConnection domain does not count here, so for such a reply the status and
// body still decide the outcome.
bool isTransportError(const std::optional<Error>& error)
{
    return error && error->domain() != kURLConnectionErrorDomain;
}

// Whether the transport stopped the reply because it was longer than its request's cap.
bool exceededItsCap(const std::optional<Error>& error)
{
    return error && platform::isURLError(*error, platform::URLErrorCode::DataLengthExceedsMaximum);
}

// A reply cut off at its cap is a document that cannot be read, as one cut off by its server or not
// well-formed: the parsers' error for such a document, with the transport's reason.
Error unreadableNowForecastError(const Error& error)
{
    return Error::make(kNowForecastParserErrorDomain, NowForecastParserErrorMalformedDocument,
        platform::strCat("The now-forecast document could not be read: ", error.localizedDescription(), "."));
}

Error unreadableForecastError(const Error& error)
{
    return Error::make(kForecastParserErrorDomain, 1,
        platform::strCat("The forecast document could not be read: ", error.localizedDescription(), "."));
}

// Runs and clears the cancellation hook of a request that will never complete.
void abandon(std::function<void()>& onCancel)
{
    // The member is emptied before the hook runs, so a hook that comes back into the manager
    // cannot set itself off a second time.
    if (std::function<void()> hook = std::exchange(onCancel, nullptr))
        hook();
}

} // namespace

std::shared_ptr<ForecastFetcherManager> ForecastFetcherManager::make(LocalizedStringLookup localizationManager)
{
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required because the request handlers are built from weak_from_this().
    return std::shared_ptr<ForecastFetcherManager>(new ForecastFetcherManager(std::move(localizationManager)));
}

ForecastFetcherManager::ForecastFetcherManager(LocalizedStringLookup localizationManager)
    : localizationManager_(std::move(localizationManager))
{
}

std::string ForecastFetcherManager::description() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<ForecastFetcherManager: %p>", static_cast<const void*>(this));
    return text;
}

void ForecastFetcherManager::cancelConnections()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (placeConnection_)
        placeConnection_->cancel();
    if (nowConnection_)
        nowConnection_->cancel();
    // Reset here because the cancelled request's handler, which normally clears the flag, will not
    // run. The hooks come last, when both connections are cancelled and the flag is already down.
    isFetchingNowForecast_ = false;
    abandon(placeRequestCancelled_);
    abandon(nowRequestCancelled_);
}

void ForecastFetcherManager::fetchNowForecastWithUrl(const platform::URL& url, NowForecastCompletion completion)
{
    startNowForecastRequest(url, std::move(completion));
}

void ForecastFetcherManager::startNowForecastRequest(
    const platform::URL& url, NowForecastCompletion completion, std::function<void()> onCancel)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // A reply to the replaced request must never overwrite this one's.
    if (nowConnection_)
        nowConnection_->cancel();
    // The old hook must run before the new one is stored; in the other order the new request's
    // hook would fire at once and the old one would be lost.
    abandon(nowRequestCancelled_);
    nowRequestCancelled_ = std::move(onCancel);
    isFetchingNowForecast_ = true;
    // Lets the handler see whether its completion started another fetch. If request 1 starts
    // request 2 from its completion, the counter is 2 when request 1 returns, and the flag stays
    // true for the running request.
    const std::uint64_t generation = ++nowRequestGeneration_;
    std::weak_ptr<ForecastFetcherManager> weakSelf = weak_from_this();
    auto handler = [weakSelf, generation, completion = std::move(completion)](
                       const std::optional<HTTPURLResponse>& response, const platform::Data& data,
                       const std::optional<Error>& error) {
        // The strong reference keeps the manager alive through the completion, even if the
        // completion drops the last other owner.
        std::shared_ptr<ForecastFetcherManager> self = weakSelf.lock();
        if (!self)
            return;
        // Only the running request replies: a cancelled one never calls back.
        self->nowRequestCancelled_ = nullptr;
        auto [replyError, forecast] = self->nowForecastFromReply(response, data, error);
        completion(replyError, std::move(forecast));
        if (generation == self->nowRequestGeneration_)
            self->isFetchingNowForecast_ = false;
    };
    nowConnection_ = URLConnection::sendAsynchronousRequest(platform::URLRequest(url.absoluteString(), timeoutInterval_),
        std::move(handler), localizationManager_, kMaximumNowForecastBytes);
}

// Sorts a reply by cap, transport failure, status and body, in that order. Each failing branch
// pairs its error with the invalid forecast, and only a complete document gives a forecast without
// an error.
std::pair<std::optional<Error>, std::shared_ptr<const NowForecast>> ForecastFetcherManager::nowForecastFromReply(
    const std::optional<HTTPURLResponse>& response, const platform::Data& data, const std::optional<Error>& error) const
{
    // Tested before the general transport check, so that an overlong reply is reported as an
    // unreadable document and not with the transport's own error.
    if (exceededItsCap(error))
        return {unreadableNowForecastError(*error), NowForecast::invalidNowForecast()};
    // A reply cut off by the transport is not a forecast, whatever part of it arrived.
    if (!response || isTransportError(error))
        return {error, NowForecast::invalidNowForecast()};

    const int status = response->statusCode();
    // Redirect statuses count as success here: a 304 with a complete document in its body still
    // gives a forecast, even if a URLConnection error came along with it.
    if (status >= 200 && status <= 399) {
        if (data.empty())
            return {error ? error : NowForecastParser::incompleteDocumentError(), NowForecast::invalidNowForecast()};
        platform::Result<NowForecastBuilder> parsed = NowForecastParser::parse(data);
        if (!parsed.ok())
            return {parsed.error(), NowForecast::invalidNowForecast()};
        NowForecastBuilder builder = std::move(parsed).value();
        // Applied before the completeness check, so that isComplete() judges the final next-update
        // time. A header that cannot be read as a date leaves the document's own time in place.
        if (std::optional<std::string> expires = response->valueForHTTPHeaderField("Expires")) {
            if (std::optional<platform::Date> date = dateFromHTTPDateText(*expires))
                builder.nextUpdate = *date;
        }
        if (!builder.isComplete())
            return {NowForecastParser::incompleteDocumentError(), NowForecast::invalidNowForecast()};
        return {std::nullopt, builder.build()};
    }

    // Statuses below 200 or from 400 up get here. The message in the error document wins, then the
    // error handed in, and last a generic localised text carrying the status as its code.
    std::optional<Error> replyError = NowForecastErrorParser::parseWithData(data, status);
    if (!replyError)
        replyError = error ? error
                           : Error::make(kURLConnectionErrorDomain, status, localizationManager_("ZESearchViewControllerFailed"));
    platform::Log::info(description(), escapedForLog(replyError->localizedDescription()));
    return {replyError, NowForecast::invalidNowForecast()};
}

void ForecastFetcherManager::fetchPlaceRequestWithURL(const platform::URL& url, PlaceRequestCompletion completion)
{
    startPlaceRequest(url, std::move(completion));
}

void ForecastFetcherManager::startPlaceRequest(
    const platform::URL& url, PlaceRequestCompletion completion, std::function<void()> onCancel)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (placeConnection_)
        placeConnection_->cancel();
    abandon(placeRequestCancelled_);
    placeRequestCancelled_ = std::move(onCancel);
    std::weak_ptr<ForecastFetcherManager> weakSelf = weak_from_this();
    // The response is ignored: unlike the now-forecast handler, this one stops at an error of any
    // domain, a URLConnection one included, and parses the body only when there is none.
    auto handler = [weakSelf, completion = std::move(completion)](const std::optional<HTTPURLResponse>&,
                       const platform::Data& data, const std::optional<Error>& error) {
        std::shared_ptr<ForecastFetcherManager> self = weakSelf.lock();
        if (!self)
            return;
        // Must precede the completion: if that started another place request, a hook still stored
        // would run for a request that has already replied, and a combined fetch would leave its
        // group twice.
        self->placeRequestCancelled_ = nullptr;
        if (exceededItsCap(error))
            return completion(unreadableForecastError(*error), std::nullopt);
        if (error)
            return completion(error, std::nullopt);
        ForecastParser parser;
        auto forecasts = parser.parseWithData(data);
        if (!forecasts.ok())
            return completion(forecasts.error(), std::nullopt);
        completion(std::nullopt, std::move(forecasts).value());
    };
    placeConnection_ = URLConnection::sendAsynchronousRequest(platform::URLRequest(url.absoluteString(), timeoutInterval_),
        std::move(handler), localizationManager_, kMaximumPlaceForecastBytes);
}

// Every call has its own group and error slot, so replacing an earlier call's requests settles
// that call's group without touching this one.
void ForecastFetcherManager::fetchForecastsForPlace(const std::shared_ptr<Place>& place, PlaceCompletion completion)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    auto group = platform::DispatchGroup::create();
    // The first error of either request; both requests and the notification run on the main thread.
    auto firstError = std::make_shared<std::optional<Error>>();
    // The slot is shared because the callbacks outlive this call. Only the first error is kept: a
    // timeout followed by a cancellation is reported as the timeout.
    auto record = [firstError](const std::optional<Error>& error) {
        if (error && !*firstError)
            *firstError = error;
    };
    // A request that is cancelled or replaced never replies; it still leaves the group, so the
    // completion comes, telling that the fetch did not finish.
    auto leftOnCancel = [group, record] {
        record(platform::makeURLError(platform::URLErrorCode::Cancelled));
        group->leave();
    };

    if (place->placeURL()) {
        group->enter();
        startPlaceRequest(
            *place->placeURL(),
            [place, group, record](const std::optional<Error>& error, std::optional<std::vector<std::shared_ptr<Forecast>>> forecasts) {
                // After a failure the place keeps the forecasts it had, whereas the now-forecast
                // below is replaced even by the invalid one.
                if (forecasts)
                    place->setForecasts(std::move(*forecasts));
                record(error);
                group->leave();
            },
            leftOnCancel);
    }
    if (place->nowURL() && place->shouldSearchForNowForecast()) {
        group->enter();
        startNowForecastRequest(
            *place->nowURL(),
            [place, group, record](const std::optional<Error>& error, std::shared_ptr<const NowForecast> nowForecast) {
                place->setNowForecast(std::move(nowForecast));
                record(error);
                group->leave();
            },
            leftOnCancel);
    }
    // Registered after both enter() calls, since on a group still empty the notification would be
    // due before either request had finished. The error is read when the block runs, not now.
    group->notify(platform::DispatchQueue::main(), [firstError, completion = std::move(completion)] { completion(*firstError); });
}

} // namespace nowforecast
