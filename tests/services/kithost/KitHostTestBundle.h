/*
 * Writes the given dictionary as an XML Info.plist into a new folder and points ZE_RESOURCES at
 * it, then resets the shared instances so that none made earlier goes on with the old bundle.
 */
#pragma once
// A main bundle made for one test: a resources folder in a temporary container with the given
// information dictionary, in force while the object lives.

#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/Value.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <filesystem>
#include <fstream>

class KitHostTestBundle {
public:
    explicit KitHostTestBundle(const platform::Dictionary& info)
        : resources_(container_.path() + "/resources"), variable_("ZE_RESOURCES", resources_)
    {
        std::filesystem::create_directories(resources_);
        auto data = platform::PropertyListSerialization::dataWithPropertyList(platform::Value(info),
            platform::PropertyListFormat::XML);
        std::ofstream out(resources_ + "/Info.plist", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
        out.close();
        platform::SharedInstances::resetAll();
    }
    // Resets while the members still exist, so that no shared instance made under this bundle
    // outlives its folder.
    ~KitHostTestBundle() { platform::SharedInstances::resetAll(); }

    const std::string& path() const { return resources_; }
    const std::string& containerPath() const { return container_.path(); }
    const std::string& outsidePath() const { return container_.outsidePath(); }

private:
    // Declaration order matters: resources_ is built from container_ and variable_ from
    // resources_. They are destroyed in reverse, the variable before the container.
    platform::testing::TemporaryContainer container_;
    std::string resources_;
    platform::testing::ScopedEnvironmentVariable variable_;
};
