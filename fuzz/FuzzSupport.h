#pragma once
// What the fuzz targets share: the input as the parsers take it, quiet logs, and a check that stops
// the run loudly when a parser breaks one of its promises (not only when it crashes).

#include "platform/core/Log.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

inline platform::Data bytes(const std::uint8_t* data, std::size_t size)
{
    return platform::Data(data, data + size);
}

// Parsers log every rejected input; millions of lines would drown the fuzzer's own output. The
// lines are still formatted, so what the parsers put into them is exercised.
inline void silenceLogs()
{
    class DiscardSink final : public platform::LogSink {
    public:
        void write(const platform::LogRecord&) override {}
    };
    static const bool installed = [] {
        platform::Log::setSink(std::make_shared<DiscardSink>());
        return true;
    }();
    (void)installed;
}

// Aborts with `what` when a promise is broken, in every build type.
inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// A folder of its own in the temporary directory, removed with all it holds when the object is
// destroyed. Targets that need files keep one in a static, so a run leaves nothing behind when it
// ends (a crashing run keeps it, beside the input that crashed).
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix)
        : path_((std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string())
    {
        require(::mkdtemp(path_.data()) != nullptr, "no temporary folder");
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace fuzz
