#pragma once
// Percent-encoding of UTF-8 text for URLs.
//
// An AllowedCharacters set names the ASCII characters that stay as they are; every other byte of the
// UTF-8 text, and so every non-ASCII character, becomes "%XX" with upper-case hex digits. The named
// sets are the platform's:
//
//   unreserved          A-Z a-z 0-9 - . _ ~                  (RFC 3986; nothing else survives)
//   URLUserAllowed      unreserved ! $ & ' ( ) * + , ; =
//   URLPasswordAllowed  the same as URLUserAllowed
//   URLHostAllowed      unreserved ! $ & ' ( ) * + , ; = : [ ]
//   URLPathAllowed      unreserved ! $ & ' ( ) * + , = : @ /
//   URLQueryAllowed     unreserved ! $ & ' ( ) * + , ; = : @ / ?
//   URLFragmentAllowed  the same as URLQueryAllowed
//   legalURLCharacters  every character that may stand in a URL: unreserved and all reserved
//                       characters (! # $ & ' ( ) * + , / : ; = ? @), but not % [ ] or blanks
//
// Thread: any; values and stateless functions.

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class AllowedCharacters {
public:
    // Only ASCII characters of `characters` are taken: others can never stand unescaped.
    explicit AllowedCharacters(std::string_view characters = {});

    static AllowedCharacters unreserved();
    static AllowedCharacters URLUserAllowed();
    static AllowedCharacters URLPasswordAllowed();
    static AllowedCharacters URLHostAllowed();
    static AllowedCharacters URLPathAllowed();
    static AllowedCharacters URLQueryAllowed();
    static AllowedCharacters URLFragmentAllowed();
    static AllowedCharacters legalURLCharacters();

    AllowedCharacters adding(std::string_view characters) const;
    AllowedCharacters removing(std::string_view characters) const;
    bool contains(char c) const;

private:
    std::bitset<128> allowed_;
};

// `text` with every byte outside `allowed` written as "%XX".
std::string stringByAddingPercentEncoding(std::string_view text, const AllowedCharacters& allowed);

// The platform's legacy URL escaping: escapes what may never stand in a URL (blanks, quotes, "%",
// control and non-ASCII characters…), and also each of `legalCharactersToEscape`, except those of
// `charactersToLeaveUnescaped`. Used with "!*'();:@&=+$,/?%#[]" as the extra set, it leaves exactly
// the unreserved characters.
std::string stringByAddingLegalURLPercentEscapes(std::string_view text, std::string_view legalCharactersToEscape = {},
                                                 std::string_view charactersToLeaveUnescaped = {});

// `text` with every "%XX" decoded. Returns nullopt when a "%" is not followed by two hex digits or
// the decoded bytes are not valid UTF-8.
std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text);

} // namespace platform
