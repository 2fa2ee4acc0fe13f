/*
 * Hashes a run of bytes with one OpenSSL call and spells the result as hexadecimal text; both
 * digest overloads end in the string_view one, and hexDigest feeds its result to hexString.
 */
#include "platform/foundation/Digest.h"

#include <cstdlib>
#include <memory>
#include <openssl/evp.h>

namespace platform {
namespace {

const EVP_MD* algorithmFor(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return EVP_md5();
    case DigestAlgorithm::SHA1:
        return EVP_sha1();
    case DigestAlgorithm::SHA256:
        return EVP_sha256();
    }
    // Reached only when the argument is a cast number matching no enumerator.
    return EVP_sha256();
}

} // namespace

Data Digest::digest(DigestAlgorithm algorithm, std::string_view bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One-shot digests over memory cannot fail for these built-in algorithms short of running out
    // of memory, which the process cannot survive anyway.
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, algorithmFor(algorithm), nullptr) != 1)
        std::abort();
    // Copies just the length bytes written, 20 of the buffer for SHA-1, leaving out the
    // uninitialised rest.
    return Data(out, out + length);
}

Data Digest::digest(DigestAlgorithm algorithm, const Data& bytes)
{
    // Views the same memory without copying; the explicit size keeps zero bytes in the input.
    return digest(algorithm, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Digest::hexString(const Data& bytes, HexCase letterCase)
{
    const char* digits = letterCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High half first: 0x3F gives digits[3], then digits[15], so "3f".
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

std::string Digest::hexDigest(DigestAlgorithm algorithm, std::string_view bytes, HexCase letterCase)
{
    return hexString(digest(algorithm, bytes), letterCase);
}

} // namespace platform
