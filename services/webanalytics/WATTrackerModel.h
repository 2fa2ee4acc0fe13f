#pragma once
// WATTrackerModel: the hit parameters a tracker keeps between hits, the parameters every hit must
// carry and how the computed ones are obtained. A hit is a copy of the model with the hit's own
// parameters laid over it (copyWithOverride); buildDictionary turns such a copy into the final
// parameters on WATThread.
//
// Thread: a model is not synchronised; its tracker guards it with the tracker's lock, and a copy
// belongs to whoever holds it. The screen-view number and the cache buster are process-wide atomics.

#include "services/webanalytics/WATHitParameterNames.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WATAdIdAccess;
class WATDataStore;

class WATTrackerModel {
public:
    using Compute = std::optional<std::string> (WATTrackerModel::*)();

    // A null store has no client id and no advertising-identifier bookkeeping (a warning is logged).
    explicit WATTrackerModel(std::shared_ptr<WATDataStore> dataStore);

    // The stored value (the null value included); else the computed one; else nothing.
    std::optional<platform::Value> objectForKeyedSubscript(std::string_view name);
    // Stores `value` under `name`; nothing (nil) is stored as the null value.
    void setObject(std::optional<platform::Value> value, std::string name);

    std::shared_ptr<WATTrackerModel> copy() const;
    std::shared_ptr<WATTrackerModel> copyWithOverride(const WATParameters& overrides) const;

    // The hit's final parameters: required, then the model's own, then forced, then "&cid" and "&z".
    WATParameters buildDictionary();
    // Advances the process-wide screen-view number, wrapping from 2147483647 to 1.
    static void willSendScreenView();

    std::optional<std::string> language();
    std::optional<std::string> deviceModelVersion();
    std::optional<std::string> screenResolution();
    std::optional<std::string> clientId();
    std::optional<std::string> dataSource();
    std::optional<std::string> adsId();
    std::optional<std::string> cacheBuster();
    std::optional<std::string> crc();
    std::optional<std::string> idfa();
    std::optional<std::string> adTargetingEnabled();

    const WATParameters& parameters() const { return parameters_; }
    void setParameters(WATParameters parameters) { parameters_ = std::move(parameters); }
    const std::shared_ptr<WATDataStore>& dataStore() const { return dataStore_; }
    bool allowIDFACollection() const { return allowIDFACollection_; }
    void setAllowIDFACollection(bool allow) { allowIDFACollection_ = allow; }

    static const WATParameters& defaultParameters();
    static const WATParameters& forcedParameters();
    static const std::vector<std::string>& requiredParameters();
    static const std::vector<std::pair<std::string, Compute>>& methodsForKeys();

    // The screen-view number hits carry now (1..2147483647).
    static std::int32_t screenViewNumber();
    static void setScreenViewNumberForTesting(std::int32_t number);
    // Builds the process-wide tables again (after a test registered or removed the ad-id class or
    // changed the main bundle).
    static void reloadClassTablesForTesting();

private:
    struct Tables;
    static std::shared_ptr<const Tables> tables();
    static std::shared_ptr<const Tables> buildTables();
    static std::mutex tablesMutex_;
    static std::shared_ptr<const Tables> tables_;

    WATParameters parameters_;
    std::shared_ptr<WATDataStore> dataStore_;
    bool allowIDFACollection_ = false;
};
