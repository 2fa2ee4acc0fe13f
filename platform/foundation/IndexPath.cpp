/*
 * Writes an index path as text: section 2, row 5 gives "[2, 5]".
 */
#include "platform/foundation/IndexPath.h"

#include "platform/core/Log.h"

namespace platform {

std::string toString(const IndexPath& path) { return strCat("[", path.section, ", ", path.row, "]"); }

} // namespace platform
