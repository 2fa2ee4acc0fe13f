#pragma once
// IndexPath: a row in a section, the address of an item in a list of lists (a table's rows, the
// place store's lists). A plain value: ordered by section, then row.
//
// Thread: any.

#include <compare>
#include <string>

namespace platform {

struct IndexPath {
    int section = 0;
    int row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};
// "[section, row]".
std::string toString(const IndexPath& path);

} // namespace platform
