/*
 * Connects the event kit's static calls to one process-wide controller. registerKit() announces
 * the kit to the kit host and to the class registry, and either route of start-up ends in
 * startWithToken(), which builds the controller once. The public log calls turn their arguments
 * into an event and pass it to log(), which hands it to the controller or drops it when there is
 * none yet. The controller pointer is the state shared between threads, so it is read and written
 * under the mutex.
 */
#include "services/events/Tally.h"

#include "services/events/TLYLogger.h"
#include "services/events/TLYTallyClass.h"

#include "services/kithost/Harbor.h"

#include "platform/core/ClassRegistry.h"

namespace {

// What the crash kit makes by name: every instance speaks for the one kit of the process.
class TallyClassMethods final : public TLYTallyClass {
public:
    void startWithBetaToken(const std::optional<std::string>& betaToken) override { Tally::startWithBetaToken(betaToken); }
    void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& crashDate) override
    {
        Tally::logPreviousSessionCrashedOnDate(crashDate);
    }
    void logCustomEventWithName(const std::string& name, const std::optional<platform::Dictionary>& attributes) override
    {
        Tally::logCustomEventWithName(name, attributes);
    }
};

} // namespace

// Creates the object on first use, also when the first call is a log call or shutdown() before
// start-up; such an instance simply has no controller yet.
Tally& Tally::sharedInstance()
{
    static Tally* instance = new Tally(); // lives until the process ends, as the kit's queue may
    return *instance;
}

// Fills in two separate registrations: the kit host gets a table of callbacks, while the class
// registry gets a factory and the names of the three calls the class can answer. None of this
// starts the kit; that waits for initializeIfNeeded() or startWithBetaToken().
void Tally::registerKit()
{
    auto kit = std::make_shared<HBRKitClass>();
    kit->name = "Tally";
    kit->bundleIdentifier = [] { return std::string(kTallyKitBundleIdentifier); };
    kit->kitDisplayVersion = [] { return std::string(kTallyKitDisplayVersion); };
    kit->kitBuildVersion = [] { return std::string(kTallyKitBuildVersion); };
    kit->initializeIfNeeded = [] { Tally::initializeIfNeeded(); };
    HBRRegisterKitClass(kit);
    platform::ClassRegistry::shared().registerClass<TLYTallyClass>(std::string(kTLYTallyClassName),
        [] { return std::make_shared<TallyClassMethods>(); },
        {std::string(kTLYStartWithBetaTokenCapability), std::string(kTLYLogPreviousSessionCrashedCapability),
            std::string(kTLYLogCustomEventCapability)});
}

void Tally::initializeIfNeeded()
{
    const HBRKitClassPtr crashKit = HBRKitClassNamed("Mayday");
    // All three conditions are needed before handing over: the class is registered, it follows the
    // kit protocol, and its callback is set, since calling an empty std::function would throw. If
    // one fails, this kit starts itself without a beta token.
    if (crashKit && crashKit->conformsToHBRKit && crashKit->initializeIfNeeded) {
        crashKit->initializeIfNeeded();
        return;
    }
    startWithBetaToken(std::nullopt);
}

void Tally::startWithBetaToken(const std::optional<std::string>& betaToken)
{
    sharedInstance().startWithToken(betaToken);
}

void Tally::startWithToken(const std::optional<std::string>& betaToken)
{
    // The first call decides the beta token: after a start with std::nullopt, a later call with a
    // token changes nothing. Threads that arrive during the first start wait here until it has
    // finished.
    std::call_once(started_, [&] {
        const std::shared_ptr<Harbor> harbor = Harbor::sharedSDK();
        TLYLogger::sharedLogger().setDebugMode(harbor->debug());
        TLYLogger::sharedLogger().log("Initialized");
        auto controller =
            TLYTallyController::create(betaToken, TLYTallyController::rootDirectory(), TLYHostFacts::fromHarbor(harbor));
        // The mutex is taken only to publish the finished controller. Log calls made while
        // create() is running therefore find no controller and return at once instead of waiting
        // for start-up.
        std::lock_guard lock(mutex_);
        tallyController_ = std::move(controller);
    });
}

// Hands out a copy of the pointer made under the lock, so the caller keeps the controller alive
// for the length of its call without holding the mutex.
std::shared_ptr<TLYTallyController> Tally::tallyController() const
{
    std::lock_guard lock(mutex_);
    return tallyController_;
}

// A kit that never started has nothing to wait for and reports true. The controller pointer stays
// in place afterwards, so later log calls still reach the controller.
bool Tally::shutdown(double timeoutSeconds)
{
    const std::shared_ptr<TLYTallyController> controller = sharedInstance().tallyController();
    return !controller || controller->shutdown(timeoutSeconds);
}

void Tally::logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& date)
{
    // Without a date there is no crash to record, so the call ends before the controller is looked
    // up.
    if (!date)
        return;
    if (const std::shared_ptr<TLYTallyController> controller = sharedInstance().tallyController())
        controller->logCrashEvent(std::make_shared<TLYCrashEvent>(*date, 0));
}

// Shared end of the public log calls. The event is already built when it arrives here, so its
// arguments are processed even when the kit has not started and the event is then dropped.
void Tally::log(std::shared_ptr<const TLYEvent> event)
{
    if (const std::shared_ptr<TLYTallyController> controller = sharedInstance().tallyController())
        controller->logEvent(std::move(event));
}

void Tally::logSignUpWithMethod(Text method, Flag success, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::signUpEvent(method, success, customAttributes));
}

void Tally::logLoginWithMethod(Text method, Flag success, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::loginEvent(method, success, customAttributes));
}

void Tally::logShareWithMethod(Text method, Text contentName, Text contentType, Text contentId,
    const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::shareEvent(method, contentName, contentType, contentId, customAttributes));
}

void Tally::logInviteWithMethod(Text method, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::inviteEvent(method, customAttributes));
}

void Tally::logPurchaseWithPrice(Text price, Text currency, Flag success, Text itemName, Text itemType, Text itemId,
    const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::purchaseEvent(price, currency, success, itemName, itemType, itemId, customAttributes));
}

void Tally::logLevelStart(Text levelName, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::levelStartEvent(levelName, customAttributes));
}

void Tally::logLevelEnd(Text levelName, Number score, Flag success, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::levelEndEvent(levelName, score, success, customAttributes));
}

void Tally::logAddToCartWithPrice(Text price, Text currency, Text itemName, Text itemType, Text itemId,
    const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::addToCartEvent(price, currency, itemName, itemType, itemId, customAttributes));
}

void Tally::logStartCheckoutWithPrice(Text price, Text currency, Number itemCount, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::startCheckoutEvent(price, currency, itemCount, customAttributes));
}

void Tally::logRating(Number rating, Text contentName, Text contentType, Text contentId,
    const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::ratingEvent(rating, contentName, contentType, contentId, customAttributes));
}

void Tally::logContentViewWithName(Text contentName, Text contentType, Text contentId,
    const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::contentViewEvent(contentName, contentType, contentId, customAttributes));
}

void Tally::logSearchWithQuery(Text query, const Attributes& customAttributes)
{
    log(TLYPredefinedEvent::searchEvent(query, customAttributes));
}

void Tally::logCustomEventWithName(const std::string& name, const Attributes& customAttributes)
{
    log(std::make_shared<TLYCustomEvent>(name, customAttributes));
}
