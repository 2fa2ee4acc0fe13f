#include "tests/support/HermeticEnvironment.h"

#include "platform/core/SharedInstances.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace platform::testing {
namespace {

std::string& currentRoot()
{
    static std::string root;
    return root;
}

std::string makeRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ze-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("HermeticEnvironment: mkdtemp failed");
    return pattern;
}

std::string makeFolder(const std::string& root, const char* name)
{
    const std::string path = root + "/" + name;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("HermeticEnvironment: cannot create " + path);
    return path;
}

} // namespace

const std::string& HermeticEnvironment::root() { return currentRoot(); }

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
        root = makeRoot();
        ownsRoot_ = true;
    }
    currentRoot() = root;

    set(kRootVariable, root);
    set("ZE_CONTAINER", makeFolder(root, "container"));
    set("HOME", makeFolder(root, "home"));
    set("XDG_DATA_HOME", makeFolder(root, "data"));
    set("XDG_CONFIG_HOME", makeFolder(root, "config"));
    set("XDG_CACHE_HOME", makeFolder(root, "cache"));
    set("XDG_STATE_HOME", makeFolder(root, "state"));
    set("XDG_RUNTIME_DIR", makeFolder(root, "runtime"));
    set("TMPDIR", makeFolder(root, "tmp"));
    // One language, locale and zone for every machine; tests about them set their own.
    set("LANG", "C.UTF-8");
    set("LC_ALL", std::nullopt);
    set("LC_MESSAGES", std::nullopt);
    set("LANGUAGE", std::nullopt);
    set("TZ", "UTC");
}

void HermeticEnvironment::TearDown()
{
    // Put the variables back in the reverse order of setting them.
    while (!variables_.empty())
        variables_.pop_back();
    if (ownsRoot_) {
        std::error_code ignored;
        std::filesystem::remove_all(currentRoot(), ignored);
        ownsRoot_ = false;
    }
    currentRoot().clear();
}

void FreshSharedState::OnTestStart(const ::testing::TestInfo&) { SharedInstances::resetAll(); }

} // namespace platform::testing
