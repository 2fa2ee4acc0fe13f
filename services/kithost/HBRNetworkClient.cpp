/*
 * Sends HTTP requests over one session and repeats those whose outcome may be retried. The
 * completion of each attempt goes to finishAttempt, which delivers the answer, delivers the
 * retry-limit error, or waits and starts the same request again with the try count raised by one.
 * Data and download tasks share this path and differ in what they hand over. The random state and
 * the retry scheduler share one mutex. Completions hold a shared pointer to the client, so it must
 * be owned by a shared_ptr before a task is started.
 */
#include "services/kithost/HBRNetworkClient.h"

#include "platform/core/Log.h"
#include "platform/net/Backoff.h"
#include "platform/net/NetworkEngine.h"

#include <cstdlib>
#include <random>

namespace {

// What a task's body arrived as: a platform session hands over the bytes, a compatibility session
// nothing when no byte arrived; the client's callers get bytes, empty when there were none.
const platform::Data& bodyOf(const platform::Data& body) { return body; }
// Overload resolution on the body's type picks between these two: bytes pass through by reference,
// while an optional body yields a new object.
platform::Data bodyOf(const std::optional<platform::Data>& body) { return body.value_or(platform::Data()); }

// Makes a task with `make` on whichever kind of session `session` holds and resumes it; false when
// the session made none.
template <typename Make>
bool resumeTask(const MDYAnySession& session, const Make& make)
{
    return std::visit(
        [&](const auto& held) {
            // The session pointer is followed without a check; createWithSessionConfiguration
            // returns no client whose session is null. A false result means no completion will
            // come, so the caller has to report the failure itself.
            const auto task = make(*held);
            if (!task)
                return false;
            task->resume();
            return true;
        },
        session);
}

} // namespace

std::shared_ptr<HBRNetworkClient> HBRNetworkClient::create(std::shared_ptr<platform::DispatchQueue> queue,
    std::optional<std::vector<platform::Data>> pinnedCertificates)
{
    std::shared_ptr<HBRCertificatePinner> pinner;
    // Tests whether a list was given, not whether it has entries: an empty list still makes a
    // pinner, while a missing one leaves the configuration's own trust in force.
    if (pinnedCertificates)
        pinner = std::make_shared<HBRCertificatePinner>(std::move(*pinnedCertificates));
    return createWithSessionConfiguration(MDYURLSessionConfiguration::defaultSessionConfiguration(), std::move(queue),
        std::move(pinner));
}

std::shared_ptr<HBRNetworkClient> HBRNetworkClient::createWithSessionConfiguration(
    MDYAnySessionConfiguration configuration, std::shared_ptr<platform::DispatchQueue> queue,
    std::shared_ptr<HBRCertificatePinner> pinner)
{
    // Both kinds of configuration carry the trust and the body cap of the session's connections.
    const auto limit = [&pinner](auto& settings) {
        // The pinner builds on the trust already configured. The body cap below is set with or
        // without a pinner and replaces the configuration's value.
        if (pinner)
            settings.trust = pinner->trustSettings(settings.trust);
        // The kit host fetches settings and registers applications: small JSON documents.
        settings.maximumBodySize = platform::kSettingsMaximumBodySize;
    };
    if (auto* platformConfiguration = std::get_if<platform::URLSessionConfiguration>(&configuration)) {
        // This kind is held by value, so the changes stay in this function's own parameter.
        limit(*platformConfiguration);
    } else if (auto& compatibility = std::get<std::shared_ptr<MDYURLSessionConfiguration>>(configuration)) {
        // The caller may go on using its configuration: the client's limits go on a copy.
        compatibility = compatibility->copy();
        limit(*compatibility);
    }
    std::shared_ptr<HBRNetworkClient> client(new HBRNetworkClient());
    // A seed of its own for each client keeps clients that fail together from retrying in step.
    client->seedJitter(std::random_device()());
    client->certPinner_ = std::move(pinner);
    client->session_ = MDYURLSession::sessionWithConfiguration(configuration, nullptr, std::move(queue));
    // The variant may hold a null pointer of either kind. Stopping here is what lets the other
    // methods use the session without checking it.
    if (!std::visit([](const auto& session) { return session != nullptr; }, client->session_))
        return nullptr;
    return client;
}

HBRNetworkClient::~HBRNetworkClient()
{
    std::visit(
        [](const auto& session) {
            // Null only in a client that the factory gave up because no session could be made.
            if (session)
                session->finishTasksAndInvalidate();
        },
        session_);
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
    // The body parameter is generic because the two kinds of session deliver different types. The
    // request and handler are copied in, as the caller's may be gone when the attempt ends.
    const auto finished = [self, request, retryLimit, tries, completionHandler](const auto& body,
                              const std::optional<platform::HTTPURLResponse>& response,
                              const std::optional<platform::Error>& error) {
        // The deliver function captures by reference and so must be called before this completion
        // returns; the retry function captures by value because it runs after the delay.
        self->finishAttempt(request, response, error, retryLimit, tries,
            [&](bool answered, const std::optional<platform::Error>& outcome) {
                if (answered)
                    completionHandler(bodyOf(body), response, outcome);
                else
                    completionHandler({}, std::nullopt, outcome);
            },
            [self, request, retryLimit, tries, completionHandler] {
                self->startDataTaskWithRequest(request, retryLimit, tries + 1, completionHandler);
            });
    };
    // A task that was never made calls no completion, so the handler is called here. This also
    // ends a retry that gets no task, however many tries are left.
    if (!resumeTask(session_, [&](auto& session) { return session.dataTaskWithRequest(request, finished); }))
        completionHandler({}, std::nullopt, HBRNetworkResponseHandler::errorForCode(HBRNetworkErrorNoTask));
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
    const auto finished = [self, request, retryLimit, tries, completionHandler](
                              const std::optional<std::string>& location,
                              const std::optional<platform::HTTPURLResponse>& response,
                              const std::optional<platform::Error>& error) {
        // As with data tasks, reaching the retry limit withholds the last attempt's location and
        // response, and the caller gets only the error.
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
    };
    if (!resumeTask(session_, [&](auto& session) { return session.downloadTaskWithRequest(request, finished); }))
        completionHandler(std::nullopt, std::nullopt, HBRNetworkResponseHandler::errorForCode(HBRNetworkErrorNoTask));
}

void HBRNetworkClient::finishAttempt(const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error,
    unsigned retryLimit, unsigned tries, const Deliver& deliver, std::function<void()> again)
{
    HBRNetworkResponseHandler::handleCompletedResponse(response, request, error,
        [&](bool retry, const std::optional<platform::Error>& outcome) {
            // True means that this attempt's outcome is final, not that it succeeded; it may carry
            // an error. With a retry limit of 2, tries 0 and 1 may lead to a retry and try 2
            // delivers the limit error, after three attempts. With a limit of 0, the first
            // retryable outcome already gives that error.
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
    // A retry still waiting for its delay is not withdrawn: its block stays with the scheduler and
    // asks this session for a task when it runs.
    std::visit([](const auto& session) { session->invalidateAndCancel(); }, session_);
}

double HBRNetworkClient::computeDelayForResponse(const std::optional<platform::HTTPURLResponse>& response,
    unsigned withRetryCount)
{
    // Without Retry-After the waits before jitter are 2, 2, 4 and 8 seconds for tries 0 to 3. With
    // a Retry-After of 30 they are 30, 30, 900 and then 3600, as 27,000 exceeds the bound.
    const platform::Backoff backoff(kRetryPolicy.backoff.withRetryAfter(HBRNetworkResponseHandler::retryValueForResponse(response)),
        [this] { return randomDoubleWithMin(0.0, 1.0); });
    // An exponent of 0 would make the power 1, a wait of about one second whatever Retry-After
    // asked for, so the first retry uses 1.
    return backoff.delayForExponent(withRetryCount == 0 ? 1.0 : static_cast<double>(withRetryCount));
}

void HBRNetworkClient::runAfterRetryValueFromResponse(const std::optional<platform::HTTPURLResponse>& response,
    unsigned attempts, std::function<void()> block)
{
    // Computed before the lock is taken: the jitter source locks the same mutex, which is not
    // recursive, so doing this inside the block below would deadlock.
    double delay = computeDelayForResponse(response, attempts);
    RetryScheduler scheduler;
    {
        std::lock_guard guard(randomMutex_);
        // Copied under the lock and called outside it, so a scheduler may run the block at once or
        // call back into the client.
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
    // Affects only retries scheduled from now on; an empty function brings back the global queue.
    scheduler_ = std::move(scheduler);
}

double HBRNetworkClient::generateRandomJitter()
{
    // Draws from the same sequence as the retry delays, so each call shifts the jitter of later
    // retries.
    return randomDoubleWithMin(kRetryPolicy.backoff.jitterMin, kRetryPolicy.backoff.jitterMax);
}

double HBRNetworkClient::randomDoubleWithMin(double min, double max)
{
    std::lock_guard guard(randomMutex_);
    // erand48 returns a number in [0, 1) and advances the state, hence the lock. A draw of 0.5
    // between 0.9 and 1.1 gives 1.0.
    return min + (max - min) * erand48(randomState_);
}

void HBRNetworkClient::seedJitter(std::uint64_t seed)
{
    std::lock_guard guard(randomMutex_);
    // The state is laid out as srand48 does it, with only the low 32 bits of the seed used:
    // 0x12345678 gives the words 0x330e, 0x5678 and 0x1234.
    randomState_[0] = 0x330e;
    randomState_[1] = static_cast<unsigned short>(seed & 0xffff);
    randomState_[2] = static_cast<unsigned short>((seed >> 16) & 0xffff);
}
