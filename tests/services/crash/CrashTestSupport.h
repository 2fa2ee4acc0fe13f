#pragma once
// Shared pieces of the crash-capture tests: a context initialised in a temporary report directory
// (without the crash handlers, which belong to the victim processes), and record-file readers that
// insist every complete line parses.

#include "services/crash/MDYContext.h"
#include "services/crash/MDYFile.h"
#include "platform/core/ELFImage.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mdytest {

inline std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every line ending in "\n" of the file, each of which must parse as a one-member object.
inline std::vector<nlohmann::json> strictSections(const std::string& path)
{
    std::vector<nlohmann::json> sections;
    const std::string text = readFile(path);
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object() && object.size() == 1) << path << ": unparseable line " << line;
        if (object.is_object())
            sections.push_back(std::move(object));
    }
    return sections;
}

// The "uuid" records give the ELF file at `path`, read from the file itself: the first 16 bytes of
// its build identifier as hex digits; empty when it has none.
inline std::string imageUUID(const std::string& path)
{
    platform::ELFImageFacts facts;
    if (!platform::ELFReadImageFactsAtPath(path.c_str(), &facts))
        return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < facts.buildIdentifierLength && i < 16; ++i) {
        hex += kDigits[facts.buildIdentifier[i] >> 4];
        hex += kDigits[facts.buildIdentifier[i] & 15];
    }
    return hex;
}

// The first section called `name` in `sections`.
inline std::optional<nlohmann::json> section(const std::vector<nlohmann::json>& sections, const std::string& name)
{
    for (const nlohmann::json& object : sections) {
        if (object.contains(name))
            return object[name];
    }
    return std::nullopt;
}

// A context in a fresh report directory; the handlers stay those of the test program.
class CrashContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reportPath_ = container_.path() + "/report/";
        std::filesystem::create_directories(reportPath_);
        data_.reportPath = reportPath_.c_str();
        data_.sessionIdentifier = "session-1";
        data_.installCrashHandlersForTesting = false;
        // The capture layer writes nothing but its own run's records, from the report folder the kit
        // hands it open; the tests hand it theirs, before and at the context's start.
        MDYFileSetRecordFolder(reportPath_.c_str(), openReportFolder());
    }
    void TearDown() override { MDYContextResetForTesting(); }

    bool initialize()
    {
        data_.reportFolder = openReportFolder();
        return MDYContextInitialize(&data_);
    }
    int openReportFolder() const { return ::open(reportPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
    std::string path(const std::string& name) const { return reportPath_ + name; }

    platform::testing::TemporaryContainer container_;
    std::string reportPath_;
    MDYContextInitData data_;
};

} // namespace mdytest
