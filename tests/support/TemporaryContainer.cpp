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

TemporaryContainer::TemporaryContainer()
    : path_(makeFolder()), outsidePath_(path_ + "-outside"), containerVariable_("ZE_CONTAINER", path_)
{
    std::filesystem::create_directory(outsidePath_);
}

TemporaryContainer::~TemporaryContainer()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::remove_all(outsidePath_, ignored);
}

} // namespace platform::testing
