#include "tests/support/TemporaryContainer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform::testing {
namespace {

std::string makeFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ze-container-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("TemporaryContainer: mkdtemp failed");
    return pattern;
}

} // namespace

TemporaryContainer::TemporaryContainer() : path_(makeFolder()), containerVariable_("ZE_CONTAINER", path_) {}

TemporaryContainer::~TemporaryContainer()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace platform::testing
