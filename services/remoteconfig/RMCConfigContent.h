#pragma once
// RMCConfigContent: the three configuration layers in memory — fetched (the last fetch, not in use),
// active (what the application reads) and default (set by the application) — each mirrored into the
// configuration database, and the application of a fetch response to the fetched layer.
//
// Memory is the reference once the layers are loaded at creation; the database follows on its own
// queue in the order issued. Namespaces a response or an activation drops lose their stored rows as
// well, so they do not come back at the next launch.
//
// Thread: not locked; used only from work on ZVRRemoteConfig's queue (barrier work for changes).

#include "services/remoteconfig/RMCConfigDBManager.h"
#include "services/remoteconfig/proto/rmc_config.pb.h"

#include <map>
#include <memory>
#include <string>

namespace zvr {

using rmc::config::RMCAppNamespaceConfigTable;
using rmc::config::RMCConfigFetchResponse;

class RMCConfigContent {
public:
    // Loads the three layers of `bundleIdentifier` from the database (when there is one).
    RMCConfigContent(std::shared_ptr<RMCConfigDBManager> database, std::string bundleIdentifier);

    const RMCNamespaceValues& activeConfig() const { return activeConfig_; }
    const RMCNamespaceValues& fetchedConfig() const { return fetchedConfig_; }
    const RMCNamespaceValues& defaultConfig() const { return defaultConfig_; }
    const std::map<std::string, std::string>& namespaceToDigest() const { return namespaceToDigest_; }
    void setNamespaceToDigest(std::map<std::string, std::string> digests) { namespaceToDigest_ = std::move(digests); }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    void loadConfigFromMainTable();
    // Replaces namespace `configNamespace` of the default layer with `defaults` (strings, numbers,
    // booleans, dates and data; other values are skipped).
    void setDefaults(const std::string& configNamespace, const platform::Dictionary& defaults);
    // Makes the active layer a copy of the fetched one and empties the fetched layer; the stored
    // layers change in one transaction.
    void activateFetched();
    // Applies the app table of this bundle in `response` to the fetched layer, namespace by namespace.
    void updateConfigContentWithResponse(const RMCConfigFetchResponse& response);

    // The bytes a default of this type is stored as; nothing for an unsupported type.
    static std::optional<platform::Data> defaultBytes(const platform::Value& value);

private:
    void handleUpdateStatus(const RMCAppNamespaceConfigTable& table);
    void handleNoChangeStatus(const RMCAppNamespaceConfigTable& table);
    void handleEmptyConfigStatus(const RMCAppNamespaceConfigTable& table);
    void removeNamespace(const std::string& configNamespace);

    std::shared_ptr<RMCConfigDBManager> database_;
    std::string bundleIdentifier_;
    RMCNamespaceValues activeConfig_;
    RMCNamespaceValues fetchedConfig_;
    RMCNamespaceValues defaultConfig_;
    std::map<std::string, std::string> namespaceToDigest_;
};

} // namespace zvr
