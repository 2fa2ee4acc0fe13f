#pragma once
// The source tree the build was made from: the main bundle's last resort for its resources when a
// program runs from the build tree (Bundle.cpp).
//
// Thread: any.

namespace platform {

// The tree's absolute path, as configured.
const char* sourceDirectory();

} // namespace platform
