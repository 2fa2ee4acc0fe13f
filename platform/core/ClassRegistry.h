#pragma once
// ClassRegistry: classes known by name at run time. A class registers its name, a factory and the
// capabilities it answers (the method names callers ask about before calling optional ones); code can
// then look a class up, ask whether it answers a capability, and make instances by name. Archive
// decoding and configurable class names use it.
//
// Factories are typed: a class registered for base B is created through create<B>(name); asking
// with another type gives null rather than a wrong cast.
//
// Thread: any.
//
// Usage:
//   ClassRegistry::shared().registerClass<Place>("ZEPlace", [] { return std::make_shared<Place>(); },
//       {"encodeWithCoder", "initWithCoder"});
//   if (ClassRegistry::shared().respondsTo("ZEPlace", "initWithCoder")) ...
//   std::shared_ptr<Place> p = ClassRegistry::shared().create<Place>("ZEPlace");

#include "platform/core/ThreadAnnotations.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class ClassRegistry {
public:
    ClassRegistry() = default;
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    static ClassRegistry& shared();

    // Registers `name`, replacing an earlier registration of the same name.
    template <typename Base>
    void registerClass(std::string name, std::function<std::shared_ptr<Base>()> factory,
        std::set<std::string, std::less<>> capabilities = {})
    {
        std::lock_guard lock(mutex_);
        classes_[std::move(name)] = ClassInfo{std::move(factory), std::move(capabilities)};
    }
    // Removes `name`; returns whether it was registered.
    bool unregisterClass(std::string_view name);

    bool isRegistered(std::string_view name) const;
    // Whether class `name` is registered and answers `capability`.
    bool respondsTo(std::string_view name, std::string_view capability) const;

    // A new instance of class `name` as a Base; null when the name is unknown or was registered for
    // another base type. Caller owns the result.
    template <typename Base>
    std::shared_ptr<Base> create(std::string_view name) const
    {
        std::function<std::shared_ptr<Base>()> factory;
        {
            std::lock_guard lock(mutex_);
            auto it = classes_.find(name);
            if (it == classes_.end())
                return nullptr;
            const auto* typed = std::any_cast<std::function<std::shared_ptr<Base>()>>(&it->second.factory);
            if (!typed)
                return nullptr;
            factory = *typed;
        }
        // Called unlocked: a factory may consult the registry.
        return factory ? factory() : nullptr;
    }

private:
    struct ClassInfo {
        std::any factory;
        std::set<std::string, std::less<>> capabilities;
    };
    mutable std::mutex mutex_;
    std::map<std::string, ClassInfo, std::less<>> classes_ GUARDED_BY(mutex_);
};

} // namespace platform
