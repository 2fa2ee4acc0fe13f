/*
 * Answers questions about the application and its host by reading the main bundle, the device
 * profile and uname on each call, so no order of calls is needed. The bundle lookups rest on two
 * helpers that settle how a value's type is treated, and the version answers share one parser. A
 * missing fact comes back as nothing, an empty string, zero or a default, not as an error. The
 * string helpers for hex share one encoder that writes into a caller's buffer.
 */
#include "services/kithost/HBRApplicationFacts.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/OutsideFiles.h"
#include "platform/foundation/UUID.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace {

// A value of another type counts as missing: a CFBundleVersion stored as a number gives nothing.
std::optional<std::string> infoString(std::string_view key)
{
    platform::Value value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    if (const std::string* text = value.asString())
        return *text;
    return std::nullopt;
}

// A property-list value read as a boolean the way the platform does: booleans, numbers, and the
// strings "YES"/"true"/digits.
std::optional<bool> booleanValue(const platform::Value& value)
{
    if (std::optional<bool> flag = value.asBool())
        return flag;
    if (std::optional<double> number = value.asNumber())
        return *number != 0;
    // A string always gives an answer: "YES", "True" and "10" are true, while "no", "0", "01" and
    // "" are false because the first character must be 1 to 9.
    if (const std::string* text = value.asString()) {
        std::string lowered(*text);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        return lowered == "yes" || lowered == "true" || (!lowered.empty() && lowered[0] >= '1' && lowered[0] <= '9');
    }
    return std::nullopt;
}

// Major, minor and patch of the system version ("9.3" is 9, 3, 0).
std::array<long, 3> systemVersion()
{
    // The zeros matter: sscanf leaves fields it cannot match untouched, so text without a leading
    // number stays 0, 0, 0.
    std::array<long, 3> parts{0, 0, 0};
    std::sscanf(platform::DeviceProfile::current().systemVersion.c_str(), "%ld.%ld.%ld", &parts[0], &parts[1], &parts[2]);
    return parts;
}

} // namespace

std::string HBREscapedBundleIdentifier()
{
    std::string identifier = platform::Bundle::mainBundle()->bundleIdentifier().value_or("");
    std::replace(identifier.begin(), identifier.end(), '/', '_');
    return identifier;
}

std::optional<std::string> HBRBundleVersion()
{
    return infoString("CFBundleVersion");
}

std::optional<std::string> HBRBundleShortVersionString()
{
    return infoString("CFBundleShortVersionString");
}

std::optional<std::string> HBRApplicationDisplayName()
{
    // An empty string still counts as present and ends the search for a name.
    if (auto name = infoString("CFBundleDisplayName"))
        return name;
    if (auto name = infoString("CFBundleName"))
        return name;
    return HBRBundleVersion();
}

bool HBRIsAppStoreReceiptPresent()
{
    // Major 6 gives 60000 and stops here without a file lookup; major 7 gives 70000 and goes on.
    if (HBRHostOperatingSystemMajorVersionCode() < 70000)
        return false;
    // Where the platform keeps a store receipt: the bundle's _MASReceipt/receipt.
    const std::string path = platform::Bundle::mainBundle()->bundlePath() + "/_MASReceipt/receipt";
    return platform::OutsideFiles::attributesOfItemAtPath(path).ok();
}

bool HBRIsSignedForDistribution()
{
    return booleanValue(platform::Bundle::mainBundle()->objectForInfoDictionaryKey("MaydaySignedForDistribution"))
        .value_or(false);
}

std::int64_t HBRInstallationSource()
{
    // The receipt is checked first, so an application that also has the distribution flag answers
    // 4.
    if (HBRIsAppStoreReceiptPresent())
        return 4;
    if (HBRIsSignedForDistribution())
        return 3;
    return 1;
}

bool HBRShouldReportDeviceIdentifiers()
{
    auto bundle = platform::Bundle::mainBundle();
    const platform::Value harbor = bundle->objectForInfoDictionaryKey("Harbor");
    const platform::Value& fromHarbor = harbor["ReportIdentifiers"];
    // A value that is present decides, even if it cannot be read as a boolean: an array here gives
    // false, and the second key is not consulted. The default of true applies only when both are
    // null.
    if (!fromHarbor.isNull())
        return booleanValue(fromHarbor).value_or(false);
    platform::Value collect = bundle->objectForInfoDictionaryKey("MaydayCollectDeviceIdentifiers");
    if (!collect.isNull())
        return booleanValue(collect).value_or(false);
    return true;
}

std::string HBRHostModelIdentifier()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return {};
    return name.machine;
}

std::string HBRHostOSBuildVersion()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return {};
    return name.version;
}

std::string HBRHostOSDisplayVersion()
{
    std::array<long, 3> version = systemVersion();
    // Three 64-bit numbers of up to 20 characters, two dots and the zero byte need 63 bytes.
    char text[72];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld", version[0], version[1], version[2]);
    return text;
}

std::int64_t HBRHostOperatingSystemMajorVersionCode()
{
    long major = systemVersion()[0];
    return major >= 4 && major <= 10 ? major * 10000 : 0;
}

void HBRHexEncodeBytes(const void* bytes, std::size_t length, char* output)
{
    if (!output)
        return;
    // Clearing first terminates the text and makes a null `bytes` read as an empty string. One
    // byte is written even for length 0.
    std::memset(output, 0, 2 * length + 1);
    if (!bytes || length == 0)
        return;
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x3c gives '3' and then 'c'.
        output[2 * i] = kDigits[in[i] >> 4];
        output[2 * i + 1] = kDigits[in[i] & 0x0f];
    }
}

std::string HBRHexStringFromData(const platform::Data& data)
{
    // The extra character holds the encoder's zero byte and is removed afterwards, leaving two
    // digits per byte.
    std::string text(2 * data.size() + 1, '\0');
    HBRHexEncodeBytes(data.data(), data.size(), text.data());
    text.pop_back();
    return text;
}

std::string HBRSHA1HexString(const void* bytes, std::uint32_t length)
{
    // Null `bytes` is hashed as empty input, whatever `length` says.
    std::string_view view(static_cast<const char*>(bytes), bytes ? length : 0);
    return platform::Digest::hexDigest(platform::DigestAlgorithm::SHA1, view);
}

std::string HBRSHA1HexStringFromData(const platform::Data& data)
{
    return HBRSHA1HexString(data.data(), static_cast<std::uint32_t>(data.size()));
}

std::string HBRGenerateUUIDString()
{
    return platform::UUID().UUIDString();
}

// `bytes` must point to at least 16 readable bytes; the length is not passed in.
std::string HBRUUIDBytesToHexString(const std::uint8_t* bytes)
{
    std::string text(33, '\0');
    HBRHexEncodeBytes(bytes, 16, text.data());
    text.pop_back();
    return text;
}

void HBREnumerateByteRangesOfData(const platform::Data& data,
    const std::function<void(const std::uint8_t* bytes, std::size_t location, std::size_t length, bool& stop)>& block)
{
    bool stop = false;
    // With a single range there is nothing left to stop, so the block's `stop` is not read.
    block(data.data(), 0, data.size(), stop);
}
