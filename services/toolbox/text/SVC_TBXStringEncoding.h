#pragma once
// SVC_TBXStringEncoding: bytes to text and back with any alphabet of 2, 4, 8, 16, 32, 64 or 128
// ASCII characters (binary, hexadecimal, the RFC 4648 base 32 and base 64 families, Crockford).
//
// Each character carries log2(alphabet size) bits, read from the input most significant bit first.
// Decoding can also accept synonyms (characters that decode like an alphabet character), skip
// ignored characters and stop at padding; any other character, a digit after padding, or leftover
// bits that are not zero make the whole decode fail.
//
// An encoder is a plain value, configured once and then used from any thread.
//
//   auto base64 = SVC_TBXStringEncoding::rfc4648Base64StringEncoding();
//   base64.encodeString("ab");              // "YWI="
//   base64.decode("YWI=");                  // bytes 'a' 'b'

#include "platform/core/Value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class SVC_TBXStringEncoding {
public:
    // Returns nothing when the alphabet is not ASCII, its length is not a power of two from 2 to
    // 128, or a character occurs twice.
    static std::optional<SVC_TBXStringEncoding> stringEncodingWithString(std::string_view alphabet);

    static SVC_TBXStringEncoding binaryStringEncoding();
    static SVC_TBXStringEncoding hexStringEncoding();
    static SVC_TBXStringEncoding rfc4648Base32StringEncoding();
    static SVC_TBXStringEncoding rfc4648Base32HexStringEncoding();
    static SVC_TBXStringEncoding crockfordBase32StringEncoding();
    static SVC_TBXStringEncoding rfc4648Base64StringEncoding();
    static SVC_TBXStringEncoding rfc4648Base64WebsafeStringEncoding();

    // Groups of an alphabet character followed by the characters that decode like it ("AaBb":
    // 'a' decodes as 'A', 'b' as 'B'). Characters before the first alphabet character, and
    // non-ASCII ones, are skipped.
    void addDecodeSynonyms(std::string_view synonyms);
    // Characters skipped while decoding. Requires: none of them already has a meaning (throws
    // std::logic_error "Character already mapped").
    void ignoreCharacters(std::string_view characters);
    // Requires: an ASCII character.
    void setPaddingChar(char c);
    bool doPad() const { return doPad_; }
    void setDoPad(bool doPad) { doPad_ = doPad; }

    // The empty string for no bytes.
    std::string encode(const platform::Data& data) const;
    std::string encodeString(std::string_view utf8) const;
    // Nothing for a character outside the encoding, a digit after padding, or non-zero leftover bits.
    std::optional<platform::Data> decode(std::string_view text) const;
    // The decoded bytes as text; nothing when decoding fails or the bytes are not valid UTF-8.
    std::optional<std::string> stringByDecoding(std::string_view text) const;

    // "<Base32 StringEncoder: ABC...>"
    std::string description() const;

private:
    static constexpr int kNotInEncoding = -1;
    static constexpr int kPadding = -2;
    static constexpr int kIgnored = -3;

    SVC_TBXStringEncoding() = default;
    static SVC_TBXStringEncoding factory(std::string_view alphabet, std::string_view synonyms, bool padded);

    std::string alphabet_;
    std::array<int, 128> reverse_{};
    int shift_ = 0;
    unsigned mask_ = 0;
    std::size_t paddingLength_ = 0;
    bool doPad_ = false;
    char paddingChar_ = '=';
};
