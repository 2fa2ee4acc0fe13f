#pragma once
// What the log writer needs from the session metadata: the name of the session line and its payload
// for a session that started at `startTime` (whole seconds since 1970).
//
// Thread: implementations are read-only once made, readable from any thread.

#include "platform/core/Value.h"

#include <cstdint>
#include <string>

class TLYMetadataSerializable {
public:
    virtual ~TLYMetadataSerializable() = default;
    virtual std::string eventName() const = 0;
    virtual platform::Dictionary dictionaryRepresentationWithStartTime(std::uint64_t startTime) const = 0;
};
