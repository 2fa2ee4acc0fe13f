#include "services/webanalytics/WATBatchingDispatcher.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATHitUtil.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATTrackerModel.h"
#include "services/webanalytics/WATURLConnection.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Log.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/URLError.h"
#include "platform/net/RetryPolicy.h"
#include "platform/net/UploadOutcome.h"
#include "platform/sqlite/SQLiteError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace names = WATHitParameterNames;

namespace {

constexpr std::size_t kMaxGetPayloadBytes = 2000;
constexpr double kFirstDispatchDelay = 1.0;
constexpr const char* kStoreUnavailable = "The hit store cannot be opened: no hits can be kept, so web analytics is off";

double nowSinceReferenceDate() { return platform::Clock::current().now().timeIntervalSinceReferenceDate(); }

const std::string* stringParameter(const WATParameters& parameters, std::string_view name)
{
    auto it = parameters.find(name);
    return it == parameters.end() ? nullptr : it->second.asString();
}

// The service's statuses for hits, one by one or batched. Any other answer refuses them for good:
// the hits are dropped, as sending them again would get the same answer.
constexpr platform::UploadStatusRule kHitStatusRules[] = {
    {200, 299, platform::UploadResult::Sent},
    // A redirect the transport did not follow (to another host: a hit names the client and the
    // device, see WATURLConnection): the hits wait for their own server. A batch's redirect is a
    // refusal of batches, judged before these rules.
    {300, 399, platform::UploadResult::RetryLater},
    {408, 408, platform::UploadResult::RetryLater},
    {429, 429, platform::UploadResult::RetryLater},
    {500, std::numeric_limits<int>::max(), platform::UploadResult::RetryLater},
};
// Kept hits go again at the next dispatch, however many it takes: the dispatch period sets the pace,
// so the policy's back-off and limit are not read.
constexpr platform::RetryPolicy<platform::UploadResult> kHitRetryPolicy{
    .statusRules = kHitStatusRules,
    .otherwise = platform::UploadResult::Refused,
    .backoff = {},
    .retryLimit = 0,
};

// Answers to a batch that say the server takes no batches here: the hits stay, and go one by one
// until the batch retry interval has passed.
constexpr platform::StatusRule<bool> kBatchRefusalStatusRules[] = {
    {300, 399, true},
    {404, 404, true},
    {502, 502, true},
};

bool isPlainHttp(const WATHitRecord& hit)
{
    const std::string* secure = stringParameter(hit.parameters, "useSecure");
    return secure && *secure == "0";
}

std::string hostOf(const std::string& address)
{
    std::optional<platform::URL> url = platform::URL::URLWithString(address);
    return url ? url->host().value_or("") : "";
}

} // namespace

void WATBatchingDispatcher::registerClass()
{
    platform::ClassRegistry::shared().registerClass<WATDispatchSender>(kClassName, [] { return dispatcher(); });
}

std::shared_ptr<WATBatchingDispatcher> WATBatchingDispatcher::dispatcher()
{
    return dispatcherWithDataStore(WATDataStoreImpl::dataStore(), WATAnalyticsPropertiesStore::sharedInstance());
}

std::shared_ptr<WATBatchingDispatcher> WATBatchingDispatcher::dispatcherWithDataStore(std::shared_ptr<WATDataStoreImpl> dataStore,
    std::shared_ptr<WATAnalyticsPropertiesStore> propertiesStore)
{
    if (!dataStore) {
        WAT_LOG(error, kStoreUnavailable);
        return nullptr;
    }
    auto dispatcher = std::make_shared<WATBatchingDispatcher>(std::move(dataStore), std::move(propertiesStore));
    dispatcher->start();
    // The store sets itself up on WATThread, which serves its work in the order it was handed over:
    // the check runs right after the set-up and before any hit queued from here on, and the caller
    // (the application's start-up) does not wait for the store's files.
    WAT::performOnThread([weak = std::weak_ptr<WATBatchingDispatcher>(dispatcher)] {
        if (auto self = weak.lock())
            self->checkStore();
    }, false);
    return dispatcher;
}

void WATBatchingDispatcher::checkStore()
{
    if (dataStore_->isSetUp())
        return;
    // A full disk, a read-only container or a damaged file that stays was said already.
    if (!platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName) && !dataStore_->hasSaidWhyItIsClosed())
        WAT_LOG(error, kStoreUnavailable);
    storeUnavailable_ = true;
    cancelDispatch();
}

WATBatchingDispatcher::WATBatchingDispatcher(std::shared_ptr<WATDataStoreImpl> dataStore,
    std::shared_ptr<WATAnalyticsPropertiesStore> propertiesStore)
    : dataStore_(std::move(dataStore)), propertiesStore_(std::move(propertiesStore))
{
}

void WATBatchingDispatcher::start()
{
    reachability_ = WATReachabilityChecker::checkerWithDelegate(weak_from_this(),
        hostOf(platform::ServiceEndpoints::address(kCollectEndpointKey, kDefaultCollectURL)));
    if (reachability_)
        reachability_->start();
    // Hits left from an earlier run go out shortly after start.
    WAT::threadRunLoop().performAfterDelay<WATBatchingDispatcher>(shared_from_this(), "timerFired", kFirstDispatchDelay,
        [](WATBatchingDispatcher& self) { self.timerFired(); });
}

WATBatchingDispatcher::~WATBatchingDispatcher()
{
    if (reachability_)
        reachability_->stop();
    WAT::threadRunLoop().cancelPreviousPerformRequests(this);
    timer_.invalidate();
    if (connection_)
        connection_->cancel();
}

// Queueing ------------------------------------------------------------------------------------------

void WATBatchingDispatcher::queueModel(std::shared_ptr<WATTrackerModel> model)
{
    if (optOut_ || !model)
        return;
    WAT::performOnThread([self = shared_from_this(), model = std::move(model)] { self->queueDispatch(model->buildDictionary()); }, false);
}

bool WATBatchingDispatcher::isSampledIn(std::string_view sampleRate, std::string_view clientId)
{
    double rate = 0;
    auto [end, error] = std::from_chars(sampleRate.data(), sampleRate.data() + sampleRate.size(), rate);
    if (error != std::errc() || end != sampleRate.data() + sampleRate.size() || sampleRate.empty())
        return true; // an unreadable rate samples nothing out
    const std::uint32_t hash = WATHitUtil::watHash(clientId);
    return static_cast<float>(hash % 10000) < static_cast<float>(rate * 100.0);
}

void WATBatchingDispatcher::queueDispatch(WATParameters parameters)
{
    // A store that said it cannot be written takes nothing more this launch: not even a hit number.
    if (optOut_ || storeUnavailable_ || platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName))
        return;
    const std::string* clientId = stringParameter(parameters, names::kClientId);
    if (const std::string* rate = stringParameter(parameters, "&sf"); rate && !isSampledIn(*rate, clientId ? *clientId : "")) {
        WAT_LOG(verbose, "Hit sampled out");
        return;
    }
    const std::string* trackingId = stringParameter(parameters, names::kTrackingId);
    if (trackingId && !trackingId->empty() && propertiesStore_) {
        const std::string client = clientId ? *clientId : "";
        // The hit store keeps the last number handed out too: either file may lose its last writes,
        // and numbering goes on after the higher of the two.
        const std::optional<std::int64_t> lastHandedOut = dataStore_->hitNumberMark(*trackingId, client);
        if (std::optional<std::string> number = propertiesStore_->nextHitNumberForTrackingId(*trackingId, client, lastHandedOut);
            number && !number->empty()) {
            parameters.insert_or_assign("&_s", platform::Value(*number));
            std::int64_t value = 0;
            if (std::from_chars(number->data(), number->data() + number->size(), value).ec == std::errc()) {
                if (platform::Result<void> kept = dataStore_->setHitNumberMark(*trackingId, client, value); !kept) {
                    // A full or read-only disk stops the store as a hit that cannot be saved does;
                    // anything else costs only the mark, said once.
                    if (platform::StoreFaults::causeOf(kept.error()))
                        storeWriteFailed(kept.error());
                    else if (!std::exchange(saidMarkFailed_, true))
                        WAT_LOG(error, "Failed to keep the last hit number: " + kept.error().localizedDescription());
                }
            }
        }
    }
    platform::Date timestamp = platform::Clock::current().now();
    if (auto it = parameters.find("timestamp"); it != parameters.end()) {
        if (std::optional<platform::Date> date = it->second.asDate())
            timestamp = *date;
        parameters.erase(it);
    }
    persist(timestamp, parameters);
    checkIAdCampaignAttributionWithHitParameters(parameters);
}

void WATBatchingDispatcher::persist(platform::Date timestamp, const WATParameters& parameters)
{
    // A store that said it cannot be written is not offered another hit this launch.
    if (platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName))
        return;
    platform::Result<WATHitObjectID> added = dataStore_->addHit(timestamp, parameters);
    platform::Result<void> saved = added ? dataStore_->save() : platform::Result<void>(added.error());
    if (!saved) {
        if (!platform::StoreFaults::causeOf(saved.error()))
            WAT_LOG(error, "Failed to save hit: " + saved.error().localizedDescription());
        storeWriteFailed(saved.error());
    } else {
        const std::string* type = stringParameter(parameters, names::kHitType);
        WAT_LOG(verbose, "Saved hit: " + (type ? *type : std::string("(no type)")));
    }
    setHasHits(true);
}

// Timer -------------------------------------------------------------------------------------------

bool WATBatchingDispatcher::hasHits() const
{
    std::lock_guard lock(mutex_);
    return hasHits_;
}

void WATBatchingDispatcher::setHasHits(bool hasHits)
{
    {
        std::lock_guard lock(mutex_);
        if (hasHits_ == hasHits)
            return;
        hasHits_ = hasHits;
    }
    rescheduleDispatch();
}

double WATBatchingDispatcher::dispatchInterval()
{
    std::lock_guard lock(mutex_);
    return dispatchInterval_;
}

void WATBatchingDispatcher::setDispatchInterval(double seconds)
{
    {
        std::lock_guard lock(mutex_);
        if (dispatchInterval_ == seconds)
            return;
        dispatchInterval_ = seconds;
    }
    rescheduleDispatch();
}

void WATBatchingDispatcher::reachabilityStatusChanged(WATReachabilityChecker&, std::uint32_t status)
{
    const bool reachable = status != WATReachabilityChecker::NotReachable;
    if (hostReachable_.exchange(reachable) != reachable)
        rescheduleDispatch();
}

bool WATBatchingDispatcher::canDispatch()
{
    // Hits sent while the store cannot be written could not be deleted, and would go again: a store
    // that said so (any of its files) sends nothing more this launch.
    return !stopped_ && !storeUnavailable_ && !storeUnwritable_ && !platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName)
        && hostReachable_ && hasHits();
}

bool WATBatchingDispatcher::canScheduleDispatch() { return dispatchInterval() > 0 && canDispatch(); }

void WATBatchingDispatcher::rescheduleDispatch()
{
    WAT::performOnThread([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->cancelDispatch();
        if (self->canScheduleDispatch())
            self->timer_.start(self->dispatchInterval(), platform::Timer::Repeats::Yes, [weak] {
                if (auto again = weak.lock())
                    again->timerFired();
            }, WAT::threadRunLoop());
    }, false);
}

void WATBatchingDispatcher::cancelDispatch()
{
    WAT::threadRunLoop().cancelPreviousPerformRequests(this, "timerFired");
    timer_.invalidate();
}

void WATBatchingDispatcher::timerFired()
{
    if (canScheduleDispatch())
        dispatch();
}

// Dispatch ------------------------------------------------------------------------------------------

WATBatchingDispatcher::CompletionHandler WATBatchingDispatcher::defaultCompletionHandler()
{
    // After a completed dispatch the next one starts at once, so the store drains request by request.
    return [weak = weak_from_this()](int result) {
        if (result != Completed)
            return;
        if (auto self = weak.lock())
            self->dispatch();
    };
}

void WATBatchingDispatcher::dispatch()
{
    WAT::performOnThread([self = shared_from_this()] { self->dispatchOnThread(self->defaultCompletionHandler()); }, false);
}

void WATBatchingDispatcher::dispatchWithCompletionHandler(std::function<void(int result)> handler)
{
    if (!handler) {
        dispatch();
        return;
    }
    // Timed dispatch waits for this one, then resumes with the interval it had: resumed before the
    // handler runs, so the handler finds the interval back and any interval it sets itself stands.
    const double previousInterval = dispatchInterval();
    setDispatchInterval(-1.0);
    CompletionHandler restoring = [weak = weak_from_this(), previousInterval, handler = std::move(handler)](int result) {
        if (auto self = weak.lock(); self && self->dispatchInterval() == -1.0)
            self->setDispatchInterval(previousInterval);
        handler(result);
    };
    WAT::performOnThread([self = shared_from_this(), restoring = std::move(restoring)] { self->dispatchOnThread(restoring); }, false);
}

void WATBatchingDispatcher::dispatchOnThread(CompletionHandler handler)
{
    if (!canDispatch()) {
        handler(NothingSent);
        return;
    }
    if (serverBatchingDisabled_ && nowSinceReferenceDate() - batchFailedTime_ > batchRetryInterval_)
        serverBatchingDisabled_ = false;
    if (connection_) {
        handler(NothingSent);
        return;
    }
    // Another process sending from the same store would send the hits read here too.
    dispatchClaim_ = dataStore_->claimDispatch();
    if (!dispatchClaim_) {
        WAT_LOG(verbose, "Another process is sending the stored hits");
        handler(NothingSent);
        return;
    }
    if (!removeHitsSentEarlier()) {
        dispatchClaim_.reset();
        handler(NothingSent);
        return;
    }
    Batch next = nextBatch();
    const std::vector<WATHitRecord>& hits = next.hits;
    if (hits.empty()) {
        dispatchClaim_.reset();
        setHasHits(false);
        handler(NothingSent);
        return;
    }
    platform::NotificationCenter::defaultCenter().post(kWillDispatchNotification);

    const bool batch = hits.size() > 1;
    const std::string url = batch ? platform::ServiceEndpoints::address(kBatchEndpointKey, kDefaultBatchURL)
                                  : platform::ServiceEndpoints::address(kCollectEndpointKey, kDefaultCollectURL);
    const std::string& payload = next.payload;
    std::optional<platform::URLRequest> request;
    if (!payload.empty() && (maxBodySize_ == 0 || payload.size() <= maxBodySize_)) {
        if (!batch && payload.size() < kMaxGetPayloadBytes)
            request = requestBuilder_.requestGetUrl(url, payload);
        else
            request = requestBuilder_.requestPostUrl(url, payload, batch ? compressionStrategy_ : WATRequestBuilder::None);
        if (maxBodySize_ != 0 && request->HTTPBody().size() > maxBodySize_)
            request.reset();
    }
    if (!request) {
        // These hits could never be sent: deleting them lets the hits behind them go.
        WAT_LOG(error, "Failed to generate request for hit(s).");
        deleteHits(hits);
        dispatchClaim_.reset();
        handler(Completed);
        return;
    }
    // The room to record that the service took these hits, should the disk fill before its answer
    // comes and the store then cannot delete them: without it, the next launch would send them again.
    if (std::optional<platform::SendingRecord> record = sendingRecord()) {
        if (platform::Result<void> reserved = record->reserve(); !reserved) {
            dispatchClaim_.reset();
            storeWriteFailed(reserved.error());
            handler(NothingSent);
            return;
        }
    }
    WAT_LOG(verbose, "Sending hit(s) " + request->HTTPMethod() + ": " + std::to_string(hits.size()) + " hit(s)");
    WATURLConnection::Options options{dryRun_, !batch};
    connection_ = WATURLConnection::connectionWithRequest(std::move(*request), options,
        [weak = weak_from_this(), hits = std::move(next.hits), batch, handler](const std::optional<platform::HTTPURLResponse>& response, const platform::Data&,
            const std::optional<platform::Error>& error) {
            if (auto self = weak.lock())
                self->didSendHits(hits, batch, response, error, handler);
        });
}

std::vector<WATHitRecord> WATBatchingDispatcher::nextPendingHits()
{
    for (;;) {
        const double cutoff = nowSinceReferenceDate() - maxHitAge_;
        platform::Result<std::vector<WATHitRecord>> fetched = dataStore_->fetchHitsWithLimit(maxHitsPerDispatch_ + undeletedHits_.size());
        if (!fetched) {
            WAT_LOG(error, "Failed to load pending hits: " + fetched.error().localizedDescription());
            return {};
        }
        // Hits already sent once in this launch stay where they are until the next one.
        std::erase_if(*fetched, [&](const WATHitRecord& hit) {
            return undeletedHits_.count({hit.objectID.store, hit.objectID.rowId}) != 0;
        });
        if (fetched->size() > maxHitsPerDispatch_)
            fetched->resize(maxHitsPerDispatch_);
        if (fetched->empty())
            return {};
        std::vector<WATHitRecord> expired;
        for (const WATHitRecord& hit : *fetched)
            if (hit.timestamp.timeIntervalSinceReferenceDate() <= cutoff)
                expired.push_back(hit);
        if (expired.empty())
            return std::move(fetched).value();
        WAT_LOG(info, "Deleting " + std::to_string(expired.size()) + " hit(s) too old to send");
        if (!deleteHits(expired) && storeUnwritable_)
            return {};
    }
}

std::size_t WATBatchingDispatcher::batchByTimeGap(const std::vector<WATHitRecord>& hits, std::size_t maxHits)
{
    const std::size_t m = std::min(maxHits, hits.size());
    if (m <= 1)
        return m;
    std::optional<std::size_t> best;
    // Whole milliseconds, kept as a double: a stored time far off would overflow any integer.
    double bestGap = -1;
    for (std::size_t i = 1; i < m; ++i) {
        const double previous = hits[i - 1].timestamp.timeIntervalSinceReferenceDate();
        const double current = hits[i].timestamp.timeIntervalSinceReferenceDate();
        if (!(current >= previous))
            continue;
        const double gap = std::floor((current - previous) * 1000.0);
        if (gap >= bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    return best.value_or(m);
}

std::size_t WATBatchingDispatcher::batchBySessionSplit(const std::vector<WATHitRecord>& hits, std::size_t maxHits)
{
    const std::size_t m = std::min(maxHits, hits.size());
    for (std::size_t i = m; i-- > 1;) {
        const std::string* control = stringParameter(hits[i].parameters, names::kSessionControl);
        if (control && *control == "start")
            return i;
        if (control && *control == "end")
            return i + 1;
    }
    return m;
}

std::size_t WATBatchingDispatcher::batchSize(const std::vector<WATHitRecord>& hits, const std::vector<std::size_t>& runningTotals,
    unsigned strategy, std::size_t maxBodySize)
{
    if (runningTotals.empty())
        return 0;
    const std::size_t total = runningTotals.back();
    const std::size_t fitting = maxBodySize == 0
        ? runningTotals.size()
        : static_cast<std::size_t>(std::count_if(runningTotals.begin(), runningTotals.end(), [&](std::size_t t) { return t <= maxBodySize; }));
    std::size_t n = fitting;
    if (maxBodySize != 0 && total > maxBodySize) {
        switch (strategy) {
        case 1: n = fitting; break;
        case 2: n = batchByTimeGap(hits, fitting); break;
        case 3:
            if (total < 2 * maxBodySize) {
                n = 0;
                for (std::size_t i = runningTotals.size() - 1; i >= 1; --i) {
                    if (runningTotals[i] <= total / 2) {
                        n = i;
                        break;
                    }
                }
            }
            break;
        case 4: n = std::min(fitting, hits.size() / 2); break;
        case 5: n = batchBySessionSplit(hits, fitting); break;
        default:
            WAT_LOG(error, "unexpected batch strategy: " + std::to_string(strategy));
            n = 1;
        }
    }
    return std::max<std::size_t>(n, 1);
}

WATBatchingDispatcher::Batch WATBatchingDispatcher::nextBatch()
{
    std::vector<WATHitRecord> pending = nextPendingHits();
    if (pending.empty()) {
        WAT_LOG(info, "No pending hits.");
        return {};
    }
    if (batchingStrategy_ == 0 || serverBatchingDisabled_) {
        pending.resize(1);
    } else {
        // One request never mixes hits that asked for plain http with the others.
        const bool plain = isPlainHttp(pending.front());
        std::erase_if(pending, [&](const WATHitRecord& hit) { return isPlainHttp(hit) != plain; });
    }
    // Each line is made once, so the batch is cut by exactly what is sent: the lines that go and the
    // "\n" between them.
    const platform::Date now = platform::Clock::current().now();
    std::vector<std::string> lines;
    std::vector<std::size_t> totals;
    std::size_t total = 0;
    for (const WATHitRecord& hit : pending) {
        std::string line = requestBuilder_.parametersForHit(hit, now);
        if (line.empty() || (maxHitSize_ != 0 && line.size() > maxHitSize_)) {
            WAT_LOG(error, "Dropping a hit too large to send (" + std::to_string(line.size()) + " bytes)");
            line.clear();
        } else {
            total += line.size() + (total == 0 ? 0 : 1);
        }
        lines.push_back(std::move(line));
        totals.push_back(total);
    }
    const std::size_t count = pending.size() == 1 ? 1 : std::min(pending.size(), batchSize(pending, totals, batchingStrategy_, maxBodySize_));
    pending.resize(count);
    Batch batch{std::move(pending), {}};
    batch.payload.reserve(totals[count - 1]);
    for (std::size_t i = 0; i < count; ++i) {
        if (lines[i].empty())
            continue;
        if (!batch.payload.empty())
            batch.payload += '\n';
        batch.payload += lines[i];
    }
    return batch;
}

// Results -----------------------------------------------------------------------------------------

platform::UploadOutcome WATBatchingDispatcher::outcomeForHits(const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Error>& error)
{
    const int status = response ? response->statusCode() : -1;
    // No answer whose status came whole: nothing says the hits arrived. One cut short in its body
    // is judged by its status (platform::failureOfAnswer).
    const std::optional<platform::Error> failure = platform::failureOfAnswer(response, error);
    if (failure || !response)
        return {platform::UploadResult::RetryLater, status, std::nullopt, failure};
    return {kHitRetryPolicy.valueForStatus(status), status, std::nullopt, std::nullopt};
}

bool WATBatchingDispatcher::refusesBatching(const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Error>& error)
{
    if (error)
        return platform::isURLError(*error, platform::URLErrorCode::HTTPTooManyRedirects);
    const int status = response ? response->statusCode() : -1;
    return platform::valueForStatus<bool>(kBatchRefusalStatusRules, status, false);
}

void WATBatchingDispatcher::didSendHits(const std::vector<WATHitRecord>& hits, bool batch,
    const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error,
    const CompletionHandler& handler)
{
    connection_.reset();
    if (batch && refusesBatching(response, error)) {
        dispatchClaim_.reset();
        serverBatchingDisabled_ = true;
        batchFailedTime_ = nowSinceReferenceDate();
        WAT_LOG(info, "Hit(s) not dispatched, falling back to non-batching mode: HTTP status " + std::to_string(response ? response->statusCode() : -1));
        handler(Failed);
        return;
    }
    const platform::UploadOutcome outcome = outcomeForHits(response, error);
    const std::string status = std::to_string(outcome.status);
    switch (outcome.result) {
    case platform::UploadResult::Sent:
        if (!deleteHits(hits))
            recordSentHits(hits);
        dispatchClaim_.reset();
        WAT_LOG(info, std::to_string(hits.size()) + " hit(s) sent");
        WAT_LOG(info, "Hit(s) dispatched: HTTP status " + status);
        handler(Completed);
        return;
    case platform::UploadResult::RetryLater:
        dispatchClaim_.reset();
        if (!response || outcome.error)
            WAT_LOG(info, "Dispatch error: " + (outcome.error ? outcome.error->localizedDescription() : std::string("cancelled")));
        else
            WAT_LOG(info, "Dispatch error: HTTP status " + status + "; hit(s) kept for a later attempt");
        handler(Failed);
        return;
    case platform::UploadResult::Refused:
    case platform::UploadResult::Unexpected:
        break;
    }
    WAT_LOG(error, "Hit(s) refused by the service and dropped: HTTP status " + status);
    deleteHits(hits);
    dispatchClaim_.reset();
    handler(Completed);
}

bool WATBatchingDispatcher::deleteHits(const std::vector<WATHitRecord>& hits)
{
    std::vector<WATHitObjectID> ids;
    for (const WATHitRecord& hit : hits)
        ids.push_back(hit.objectID);
    std::optional<platform::Error> failure;
    if (platform::Result<void> deleted = dataStore_->deleteHitsWithIds(ids); !deleted) {
        WAT_LOG(error, "Unable to delete hit(s): " + deleted.error().localizedDescription());
        failure = deleted.error();
    }
    if (platform::Result<void> saved = dataStore_->save(); !saved) {
        WAT_LOG(error, "Unable to save after deleting hit(s): " + saved.error().localizedDescription());
        failure = failure.value_or(saved.error());
    } else if (!failure) {
        WAT_LOG(info, "hit(s) Successfully deleted");
    }
    if (failure) {
        // Still stored, but done with: sent again now, they would fail to go again, and again.
        for (const WATHitObjectID& id : ids)
            undeletedHits_.insert({id.store, id.rowId});
        storeWriteFailed(*failure);
    }
    setHasHits(dataStore_->hitCount() != 0);
    return !failure;
}

std::optional<platform::SendingRecord> WATBatchingDispatcher::sendingRecord() const
{
    std::optional<std::string> path = dataStore_->sendingRecordPath();
    if (!path)
        return std::nullopt;
    return platform::SendingRecord(WATDataStoreImpl::kStoreName, std::move(*path), "wat-accepted 1 ");
}

void WATBatchingDispatcher::recordSentHits(const std::vector<WATHitRecord>& hits)
{
    std::optional<platform::SendingRecord> record = sendingRecord();
    if (!record)
        return;
    std::vector<std::string> keys;
    for (const WATHitRecord& hit : hits) {
        const WATDataStoreImpl::SentHitKey key = WATDataStoreImpl::sentHitKey(hit);
        keys.push_back(platform::strCat(key.id.store == WATHitObjectID::Store::Current ? "c" : "o", ":", key.id.rowId, ":", key.timestampMillis));
    }
    if (platform::Result<void> recorded = record->write(keys); !recorded)
        WAT_LOG(error, "Unable to record the hits the service took; they may be sent again: " + recorded.error().localizedDescription());
}

bool WATBatchingDispatcher::removeHitsSentEarlier()
{
    if (sentEarlierRemoved_)
        return true;
    std::optional<platform::SendingRecord> record = sendingRecord();
    if (!record) {
        sentEarlierRemoved_ = true;
        return true;
    }
    // A damaged record was set aside by the read, with its line.
    const platform::SendingRecord::Contents recorded = record->read();
    if (recorded.keys.empty() && !recorded.damaged) {
        sentEarlierRemoved_ = true;
        return true;
    }
    std::vector<WATDataStoreImpl::SentHitKey> keys;
    for (std::string_view text : recorded.keys) {
        // "<c|o>:<id>:<time ms>", as recordSentHits wrote it (the record's checksum matched).
        const std::size_t first = text.find(':');
        const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::optional<std::int64_t> rowId = platform::parseInt64(text.substr(first + 1, second - first - 1));
        const std::optional<std::int64_t> millis = platform::parseInt64(text.substr(second + 1));
        if (!rowId || !millis)
            continue;
        const WATHitObjectID::Store store = text.substr(0, first) == "o" ? WATHitObjectID::Store::Old : WATHitObjectID::Store::Current;
        keys.push_back({{store, *rowId}, *millis});
    }
    if (!keys.empty()) {
        platform::Result<void> deleted = dataStore_->deleteSentHits(keys);
        if (deleted)
            deleted = dataStore_->save();
        if (!deleted) {
            WAT_LOG(error, "Unable to delete the hit(s) the service took in an earlier launch: " + deleted.error().localizedDescription());
            storeWriteFailed(deleted.error());
            return false;
        }
        WAT_LOG(info, std::to_string(keys.size()) + " hit(s) the service took in an earlier launch deleted");
        setHasHits(dataStore_->hitCount() != 0);
    }
    // A damaged record may have lost its room too: made again, then cleared.
    platform::Result<void> cleared = record->reserve();
    if (cleared)
        cleared = record->clear();
    if (!cleared) {
        // Left as it is, it would delete the same hits again: harmless, as they are gone.
        WAT_LOG(error, "Unable to clear the record of the hits the service took: " + cleared.error().localizedDescription());
    }
    sentEarlierRemoved_ = true;
    return true;
}

void WATBatchingDispatcher::storeWriteFailed(const platform::Error& error)
{
    // A store only busy with another process's write takes the next one; one that another process
    // kept locked past the bounded wait is done with for this launch.
    if ((platform::isBusy(error) && !platform::StoreFaults::causeOf(error)) || storeUnwritable_.exchange(true))
        return;
    // A full or read-only store that said so opening its files says nothing more; one that had not
    // says it here, once, and is offered no more hits in this launch.
    const bool said = platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName);
    (void)platform::StoreFaults::record(WATDataStoreImpl::kStoreName, error);
    if (!said)
        WAT_LOG(error, "The hit store cannot be written (" + platform::StoreFaults::causeOf(error).value_or(error.localizedDescription()) +
            "): no hits are sent until the next launch, and the stored ones are kept for it");
    cancelDispatch();
}

void WATBatchingDispatcher::stop()
{
    WAT::performOnThread([this] {
        stopped_ = true;
        cancelDispatch();
        if (std::shared_ptr<WATURLConnection> connection = std::move(connection_))
            connection->cancel();
        dispatchClaim_.reset();
        dataStore_->close();
    }, true);
    if (reachability_)
        reachability_->stop();
}

void WATBatchingDispatcher::setOptOut(bool optOut)
{
    if (optOut_.exchange(optOut) || !optOut)
        return;
    WAT::performOnThread([self = shared_from_this()] { self->deleteAllHits(); }, false);
}

void WATBatchingDispatcher::deleteAllHits()
{
    if (platform::Result<void> deleted = dataStore_->deleteAllHits(); !deleted)
        WAT_LOG(error, "Failed to delete all hits for opt-out: " + deleted.error().localizedDescription());
    if (platform::Result<void> saved = dataStore_->save(); !saved)
        WAT_LOG(error, "Failed to save after updating opt-out property and deleting pending hits: " + saved.error().localizedDescription());
    setHasHits(false);
}

std::optional<std::string> WATBatchingDispatcher::clientId() { return dataStore_->clientId(); }
