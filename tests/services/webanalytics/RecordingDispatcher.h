/*
 * Lets a test see what trackers queue without anything being sent. While a
 * ScopedRecordingDispatcher exists, the class registry answers "WATBatchingDispatcher" with one
 * shared RecordingDispatcher, which keeps queued models and counts dispatches. Its client id comes
 * from the MemoryDataStore it owns. Dispatcher and data store each guard their fields with a mutex
 * of their own, so trackers may call from other threads while the test reads.
 */
#pragma once
// A dispatcher that records the model copies trackers hand it, and a hit store held in memory.

#include "services/webanalytics/WATDataStore.h"
#include "services/webanalytics/WATDispatchSender.h"
#include "services/webanalytics/WATTrackerModel.h"

#include "platform/core/ClassRegistry.h"

#include <mutex>
#include <vector>

// Starts with a fixed client id, so tests can expect a known value, and with no hashed IDFA, which
// reads as std::nullopt until one is set.
class MemoryDataStore final : public WATDataStore {
public:
    std::string clientId() override { std::lock_guard l(m_); return clientId_; }
    void setClientId(std::string id) override { std::lock_guard l(m_); clientId_ = std::move(id); }
    std::optional<std::string> hashedIdfa() override { std::lock_guard l(m_); return hashedIdfa_; }
    void setHashedIdfa(std::string hash) override { std::lock_guard l(m_); hashedIdfa_ = std::move(hash); }
    std::int64_t idfaChangeCount() override { std::lock_guard l(m_); return changes_; }
    void setIdfaChangeCount(std::int64_t count) override { std::lock_guard l(m_); changes_ = count; }
    double lastChangeTimeStamp() override { std::lock_guard l(m_); return changeTime_; }
    void setLastChangeTimeStamp(double seconds) override { std::lock_guard l(m_); changeTime_ = seconds; }

private:
    std::mutex m_;
    std::string clientId_ = "35009a79-1a05-49d7-b876-2b884d0f825b";
    std::optional<std::string> hashedIdfa_;
    std::int64_t changes_ = 0;
    double changeTime_ = 0;
};

class RecordingDispatcher final : public WATDispatchSender {
public:
    std::shared_ptr<WATDataStore> dataStore() override { return store; }
    void queueModel(std::shared_ptr<WATTrackerModel> model) override
    {
        std::lock_guard l(m_);
        // Models are kept in order of arrival, and dispatch() does not remove them, so a test sees
        // everything queued since construction.
        models_.push_back(std::move(model));
    }
    double dispatchInterval() override { std::lock_guard l(m_); return interval_; }
    void setDispatchInterval(double seconds) override { std::lock_guard l(m_); interval_ = seconds; }
    void dispatch() override { std::lock_guard l(m_); ++dispatches_; }
    // Counts as a dispatch too, then reports 0 at once on the calling thread. dispatch() has
    // released the non-recursive mutex by then, so the handler may call back into this object; it
    // must not be empty.
    void dispatchWithCompletionHandler(std::function<void(int)> handler) override { dispatch(); handler(0); }
    std::optional<std::string> clientId() override { return store->clientId(); }
    void setDryRun(bool dryRun) override { std::lock_guard l(m_); dryRun_ = dryRun; }
    void setOptOut(bool optOut) override { std::lock_guard l(m_); optOut_ = optOut; }

    // Returns a copy of the list, which later queueing does not change, though the models in it
    // are shared.
    std::vector<std::shared_ptr<WATTrackerModel>> models() const { std::lock_guard l(m_); return models_; }
    int dispatches() const { std::lock_guard l(m_); return dispatches_; }
    bool dryRun() const { std::lock_guard l(m_); return dryRun_; }
    bool optOut() const { std::lock_guard l(m_); return optOut_; }

    const std::shared_ptr<MemoryDataStore> store = std::make_shared<MemoryDataStore>();

private:
    mutable std::mutex m_;
    std::vector<std::shared_ptr<WATTrackerModel>> models_;
    double interval_ = 120;
    int dispatches_ = 0;
    bool dryRun_ = false;
    bool optOut_ = false;
};

// Registers a recording dispatcher as the facade's dispatcher class for the scope.
class ScopedRecordingDispatcher {
public:
    ScopedRecordingDispatcher()
    {
        platform::ClassRegistry::shared().registerClass<WATDispatchSender>("WATBatchingDispatcher",
            [d = dispatcher] { return std::static_pointer_cast<WATDispatchSender>(d); });
    }
    ~ScopedRecordingDispatcher() { platform::ClassRegistry::shared().unregisterClass("WATBatchingDispatcher"); }
    ScopedRecordingDispatcher(const ScopedRecordingDispatcher&) = delete;
    ScopedRecordingDispatcher& operator=(const ScopedRecordingDispatcher&) = delete;

    RecordingDispatcher* operator->() { return dispatcher.get(); }

    // Initialised before the constructor's body runs, so the lambda there captures a finished
    // dispatcher.
    const std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
};
