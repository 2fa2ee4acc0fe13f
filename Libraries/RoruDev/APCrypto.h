#pragma once
// APCrypto: MD5 names for cache and resume files and for grouping identical warning texts, new
// unique identifiers, and an XOR of a text with a repeating key. MD5 here names things and the XOR
// hides nothing; neither protects anything.
//
// Thread: any.

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string>
#include <string_view>

class APCrypto {
public:
    APCrypto() = delete;

    // The MD5 of the text's UTF-8 bytes up to its first NUL, as 32 upper-case hex digits.
    static std::string md5ForString(std::string_view text);
    // The MD5 of `bytes` as 32 upper-case hex digits (the same as md5ForString for text bytes).
    static std::string md5ForData(const platform::Data& bytes);
    // The MD5 of the file's bytes as 32 lower-case hex digits; the file error when it cannot be read.
    static platform::Result<std::string> md5ForFileAtPath(const std::string& path);
    // A new identifier in the platform's upper-case 8-4-4-4-12 form.
    static std::string stringWithUUID();
    // Each 16-bit character of `text` XOR the key's character at the same position, the key repeated
    // as often as the text needs; the result is as long as the text. An empty key leaves the text as
    // it is (there is nothing to XOR it with).
    static std::u16string stringByPerformingXOR(std::u16string_view text, std::u16string_view key);
};
