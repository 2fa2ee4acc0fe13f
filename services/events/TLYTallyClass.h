#pragma once
// How other kits reach the event kit without linking it. The event kit registers, in the platform's
// ClassRegistry, a class named kTLYTallyClassName made for the base TLYTallyClass and answering the
// two capabilities below (Tally::registerKit does it). The crash kit, at the launch after a crash:
//
//   auto& classes = platform::ClassRegistry::shared();
//   if (classes.respondsTo(kTLYTallyClassName, kTLYLogPreviousSessionCrashedCapability))
//       if (auto tally = classes.create<TLYTallyClass>(kTLYTallyClassName))
//           tally->logPreviousSessionCrashedOnDate(crashDate);   // on the main queue
//
// and, when it starts, tally->startWithBetaToken(token); the application's custom events given to the
// crash kit go on with tally->logCustomEventWithName(name, attributes). When nothing is registered,
// the crash kit goes on without events. Instances made by name all stand for the one event kit of
// the process.
//
// Thread: both calls may be made from any thread.

#include "platform/core/Date.h"
#include "platform/core/Value.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kTLYTallyClassName = "TallyClassMethods";
inline constexpr std::string_view kTLYStartWithBetaTokenCapability = "startWithBetaToken:";
inline constexpr std::string_view kTLYLogPreviousSessionCrashedCapability = "logPreviousSessionCrashedOnDate:";
inline constexpr std::string_view kTLYLogCustomEventCapability = "logCustomEventWithName:customAttributes:";

class TLYTallyClass {
public:
    virtual ~TLYTallyClass() = default;
    // Starts the kit once per process; later calls change nothing, whatever token they bring.
    virtual void startWithBetaToken(const std::optional<std::string>& betaToken) = 0;
    // Records "app_crashed" for the previous launch at `crashDate` (the time of the crash); nothing
    // for no date or before the kit started.
    virtual void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& crashDate) = 0;
    // Records a custom event; called only on a class that answers kTLYLogCustomEventCapability.
    virtual void logCustomEventWithName(const std::string& /*name*/, const std::optional<platform::Dictionary>& /*attributes*/) {}
};
