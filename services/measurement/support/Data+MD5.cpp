/*
 * Computes MD5 digests of text or bytes and reduces them to a signed 64-bit number or a hex
 * string, with both input kinds sharing one folding step.
 */
#include "services/measurement/support/Data+MD5.h"

#include "platform/foundation/Digest.h"
#include "platform/foundation/StringUtils.h"

using platform::Data;
using platform::Digest;

Data zvra_MD5Data(std::string_view bytes)
{
    return Digest::md5(bytes);
}

Data zvra_MD5Data(const Data& bytes)
{
    return Digest::digest(platform::DigestAlgorithm::MD5, bytes);
}

std::int64_t zvra_64LeastSignificantBits(const Data& bytes)
{
    std::uint64_t value = 0;
    // The size test keeps the unsigned subtraction from wrapping on short input. A 16-byte digest
    // starts at 8; the two bytes 01 02 start at 0 and give 258.
    std::size_t start = bytes.size() > 8 ? bytes.size() - 8 : 0;
    for (std::size_t i = start; i < bytes.size(); ++i)
        value = (value << 8) | bytes[i];
    // The cast keeps the bit pattern, so eight FF bytes come out as -1.
    return static_cast<std::int64_t>(value);
}

std::int64_t zvra_64LSBMD5(std::string_view bytes)
{
    return zvra_64LeastSignificantBits(zvra_MD5Data(bytes));
}

std::int64_t zvra_64LSBMD5(const Data& bytes)
{
    return zvra_64LeastSignificantBits(zvra_MD5Data(bytes));
}

std::optional<std::string> zvra_MD5String(std::string_view text)
{
    if (!platform::isValidUTF8(text))
        return std::nullopt;
    return Digest::hexString(zvra_MD5Data(text), platform::HexCase::Lower);
}
