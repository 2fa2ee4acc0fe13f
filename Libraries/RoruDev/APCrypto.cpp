/*
 * Turns text, bytes or a file's contents into MD5 hex names, makes identifiers, and combines
 * UTF-16 text with a repeating key; it holds no state.
 */
#include "Libraries/RoruDev/APCrypto.h"

#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"

// Text "ab", NUL, "cd" hashes as "ab"; without a NUL, find gives npos and substr keeps everything.
std::string APCrypto::md5ForString(std::string_view text)
{
    // The text is taken as the C string it has always been handed over as.
    text = text.substr(0, text.find('\0'));
    return platform::Digest::hexDigest(platform::DigestAlgorithm::MD5, text, platform::HexCase::Upper);
}

std::string APCrypto::md5ForData(const platform::Data& bytes)
{
    return platform::Digest::hexString(platform::Digest::digest(platform::DigestAlgorithm::MD5, bytes), platform::HexCase::Upper);
}

platform::Result<std::string> APCrypto::md5ForFileAtPath(const std::string& path)
{
    const platform::Data bytes = ZE_TRY(platform::FileManager::defaultManager()->contentsAtPath(path));
    return platform::Digest::hexString(platform::Digest::digest(platform::DigestAlgorithm::MD5, bytes), platform::HexCase::Lower);
}

std::string APCrypto::stringWithUUID()
{
    return platform::UUID().UUIDString();
}

std::u16string APCrypto::stringByPerformingXOR(std::u16string_view text, std::u16string_view key)
{
    std::u16string result(text);
    // Needed before the loop, which reads key[0] for the first character.
    if (key.empty())
        return result;
    size_t k = 0;
    for (char16_t& character : result) {
        character = static_cast<char16_t>(character ^ key[k]);
        // A two-character key is used as 0, 1, 0, 1. Applying the same key twice restores the
        // text.
        if (++k == key.size())
            k = 0;
    }
    return result;
}
