#pragma once
// APCrypto: MD5 names for cache and resume files and for grouping identical warning texts, and new
// unique identifiers. MD5 here names things; it protects nothing.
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
};
