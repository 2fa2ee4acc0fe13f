#pragma once
// TLYFileUtils: the few file questions the event kit asks of its events folder.
//
// Thread: any; nothing is kept.

#include "platform/core/Date.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

class TLYFileUtils {
public:
    // The path of every entry of the directory (one level, hidden entries and subdirectories
    // included); empty when it cannot be listed (logged).
    static std::set<std::string> allFilesInDirectory(const std::string& directory);
    // The entries whose extension is exactly `extension` (case-sensitive).
    static std::set<std::string> filesWithExtension(std::string_view extension, const std::string& directory);
    // 0 when the file cannot be examined.
    static std::uint64_t fileSizeAtURL(const std::string& path);
    // The creation date (the modification date where the file system keeps none); `fallback` when
    // the file cannot be examined.
    static platform::Date fileCreatedDateAtURL(const std::string& path, platform::Date fallback);

    // "a/b.log" -> "log"; "" without one.
    static std::string pathExtension(std::string_view path);
    // "a/b.log" -> "b".
    static std::string baseName(std::string_view path);
    // "a/b.log", "gz" -> "a/b.gz".
    static std::string replacingExtension(std::string_view path, std::string_view extension);
};
