#pragma once
// ZVRAEvent: one event as the engine handles it, with its parameters normalised. What a caller passes
// is never refused as a whole for a bad parameter: the parameter is dropped and the first thing that
// went wrong is recorded inside the event as "_err" (with "_ev" naming the culprit and "_el" its
// length), so the service sees that the application logs something the engine could not keep.
//
// Every event carries "_o", its origin ("app" or "auto", or a forwarded origin ending in "+tms").
// Flags are int64 parameters equal to 1: "_c" conversion, "_r" real-time, "_dbg" debug.
//
// Thread: any (a value type).

#include "platform/core/Value.h"
#include "services/measurement/model/ZVRAValue.h"
#include "services/measurement/proto/upload.pb.h"

#include <map>
#include <optional>
#include <string>

// Parameter name → value, in name order (so the wire order of an event's parameters is stable).
using ZVRAParameters = std::map<std::string, ZVRAValue, std::less<>>;

inline constexpr int kZVRAMaxPublicEventParameters = 25;

class ZVRAEvent {
public:
    // Nothing when the origin or the name fails its test (logged by the validator).
    static std::optional<ZVRAEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
        double timestamp, double previousTimestamp, const platform::Dictionary& parameters);
    static std::optional<ZVRAEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
        double timestamp, double previousTimestamp, const ZVRAParameters& parameters);

    // An event read back from the engine's own store: its parameters were normalised when it was
    // logged, so they are taken as they are; the origin and name are checked again.
    static std::optional<ZVRAEvent> initWithStoredParameters(const std::string& origin, std::string name, double timestamp,
        double previousTimestamp, ZVRAParameters parameters);
    // `parameters` checked under the public or the internal rules (see the class comment); an empty
    // input gives an empty result.
    static ZVRAParameters normalizedParametersForParameters(const platform::Dictionary& parameters, bool isPublicEvent);

    // Copies are internal events: their parameters are normalised again under the internal rules.
    std::optional<ZVRAEvent> copyWithPreviousTimestamp(double previousTimestamp) const;
    std::optional<ZVRAEvent> copyWithParameters(const ZVRAParameters& parameters) const;

    const std::string& origin() const { return origin_; }
    const std::string& name() const { return name_; }
    double timestamp() const { return timestamp_; }
    double previousTimestamp() const { return previousTimestamp_; }
    const ZVRAParameters& parameters() const { return parameters_; }

    bool isConversion() const { return hasFlag("_c"); }
    // Clearing a conversion flag that was set records "_err" = 10; setting it removes that error.
    void setIsConversion(bool isConversion);
    bool isRealtime() const { return hasFlag("_r"); }
    void setIsRealtime(bool isRealtime) { setFlag("_r", isRealtime); }
    bool isDebug() const { return hasFlag("_dbg"); }
    void setIsDebug(bool isDebug) { setFlag("_dbg", isDebug); }

    // The wire form; times in milliseconds, truncated toward zero.
    measurement::ACPEvent protoEvent() const;

    friend bool operator==(const ZVRAEvent&, const ZVRAEvent&) = default;

private:
    ZVRAEvent() = default;
    static bool isValidOriginAndName(const std::string& origin, bool isPublic, const std::string& name);
    // The event of an origin and name already checked, with its parameters as they are.
    static ZVRAEvent withCheckedParts(const std::string& origin, std::string name, double timestamp, double previousTimestamp,
        ZVRAParameters parameters);
    bool hasFlag(const char* name) const;
    void setFlag(const char* name, bool set);

    std::string origin_;
    std::string name_;
    double timestamp_ = 0;
    double previousTimestamp_ = 0;
    ZVRAParameters parameters_;
};

// Seconds as int64 milliseconds, truncated toward zero; out-of-range times saturate.
std::int64_t zvra_millisecondsFromSeconds(double seconds);
