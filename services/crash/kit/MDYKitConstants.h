#pragma once
// The crash kit's fixed names and versions, shared by its requests, queues and stored keys.
//
// Two reverse-domain prefixes appear: the kit maker's (kit identifier, queue names) and the kit's own
// (kMDYReverseDomainPrefix: internal keys and the crash directory root). Both are stored in files and
// keys of earlier runs, so they never change.

#include "services/kithost/MDYUserDefaults.h"

#include <string>

inline constexpr const char* kMDYKitIdentifier = "com.harborkit.mayday.ios";
inline constexpr const char* kMDYKitDisplayVersion = "3.8.4";
inline constexpr const char* kMDYKitBuildVersion = "121";
inline constexpr const char* kMDYUserAgent = "Mayday iOS SDK/3.8.4";

// "<kit prefix><suffix>", for internal key names such as ".user-id".
inline std::string MDYInternalKey(const char* suffix)
{
    return std::string(kMDYReverseDomainPrefix) + suffix;
}
