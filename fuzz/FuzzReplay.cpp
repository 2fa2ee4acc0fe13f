// Runs a fuzz target over files without libFuzzer: each argument is a file, or a folder whose files
// are run in name order. Used to replay seed corpora and crash reproducers in ordinary builds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty input still gets a valid pointer, as libFuzzer gives.
    input.reserve(1);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t ran = 0;
    bool unreadable = false;
    const auto run = [&](const std::filesystem::path& file) {
        if (runFile(file))
            ++ran;
        else
            unreadable = true;
    };
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
                run(file);
        } else {
            run(path);
        }
    }
    std::printf("ran %zu inputs\n", ran);
    // A corpus file that cannot be read, or a folder that lost its files, must not pass quietly.
    return ran > 0 && !unreadable ? 0 : 1;
}
