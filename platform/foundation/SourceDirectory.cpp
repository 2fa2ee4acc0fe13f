// Its own file, and a small one, because the path is the only thing compiled into the libraries that
// differs from clone to clone: every other file compiles alike in each, so the compiler cache serves
// a fresh clone at another path (CMakeLists.txt gives this file alone the path).
#include "platform/foundation/SourceDirectory.h"

namespace platform {

const char* sourceDirectory() { return ZE_SOURCE_DIR; }

} // namespace platform
