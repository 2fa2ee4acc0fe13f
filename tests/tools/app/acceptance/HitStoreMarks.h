#pragma once
// The web-analytics hit store as the acceptance suites find it in a container: its file, and its
// "stored" mark.

#include "tests/support/FileContents.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>

namespace weather::testing {

// The hit store's database, in the container's Library folder.
inline constexpr const char* kHitStore = "rarazizudizivuz-o3.ruv";

// The hit store's "stored" mark (the highest hit id it committed) in the container's `library`, 0
// while it has none. Read as the file's text, twice alike, and never through the marks' own
// reading, which would set aside a file read halfway through another process's raise.
inline std::int64_t storedMark(const std::filesystem::path& library)
{
    auto once = [&] {
        const std::string text = platform::testing::readFile((library / "Marks" / "webanalytics-hits").string());
        const std::size_t at = text.find("\nstored ");
        const std::size_t end = at == std::string::npos ? at : text.find('\n', at + 1);
        if (end == std::string::npos)
            return std::int64_t(0);
        std::int64_t value = 0;
        const char* first = text.data() + at + 8;
        return std::from_chars(first, text.data() + end, value).ptr == text.data() + end ? value : std::int64_t(0);
    };
    const std::int64_t first = once();
    return first == once() ? first : 0;
}

} // namespace weather::testing
