/*
 * Runs one HTTP transfer at a time: start() gives the stored request to a platform connection with
 * this object as its delegate, the callbacks gather the response and the bytes, and finish() hands
 * them to the completion. Everything hinges on connection_: a callback from any other connection
 * is ignored, so a late event of a replaced transfer cannot mix into the new one. Both ending
 * callbacks clear connection_ before finish(), so the completion already finds the request ended.
 */
#include "nowforecast/URLConnection.h"

#include "nowforecast/LogText.h"
#include "platform/core/Log.h"

namespace nowforecast {

namespace {
constexpr const char* kURLConnectionLog = "URLConnection";
}

std::shared_ptr<URLConnection> URLConnection::sendAsynchronousRequest(platform::URLRequest request, Completion completion,
    LocalizedStringLookup localizationManager, std::int64_t maximumBodySize)
{
    request.setCachePolicy(platform::URLRequestCachePolicy::ReloadRevalidatingCacheData);
    // The shared_ptr must own the object before start() runs, because weak_from_this() yields
    // nothing until then. The private constructor rules out make_shared.
    std::shared_ptr<URLConnection> connection(
        new URLConnection(std::move(request), std::move(completion), std::move(localizationManager), maximumBodySize));
    connection->start();
    return connection;
}

URLConnection::URLConnection(platform::URLRequest request, Completion completion, LocalizedStringLookup localizationManager,
    std::int64_t maximumBodySize)
    : request_(std::move(request)), completion_(std::move(completion)), localizationManager_(std::move(localizationManager)),
      maximumBodySize_(maximumBodySize)
{
}

URLConnection::~URLConnection()
{
    cancel();
}

void URLConnection::start()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Also empties the response and body, so a restart does not append to the bytes of the
    // previous reply.
    cancel();
    // With no address nothing is sent and the completion is not called; it stays stored.
    if (request_.url().empty())
        return;
    platform::Log::info(kURLConnectionLog, "Request (Started): " + escapedForLog(request_.url()));
    platform::TransferOptions options = platform::NetworkEngine::defaultTransferOptions();
    options.maximumBodySize = maximumBodySize_;
    connection_ = platform::URLConnection::make(request_, weak_from_this(), platform::StartImmediately::Yes, options);
}

void URLConnection::cancel()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    responseData_.clear();
    response_.reset();
}

void URLConnection::connectionDidReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response)
{
    if (isCurrent(connection))
        response_ = response;
}

void URLConnection::connectionDidReceiveData(platform::URLConnection& connection, const platform::Data& data)
{
    if (isCurrent(connection))
        responseData_.insert(responseData_.end(), data.begin(), data.end());
}

void URLConnection::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error& error)
{
    // What arrived before the failure stays in response_ and responseData_ and is passed on with
    // the error.
    if (!isCurrent(connection))
        return;
    connection_.reset();
    finish(error);
}

void URLConnection::connectionDidFinishLoading(platform::URLConnection& connection)
{
    if (!isCurrent(connection))
        return;
    std::string line = "Request (Finished): " + escapedForLog(request_.url());
    if (response_)
        line += platform::strCat(" (", response_->statusCode(), ")");
    platform::Log::info(kURLConnectionLog, line);
    connection_.reset();

    std::optional<platform::Error> error;
    // A 404 gives an error with code 404 while the body still reaches the completion; a 204, or no
    // response at all, gives no error.
    if (response_ && response_->statusCode() >= 300) {
        error = platform::Error::make(kURLConnectionErrorDomain, response_->statusCode(),
            localizationManager_("ZESearchViewControllerFailed"));
    }
    finish(error);
}

void URLConnection::finish(const std::optional<platform::Error>& error)
{
    // The completion goes with this call: it may hold whoever holds this connection.
    Completion completion = std::move(completion_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; a second
    // finish() then calls nothing.
    completion_ = nullptr;
    if (completion)
        completion(response_, responseData_, error);
}

} // namespace nowforecast
