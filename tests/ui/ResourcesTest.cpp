// Every text key and image name the screens use is in the resources, in every language.

#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks the source text against the resource tree without running a screen. Two tests scan the
// sources with a regular expression and look up each literal found, one in the string tables and
// one among the image files. The third scans nothing and builds its file names from fixed number
// lists. Inside the loops the checks are expectations, not assertions, so one run lists every
// missing item.
const fs::path kRoot = platform::testing::sourceTree();

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The string literals passed to `function` in the sources under `folders`.
std::set<std::string> literalsPassedTo(const std::string& function, std::initializer_list<const char*> folders)
{
    // Captures only a non-empty literal standing directly after the opening parenthesis; a key
    // passed in a variable is not seen. `function` goes into the pattern unescaped, so it must be
    // a plain name.
    const std::regex call(function + R"(\(\s*"([^"]+)\")");
    std::set<std::string> found;
    for (const char* folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h")
                continue;
            // Must be a named variable: the regex iterators point into this string while the loop
            // runs.
            const std::string text = readFile(entry.path());
            for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
                found.insert((*it)[1]);
        }
    }
    return found;
}

TEST(Resources, EveryKeyTheScreensUseIsInEveryLanguage)
{
    const auto keys = literalsPassedTo("localizedStringForKey", {"ui", "app"});
    // Without a lower bound, a scan that matched nothing would pass with no key checked.
    ASSERT_GT(keys.size(), 20u);
    for (const char* language : {"en", "nb", "nn"}) {
        const std::string table = readFile(kRoot / "resources" / (std::string(language) + ".lproj") / "Localizable.strings");
        for (const std::string& key : keys) {
            if (key.rfind("ZE", 0) != 0)
                continue; // formats built in tests or code comments
            // The quotes on both sides stop a key from matching as part of a longer one. A table
            // that can't be opened reads as empty, so each of its keys is reported.
            EXPECT_NE(table.find("\"" + key + "\" ="), std::string::npos) << key << " missing in " << language;
        }
    }
}

TEST(Resources, EveryImageTheScreensNameIsDrawn)
{
    const auto names = literalsPassedTo("imageNamed", {"ui", "app"});
    ASSERT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        if (name.back() == '_')
            continue; // "small_" + code: the symbols, checked below
        const fs::path images = kRoot / "resources" / "images";
        EXPECT_TRUE(fs::exists(images / (name + ".svg")) || fs::exists(images / (name + ".png"))) << name;
    }
}

TEST(Resources, EverySymbolCodeHasASmallAndALargeDrawing)
{
    // The forecast's symbol numbers: with the sun (day, night and polar twilight forms and the
    // bare number) and without.
    const int withSun[] = {1, 2, 3, 5, 6, 7, 8, 20, 21, 24, 25, 26, 27, 28, 29, 40, 41, 42, 43, 44, 45};
    const int withoutSun[] = {4, 9, 10, 11, 12, 13, 14, 15, 22, 23, 30, 31, 32, 33, 34, 46, 47, 48, 49, 50};
    std::set<std::string> codes;
    char number[8];
    for (int n : withSun) {
        std::snprintf(number, sizeof number, "%02d", n);
        // Number 3 gives 03, 03d, 03n and 03m. The 21 numbers here make 84 codes, and the 20 below
        // bring the set to 104.
        for (const char* light : {"", "d", "n", "m"})
            codes.insert(std::string(number) + light);
    }
    for (int n : withoutSun) {
        std::snprintf(number, sizeof number, "%02d", n);
        codes.insert(number);
    }
    for (const std::string& code : codes) {
        for (const char* size : {"small_", "large_"})
            EXPECT_TRUE(fs::exists(kRoot / "resources" / "images" / (size + code + ".svg"))) << size << code;
    }
}

} // namespace
