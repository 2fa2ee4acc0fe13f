// The application's and the services' code reaches no file by its path: what lies in the container
// goes through the container's gate (Container, ContainerFile, FileManager, which reach it beneath
// the held root without following a link), and what lies outside it on purpose (/proc, /sys,
// binaries, debug files, a file the user names) through the one door for outside paths,
// OutsideFiles. This test reads the sources and names, by file and line, every call that takes a path
// round both: a C library call that opens, examines, makes, moves or removes a file by its name, a
// walk from the current folder (AT_FDCWD), a file stream, a std::filesystem operation, a platform
// helper that opens by name (ELFReadImageFactsAtPath), SQLite opening by name.
//
// The gate and the door themselves live in platform/foundation, outside the folders read here.

#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders of the application and its services.
constexpr const char* kScannedFolders[] = {"app", "ui", "services", "nowforecast", "Libraries"};

// The calls allowed round the gate and the door, each with why: a file and the call named in it.
struct Allowed {
    const char* file;
    const char* call;
    const char* why;
};
constexpr Allowed kAllowed[] = {
    {"services/toolbox/logging/FileHandle+TBXFileHandleLogWriter.cpp", "::open()",
        "a log at a path its caller names, written and never read, which may be a named pipe: the gate takes only "
        "regular files and the door only reads (opened without following a link at the name)"},
};

bool isAllowed(const std::string& file, const std::string& call)
{
    return std::any_of(std::begin(kAllowed), std::end(kAllowed),
        [&](const Allowed& allowed) { return file == allowed.file && call == allowed.call; });
}

// The source with its comments and the insides of its string and character literals blanked out
// (newlines kept, so offsets keep their lines), and its #include lines: names there are words, not
// calls.
std::string codeOnly(const std::string& source)
{
    std::string code = source;
    std::size_t i = 0;
    const std::size_t n = code.size();
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < n; ++k)
            if (code[k] != '\n')
                code[k] = ' ';
    };
    while (i < n) {
        const bool lineStart = i == 0 || code[i - 1] == '\n';
        if (lineStart && code.compare(i, 8, "#include") == 0) {
            // A header named is no call.
            const std::size_t end = code.find('\n', i);
            blank(i, end == std::string::npos ? n : end);
            i = end == std::string::npos ? n : end;
        } else if (code.compare(i, 2, "//") == 0) {
            const std::size_t end = code.find('\n', i);
            blank(i, end == std::string::npos ? n : end);
            i = end == std::string::npos ? n : end;
        } else if (code.compare(i, 2, "/*") == 0) {
            const std::size_t end = code.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            blank(i, stop);
            i = stop;
        } else if (code[i] == 'R' && i + 1 < n && code[i + 1] == '"' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_'))) {
            const std::size_t open = code.find('(', i + 2);
            if (open == std::string::npos) {
                ++i;
                continue;
            }
            const std::string closing = ")" + code.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = code.find(closing, open);
            const std::size_t stop = end == std::string::npos ? n : end + closing.size();
            blank(i + 2, stop - 1);
            i = stop;
        } else if (code[i] == '"' || (code[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1]))))) {
            // (A quote after a digit separates the digits of a number: 1'000.)
            const char quote = code[i];
            std::size_t k = i + 1;
            while (k < n && code[k] != quote && code[k] != '\n')
                k += code[k] == '\\' ? 2 : 1;
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return code;
}

bool isWordCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether the name that starts at `at` in `code` is declared or defined there rather than called: a
// type stands before it ("static bool open(", "std::unique_ptr<File> open(", "int* open(").
bool isDeclaration(const std::string& code, std::size_t at)
{
    std::size_t k = at;
    while (k > 0 && std::isspace(static_cast<unsigned char>(code[k - 1])))
        --k;
    if (k == 0)
        return false;
    const char before = code[k - 1];
    if (before == '>' )
        return !(k >= 2 && code[k - 2] == '-');
    if ((before == '*' || before == '&') && !(k >= 2 && (code[k - 2] == '&' || code[k - 2] == '*')) && k < at)
        return true;
    if (!isWordCharacter(before))
        return false;
    std::size_t start = k;
    while (start > 0 && isWordCharacter(code[start - 1]))
        --start;
    static const std::set<std::string> kLeadingCalls{"return", "else", "do", "case", "throw", "co_return", "not", "and", "or"};
    return !kLeadingCalls.contains(code.substr(start, k - start));
}

// The number of top-level arguments of the call whose '(' is at `open`.
int argumentCount(const std::string& code, std::size_t open)
{
    int depth = 0;
    int commas = 0;
    bool any = false;
    for (std::size_t k = open; k < code.size(); ++k) {
        const char c = code[k];
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0)
                return any ? commas + 1 : 0;
        } else if (depth == 1 && c == ',')
            ++commas;
        else if (depth == 1 && !std::isspace(static_cast<unsigned char>(c)))
            any = true;
    }
    return commas + 1;
}

struct Finding {
    std::size_t line;
    std::string what;
};

// Every call in `source` that reaches a file by its path round the gate and the door.
std::vector<Finding> pathTakingCalls(const std::string& source)
{
    const std::string code = codeOnly(source);
    std::vector<Finding> found;
    const auto lineOf = [&](std::size_t offset) {
        return static_cast<std::size_t>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
    };
    const auto add = [&](std::size_t offset, std::string what) { found.push_back({lineOf(offset), std::move(what)}); };

    // The C library's calls that take a path. Those that take a folder's descriptor (openat,
    // fstatat, unlinkat, renameat, mkdirat, statx) are fine from a folder the gate reached, and
    // caught below when they start from the current folder.
    static const std::regex kPosixCall(
        R"((^|[^\w.>:])((?:::|std::|platform::)?)(open|open64|creat|fopen|fopen64|freopen|stat|stat64|lstat|lstat64|access|euidaccess|eaccess|truncate|rmdir|unlink|remove|rename|mkdir|mkfifo|mknod|link|symlink|readlink|realpath|canonicalize_file_name|chmod|chown|lchown|utime|utimes|lutimes|statvfs|statfs|opendir|scandir|nftw|ftw|glob|mkstemp|mkostemp|mkdtemp|tmpnam|tempnam|getxattr|setxattr|lgetxattr|lsetxattr|listxattr|llistxattr|removexattr|lremovexattr|chdir|chroot|sqlite3_open|sqlite3_open_v2|ELFReadImageFactsAtPath)\s*\()");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kPosixCall); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        const std::size_t nameAt = static_cast<std::size_t>(match.position(2));
        const std::string qualifier = match.str(2);
        const std::string name = match.str(3);
        if (qualifier.empty() && isDeclaration(code, nameAt))
            continue;
        const std::size_t open = static_cast<std::size_t>(match.position(0) + match.length(0) - 1);
        // std::remove and std::rename of the algorithms' kind take iterators, not a path.
        if ((name == "remove" || name == "rename") && argumentCount(code, open) > (name == "remove" ? 1 : 2))
            continue;
        add(nameAt, qualifier + name + "()");
    }
    static const std::regex kCurrentFolder(R"(\bAT_FDCWD\b)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kCurrentFolder); it != std::sregex_iterator(); ++it)
        add(static_cast<std::size_t>(it->position(0)), "AT_FDCWD");
    static const std::regex kStreams(R"(\b(std::)?(basic_)?(i|o)?fstream\b|\bstd::filebuf\b)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kStreams); it != std::sregex_iterator(); ++it)
        add(static_cast<std::size_t>(it->position(0)), it->str(0));
    // std::filesystem's operations on the file system (its path type only handles text).
    static const std::regex kFilesystem(
        R"(\b(std::filesystem|fs)::(exists|status|symlink_status|is_regular_file|is_directory|is_symlink|is_empty|is_fifo|is_socket|is_block_file|is_character_file|is_other|file_size|hard_link_count|last_write_time|permissions|remove|remove_all|rename|copy|copy_file|copy_symlink|create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link|read_symlink|resize_file|canonical|weakly_canonical|absolute|equivalent|space|current_path|temp_directory_path|directory_iterator|recursive_directory_iterator|directory_entry)\b)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kFilesystem); it != std::sregex_iterator(); ++it)
        add(static_cast<std::size_t>(it->position(0)), it->str(0));
    std::sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return found;
}

// The scanner itself, on small pieces of code: what it must name and what it must leave.
TEST(GateSourcesTest, TheScannerNamesPathTakingCallsAndLeavesTheRest)
{
    const struct {
        const char* code;
        std::vector<std::string> named;
    } cases[] = {
        // Calls by path.
        {"if (::lstat(path.c_str(), &status) != 0) {}", {"::lstat()"}},
        {"return stat(path, &info) == 0;", {"stat()"}},
        {"const int fd = open(\"/proc/self/task\", O_RDONLY);", {"open()"}},
        {"std::FILE* file = std::fopen(\"/proc/stat\", \"r\");", {"std::fopen()"}},
        {"std::remove(location_.c_str());", {"std::remove()"}},
        {"(void)::rmdir(entry.c_str());", {"::rmdir()"}},
        {"if (a && access(p, R_OK) == 0) {}", {"access()"}},
        {"fd = openat(AT_FDCWD, name, flags);", {"AT_FDCWD"}},
        {"std::ifstream in(\"/proc/self/status\");", {"std::ifstream"}},
        {"if (fs::exists(p)) {}", {"fs::exists"}},
        {"for (auto& e : std::filesystem::directory_iterator(p)) {}", {"std::filesystem::directory_iterator"}},
        {"platform::ELFReadImageFactsAtPath(path.c_str(), &facts);", {"platform::ELFReadImageFactsAtPath()"}},
        {"sqlite3_open_v2(path, &db, flags, nullptr);", {"sqlite3_open_v2()"}},
        // Not calls by path.
        {"struct stat status {};", {}},
        {"bool open() override;", {}},
        {"static std::unique_ptr<ImageFile> open(const Image& image);", {}},
        {"bool HBRFileOutputStream::open() { return true; }", {}},
        {"file->open(); file.open(); platform::ContainerFile::open(path, {});", {}},
        {"v.erase(std::remove(v.begin(), v.end(), '-'), v.end());", {}},
        {"remove(observer, std::nullopt);", {}},
        {"fd = openat(folder, name.c_str(), flags); ::fstatat(folder, name, &s, 0);", {}},
        {"// ::open(path) was here\n/* ::lstat(p) */", {}},
        {"#include <fstream>\n#include \"stat.h\"", {}},
        {"log(\"::open( failed; stat(\");", {}},
        {"const std::string stem = std::filesystem::path(name).stem().string();", {}},
        {"const auto n = 1'000; access_count(n);", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> named;
        for (const Finding& finding : pathTakingCalls(c.code))
            named.push_back(finding.what);
        EXPECT_EQ(named, c.named) << c.code;
    }
    // Lines are counted where the call stands, past comments and literals spanning lines.
    const std::vector<Finding> found = pathTakingCalls("/* one\n two */\nconst char* s = \"a\";\n\n  ::unlink(p);\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 5u);
}

TEST(GateSourcesTest, NoFileIsReachedByItsPathRoundTheGateAndTheDoor)
{
    const fs::path root = platform::testing::sourceTree();
    std::string listed;
    std::size_t files = 0;
    for (const char* folder : kScannedFolders) {
        ASSERT_TRUE(fs::is_directory(root / folder)) << root / folder;
        for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            if (!it->is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
                continue;
            ++files;
            std::ifstream in(path, std::ios::binary);
            const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const std::string relative = path.lexically_relative(root).string();
            for (const Finding& finding : pathTakingCalls(source))
                if (!isAllowed(relative, finding.what))
                    listed += "\n  " + relative + ":" + std::to_string(finding.line) + ": " + finding.what;
        }
    }
    EXPECT_GT(files, 100u) << "the sources were not found under " << root;
    EXPECT_TRUE(listed.empty())
        << "files reached by their path round the container's gate (platform::ContainerFile, FileManager, Container) "
           "and the door for outside paths (platform::OutsideFiles):"
        << listed;
}

} // namespace
