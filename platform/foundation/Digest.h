#pragma once
// Digest: message digests (MD5, SHA-1, SHA-256) through OpenSSL, and their hexadecimal text.
// MD5 and SHA-1 are here for identifiers and file names the system's formats define; they are not
// used to protect anything.
//
// Thread: any (no shared state).

#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class DigestAlgorithm { MD5, SHA1, SHA256 };
enum class HexCase { Lower, Upper };

class Digest {
public:
    Digest() = delete;

    // The digest of `bytes` (16, 20 or 32 bytes long).
    static Data digest(DigestAlgorithm algorithm, std::string_view bytes);
    static Data digest(DigestAlgorithm algorithm, const Data& bytes);
    static Data md5(std::string_view bytes) { return digest(DigestAlgorithm::MD5, bytes); }
    static Data sha1(std::string_view bytes) { return digest(DigestAlgorithm::SHA1, bytes); }
    static Data sha256(std::string_view bytes) { return digest(DigestAlgorithm::SHA256, bytes); }

    // Two hex digits per byte: hexString({0xAB, 0x01}, HexCase::Upper) == "AB01".
    static std::string hexString(const Data& bytes, HexCase letterCase = HexCase::Lower);
    // The digest's hex text in one call: hexDigest(MD5, "", Upper) == "D41D8CD98F00B204E9800998ECF8427E".
    static std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes, HexCase letterCase = HexCase::Lower);

    // FNV-1a, 64 bits: a quick check that tells a record written from one damage changed, or keeps
    // two names apart, the same in every launch; no protection against anyone.
    static constexpr std::uint64_t fnv1a64(std::string_view bytes)
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return hash;
    }
    // fnv1a64 as 16 lowercase hexadecimal digits, for a name kept apart from others by it.
    static std::string fnv1a64Hex(std::string_view bytes)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex(16, '0');
        std::uint64_t hash = fnv1a64(bytes);
        for (std::size_t i = hex.size(); i-- > 0; hash >>= 4)
            hex[i] = kDigits[hash & 0xf];
        return hex;
    }
};

} // namespace platform
