#pragma once
// Tally: the event kit's public face. The application logs its own events here; the kit records
// life-cycle events and a crash of the previous launch by itself.
//
// Start-up: Tally::registerKit() once, before Harbor::with(...), makes the kit known to the kit
// host (which starts it beside the crash kit, or on its own) and to the crash kit (TLYTallyClass.h).
// Harbor::with then calls Tally's initializeIfNeeded, or the crash kit calls startWithBetaToken.
// Before the kit has started every log call does nothing. At exit, Tally::shutdown() stops the
// kit's timer and waits for its queued file work; files not yet sent leave at the next launch.
//
//   Tally::registerKit();
//   Harbor::with({...});
//   Tally::logCustomEventWithName("forecast_opened", platform::Dictionary{{"place", "Oslo"}});
//   ...
//   Tally::shutdown();
//
// Thread: every method may be called from any thread.

#include "services/events/TLYEvent.h"
#include "services/events/TLYTallyController.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kTallyKitBundleIdentifier = "com.harborkit.tally.ios";
inline constexpr const char* kTallyKitDisplayVersion = "1.3.4";
inline constexpr const char* kTallyKitBuildVersion = "26";

class Tally {
public:
    using Text = TLYPredefinedEvent::Text;
    using Number = TLYPredefinedEvent::Number;
    using Flag = TLYPredefinedEvent::Flag;
    using Attributes = TLYPredefinedEvent::Attributes;

    static Tally& sharedInstance();

    // Registers the kit class "Tally" with the kit host and the class the crash kit calls by name.
    static void registerKit();
    // The kit protocol's entry: defers to the crash kit when it is registered (it then starts this
    // kit with its beta token), otherwise starts without one.
    static void initializeIfNeeded();
    static void startWithBetaToken(const std::optional<std::string>& betaToken);
    // The crash kit's call at the launch after a crash, with the time of the crash.
    static void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& date);
    // Stops the timer and observers and waits for the queued work (at most `timeoutSeconds`).
    static bool shutdown(double timeoutSeconds = 30);

    static void logSignUpWithMethod(Text method, Flag success, const Attributes& customAttributes = std::nullopt);
    static void logLoginWithMethod(Text method, Flag success, const Attributes& customAttributes = std::nullopt);
    static void logShareWithMethod(Text method, Text contentName, Text contentType, Text contentId,
        const Attributes& customAttributes = std::nullopt);
    static void logInviteWithMethod(Text method, const Attributes& customAttributes = std::nullopt);
    // Prices are decimal text ("9.99").
    static void logPurchaseWithPrice(Text price, Text currency, Flag success, Text itemName, Text itemType, Text itemId,
        const Attributes& customAttributes = std::nullopt);
    static void logLevelStart(Text levelName, const Attributes& customAttributes = std::nullopt);
    static void logLevelEnd(Text levelName, Number score, Flag success, const Attributes& customAttributes = std::nullopt);
    static void logAddToCartWithPrice(Text price, Text currency, Text itemName, Text itemType, Text itemId,
        const Attributes& customAttributes = std::nullopt);
    static void logStartCheckoutWithPrice(Text price, Text currency, Number itemCount,
        const Attributes& customAttributes = std::nullopt);
    static void logRating(Number rating, Text contentName, Text contentType, Text contentId,
        const Attributes& customAttributes = std::nullopt);
    static void logContentViewWithName(Text contentName, Text contentType, Text contentId,
        const Attributes& customAttributes = std::nullopt);
    static void logSearchWithQuery(Text query, const Attributes& customAttributes = std::nullopt);
    static void logCustomEventWithName(const std::string& name, const Attributes& customAttributes = std::nullopt);

    // Nothing until the kit has started.
    std::shared_ptr<TLYTallyController> tallyController() const;
    void startWithToken(const std::optional<std::string>& betaToken);

private:
    Tally() = default;
    static void log(std::shared_ptr<const TLYEvent> event);

    std::once_flag started_;
    mutable std::mutex mutex_;
    std::shared_ptr<TLYTallyController> tallyController_;
};
