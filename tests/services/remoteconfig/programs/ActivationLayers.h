#pragma once
// The two active layers the activation kill test switches between: "A" holds three namespaces, "B"
// two, one of them shared with "A" but with other keys and values, so a layer stored in part cannot
// pass for either whole one.

#include "services/remoteconfig/proto/rmc_config.pb.h"

#include <map>
#include <string>

namespace zvr::testing {

inline constexpr const char* kActivationBundle = "no.ze.weather";

// namespace → key → value
using LayerText = std::map<std::string, std::map<std::string, std::string>>;

inline LayerText activationLayer(char name)
{
    LayerText layer;
    const int namespaces = name == 'A' ? 3 : 2;
    const int keys = name == 'A' ? 300 : 400;
    for (int n = 0; n < namespaces; ++n) {
        const std::string configNamespace = std::string(name == 'A' || n == 0 ? "shared" : "only-b") + std::to_string(n);
        for (int k = 0; k < keys; ++k)
            layer[configNamespace][std::string(1, name) + "-key-" + std::to_string(k)] = std::string(1, name) + "-value-" + std::to_string(k);
    }
    return layer;
}

// A fetch response that brings `layer` in whole, as a server's update of every namespace.
inline rmc::config::RMCConfigFetchResponse activationResponse(const LayerText& layer)
{
    rmc::config::RMCConfigFetchResponse response;
    auto* app = response.add_appconfigarray();
    app->set_appname(kActivationBundle);
    for (const auto& [configNamespace, entries] : layer) {
        auto* table = app->add_namespaceconfigarray();
        table->set_namespace_(configNamespace);
        table->set_digest("digest-" + configNamespace);
        table->set_status(rmc::config::RMCAppNamespaceConfigTable::Update);
        for (const auto& [key, value] : entries) {
            auto* entry = table->add_entryarray();
            entry->set_key(key);
            entry->set_value(value);
        }
    }
    return response;
}

} // namespace zvr::testing
