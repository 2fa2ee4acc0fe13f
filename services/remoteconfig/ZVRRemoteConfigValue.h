#pragma once
// ZVRRemoteConfigValue: one configuration value, the bytes a layer holds with where they came from,
// read as text, number, bytes or truth value. ZVRRemoteConfigSettings: the caller's fetch settings.
//
// Thread: immutable values (setSource() aside); any thread.

#include "platform/core/Value.h"

#include <optional>
#include <string>

namespace zvr {

// Where a value came from.
enum ZVRRemoteConfigSource : int {
    ZVRRemoteConfigSourceRemote = 0,  // fetched and activated
    ZVRRemoteConfigSourceDefault = 1, // set by the application
    ZVRRemoteConfigSourceStatic = 2,  // the empty value given when nothing is found
};

class ZVRRemoteConfigValue {
public:
    // The empty static value.
    ZVRRemoteConfigValue() = default;
    ZVRRemoteConfigValue(platform::Data data, int source) : data_(std::move(data)), source_(source) {}

    const platform::Data& dataValue() const { return data_; }
    int source() const { return source_; }
    void setSource(int source) { source_ = source; }

    // The bytes as UTF-8 text; nothing when they are not valid UTF-8.
    std::optional<std::string> stringValue() const;
    // The decimal number the text begins with, in the C locale; 0 when it is not a number.
    double numberValue() const;
    // True when, after leading white space, a sign and zeros, the text begins with Y, y, T, t or 1-9.
    bool boolValue() const;
    // "<ZVRRemoteConfigValue: 0x…, Boolean: …, String: …, Number: …, Data: …, Source: …>".
    std::string debugDescription() const;

    friend bool operator==(const ZVRRemoteConfigValue&, const ZVRRemoteConfigValue&) = default;

private:
    platform::Data data_;
    int source_ = ZVRRemoteConfigSourceStatic;
};

class ZVRRemoteConfigSettings {
public:
    explicit ZVRRemoteConfigSettings(bool developerModeEnabled = false) : developerModeEnabled_(developerModeEnabled) {}
    bool isDeveloperModeEnabled() const { return developerModeEnabled_; }

private:
    bool developerModeEnabled_;
};

} // namespace zvr
