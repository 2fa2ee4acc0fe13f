/*
 * Lists files, reads their size and creation date, and takes path names apart. Failures come back
 * as an empty set, zero or the caller's fallback, so callers need no error handling.
 */
#include "services/events/TLYFileUtils.h"

#include "services/events/TLYLogger.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"

#include <sys/stat.h>

// An unreadable directory and an empty one both return an empty set; the log entry is the
// difference.
std::set<std::string> TLYFileUtils::allFilesInDirectory(const std::string& directory)
{
    platform::Result<std::vector<std::string>> names =
        platform::FileManager::defaultManager()->contentsOfDirectoryAtPath(directory);
    if (!names) {
        TLYLogger::sharedLogger().log("Unable to read contents of " + directory + ": " + names.error().description());
        return {};
    }
    std::set<std::string> paths;
    for (const std::string& name : *names)
        paths.insert(directory + "/" + name);
    return paths;
}

// The extension is compared exactly, so pass it without its dot and in matching case.
std::set<std::string> TLYFileUtils::filesWithExtension(std::string_view extension, const std::string& directory)
{
    std::set<std::string> matching;
    for (const std::string& path : allFilesInDirectory(directory))
        if (pathExtension(path) == extension)
            matching.insert(path);
    return matching;
}

// Zero can mean an empty file or one whose attributes could not be read.
std::uint64_t TLYFileUtils::fileSizeAtURL(const std::string& path)
{
    const platform::Result<platform::FileAttributes> attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    return attributes ? attributes->size : 0;
}

platform::Date TLYFileUtils::fileCreatedDateAtURL(const std::string& path, platform::Date fallback)
{
    platform::Result<platform::FileAttributes> attributes =
        platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    return attributes ? attributes->creationDate : fallback;
}

std::string TLYFileUtils::pathExtension(std::string_view path)
{
    const std::string name = platform::lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".cache" has none, while "a.tar.gz"
    // gives "gz".
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string TLYFileUtils::baseName(std::string_view path)
{
    const std::string name = platform::lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The directory keeps its slash: "logs/a.tmp" with "txt" becomes "logs/a.txt". A name without an
// extension gains one.
std::string TLYFileUtils::replacingExtension(std::string_view path, std::string_view extension)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    return std::string(directory) + baseName(path) + "." + std::string(extension);
}
