#include "platform/foundation/Container.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::string nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

std::string homeDirectory()
{
    std::string home = nonEmptyEnv("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

// Creates `path` and the folders above it with owner-only access. Errors are left for the caller's
// later file operation to report, with its own context.
std::string ensureDirectory(std::string path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        return path;
    std::filesystem::path current;
    for (const auto& part : std::filesystem::path(path)) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            break;
    }
    return path;
}

std::string configuredRoot()
{
    std::string root = nonEmptyEnv("ZE_CONTAINER");
    if (!root.empty())
        return root;
    std::string dataHome = nonEmptyEnv("XDG_DATA_HOME");
    if (dataHome.empty())
        dataHome = homeDirectory() + "/.local/share";
    return dataHome + "/ze-weather";
}

std::string applicationSubpath(std::string_view relative)
{
    return ensureDirectory(configuredRoot() + "/Application/" + std::string(relative));
}

} // namespace

bool Container::isSafePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::string Container::rootPath() { return ensureDirectory(configuredRoot()); }
std::string Container::applicationPath() { return ensureDirectory(configuredRoot() + "/Application"); }
std::string Container::documentsPath() { return applicationSubpath("Documents"); }
std::string Container::libraryPath() { return applicationSubpath("Library"); }
std::string Container::cachesPath() { return applicationSubpath("Library/Caches"); }
std::string Container::preferencesPath() { return applicationSubpath("Library/Preferences"); }
std::string Container::applicationSupportPath() { return applicationSubpath("Library/Application Support"); }
std::string Container::temporaryPath() { return applicationSubpath("tmp"); }

std::optional<std::string> Container::groupContainerPath(std::string_view groupIdentifier)
{
    if (!isSafePathComponent(groupIdentifier))
        return std::nullopt;
    return ensureDirectory(configuredRoot() + "/AppGroup/" + std::string(groupIdentifier));
}

} // namespace platform
