#pragma once
// The small types the network facade, the URL session layer and the reachability checker share: the
// logger and reachability delegate protocols with the network log levels, the network errors, and
// ZVRMutableDictionary, a map guarded for use from several threads.
//
// Thread: ZVRMutableDictionary is safe from any thread: every operation is serialized by its lock,
// so a read after a write from the same thread sees that write. The rest are plain types.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zvr {

enum class ZVRNetworkLogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };
// "ERROR", "WARNING", "INFO", "DEBUG".
std::string_view ZVRNetworkLogLevelName(ZVRNetworkLogLevel level);

class ZVRNetworkLoggerDelegate {
public:
    virtual ~ZVRNetworkLoggerDelegate() = default;
    virtual void zvrNetwork_logWithLevel(
        ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts) = 0;
    virtual void zvrNetwork_logWithLevel(ZVRNetworkLogLevel level, std::string_view message, std::string_view context)
    {
        zvrNetwork_logWithLevel(level, message, std::vector<std::string>{std::string(context)});
    }
    virtual void zvrNetwork_logWithLevel(ZVRNetworkLogLevel level, std::string_view message)
    {
        zvrNetwork_logWithLevel(level, message, std::vector<std::string>{});
    }
};

class ZVRNetworkReachabilityDelegate {
public:
    virtual ~ZVRNetworkReachabilityDelegate() = default;
    virtual void reachabilityDidChange() = 0;
};

inline constexpr std::string_view kZVRNetworkErrorDomain = "no.ze.weather.services.core.network";
inline constexpr std::string_view kZVRNetworkErrorContext = "Context";

enum ZVRErrorCodeNetwork : std::int64_t {
    ZVRErrorCodeNetworkInvalidURL = 1,
    ZVRErrorCodeNetworkSessionTaskCreation = 2,
    ZVRErrorCodeNetworkPayloadCompression = 3,
    ZVRErrorCodeNetworkInvalidResponse = 4,
    ZVRErrorCodeNetworkEmptyResponse = 5,
};

// The network error for `code`, with its "Context" text.
platform::Error ZVRNetworkError(std::int64_t code);

// A map from keys to values that any thread may use.
template <typename Key, typename Value>
class ZVRMutableDictionary {
public:
    std::optional<Value> objectForKey(const Key& key) const
    {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end())
            return std::nullopt;
        return it->second;
    }
    // A missing object removes the key.
    void setObject(std::optional<Value> object, const Key& key)
    {
        std::lock_guard lock(mutex_);
        if (object)
            map_.insert_or_assign(key, std::move(*object));
        else
            map_.erase(key);
    }
    void removeObjectForKey(const Key& key)
    {
        std::lock_guard lock(mutex_);
        map_.erase(key);
    }
    void removeAllObjects()
    {
        std::lock_guard lock(mutex_);
        map_.clear();
    }
    // Removes the key and returns what it held.
    std::optional<Value> takeObjectForKey(const Key& key)
    {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end())
            return std::nullopt;
        Value value = std::move(it->second);
        map_.erase(it);
        return value;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, Value, std::less<>> map_;
};

} // namespace zvr
