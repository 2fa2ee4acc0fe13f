#include "tests/support/SourceTree.h"

namespace platform::testing {

const std::string& sourceTree()
{
    static const std::string root = ZE_SOURCE_DIR;
    return root;
}

} // namespace platform::testing
