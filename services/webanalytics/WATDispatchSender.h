#pragma once
// WATDispatchSender: where a tracker's hits go. The batching dispatcher implements it; the facade
// finds its implementation by the class name "WATBatchingDispatcher" in the platform class registry.
//
// Thread: any. queueModel must only hand the copy over (to WATThread) and never wait for it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WATDataStore;
class WATTrackerModel;

class WATDispatchSender {
public:
    virtual ~WATDispatchSender() = default;
    virtual std::shared_ptr<WATDataStore> dataStore() = 0;
    // Takes a hit: a snapshot of a tracker's model with the hit laid over it.
    virtual void queueModel(std::shared_ptr<WATTrackerModel> model) = 0;
    virtual double dispatchInterval() = 0;
    virtual void setDispatchInterval(double seconds) = 0;
    virtual void dispatch() = 0;
    // 0 nothing to send, 1 sent, 2 failed.
    virtual void dispatchWithCompletionHandler(std::function<void(int result)> handler) = 0;
    virtual std::optional<std::string> clientId() = 0;
    virtual void setDryRun(bool dryRun) = 0;
    // Opting out deletes what is stored and drops what is queued while it lasts.
    virtual void setOptOut(bool optOut) = 0;
};
