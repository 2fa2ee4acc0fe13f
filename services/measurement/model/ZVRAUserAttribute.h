#pragma once
// ZVRAUserAttribute: a user property as the engine stores and sends it. Public when its name does not
// begin with "_". ZVRARawEventData: an event row read back from the store.
//
// Thread: any (a value type).

#include "platform/core/Result.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/model/ZVRAValue.h"
#include "services/measurement/proto/upload.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class ZVRAUserAttribute {
public:
    // Nothing unless the name is a valid internal user-property name and the value a valid internal
    // user-property value.
    static std::optional<ZVRAUserAttribute> initWithName(const std::string& name, const ZVRAValue& value, double lastSetTimestamp);

    const std::string& name() const { return name_; }
    const ZVRAValue& value() const { return value_; }
    double lastSetTimestamp() const { return lastSetTimestamp_; }
    bool isPublic() const;
    measurement::ACPUserAttribute protoUserAttribute() const;

    friend bool operator==(const ZVRAUserAttribute&, const ZVRAUserAttribute&) = default;

private:
    ZVRAUserAttribute(std::string name, ZVRAValue value, double lastSetTimestamp)
        : name_(std::move(name)), value_(std::move(value)), lastSetTimestamp_(lastSetTimestamp) {}

    std::string name_;
    ZVRAValue value_;
    double lastSetTimestamp_;
};

// A raw-event row read back: the rebuilt event, its row id (never negative), the fingerprint of
// the metadata it was logged under and the size of its stored wire form (0 when not read from a row).
class ZVRARawEventData {
public:
    // Nothing for a negative row id (logged).
    static std::optional<ZVRARawEventData> initWithRawEvent(ZVRAEvent rawEvent, std::int64_t rowID, std::int64_t metadataFingerprint,
        std::size_t storedSize = 0);

    const ZVRAEvent& rawEvent() const { return rawEvent_; }
    std::int64_t rowID() const { return rowID_; }
    std::int64_t metadataFingerprint() const { return metadataFingerprint_; }
    std::size_t storedSize() const { return storedSize_; }

private:
    ZVRARawEventData(ZVRAEvent rawEvent, std::int64_t rowID, std::int64_t metadataFingerprint, std::size_t storedSize)
        : rawEvent_(std::move(rawEvent)), rowID_(rowID), metadataFingerprint_(metadataFingerprint), storedSize_(storedSize) {}

    ZVRAEvent rawEvent_;
    std::int64_t rowID_;
    std::int64_t metadataFingerprint_;
    std::size_t storedSize_;
};

// Marks `path` as excluded from device backup.
platform::Result<void> zvra_excludeFromBackup(const std::string& path);
