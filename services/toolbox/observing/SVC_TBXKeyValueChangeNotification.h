#pragma once
// SVC_TBXKeyValueChangeNotification: one change delivered by the observing centre: the key path, the
// observed object, the user information given at registration, and the change ("kind" 1, and "new"
// and "old" as the registration asked for).
//
// A plain value: copies compare equal to their original.
//
// Thread: any.

#include "services/toolbox/observing/TBXKeyValueObservable.h"

#include <memory>
#include <string>

inline constexpr const char* kTBXKeyValueChangeKindKey = "kind";
inline constexpr const char* kTBXKeyValueChangeNewKey = "new";
inline constexpr const char* kTBXKeyValueChangeOldKey = "old";
inline constexpr std::int64_t kTBXKeyValueChangeSetting = 1;

class SVC_TBXKeyValueChangeNotification {
public:
    SVC_TBXKeyValueChangeNotification(std::string keyPath, std::shared_ptr<TBXKeyValueObservable> object,
        platform::Value userInfo, platform::Dictionary change)
        : keyPath_(std::move(keyPath)), object_(std::move(object)), userInfo_(std::move(userInfo)), change_(std::move(change))
    {
    }

    const std::string& keyPath() const { return keyPath_; }
    const std::shared_ptr<TBXKeyValueObservable>& object() const { return object_; }
    const platform::Value& userInfo() const { return userInfo_; }
    const platform::Dictionary& change() const { return change_; }

    // All four fields equal (the object by identity).
    bool isEqual(const SVC_TBXKeyValueChangeNotification& other) const;
    std::size_t hash() const;
    std::string description() const;
    friend bool operator==(const SVC_TBXKeyValueChangeNotification& a, const SVC_TBXKeyValueChangeNotification& b)
    {
        return a.isEqual(b);
    }

private:
    std::string keyPath_;
    std::shared_ptr<TBXKeyValueObservable> object_;
    platform::Value userInfo_;
    platform::Dictionary change_;
};
