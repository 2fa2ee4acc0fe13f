#include "services/kithost/HBRNetworkClient.h"

#include "platform/core/Log.h"
#include "platform/net/Backoff.h"
#include "platform/net/NetworkEngine.h"

#include <cstdlib>
#include <random>

std::shared_ptr<HBRNetworkClient> HBRNetworkClient::create(std::shared_ptr<platform::DispatchQueue> queue,
    std::optional<std::vector<platform::Data>> pinnedCertificates)
{
    std::shared_ptr<HBRCertificatePinner> pinner;
    if (pinnedCertificates)
        pinner = std::make_shared<HBRCertificatePinner>(std::move(*pinnedCertificates));
    return createWithSessionConfiguration(platform::URLSessionConfiguration::defaultSessionConfiguration(),
        std::move(queue), std::move(pinner));
}

std::shared_ptr<HBRNetworkClient> HBRNetworkClient::createWithSessionConfiguration(
    platform::URLSessionConfiguration configuration, std::shared_ptr<platform::DispatchQueue> queue,
    std::shared_ptr<HBRCertificatePinner> pinner)
{
    std::shared_ptr<HBRNetworkClient> client(new HBRNetworkClient());
    client->seedJitter(std::random_device()());
    if (pinner)
        configuration.trust = pinner->trustSettings(configuration.trust);
    // The kit host fetches settings and registers applications: small JSON documents.
    configuration.maximumBodySize = platform::kSettingsMaximumBodySize;
    client->certPinner_ = std::move(pinner);
    client->session_ = platform::URLSession::make(std::move(configuration), nullptr, std::move(queue));
    if (!client->session_)
        return nullptr;
    return client;
}

HBRNetworkClient::~HBRNetworkClient()
{
    if (session_)
        session_->finishTasksAndInvalidate();
}

void HBRNetworkClient::startDataTaskWithRequest(const platform::URLRequest& request, DataCompletion completionHandler)
{
    startDataTaskWithRequest(request, kDefaultRetryLimit, std::move(completionHandler));
}

void HBRNetworkClient::startDataTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit,
    DataCompletion completionHandler)
{
    startDataTaskWithRequest(request, retryLimit, 0, std::move(completionHandler));
}

void HBRNetworkClient::startDataTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit,
    unsigned tries, DataCompletion completionHandler)
{
    // Pending retries keep the client until their next attempt has started.
    auto self = shared_from_this();
    auto task = session_->dataTaskWithRequest(request,
        [self, request, retryLimit, tries, completionHandler](const platform::Data& data,
            const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error) {
            self->finishAttempt(request, response, error, retryLimit, tries,
                [&](bool answered, const std::optional<platform::Error>& outcome) {
                    if (answered)
                        completionHandler(data, response, outcome);
                    else
                        completionHandler({}, std::nullopt, outcome);
                },
                [self, request, retryLimit, tries, completionHandler] {
                    self->startDataTaskWithRequest(request, retryLimit, tries + 1, completionHandler);
                });
        });
    if (!task) {
        completionHandler({}, std::nullopt, HBRNetworkResponseHandler::errorForCode(HBRNetworkErrorNoTask));
        return;
    }
    task->resume();
}

void HBRNetworkClient::startDownloadTaskWithRequest(const platform::URLRequest& request,
    DownloadCompletion completionHandler)
{
    startDownloadTaskWithRequest(request, kDefaultRetryLimit, std::move(completionHandler));
}

void HBRNetworkClient::startDownloadTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit,
    DownloadCompletion completionHandler)
{
    startDownloadTaskWithRequest(request, retryLimit, 0, std::move(completionHandler));
}

void HBRNetworkClient::startDownloadTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit,
    unsigned tries, DownloadCompletion completionHandler)
{
    auto self = shared_from_this();
    auto task = session_->downloadTaskWithRequest(request,
        [self, request, retryLimit, tries, completionHandler](const std::optional<std::string>& location,
            const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error) {
            self->finishAttempt(request, response, error, retryLimit, tries,
                [&](bool answered, const std::optional<platform::Error>& outcome) {
                    if (answered)
                        completionHandler(location, response, outcome);
                    else
                        completionHandler(std::nullopt, std::nullopt, outcome);
                },
                [self, request, retryLimit, tries, completionHandler] {
                    self->startDownloadTaskWithRequest(request, retryLimit, tries + 1, completionHandler);
                });
        });
    if (!task) {
        completionHandler(std::nullopt, std::nullopt, HBRNetworkResponseHandler::errorForCode(HBRNetworkErrorNoTask));
        return;
    }
    task->resume();
}

void HBRNetworkClient::finishAttempt(const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error,
    unsigned retryLimit, unsigned tries, const Deliver& deliver, std::function<void()> again)
{
    HBRNetworkResponseHandler::handleCompletedResponse(response, request, error,
        [&](bool retry, const std::optional<platform::Error>& outcome) {
            if (!retry)
                deliver(true, outcome);
            else if (tries >= retryLimit)
                deliver(false, HBRNetworkResponseHandler::errorForCode(HBRNetworkErrorRetryLimitReached));
            else
                runAfterRetryValueFromResponse(response, tries, std::move(again));
        },
        kRetryPolicy.statusRules);
}

void HBRNetworkClient::invalidateAndCancel()
{
    session_->invalidateAndCancel();
}

double HBRNetworkClient::computeDelayForResponse(const std::optional<platform::HTTPURLResponse>& response,
    unsigned withRetryCount)
{
    const platform::Backoff backoff(kRetryPolicy.backoff.withRetryAfter(HBRNetworkResponseHandler::retryValueForResponse(response)),
        [this] { return randomDoubleWithMin(0.0, 1.0); });
    return backoff.delayForExponent(withRetryCount == 0 ? 1.0 : static_cast<double>(withRetryCount));
}

void HBRNetworkClient::runAfterRetryValueFromResponse(const std::optional<platform::HTTPURLResponse>& response,
    unsigned attempts, std::function<void()> block)
{
    double delay = computeDelayForResponse(response, attempts);
    RetryScheduler scheduler;
    {
        std::lock_guard guard(randomMutex_);
        scheduler = scheduler_;
    }
    if (scheduler)
        scheduler(delay, std::move(block));
    else
        platform::DispatchQueue::global()->after(delay, std::move(block));
}

void HBRNetworkClient::setRetryScheduler(RetryScheduler scheduler)
{
    std::lock_guard guard(randomMutex_);
    scheduler_ = std::move(scheduler);
}

double HBRNetworkClient::generateRandomJitter()
{
    return randomDoubleWithMin(kRetryPolicy.backoff.jitterMin, kRetryPolicy.backoff.jitterMax);
}

double HBRNetworkClient::randomDoubleWithMin(double min, double max)
{
    std::lock_guard guard(randomMutex_);
    return min + (max - min) * erand48(randomState_);
}

void HBRNetworkClient::seedJitter(std::uint64_t seed)
{
    std::lock_guard guard(randomMutex_);
    randomState_[0] = 0x330e;
    randomState_[1] = static_cast<unsigned short>(seed & 0xffff);
    randomState_[2] = static_cast<unsigned short>((seed >> 16) & 0xffff);
}
