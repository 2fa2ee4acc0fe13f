#include "platform/core/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "tests/support/ChildProcess.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/ForecastDocuments.h"
#include "tests/tools/sandbox/XMLTree.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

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
    bool signal(int number) { return process_.signal(number); }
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
        "--peer-setting", "kithost.settings=new"});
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

// A held reply comes once the sandbox is sent SIGUSR1, however long that takes, and whole; the fault
// holds nothing after that.
TEST(SandboxProgramTest, AHeldReplyComesWhenTheSandboxIsToldToAnswer)
{
    const std::string path = "/place/Norway/Oslo/Oslo/Oslo/varsel.xml";
    SandboxProcess sandbox({"--fault", path + "=held"});
    const std::string line = sandbox.firstLine(30);
    ASSERT_TRUE(line.starts_with("listening on https://127.0.0.1:")) << line;
    const std::string base = line.substr(std::string("listening on ").size());
    TransferOptions options;
    options.trust.anchorCertificatesFile = sandbox.caFile();
    auto held = std::make_shared<Fetched>();
    auto connection = URLConnection::make(URLRequest(base + path, 60), held, StartImmediately::Yes, options);
    // A reply not held would come within this second.
    EXPECT_FALSE(RunLoop::current().runUntil([&] { return held->done; }, 1)) << "the reply was not held";
    ASSERT_TRUE(sandbox.signal(SIGUSR1));
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return held->done; }, 20));
    EXPECT_EQ(held->failure, "");
    EXPECT_EQ(held->status, 200);
    EXPECT_TRUE(held->body.find("<weatherdata") != std::string::npos) << held->body.substr(0, 200);

    auto next = std::make_shared<Fetched>();
    auto again = URLConnection::make(URLRequest(base + path, 20), next, StartImmediately::Yes, options);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return next->done; }, 20));
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(sandbox.terminate(), 0);
}

// --weather-from reaches the documents served: Oslo's hour-by-hour page is the one made at the real
// time on the clock fixed at that moment, not the real clock's.
TEST(SandboxProgramTest, WeatherFromFixesTheServedWeather)
{
    const char* moment = "2026-12-29T12:00Z";
    SandboxProcess sandbox({"--weather-from", moment});
    const std::string line = sandbox.firstLine(30);
    ASSERT_TRUE(line.starts_with("listening on https://127.0.0.1:")) << line;
    const std::string base = line.substr(std::string("listening on ").size());
    TransferOptions options;
    options.trust.anchorCertificatesFile = sandbox.caFile();
    const std::string path = "/place/Norway/Oslo/Oslo/Oslo/time_for_time_nettbrett.html";
    // The page changes on the hour: a fetch across one is tried again.
    for (int tries = 0; tries < 3; ++tries) {
        const std::int64_t before = std::time(nullptr);
        auto fetched = std::make_shared<Fetched>();
        auto connection = URLConnection::make(URLRequest(base + path, 10), fetched, StartImmediately::Yes, options);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return fetched->done; }, 20));
        ASSERT_EQ(fetched->status, 200) << fetched->failure;
        if (std::time(nullptr) / 3600 != before / 3600)
            continue;
        EXPECT_EQ(fetched->body, respond(path, {}, before, WeatherClock::parse(moment).value()).body);
        EXPECT_NE(fetched->body, respond(path, {}, before).body);
        EXPECT_EQ(sandbox.terminate(), 0);
        return;
    }
    FAIL() << "every fetch crossed an hour";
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
        {"--peer-setting", "kithost.setings=new"},
        {"--fault", "audiense=hang"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SandboxProcess sandbox(arguments);
        EXPECT_EQ(sandbox.firstLine(30), "") << arguments[1];
        EXPECT_EQ(sandbox.terminate(), 2) << arguments[1];
    }
}

// A thousand searches, twenty at a time, as a screen full of places searched again and again: none
// may be lost, whatever the server does with its kept-alive connections meanwhile.
TEST(SandboxProgramTest, AThousandSearchesTwentyAtATimeAllGetTheirReply)
{
    SandboxProcess sandbox;
    ASSERT_TRUE(sandbox.started());
    const std::string line = sandbox.firstLine(30);
    ASSERT_TRUE(line.starts_with("listening on https://127.0.0.1:")) << line;
    const std::string base = line.substr(std::string("listening on ").size());
    TransferOptions options;
    options.trust.anchorCertificatesFile = sandbox.caFile();
    const char* names[] = {"Oslo", "Bergen", "Trondheim", "Stavanger", "Tromsø"};

    constexpr int kSearches = 1000;
    constexpr int kAtOnce = 20;
    int lost = 0;
    std::string firstFailure;
    for (int wave = 0; wave < kSearches / kAtOnce; ++wave) {
        std::vector<std::shared_ptr<Fetched>> fetches;
        std::vector<std::shared_ptr<URLConnection>> connections;
        for (int i = 0; i < kAtOnce; ++i) {
            fetches.push_back(std::make_shared<Fetched>());
            const std::string url = base + "/_/websvc/soek.aspx?sted=" + names[i % 5] + "&spr=eng";
            connections.push_back(URLConnection::make(URLRequest(url, 20), fetches.back(), StartImmediately::Yes, options));
        }
        ASSERT_TRUE(RunLoop::current().runUntil(
            [&] { return std::all_of(fetches.begin(), fetches.end(), [](const auto& f) { return f->done; }); }, 60))
            << "wave " << wave;
        for (const auto& fetched : fetches) {
            if (fetched->failure.empty() && fetched->status == 200 && fetched->body.find("<search") != std::string::npos)
                continue;
            ++lost;
            if (firstFailure.empty())
                firstFailure = fetched->failure.empty() ? "status " + std::to_string(fetched->status) : fetched->failure;
        }
    }
    EXPECT_EQ(lost, 0) << firstFailure;
    EXPECT_EQ(sandbox.terminate(), 0);
}

// What ze-sandbox wrote (standard output and error) and its exit status, for a command line it ends
// on at once (help, a refusal).
struct Said {
    std::vector<std::string> lines;
    int status = -1;
};

// Each command line runs once in the program: the cases that check lines of the same run (the help
// shows many) read them from that one.
const Said& saidFor(const std::vector<std::string>& arguments)
{
    static std::map<std::vector<std::string>, Said> runs;
    if (const auto found = runs.find(arguments); found != runs.end())
        return found->second;
    std::vector<std::string> line{ZE_SANDBOX_PROGRAM};
    line.insert(line.end(), arguments.begin(), arguments.end());
    platform::testing::ChildProcess program(line, platform::testing::ChildProcess::ErrorOutput::Read);
    Said said;
    while (auto printed = program.readLine(30))
        said.lines.push_back(*printed);
    said.status = program.stop(0);
    return runs.emplace(arguments, std::move(said)).first->second;
}

// Bad arguments: usage and status 2, naming what is wrong; --help is no mistake.
TEST(SandboxProgramTest, HelpAndRefusedArguments)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ze-sandbox-args-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto authority = CertificateAuthority::make("ze test CA").value();
    auto server = authority.issue({"localhost"}, {"127.0.0.1"}).value();
    const std::string serverCertificate = (folder / "server.pem").string();
    const std::string serverKey = (folder / "server.key").string();
    std::ofstream(serverCertificate) << server.certificatePEM;
    std::ofstream(serverKey) << server.privateKeyPEM;

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        {{"--help"}, 0, "usage: ze-sandbox"},
        // The help names what --fault and --peer-setting take.
        {{"--help"}, 0, "--fault takes a path beginning with \"/\" or one of these services"},
        {{"--help"}, 0, "  core, audience, instanceid, measurement, remoteconfig, webanalytics, kithost, map, events, crash"},
        {{"--help"}, 0, "  kithost.settings               activated|new|update"},
        {{"--help"}, 0, "  remoteconfig.answer            new|update|nochange|failure"},
        // It says what each option does.
        {{"--help"}, 0, "  --record DIR          append each upload a service's server accepted"},
        {{"--help"}, 0, "  --weather-from YYYY-MM-DDTHH:00Z"},
        {{"--help"}, 0, "                        unannounced length, redirect-host answers 307 to the same path and query on"},
        // A run whose services sent nothing is summed up in one line; a folder that is not there is
        // no such run.
        {{"--summary", folder.string()}, 0, "  No service's server received anything."},
        {{"--summary", (folder / "missing").string()}, 2, "ze-sandbox: --summary: the folder " + (folder / "missing").string() + " does not exist"},
        {{"--summary", serverKey}, 2, "ze-sandbox: --summary: " + serverKey + " is not a folder"},
        // An option where a value belongs is a value left out, not a folder of that name; the summary
        // serves nothing, so an option for serving beside it is a mistake too.
        {{"--summary", "--port", "0"}, 2, "ze-sandbox: missing value for --summary"},
        {{"--record", "--fault", "audience=hang"}, 2, "ze-sandbox: missing value for --record"},
        {{"--port", "0", "--summary", folder.string()}, 2, "ze-sandbox: --summary DIR goes alone (--port is for serving)"},
        {{"--peer-setting", "kithost.sampling_rate=most"}, 2,
            "ze-sandbox: bad value \"most\" for peer setting kithost.sampling_rate (it takes a whole number from 1)"},
        // A factor of none was served as given.
        {{"--peer-setting", "kithost.sampling_rate=-3"}, 2,
            "ze-sandbox: bad value \"-3\" for peer setting kithost.sampling_rate (it takes a whole number from 1)"},
        {{"--peer-setting", "kithost.sampling_rate=0"}, 2,
            "ze-sandbox: bad value \"0\" for peer setting kithost.sampling_rate (it takes a whole number from 1)"},
        {{"--help"}, 0, "  kithost.sampling_rate          a whole number from 1, the events' sampling factor (1: no sampling)"},
        // An action that is none was said to have a bad count when it held an "x".
        {{"--fault", "audience=explode"}, 2,
            "ze-sandbox: bad fault \"audience=explode\": the action must be a status from 100 to 599, or \"drop\","},
        {{"--fault", "audience=hangx"}, 2, "ze-sandbox: bad fault \"audience=hangx\": the count after \"x\" must be a number from 1, not \"\""},
        // An unknown option is named as one even when a value follows or none does.
        {{"--bogus"}, 2, "ze-sandbox: unknown option --bogus (the options are --port, --cert-dir, --ca-cert, --ca-key, --record, --fault,"},
        {{"--peer-setting", "kithost.setings=new"}, 2, "ze-sandbox: unknown peer setting \"kithost.setings\" (the keys are crash.beta,"},
        {{"--peer-setting", "kithost.settings=weird"}, 2,
            "ze-sandbox: bad value \"weird\" for peer setting kithost.settings (it takes activated, new or update)"},
        {{"--fault", "audiense=hang"}, 2, "ze-sandbox: bad fault \"audiense=hang\": no service is named \"audiense\" (the services are "},
        {{"--port", "99999"}, 2, "ze-sandbox: --port takes a number from 0 to 65535"},
        {{"--weather-from", "2026-12-29T12:30Z"}, 2, "ze-sandbox: bad weather moment \"2026-12-29T12:30Z\": not on the hour"},
        {{"--weather-from", "tomorrow"}, 2, "ze-sandbox: bad weather moment \"tomorrow\": not a time in UTC"},
        {{"--bogus\x1B[31m", "x"}, 2, "ze-sandbox: unknown option --bogus\\x1B[31m"},
        // A server's certificate and key match, but sign nothing a client would accept.
        {{"--cert-dir", folder.string(), "--ca-cert", serverCertificate, "--ca-key", serverKey}, 2,
            "ze-sandbox: " + serverCertificate + " and " + serverKey + ": the certificate is not a certificate authority"},
    };
    for (const Case& c : cases) {
        const Said& run = saidFor(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.says;
        EXPECT_TRUE(std::ranges::any_of(run.lines, [&](const std::string& line) { return line.starts_with(c.says); }))
            << c.says << "\n" << ::testing::PrintToString(run.lines);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "ca.pem")) << "nothing written for a refused authority";
    std::filesystem::remove_all(folder);
}

// A value an option cannot take is said in one line, which names what it takes; the usage after it
// only repeated that.
TEST(SandboxProgramTest, AValueRefusedIsOneLine)
{
    const std::vector<std::string> cases[] = {
        {"--fault", "audience=explode"}, {"--fault", "/log=503x0"}, {"--peer-setting", "kithost.sampling_rate=0"},
        {"--peer-setting", "kithost.setings=new"}, {"--port", "65536"}, {"--weather-from", "tomorrow"},
    };
    for (const std::vector<std::string>& c : cases) {
        const Said& run = saidFor(c);
        EXPECT_EQ(run.status, 2) << c[1];
        ASSERT_EQ(run.lines.size(), 1U) << ::testing::PrintToString(run.lines);
        EXPECT_TRUE(run.lines[0].starts_with("ze-sandbox: ")) << run.lines[0];
    }
}

// ze-sandbox wrote its certificate through "<dir>/ca.pem.tmp.<pid>", following a link planted
// there to overwrite whatever it pointed at. Links wait at the names the next process ids would
// use; the file they point at must stay as it is.
TEST(SandboxProgramTest, LinksPlantedAtTemporaryNamesAreNotFollowed)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ze-sandbox-links-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path victim = folder / "victim";
    std::ofstream(victim) << "precious";
    int lastProcessID = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastProcessID;
    for (int pid = lastProcessID + 1; pid <= lastProcessID + 200; ++pid)
        std::filesystem::create_symlink(victim, folder / ("ca.pem.tmp." + std::to_string(pid)));

    {
        platform::testing::ChildProcess sandbox({ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", folder.string()});
        ASSERT_TRUE(sandbox.started());
        EXPECT_TRUE(sandbox.readLine(30).value_or("").starts_with("listening on "));
        EXPECT_EQ(sandbox.stop(SIGTERM), 0);
    }
    std::ifstream in(victim);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "precious");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "ca.pem")));
    std::ifstream ca(folder / "ca.pem");
    std::string certificate((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(certificate.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(std::filesystem::status(folder / "ca.pem").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read
            | std::filesystem::perms::others_read);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace sandbox
