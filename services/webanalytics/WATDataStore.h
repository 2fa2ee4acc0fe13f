#pragma once
// WATDataStore: what the hit parameter model needs from the hit store: the client id and the
// advertising-identifier bookkeeping. The store itself runs on WATThread; its implementations must
// not be called while a tracker or facade lock is held and the call waits for that thread.
//
// Thread: any (implementations synchronise).

#include <cstdint>
#include <optional>
#include <string>

class WATDataStore {
public:
    virtual ~WATDataStore() = default;
    virtual std::string clientId() = 0;
    virtual void setClientId(std::string clientId) = 0;
    virtual std::optional<std::string> hashedIdfa() = 0;
    virtual void setHashedIdfa(std::string hash) = 0;
    virtual std::int64_t idfaChangeCount() = 0;
    virtual void setIdfaChangeCount(std::int64_t count) = 0;
    // Seconds since 1970.
    virtual double lastChangeTimeStamp() = 0;
    virtual void setLastChangeTimeStamp(double seconds) = 0;
};
