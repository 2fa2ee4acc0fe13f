#include "tests/support/TemporaryContainer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform::testing {

TemporaryContainer::TemporaryContainer()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ze-container-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("TemporaryContainer: mkdtemp failed");
    path_ = pattern;
    if (const char* previous = std::getenv("ZE_CONTAINER"))
        previous_ = previous;
    ::setenv("ZE_CONTAINER", path_.c_str(), 1);
}

TemporaryContainer::~TemporaryContainer()
{
    if (previous_)
        ::setenv("ZE_CONTAINER", previous_->c_str(), 1);
    else
        ::unsetenv("ZE_CONTAINER");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace platform::testing
