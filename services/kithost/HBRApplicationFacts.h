#pragma once
// The facts the kit host tells its services about the application and the host, read from the main
// bundle's information dictionary and the running system, and the small hex, SHA-1 and UUID helpers
// the kit host and both kits share.
//
// Thread: any; every function reads and keeps nothing.

#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The main bundle identifier with every "/" replaced by "_" (it names URL paths and folders).
std::string HBREscapedBundleIdentifier();
std::optional<std::string> HBRBundleVersion();
std::optional<std::string> HBRBundleShortVersionString();
// CFBundleDisplayName, else CFBundleName, else the bundle version.
std::optional<std::string> HBRApplicationDisplayName();
bool HBRIsAppStoreReceiptPresent();
bool HBRIsSignedForDistribution();
// 4: a store receipt is present; 3: signed for distribution; 1: otherwise.
std::int64_t HBRInstallationSource();
// "ReportIdentifiers" of the "Harbor" dictionary, else "MaydayCollectDeviceIdentifiers", else true.
bool HBRShouldReportDeviceIdentifiers();

// The hardware identifier ("x86_64").
std::string HBRHostModelIdentifier();
// The kernel's build string.
std::string HBRHostOSBuildVersion();
// The system version as "major.minor.patch".
std::string HBRHostOSDisplayVersion();
// The system's major version times 10000 for majors 4 to 10, else 0.
std::int64_t HBRHostOperatingSystemMajorVersionCode();

// Writes 2 × length lower-case hex digits and a zero byte into `output` (at least 2 × length + 1
// bytes); without an output buffer does nothing.
void HBRHexEncodeBytes(const void* bytes, std::size_t length, char* output);
std::string HBRHexStringFromData(const platform::Data& data);
std::string HBRSHA1HexString(const void* bytes, std::uint32_t length);
std::string HBRSHA1HexStringFromData(const platform::Data& data);
// A new random UUID, upper-case 8-4-4-4-12.
std::string HBRGenerateUUIDString();
// 32 lower-case hex digits, no dashes.
std::string HBRUUIDBytesToHexString(const std::uint8_t* bytes);
// Calls `block` once with all bytes and the range [0, size): platform data is one contiguous range.
void HBREnumerateByteRangesOfData(const platform::Data& data,
    const std::function<void(const std::uint8_t* bytes, std::size_t location, std::size_t length, bool& stop)>& block);
