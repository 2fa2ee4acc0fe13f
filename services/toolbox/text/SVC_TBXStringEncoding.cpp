/*
 * Converts bytes to text and back through two tables built from one alphabet: the alphabet string
 * maps a digit value to its character, and the reverse table maps an ASCII code to a digit value
 * or to a negative marker for unknown, padding or ignored. The named encodings share a factory
 * that checks the alphabet first, then adds synonyms, then padding. Encoding and decoding each run
 * a small bit accumulator and change nothing in the object, so configuration has to be finished
 * before an encoder is shared between threads.
 */
#include "services/toolbox/text/SVC_TBXStringEncoding.h"

#include "platform/foundation/StringUtils.h"

#include <bit>
#include <numeric>
#include <stdexcept>

using platform::Data;

namespace {

bool isAscii(char c)
{
    return static_cast<unsigned char>(c) < 128;
}

} // namespace

std::optional<SVC_TBXStringEncoding> SVC_TBXStringEncoding::stringEncodingWithString(std::string_view alphabet)
{
    const std::size_t length = alphabet.size();
    if (length < 2 || length > 128 || !std::has_single_bit(length))
        return std::nullopt;
    SVC_TBXStringEncoding encoding;
    // The array starts out zeroed, and 0 is a real digit value, so without this fill the duplicate
    // check below would reject every alphabet.
    encoding.reverse_.fill(kNotInEncoding);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = alphabet[i];
        if (!isAscii(c) || encoding.reverse_[static_cast<unsigned char>(c)] != kNotInEncoding)
            return std::nullopt;
        encoding.reverse_[static_cast<unsigned char>(c)] = static_cast<int>(i);
    }
    encoding.alphabet_ = alphabet;
    encoding.shift_ = std::countr_zero(length);
    encoding.mask_ = static_cast<unsigned>(length - 1);
    // A padding group is the shortest run that holds both whole bytes and whole characters. With
    // 64 characters shift_ is 6 and lcm(8, 6) is 24 bits, so a group is 4 characters; with 32 it
    // is 40 bits and 8 characters.
    encoding.paddingLength_ = std::lcm(8, encoding.shift_) / encoding.shift_;
    return encoding;
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::factory(std::string_view alphabet, std::string_view synonyms, bool padded)
{
    // Requires a valid alphabet, since the result is dereferenced without a test. The literals
    // below qualify, with 2, 16, 32 or 64 distinct ASCII characters.
    SVC_TBXStringEncoding encoding = *stringEncodingWithString(alphabet);
    encoding.addDecodeSynonyms(synonyms);
    if (padded) {
        encoding.setPaddingChar('=');
        encoding.setDoPad(true);
    }
    return encoding;
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::binaryStringEncoding()
{
    return factory("01", "", false);
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::hexStringEncoding()
{
    return factory("0123456789ABCDEF", "AaBbCcDdEeFf", false);
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::rfc4648Base32StringEncoding()
{
    return factory("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "", true);
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::rfc4648Base32HexStringEncoding()
{
    return factory("0123456789ABCDEFGHIJKLMNOPQRSTUV", "", true);
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::crockfordBase32StringEncoding()
{
    return factory("0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz", false);
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::rfc4648Base64StringEncoding()
{
    return factory("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", "", true);
}

SVC_TBXStringEncoding SVC_TBXStringEncoding::rfc4648Base64WebsafeStringEncoding()
{
    return factory("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", "", true);
}

void SVC_TBXStringEncoding::addDecodeSynonyms(std::string_view synonyms)
{
    // Holds the value of the latest character that already had one. In "AaBb" with the hexadecimal
    // alphabet, 'A' sets it to 10, 'a' is stored as 10, 'B' sets it to 11 and 'b' is stored as 11.
    int current = kNotInEncoding;
    for (char c : synonyms) {
        if (!isAscii(c))
            continue;
        int& entry = reverse_[static_cast<unsigned char>(c)];
        if (entry != kNotInEncoding)
            current = entry;
        else
            entry = current;
    }
}

void SVC_TBXStringEncoding::ignoreCharacters(std::string_view characters)
{
    for (char c : characters) {
        if (!isAscii(c))
            continue;
        int& entry = reverse_[static_cast<unsigned char>(c)];
        // A character listed twice also throws, because its first occurrence has already mapped
        // it. Characters handled before the throw stay ignored.
        if (entry != kNotInEncoding)
            throw std::logic_error("Character already mapped");
        entry = kIgnored;
    }
}

void SVC_TBXStringEncoding::setPaddingChar(char c)
{
    if (!isAscii(c))
        throw std::logic_error("Padding must be an ASCII character");
    paddingChar_ = c;
    // Decoding accepts a padding character only through this entry; setDoPad affects encode alone.
    reverse_[static_cast<unsigned char>(c)] = kPadding;
}

std::string SVC_TBXStringEncoding::encode(const Data& data) const
{
    if (data.empty())
        return {};
    // Rounds up to whole characters, then to whole padding groups. In base 64, "ab" is 16 bits:
    // (16 + 5) / 6 gives 3 characters, padded to 4.
    std::size_t length = (data.size() * 8 + shift_ - 1) / shift_;
    if (doPad_)
        length = (length + paddingLength_ - 1) / paddingLength_ * paddingLength_;
    std::string out;
    out.reserve(length);
    unsigned buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= shift_) {
            bits -= shift_;
            out.push_back(alphabet_[(buffer >> bits) & mask_]);
        }
        // Drops the bits already written. At most 6 remain, so the next byte makes at most 14 and
        // the buffer cannot overflow.
        buffer &= (1u << bits) - 1;
    }
    // The last bits become the high end of a final digit, filled up with zeros: for "ab" in base
    // 64 the remaining 0010 becomes 001000, which is 8, 'I'.
    if (bits > 0)
        out.push_back(alphabet_[(buffer << (shift_ - bits)) & mask_]);
    out.resize(length, paddingChar_);
    return out;
}

std::string SVC_TBXStringEncoding::encodeString(std::string_view utf8) const
{
    return encode(Data(utf8.begin(), utf8.end()));
}

std::optional<Data> SVC_TBXStringEncoding::decode(std::string_view text) const
{
    Data out;
    out.reserve(shift_ * text.size() / 8);
    unsigned buffer = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (!isAscii(c))
            return std::nullopt;
        const int value = reverse_[static_cast<unsigned char>(c)];
        if (value == kIgnored)
            continue;
        if (value == kPadding) {
            padding = true;
            continue;
        }
        if (value == kNotInEncoding || padding)
            return std::nullopt;
        buffer = (buffer << shift_) | static_cast<unsigned>(value);
        bits += shift_;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    // Leftover bits must be the zeros that encode fills in. "YWI=" leaves 00 and is accepted,
    // while "YWJ=" leaves 01 and fails.
    if (buffer != 0)
        return std::nullopt;
    return out;
}

std::optional<std::string> SVC_TBXStringEncoding::stringByDecoding(std::string_view text) const
{
    std::optional<Data> bytes = decode(text);
    if (!bytes || !platform::isValidUTF8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::string SVC_TBXStringEncoding::description() const
{
    return "<Base" + std::to_string(alphabet_.size()) + " StringEncoder: " + alphabet_ + ">";
}
