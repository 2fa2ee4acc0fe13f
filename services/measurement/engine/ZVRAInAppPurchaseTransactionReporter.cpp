/*
 * Turns purchased transactions into "_iap" events. The payment queue calls updatedTransactions,
 * which reduces the purchases to small descriptions and, if the cache lacks a product, asks the
 * store for it first. The store's answer is merged on the cache's serial queue before the
 * completion is sent to the caller's queue, so reportTransactionsFromArray can read the prices
 * straight from the cache. A purchase whose product stays unknown is dropped there. The reporter's
 * mutex guards only its on and off state and the observed queue.
 */
#include "services/measurement/engine/ZVRAInAppPurchaseTransactionReporter.h"

#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"
#include "platform/store/ProductsRequest.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <cmath>

using platform::Value;

namespace {

// One products request; it keeps itself alive (through the request) until it answered.
class ProductsRequestDelegate final : public platform::ProductsRequestDelegate {
public:
    explicit ProductsRequestDelegate(std::function<void(const platform::Result<platform::ProductsResponse>&)> done) : done_(std::move(done)) {}
    void didReceiveResponse(platform::ProductsRequest&, const platform::ProductsResponse& response) override { finish(response); }
    void didFailWithError(platform::ProductsRequest&, const platform::Error& error) override { finish(error); }

    // Set by the caller before the request starts. The cycle it forms is broken by finish(), so
    // the delegate lives until the store answers or fails.
    std::shared_ptr<ProductsRequestDelegate> self;

private:
    void finish(const platform::Result<platform::ProductsResponse>& result)
    {
        // done_ is emptied before it runs, so a second answer, even one arriving during the call,
        // cannot report twice.
        if (done_)
            std::exchange(done_, nullptr)(result);
        // The last reference: the delegate goes once its call returns.
        platform::DispatchQueue::main()->async([keep = std::move(self)] {});
    }
    std::function<void(const platform::Result<platform::ProductsResponse>&)> done_;
};

// The amount times one million, truncated toward zero; nothing past the int64 range.
std::optional<std::int64_t> microUnits(const platform::DecimalNumber& amount)
{
    // Multiplying in decimal keeps the amount exact until the conversion: 4.99 becomes 4990000,
    // with no binary fraction for the truncation to cut short.
    std::optional<platform::DecimalNumber> micros = amount.multiplyingBy(1'000'000);
    if (!micros)
        return std::nullopt;
    double value = std::trunc(micros->doubleValue());
    // The upper bound is two to the 63rd, which a double holds exactly while the largest int64
    // value does not, hence >= above and < below. Casting a value outside this range, or one that
    // is not finite, would be undefined behaviour.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace

// ---- Product cache ----

std::shared_ptr<ZVRAInAppPurchaseProductCache> ZVRAInAppPurchaseProductCache::sharedInstance()
{
    // Kept for the whole process, which the callbacks of a running request count on: they hold a
    // plain pointer to the cache.
    static platform::NeverDestroyed<std::shared_ptr<ZVRAInAppPurchaseProductCache>> cache(
        std::make_shared<ZVRAInAppPurchaseProductCache>());
    return *cache;
}

ZVRAInAppPurchaseProductCache::ZVRAInAppPurchaseProductCache()
    : lockQueue_(platform::DispatchQueue::create("org.zeweather.measurement.products"))
{
}

std::optional<platform::Product> ZVRAInAppPurchaseProductCache::cachedProductForProductIdentifier(const std::string& identifier) const
{
    std::optional<platform::Product> found;
    // The product is copied out while on the queue, so the caller's copy is unaffected by later
    // merges. Work already running on lockQueue_ must not call this, as sync waits for that same
    // serial queue.
    lockQueue_->sync([&] {
        if (auto it = validProducts_.find(identifier); it != validProducts_.end())
            found = it->second;
    });
    return found;
}

std::size_t ZVRAInAppPurchaseProductCache::entryCount() const
{
    std::size_t count = 0;
    lockQueue_->sync([&] { count = validProducts_.size() + invalidProductIdentifiers_.size(); });
    return count;
}

// Must run on lockQueue_. A failed request brings neither map nor set, so both loops are skipped.
void ZVRAInAppPurchaseProductCache::merge(
    const std::optional<std::map<std::string, platform::Product>>& valid, const std::optional<std::set<std::string>>& invalid)
{
    if (valid)
        for (const auto& [identifier, product] : *valid) {
            validProducts_[identifier] = product;
            // Each identifier is removed from the other collection, here and in the loop below, so
            // it is held as either valid or invalid. An identifier named in both lists of one
            // answer ends up invalid, as that loop runs last.
            invalidProductIdentifiers_.erase(identifier);
        }
    if (invalid)
        for (const std::string& identifier : *invalid) {
            validProducts_.erase(identifier);
            invalidProductIdentifiers_.insert(identifier);
        }
    // With 95 entries cached and 10 new ones in the answer, the total of 105 passes the limit and
    // only those 10 remain. Dropped products are requested again when next needed.
    if (validProducts_.size() + invalidProductIdentifiers_.size() > kMaxEntries) {
        validProducts_ = valid.value_or(std::map<std::string, platform::Product>{});
        invalidProductIdentifiers_ = invalid.value_or(std::set<std::string>{});
    }
}

void ZVRAInAppPurchaseProductCache::requestProductsWithProductIdentifiers(
    const std::set<std::string>& identifiers, std::shared_ptr<platform::DispatchQueue> queue, Completion completion)
{
    // The completion is not called in this case, so a caller must not wait for it.
    if (!queue || !completion)
        return;
    std::weak_ptr<platform::DispatchQueue> weakLock = lockQueue_;
    // Runs when the store answers, or directly when no request could be made. The completion then
    // gets either both collections and no error, or just the error.
    auto answered = [this, lock = lockQueue_, queue, completion](const platform::Result<platform::ProductsResponse>& result) {
        std::optional<std::map<std::string, platform::Product>> valid;
        std::optional<std::set<std::string>> invalid;
        std::optional<platform::Error> error;
        if (result) {
            valid.emplace();
            for (const platform::Product& product : result->products)
                if (!product.productIdentifier.empty())
                    (*valid)[product.productIdentifier] = product;
            invalid.emplace(result->invalidProductIdentifiers.begin(), result->invalidProductIdentifiers.end());
        } else {
            error = result.error();
        }
        // The merge comes first and the completion is queued after it, so a completion that looks
        // products up in the cache finds this answer there.
        lock->async([this, valid, invalid, error, queue, completion] {
            merge(valid, invalid);
            queue->async([valid, invalid, error, completion] { completion(valid, invalid, error); });
        });
    };
    // The store takes requests on the main thread.
    platform::DispatchQueue::main()->async([identifiers, answered] {
        auto request = platform::ProductsRequest::make(identifiers);
        if (!request) {
            // A refused request takes the same path as a failed one, so the caller still hears
            // back through its completion.
            answered(platform::Error("org.zeweather.measurement", 1, {{"NSLocalizedDescription", "Invalid product identifiers."}}));
            return;
        }
        // The self reference and the delegate must both be in place before start(), so that the
        // answer has a living receiver.
        auto delegate = std::make_shared<ProductsRequestDelegate>(answered);
        delegate->self = delegate;
        request->setDelegate(delegate);
        request->start();
    });
}

// ---- Transaction reporter ----

std::shared_ptr<ZVRAInAppPurchaseTransactionReporter> ZVRAInAppPurchaseTransactionReporter::sharedInstance(EventLogger logEvent)
{
    // Forgotten by SharedInstances::resetAll() with the default payment queue it observes: the next
    // engine to start makes one that observes the queue in force.
    static platform::NeverDestroyed<platform::SharedState<std::shared_ptr<ZVRAInAppPurchaseTransactionReporter>>> reporter;
    // Only the call that makes the reporter uses its logEvent; a later caller's function is
    // ignored.
    return reporter->with([&](std::shared_ptr<ZVRAInAppPurchaseTransactionReporter>& made) {
        if (!made)
            made = std::make_shared<ZVRAInAppPurchaseTransactionReporter>(ZVRAInAppPurchaseProductCache::sharedInstance(), std::move(logEvent));
        return made;
    });
}

ZVRAInAppPurchaseTransactionReporter::ZVRAInAppPurchaseTransactionReporter(std::shared_ptr<ZVRAInAppPurchaseProductCache> cache, EventLogger logEvent)
    : cache_(std::move(cache)), logEvent_(std::move(logEvent))
{
}

ZVRAInAppPurchaseTransactionReporter::~ZVRAInAppPurchaseTransactionReporter()
{
    // queue_ is weak, so the reporter does not keep the payment queue alive; if the queue is gone
    // there is nothing to unregister from.
    if (auto queue = queue_.lock())
        queue->removeTransactionObserver(this);
}

void ZVRAInAppPurchaseTransactionReporter::enableReporting(std::shared_ptr<platform::PaymentQueue> queue)
{
    std::lock_guard lock(mutex_);
    // A second call returns here, so the reporter is added as an observer only once.
    if (reportingEnabled_ || reportingWasDisabled_)
        return;
    if (!queue)
        queue = platform::PaymentQueue::defaultQueue();
    // shared_from_this needs a reporter owned by a shared_ptr and throws otherwise. The flag is
    // set after this call, so it stays false in that case.
    queue->addTransactionObserver(shared_from_this());
    queue_ = queue;
    reportingEnabled_ = true;
}

void ZVRAInAppPurchaseTransactionReporter::disableReporting()
{
    std::lock_guard lock(mutex_);
    // Set before the early return, so that disabling a reporter that was never enabled also blocks
    // every later enableReporting.
    reportingWasDisabled_ = true;
    if (!reportingEnabled_)
        return;
    if (auto queue = queue_.lock())
        queue->removeTransactionObserver(this);
    reportingEnabled_ = false;
}

bool ZVRAInAppPurchaseTransactionReporter::reportingEnabled() const
{
    std::lock_guard lock(mutex_);
    return reportingEnabled_;
}

bool ZVRAInAppPurchaseTransactionReporter::reportingWasDisabled() const
{
    std::lock_guard lock(mutex_);
    return reportingWasDisabled_;
}

void ZVRAInAppPurchaseTransactionReporter::updatedTransactions(platform::PaymentQueue&, const platform::TransactionList& transactions)
{
    std::vector<platform::Dictionary> descriptions;
    std::set<std::string> missing;
    for (const auto& transaction : transactions) {
        // Other transaction states, and null entries, are passed over.
        if (!transaction || transaction->transactionState() != platform::PaymentTransactionState::Purchased)
            continue;
        std::string identifier = transaction->payment().productIdentifier;
        if (identifier.empty())
            continue;
        // missing is a set while descriptions is a list: two purchases of the same unknown product
        // ask the store for it once but are still reported as two events.
        if (!cache_->cachedProductForProductIdentifier(identifier))
            missing.insert(identifier);
        descriptions.push_back({{"product_id", identifier}, {"quantity", transaction->payment().quantity}});
    }
    if (descriptions.empty())
        return;
    auto global = platform::DispatchQueue::global(platform::DispatchQueue::QualityOfService::Default);
    // Held weakly, so a pending store request does not keep the reporter alive; if it is gone by
    // then, the purchases are not reported.
    std::weak_ptr<ZVRAInAppPurchaseTransactionReporter> weak = weak_from_this();
    auto report = [weak, descriptions] {
        if (auto reporter = weak.lock())
            reporter->reportTransactionsFromArray(descriptions);
    };
    // Both branches report on the global queue. When even one product is missing, the whole batch
    // waits for the store, including purchases whose products are cached. The report runs after a
    // failed request too, so the cached ones still get through.
    if (missing.empty())
        global->async(report);
    else
        cache_->requestProductsWithProductIdentifiers(missing, global, [report](const auto&, const auto&, const auto&) { report(); });
}

void ZVRAInAppPurchaseTransactionReporter::reportTransactionsFromArray(const std::vector<platform::Dictionary>& descriptions)
{
    for (const platform::Dictionary& description : descriptions) {
        const std::string* identifier = description.find("product_id") ? description.find("product_id")->asString() : nullptr;
        std::optional<platform::Product> product = identifier ? cache_->cachedProductForProductIdentifier(*identifier) : std::nullopt;
        // The product is still unknown after the request, or has been dropped from the cache
        // since, so there is no price to report.
        if (!product)
            continue;
        // Starts from a copy of the description, which brings "product_id" and "quantity" into the
        // event.
        platform::Dictionary parameters = description;
        std::optional<std::int64_t> price = microUnits(product->price);
        if (price)
            parameters.set("price", *price);
        if (const Value* quantity = description.find("quantity"); quantity && quantity->asInteger()) {
            // The total is formed in decimal from the full price rather than from the truncated
            // micro-units. A price of 0.0000015 gives a "price" of 1, but two of them give a
            // "value" of 3, not 2. In the ordinary case, 1.99 bought three times gives 1990000 and
            // 5970000.
            std::optional<platform::DecimalNumber> total = product->price.multiplyingBy(*quantity->asInteger());
            if (std::optional<std::int64_t> value = total ? microUnits(*total) : std::nullopt)
                parameters.set("value", *value);
        }
        if (!product->currencyCode.empty())
            parameters.set("currency", product->currencyCode);
        if (!product->localizedTitle.empty())
            parameters.set("product_name", product->localizedTitle);
        parameters.set("_c", std::int64_t(1));
        // An amount out of range or an empty currency code leaves its key unset, and the event is
        // then dropped rather than sent incomplete. "product_name" may be missing.
        if (parameters.find("price") && parameters.find("value") && parameters.find("currency") && parameters.find("product_id"))
            logEvent_("_iap", parameters);
    }
}
