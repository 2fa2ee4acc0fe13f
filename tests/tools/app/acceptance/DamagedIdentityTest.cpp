// ze-weather on a used container whose identifiers were damaged in place.
//
// The install file (the service core's install identifier, also the diagnostic log's logging id):
// zeroed or with its bytes flipped, it was sent as it stood ("install":"\u0000\u0000…"). What it
// holds is no identifier: the run sets it aside in one line and makes a new one, and only an
// identifier ever reaches the diagnostic server.
//
// The instance identity's plists, zeroed: they were written over without a word, and the device
// checked in as a new one in silence. Each is set aside in one line, once; the next run is quiet.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// The lines of `run` starting with `speaker` ("ZVRApp: ").
std::vector<std::string> saidBy(const TimedRun& run, const std::string& speaker)
{
    std::vector<std::string> said;
    for (const std::string& line : run.lines)
        if (line.starts_with(speaker))
            said.push_back(line);
    return said;
}

std::size_t lineCount(const fs::path& file)
{
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        ++count;
    return count;
}

// The install identifiers the diagnostic server took from line `from` of its records, as the
// sandbox keeps them (their first four characters, the rest masked): "install" in the usage records
// and "logging_id" in the requests' client information.
std::vector<std::string> sentIdentifiers(const fs::path& received, std::size_t from)
{
    static const std::regex field(R"re("(?:install|logging_id)":"((?:[^"\\]|\\.)*)")re");
    std::ifstream in(received / "core.jsonl");
    std::vector<std::string> sent;
    std::size_t line = 0;
    for (std::string text; std::getline(in, text); ++line) {
        if (line < from)
            continue;
        for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it)
            sent.push_back((*it)[1]);
    }
    return sent;
}

// An identifier as the sandbox keeps it: four upper-case hex digits of a UUID, then the mask.
bool isMaskedIdentifier(const std::string& kept)
{
    static const std::regex identifier("[0-9A-F]{4}\\*\\*\\*\\*");
    return std::regex_match(kept, identifier);
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void overwrite(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class DamagedIdentityTest : public AcceptanceRuns {
protected:
    // A first launch, the same in every case: played once and copied.
    void SetUp() override
    {
        AcceptanceRuns::SetUp();
        startFromAFirstLaunch("DamagedIdentityTest: a first launch");
    }

    // The item of the container named `name`, wherever the run keeps it.
    fs::path find(const std::string& name) const
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(container_.path() + "/Application"))
            if (entry.path().filename() == name && entry.is_regular_file())
                return entry.path();
        return {};
    }
};

TEST_F(DamagedIdentityTest, ADamagedInstallFileIsSetAsideOnceAndOnlyIdentifiersAreSent)
{
    const fs::path install = find("ZEVURIVI_UNIQUE_INSTALL");
    ASSERT_FALSE(install.empty());
    const std::vector<std::string> first = sentIdentifiers(received_, 0);
    ASSERT_FALSE(first.empty()) << "the first run sent no identifier";
    ASSERT_TRUE(isMaskedIdentifier(first[0])) << first[0];

    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;
    } damages[] = {
        {"zeroed", [](std::string bytes) { return std::string(bytes.size(), '\0'); }},
        {"flipped",
            [](std::string bytes) {
                for (char& byte : bytes)
                    byte = static_cast<char>(~byte);
                return bytes;
            }},
        {"one digit changed to a letter no identifier has", [](std::string bytes) { return bytes.replace(9, 1, "G"); }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string before = contentsOf(install);
        overwrite(install, d.damage(before));
        const std::size_t from = lineCount(received_ / "core.jsonl");
        const TimedRun damaged = run({"Oslo"});
        EXPECT_TRUE(damaged.ended) << damaged.tail();
        EXPECT_EQ(damaged.status, 0) << damaged.tail(40);
        EXPECT_EQ(saidBy(damaged, "ZVRApp: "),
            std::vector<std::string>{"ZVRApp: " + install.string()
                + " is damaged (it holds no install identifier); a new install identifier is made; it is kept as " + install.string()
                + ".damaged"});
        EXPECT_EQ(contentsOf(install.string() + ".damaged"), d.damage(before)) << "the bytes are kept";
        const std::string made = contentsOf(install);
        EXPECT_TRUE(std::regex_match(made, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << made;
        EXPECT_NE(made, before);
        const std::vector<std::string> sent = sentIdentifiers(received_, from);
        EXPECT_FALSE(sent.empty()) << "the diagnostic server took nothing";
        for (const std::string& kept : sent)
            EXPECT_TRUE(isMaskedIdentifier(kept)) << "sent as the install identifier: " << kept;
    }

    const TimedRun next = run({"Oslo"});
    EXPECT_TRUE(next.ended) << next.tail();
    EXPECT_EQ(saidBy(next, "ZVRApp: "), std::vector<std::string>{}) << "the next run is quiet";
}

TEST_F(DamagedIdentityTest, ZeroedInstanceIdentityPlistsAreSetAsideOnceEach)
{
    const std::vector<std::string> names = {
        "svc-checkin.plist", "ze.weather.instanceid-keypair.plist", "ze.weather.instanceid-tokens.plist"};
    std::vector<fs::path> zeroed;
    for (const std::string& name : names) {
        const fs::path plist = find(name);
        if (plist.empty())
            continue;
        overwrite(plist, std::string(contentsOf(plist).size(), '\0'));
        zeroed.push_back(plist);
    }
    ASSERT_FALSE(zeroed.empty()) << "the first run left no instance identity plist";

    const TimedRun damaged = run({"Oslo"});
    EXPECT_TRUE(damaged.ended) << damaged.tail();
    EXPECT_EQ(damaged.status, 0) << damaged.tail(40);
    const std::vector<std::string> said = saidBy(damaged, "InstanceID: ");
    for (const fs::path& plist : zeroed) {
        SCOPED_TRACE(plist.filename().string());
        std::size_t naming = 0;
        for (const std::string& line : said)
            naming += line.starts_with("InstanceID: " + plist.string() + " is damaged (");
        EXPECT_EQ(naming, 1u) << ::testing::PrintToString(said);
        EXPECT_TRUE(fs::exists(plist.string() + ".damaged"));
    }
    EXPECT_EQ(said.size(), zeroed.size()) << ::testing::PrintToString(said);

    const TimedRun next = run({"Oslo"});
    EXPECT_TRUE(next.ended) << next.tail();
    EXPECT_EQ(saidBy(next, "InstanceID: "), std::vector<std::string>{}) << "the next run is quiet";
}

} // namespace
} // namespace weather::testing
