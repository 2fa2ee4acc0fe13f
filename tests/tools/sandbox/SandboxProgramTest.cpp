#include "platform/core/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "tests/tools/sandbox/XMLTree.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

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
    SandboxProcess()
    {
        directory_ = std::filesystem::temp_directory_path() / ("ze-sandbox-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string certDir = directory_.string();
        const char* argv[] = {ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", certDir.c_str(), nullptr};
        if (posix_spawn(&pid_, ZE_SANDBOX_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
    }
    ~SandboxProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // The first line of standard output, waiting at most `seconds`.
    std::string firstLine(int seconds)
    {
        std::string line;
        char c;
        while (line.empty() || line.back() != '\n') {
            pollfd descriptor{output_, POLLIN, 0};
            if (poll(&descriptor, 1, seconds * 1000) <= 0 || read(output_, &c, 1) != 1)
                break;
            line += c;
        }
        return line;
    }
    // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
    int terminate()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string caFile() const { return (directory_ / "ca.pem").string(); }
    bool started() const { return pid_ > 0; }

private:
    std::filesystem::path directory_;
    pid_t pid_ = -1;
    int output_ = -1;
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
    base.pop_back();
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

} // namespace
} // namespace sandbox
