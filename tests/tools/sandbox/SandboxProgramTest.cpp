#include "platform/core/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/sandbox/XMLTree.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace sandbox {
namespace {

using platform::Data;
using platform::HTTPURLResponse;
using platform::RunLoop;
using platform::StartImmediately;
using platform::TransferOptions;
using platform::URLConnection;
using platform::URLConnectionDelegate;
using platform::URLRequest;

// Runs ze-sandbox as the run script does and stops it with SIGTERM.
class SandboxProcess {
public:
    explicit SandboxProcess(const std::vector<std::string>& moreArguments = {})
        : directory_(freshDirectory()), process_(arguments(directory_, moreArguments))
    {
    }
    ~SandboxProcess()
    {
        process_.stop(SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // The first line of standard output, waiting at most `seconds`.
    std::string firstLine(int seconds) { return process_.readLine(seconds).value_or(""); }
    // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
    int terminate() { return process_.stop(SIGTERM); }
    std::string caFile() const { return (directory_ / "ca.pem").string(); }
    const std::filesystem::path& directory() const { return directory_; }
    bool started() const { return process_.started(); }

private:
    static std::vector<std::string> arguments(const std::filesystem::path& directory, const std::vector<std::string>& more)
    {
        std::vector<std::string> all{ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", directory.string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    static std::filesystem::path freshDirectory()
    {
        // A folder per process: the client keeps the authorities it read by file name, so a new
        // authority needs a new ca.pem path.
        static int made = 0;
        std::filesystem::path directory = std::filesystem::temp_directory_path()
            / ("ze-sandbox-test-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        std::filesystem::create_directories(directory);
        return directory;
    }

    std::filesystem::path directory_;
    platform::testing::ChildProcess process_;
};

struct Fetched : URLConnectionDelegate {
    void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse& r) override { status = r.statusCode(); }
    void connectionDidReceiveData(URLConnection&, const Data& data) override { body.append(data.begin(), data.end()); }
    void connectionDidFailWithError(URLConnection&, const platform::Error& e) override
    {
        failure = e.description();
        done = true;
    }
    void connectionDidFinishLoading(URLConnection&) override { done = true; }
    int status = 0;
    std::string body, failure;
    bool done = false;
};

TEST(SandboxProgramTest, ServesEveryForecastPathOverHTTPSAndStopsOnSIGTERM)
{
    SandboxProcess sandbox;
    ASSERT_TRUE(sandbox.started());
    std::string line = sandbox.firstLine(30);
    ASSERT_TRUE(line.starts_with("listening on https://127.0.0.1:")) << line;
    std::string base = line.substr(std::string("listening on ").size());
    ASSERT_TRUE(std::filesystem::exists(sandbox.caFile()));

    struct Case {
        std::string path;
        int status;
        const char* root;
    } cases[] = {
        {"/place/Norway/Oslo/Oslo/Oslo/varsel.xml", 200, "weatherdata"},
        {"/sted/Norway/Vestland/Bergen/Bergen/varsel_nu.xml", 200, "weatherdata"},
        {"/place/Norway/Nowhere/Nowhere/Nowhere/varsel_nu.xml", 404, "error"},
        {"/_/websvc/soek.aspx?sted=Bergen&spr=nob", 200, "search"},
        {"/_/websvc/latlon2p.aspx?lat=60.391300&lon=5.322100&spr=nob", 200, "latlon2p"},
        {"/place/Norway/Vestland/Bergen/Bergen/avansert_meteogram.svg", 200, "svg"},
        {"/place/Norway/Vestland/Bergen/Bergen/oversikt_nettbrett.html", 200, "html"},
        {"/place/Norway/Vestland/Bergen/Bergen/time_for_time_nettbrett.html", 200, "html"},
        {"/place/Norway/Vestland/Bergen/Bergen/langtidsvarsel_nettbrett.html", 200, "html"},
        {"/kart/TabletFullScreenMap.aspx", 200, "html"},
    };
    TransferOptions options;
    options.trust.anchorCertificatesFile = sandbox.caFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto fetched = std::make_shared<Fetched>();
        auto connection = URLConnection::make(URLRequest(base + c.path, 10), fetched, StartImmediately::Yes, options);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return fetched->done; }, 20));
        EXPECT_EQ(fetched->failure, "");
        EXPECT_EQ(fetched->status, c.status);
        std::string error;
        auto root = testing::parseXML(fetched->body, &error);
        ASSERT_TRUE(root) << error;
        EXPECT_EQ(root->name, c.root);
    }
    auto legend = std::make_shared<Fetched>();
    auto connection = URLConnection::make(URLRequest(base + "/kart/Fullscreenlegendjson.aspx?kartlag=precipitation_3h_global"),
        legend, StartImmediately::Yes, options);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return legend->done; }, 20));
    EXPECT_TRUE(legend->body.starts_with("{\"precipitation_3h_global\":"));

    EXPECT_EQ(sandbox.terminate(), 0);
}

TEST(SandboxProgramTest, PlaysFaultsFromTheCommandLineAndMakesTheRecordFolder)
{
    const std::string path = "/place/Norway/Oslo/Oslo/Oslo/varsel.xml";
    std::filesystem::path records = std::filesystem::temp_directory_path() / ("ze-sandbox-records-" + std::to_string(getpid()));
    std::filesystem::remove_all(records);
    SandboxProcess sandbox({"--fault", path + "=503x1", "--fault", "/kart/TabletFullScreenMap.aspx=418", "--record", records.string(),
        "--peer-setting", "core.mode=new"});
    std::string line = sandbox.firstLine(30);
    ASSERT_TRUE(line.starts_with("listening on https://127.0.0.1:")) << line;
    std::string base = line.substr(std::string("listening on ").size());
    EXPECT_EQ(std::filesystem::status(records).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    TransferOptions options;
    options.trust.anchorCertificatesFile = sandbox.caFile();
    auto statusOf = [&](const std::string& requested) {
        auto fetched = std::make_shared<Fetched>();
        auto connection = URLConnection::make(URLRequest(base + requested, 10), fetched, StartImmediately::Yes, options);
        EXPECT_TRUE(RunLoop::current().runUntil([&] { return fetched->done; }, 20));
        return fetched->status;
    };
    EXPECT_EQ(statusOf(path), 503);
    EXPECT_EQ(statusOf(path), 200);
    EXPECT_EQ(statusOf("/kart/TabletFullScreenMap.aspx"), 418);
    EXPECT_EQ(statusOf("/kart/TabletFullScreenMap.aspx"), 418);
    EXPECT_EQ(sandbox.terminate(), 0);
    std::filesystem::remove_all(records);
}

TEST(SandboxProgramTest, BadFaultsAndPeerSettingsAreUsageErrors)
{
    const std::vector<std::string> cases[] = {
        {"--fault", "/log"},
        {"--fault", "/log=abc"},
        {"--fault", "/log=503x0"},
        {"--fault", "log=503"},
        {"--peer-setting", "no-equals"},
        {"--peer-setting", "=value"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SandboxProcess sandbox(arguments);
        EXPECT_EQ(sandbox.firstLine(30), "") << arguments[1];
        EXPECT_EQ(sandbox.terminate(), 2) << arguments[1];
    }
}

} // namespace
} // namespace sandbox
