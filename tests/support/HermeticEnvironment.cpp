#include "tests/support/HermeticEnvironment.h"

#include "platform/core/SharedInstances.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace platform::testing {
namespace {

std::string& currentRoot()
{
    static std::string root;
    return root;
}

bool& ownsCurrentRoot()
{
    static bool owns = false;
    return owns;
}

std::string makeTemporaryFolder(const std::filesystem::path& parent, const char* prefix)
{
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("HermeticEnvironment: mkdtemp failed in " + parent.string());
    return pattern;
}

std::string makeFolder(const std::string& root, const char* name)
{
    const std::string path = root + "/" + name;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("HermeticEnvironment: cannot create " + path);
    return path;
}

// The variables through which code finds a place to write, and the folder of each.
constexpr std::pair<const char*, const char*> kFolders[] = {
    {"ZE_CONTAINER", "container"}, {"HOME", "home"},         {"XDG_DATA_HOME", "data"},
    {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},
    {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"},
};

} // namespace

const std::string& HermeticEnvironment::root() { return currentRoot(); }

void HermeticEnvironment::startFreshFolders()
{
    if (!ownsCurrentRoot())
        return;
    const std::string base = makeTemporaryFolder(currentRoot(), "case-");
    for (const auto& [name, folder] : kFolders)
        ::setenv(name, makeFolder(base, folder).c_str(), 1);
}

void HermeticEnvironment::set(const std::string& name, const std::optional<std::string>& value)
{
    variables_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
}

void HermeticEnvironment::SetUp()
{
    std::string root;
    if (const char* inherited = std::getenv(kRootVariable); inherited && std::filesystem::is_directory(inherited)) {
        root = inherited;
    } else {
        root = makeTemporaryFolder(std::filesystem::temp_directory_path(), "ze-test-");
        ownsCurrentRoot() = true;
    }
    currentRoot() = root;

    set(kRootVariable, root);
    for (const auto& [name, folder] : kFolders) {
        // A test's child process keeps the folders its parent gave it (a container of the parent's
        // case, say): they are the parent's, beneath the same root. Its own otherwise.
        const char* given = std::getenv(name);
        if (!ownsCurrentRoot() && given && std::string_view(given).starts_with(root + "/") && std::filesystem::is_directory(given))
            continue;
        set(name, makeFolder(root, folder));
    }
    // One language, locale and zone for every machine; tests about them set their own.
    set("LANG", "C.UTF-8");
    set("LC_ALL", std::nullopt);
    set("LC_MESSAGES", std::nullopt);
    set("LANGUAGE", std::nullopt);
    set("TZ", "UTC");
    // The same device for every shell: no facts of the device profile from the environment.
    for (const char* device : {"ZE_DEVICE_PROFILE", "ZE_DEVICE_IDIOM", "ZE_DEVICE_MODEL", "ZE_SYSTEM_VERSION",
             "ZE_PREFERRED_LANGUAGES", "ZE_TIME_ZONE", "ZE_LOCALE", "ZE_DEVICE_POSITION"})
        set(device, std::nullopt);
}

void HermeticEnvironment::TearDown()
{
    // Put the variables back in the reverse order of setting them.
    while (!variables_.empty())
        variables_.pop_back();
    if (ownsCurrentRoot()) {
        std::error_code ignored;
        std::filesystem::remove_all(currentRoot(), ignored);
        ownsCurrentRoot() = false;
    }
    currentRoot().clear();
}

void FreshSharedState::OnTestStart(const ::testing::TestInfo&)
{
    SharedInstances::resetAll();
    HermeticEnvironment::startFreshFolders();
}

} // namespace platform::testing
