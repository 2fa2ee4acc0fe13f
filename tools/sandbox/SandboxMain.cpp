// ze-sandbox: the local HTTPS stand-in for the forecast server.
//
//   ze-sandbox [--port N] [--cert-dir DIR] [--ca-cert FILE --ca-key FILE] [--record DIR]
//              [--fault PATH=STATUS[xN]|PATH=drop[xN]|PATH=cut[xN]|PATH=lateSECONDS[xN]|PATH=held[xN]|PATH=empty[xN]|PATH=half[xN]|PATH=hang[xN]|PATH=drip[xN]|PATH=flood[xN]|PATH=redirect-host[xN]]...
//              [--peer-setting KEY=VALUE]... [--weather-from YYYY-MM-DDTHH:00Z]
//   ze-sandbox --summary DIR
//
// Makes a certificate authority (or uses the one given), writes its certificate to DIR/ca.pem
// (default: the current folder), serves the forecast documents and every service peer on
// 127.0.0.1:N (0 or absent: a free port), prints "listening on https://127.0.0.1:PORT" once
// connections are accepted, and stops cleanly on SIGINT or SIGTERM. SIGUSR1 answers the replies
// held faults hold back.
//
// --record DIR appends each upload a peer accepted, decoded and with secrets masked, as one JSON line
// to DIR/<service>.jsonl. Each --fault makes the first N requests to PATH (all without xN) answer
// STATUS, close their connection unanswered, be served (an upload taken and recorded) and then have
// their connection closed before the reply or their reply held back SECONDS (or until SIGUSR1), never answer, answer a body that never ends (a byte
// every two seconds), answer a body of 100 MB of unannounced length, or redirect (307) to the same
// path on another host, before the path is served normally; a service's name in place of PATH
// ("audience=hang") hits every path of that service's peer. The other host is the sandbox under its
// second name, https://localhost:PORT (its certificate names it too): requests that come there meet
// no fault, are served, and are recorded (--record DIR: DIR/redirect-host.jsonl, beside each
// redirect given) so a test sees what left for another host. Each
// --peer-setting sets a switch a service peer reads to choose its answers ("kithost.settings=new").
// --weather-from fixes the weather's clock at a whole hour in UTC: the documents keep real dates and
// times, but in the hour of each request show that hour's weather, and the hours after it as they
// follow, so runs at any hour meet the same weather (see WeatherClock).
//
// --summary DIR prints what the uploads recorded in DIR come to, one sentence a service that
// received anything (see ReceivedSummary), and exits without serving; it takes no other option.
//
// Exit status: 0 after a stop signal or --help, 1 when serving failed, 2 for bad arguments (an
// authority that cannot be read or is none, a --summary folder that is not there and a
// --peer-setting value its peer does not know included).

#include "platform/core/Log.h"
#include "platform/core/Result.h"
#include "platform/foundation/FileManager.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/PeerSettings.h"
#include "tools/sandbox/ReceivedSummary.h"
#include "tools/sandbox/SandboxServer.h"
#include "tools/sandbox/peers/ServicePeers.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: ze-sandbox [--port N] [--cert-dir DIR] [--ca-cert FILE --ca-key FILE] [--record DIR]\n"
                               "                  [--fault PATH=STATUS[xN]|PATH=drop[xN]|PATH=cut[xN]|PATH=lateSECONDS[xN]|PATH=held[xN]|PATH=empty[xN]|PATH=half[xN]|PATH=hang[xN]|PATH=drip[xN]|PATH=flood[xN]|PATH=redirect-host[xN]]...\n"
                               "                  [--peer-setting KEY=VALUE]... [--weather-from YYYY-MM-DDTHH:00Z]\n"
                               "       ze-sandbox --summary DIR";

// What each option does, for --help.
constexpr const char* kOptionHelp =
    "The local HTTPS stand-in for the forecast server and the services' servers, on 127.0.0.1. It prints\n"
    "\"listening on https://127.0.0.1:PORT\" once it accepts connections and serves until SIGINT or SIGTERM;\n"
    "SIGUSR1 answers the replies held faults hold back.\n"
    "\n"
    "  --port N              the port to listen on; 0 or none: a free one (printed)\n"
    "  --cert-dir DIR        where the certificate authority's certificate is written, as DIR/ca.pem\n"
    "                        (default: the current folder); clients trust it with ze-weather --ca DIR/ca.pem\n"
    "  --ca-cert FILE --ca-key FILE\n"
    "                        use this authority (PEM files, given together) instead of making one\n"
    "  --record DIR          append each upload a service's server accepted, decoded and with secrets\n"
    "                        masked, as one JSON line to DIR/<service>.jsonl\n"
    "  --summary DIR         print what the uploads recorded in DIR come to, a sentence a service, and exit\n"
    "                        (alone, without the options for serving)\n"
    "  --fault PATH=WHAT[xN] make the first N requests to PATH (all of them without xN) fail: STATUS answers\n"
    "                        that HTTP status, drop closes the connection unanswered, cut serves the\n"
    "                        request (an upload is taken and recorded) and closes the connection before\n"
    "                        the reply, lateSECONDS serves it and answers it that long after it came\n"
    "                        (a client that gives up first gets none), held serves it and holds the\n"
    "                        reply back until the sandbox gets SIGUSR1, empty serves it and answers\n"
    "                        its status without a body, half serves it and closes the connection half\n"
    "                        way through the reply's body, hang never answers,\n"
    "                        drip answers a byte every two seconds for ever, flood answers 100 MB of\n"
    "                        unannounced length, redirect-host answers 307 to the same path and query on\n"
    "                        another host: https://localhost:PORT, the sandbox under a second name its\n"
    "                        certificate also holds, where requests meet no fault, are served, and are\n"
    "                        recorded with the redirects in DIR/redirect-host.jsonl (--record) and logged\n"
    "                        \"at localhost:PORT\"; a service's name in place of PATH hits all its paths\n"
    "  --peer-setting KEY=VALUE\n"
    "                        set a switch a service's server reads to choose its answers\n"
    "  --weather-from YYYY-MM-DDTHH:00Z\n"
    "                        the weather of this hour (UTC) and the hours after it, whatever the clock says;\n"
    "                        the documents keep the real dates and times\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 after a stop signal, --help or --summary; 1 when serving failed; 2 for bad arguments (a\n"
    "--summary folder that is not there, a --peer-setting value its peer does not know, among them).\n";

struct Options {
    int port = 0;
    std::string certDirectory = ".";
    std::string caCertificateFile;
    std::string caKeyFile;
    std::optional<std::string> recordDirectory;
    std::shared_ptr<sandbox::FaultPlan> faults = std::make_shared<sandbox::FaultPlan>();
    std::vector<std::pair<std::string, std::string>> peerSettings;
    sandbox::WeatherClock weather;
};

// Messages quote what the user typed: it is escaped, so no argument can write to the terminal.
void complain(const std::string& problem)
{
    const std::string line = "ze-sandbox: " + platform::escapedControlCharacters(problem) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int usage(const std::string& problem)
{
    complain(problem);
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
}

// A value the option cannot take: the line says what it takes, so the usage would only repeat it.
int refuse(const std::string& problem)
{
    complain(problem);
    return 2;
}

const std::vector<std::string_view> kOptions{"--port", "--cert-dir", "--ca-cert", "--ca-key", "--record", "--fault", "--peer-setting", "--weather-from", "--summary", "--help"};

std::string joined(const auto& words, std::string_view separator)
{
    std::string all;
    for (const auto& word : words)
        all += (all.empty() ? "" : std::string(separator)) + std::string(word);
    return all;
}

// The services with a peer, in the order they were registered: what --fault takes in place of a path.
std::vector<std::string> serviceNames(const sandbox::PeerRegistry& registry)
{
    std::vector<std::string> names;
    for (const sandbox::PeerRegistry::Route& route : registry.routes())
        if (std::find(names.begin(), names.end(), route.service) == names.end())
            names.push_back(route.service);
    return names;
}

std::string peerSettingKeys()
{
    std::vector<std::string_view> keys;
    for (const sandbox::KnownPeerSetting& setting : sandbox::PeerSettings::known())
        keys.push_back(setting.key);
    return joined(keys, ", ");
}

void printHelp(const sandbox::PeerRegistry& registry)
{
    std::printf("%s\n\n%s\n", kUsage, kOptionHelp);
    std::printf("--fault takes a path beginning with \"/\" or one of these services (every path of its peer):\n  %s\n",
        joined(serviceNames(registry), ", ").c_str());
    std::printf("--peer-setting takes these keys (values; the first is what the peer does when the key is not set):\n");
    for (const sandbox::KnownPeerSetting& setting : sandbox::PeerSettings::known())
        std::printf("  %-30s %.*s\n", std::string(setting.key).c_str(), static_cast<int>(setting.values.size()), setting.values.data());
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return in.good() || in.eof();
}

// --summary DIR: a sentence a service, status 2 when DIR is no folder.
int summarize(const std::string& directory)
{
    // A folder that is not there was mistyped (or never recorded into): "nothing received" would
    // hide that.
    bool isFolder = false;
    if (!platform::FileManager::defaultManager()->fileExistsAtPath(directory, &isFolder))
        return usage("--summary: the folder " + directory + " does not exist");
    if (!isFolder)
        return usage("--summary: " + directory + " is not a folder (give the folder that --record wrote into)");
    const std::vector<std::string> sentences = sandbox::summarizeReceived(directory);
    if (sentences.empty())
        std::printf("  No service's server received anything.\n");
    for (const std::string& sentence : sentences)
        std::printf("  %s\n", sentence.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    auto registry = std::make_shared<sandbox::PeerRegistry>();
    sandbox::registerAllServicePeers(*registry);
    auto isOption = [](std::string_view word) { return std::find(kOptions.begin(), kOptions.end(), word) != kOptions.end(); };
    std::optional<std::string> summaryDirectory;
    std::vector<std::string> servingOptions;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printHelp(*registry);
            return 0;
        }
        if (!isOption(argument))
            return usage("unknown option " + argument + " (the options are " + joined(kOptions, ", ") + ")");
        // An option where the value belongs means the value was left out ("--summary --port 0"); a
        // folder or file with such a name is reached as ./--port.
        if (i + 1 >= argc || isOption(argv[i + 1]))
            return usage("missing value for " + argument);
        std::string value = argv[++i];
        if (argument != "--summary")
            servingOptions.push_back(argument);
        if (argument == "--port") {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 || options.port > 65535)
                return refuse("--port takes a number from 0 to 65535");
        } else if (argument == "--cert-dir") {
            options.certDirectory = value;
        } else if (argument == "--ca-cert") {
            options.caCertificateFile = value;
        } else if (argument == "--ca-key") {
            options.caKeyFile = value;
        } else if (argument == "--record") {
            options.recordDirectory = value;
        } else if (argument == "--summary") {
            summaryDirectory = value;
        } else if (argument == "--fault") {
            auto fault = sandbox::FaultPlan::parse(value);
            if (!fault.ok())
                return refuse(fault.error().localizedDescription());
            if (fault->targetsService() && !registry->servesService(fault->target))
                return refuse("bad fault \"" + value + "\": no service is named \"" + fault->target + "\" (the services are "
                    + joined(serviceNames(*registry), ", ") + ") and a path begins with \"/\"");
            options.faults->add(std::move(fault).value());
        } else if (argument == "--peer-setting") {
            auto setting = sandbox::PeerSettings::parse(value);
            if (!setting.ok())
                return refuse(setting.error().localizedDescription());
            if (!sandbox::PeerSettings::isKnown(setting->first))
                return refuse("unknown peer setting \"" + setting->first + "\" (the keys are " + peerSettingKeys() + ")");
            if (std::optional<std::string> refused = sandbox::PeerSettings::refusal(setting->first, setting->second))
                return refuse(*refused);
            options.peerSettings.push_back(std::move(setting).value());
        } else if (argument == "--weather-from") {
            auto weather = sandbox::WeatherClock::parse(value);
            if (!weather.ok())
                return refuse(weather.error().localizedDescription());
            options.weather = *weather;
        }
    }
    if (summaryDirectory) {
        // The summary serves nothing: an option for serving beside it was meant for another command.
        if (!servingOptions.empty())
            return usage("--summary DIR goes alone (" + servingOptions.front() + " is for serving)");
        return summarize(*summaryDirectory);
    }
    if (options.caCertificateFile.empty() != options.caKeyFile.empty())
        return usage("--ca-cert and --ca-key go together");

    // Block the stop signals and the release of held replies before any thread starts, so every
    // thread inherits the mask and the main thread alone takes them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::Result<sandbox::CertificateAuthority> authority = [&]() -> platform::Result<sandbox::CertificateAuthority> {
        if (options.caCertificateFile.empty())
            return sandbox::CertificateAuthority::make("ze-sandbox CA");
        std::string certificate, key;
        if (!readFile(options.caCertificateFile, certificate))
            return platform::Error::make("ze-sandbox", 2, "cannot read " + options.caCertificateFile);
        if (!readFile(options.caKeyFile, key))
            return platform::Error::make("ze-sandbox", 2, "cannot read " + options.caKeyFile);
        auto given = sandbox::CertificateAuthority::fromPEM(certificate, key);
        if (!given.ok())
            return platform::Error::make("ze-sandbox", 2, options.caCertificateFile + " and " + options.caKeyFile + ": " + given.error().localizedDescription());
        return given;
    }();
    if (!authority.ok()) {
        complain(authority.error().localizedDescription());
        return authority.error().is("ze-sandbox", 2) ? 2 : 1;
    }
    // A certificate is public: readable by everyone, like any file in the folder.
    const std::string caPath = options.certDirectory + "/ca.pem";
    if (auto written = platform::FileManager::defaultManager()->writeFileAtomically(caPath, authority->certificatePEM(), 0644); !written.ok()) {
        complain("cannot write " + caPath + ": " + written.error().localizedDescription());
        return 1;
    }
    auto recorder = sandbox::PeerRecorder::make(options.recordDirectory);
    if (!recorder.ok()) {
        complain(recorder.error().localizedDescription());
        return 1;
    }
    for (auto& [key, value] : options.peerSettings)
        registry->settings()->set(key, value);
    auto server = sandbox::SandboxServer::start(*authority, options.port, {registry, options.faults, *recorder}, options.weather);
    if (!server.ok()) {
        complain(server.error().localizedDescription());
        return 1;
    }
    std::printf("listening on https://127.0.0.1:%d\n", (*server)->port());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stopSignals, &received) == 0 && received == SIGUSR1) {
        std::fprintf(stderr, "ze-sandbox: answering the replies held\n");
        (*server)->releaseHeld();
    }
    std::fprintf(stderr, "ze-sandbox: stopping on signal %d\n", received);
    (*server)->stop();
    return 0;
}
