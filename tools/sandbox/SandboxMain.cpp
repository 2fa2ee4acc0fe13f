// ze-sandbox: the local HTTPS stand-in for the forecast server.
//
//   ze-sandbox [--port N] [--cert-dir DIR] [--ca-cert FILE --ca-key FILE] [--record DIR]
//              [--fault PATH=STATUS[xN]] [--fault PATH=drop[xN]]... [--peer-setting KEY=VALUE]...
//
// Makes a certificate authority (or uses the one given), writes its certificate to DIR/ca.pem
// (default: the current folder), serves the forecast documents and every service peer on
// 127.0.0.1:N (0 or absent: a free port), prints "listening on https://127.0.0.1:PORT" once
// connections are accepted, and stops cleanly on SIGINT or SIGTERM.
//
// --record DIR appends each upload a peer accepted, decoded and with secrets masked, as one JSON line
// to DIR/<service>.jsonl. Each --fault makes the first N requests to PATH (all without xN) answer
// STATUS, or close their connection unanswered, before the path is served normally. Each
// --peer-setting sets a switch a service peer reads to choose its answers ("kithost.settings=new").

#include "platform/core/Result.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/SandboxServer.h"
#include "tools/sandbox/peers/ServicePeers.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

struct Options {
    int port = 0;
    std::string certDirectory = ".";
    std::string caCertificateFile;
    std::string caKeyFile;
    std::optional<std::string> recordDirectory;
    std::shared_ptr<sandbox::FaultPlan> faults = std::make_shared<sandbox::FaultPlan>();
    std::vector<std::pair<std::string, std::string>> peerSettings;
};

int usage(const char* problem)
{
    std::fprintf(stderr, "ze-sandbox: %s\nusage: ze-sandbox [--port N] [--cert-dir DIR] [--ca-cert FILE --ca-key FILE] [--record DIR]\n"
        "                  [--fault PATH=STATUS[xN]] [--fault PATH=drop[xN]]... [--peer-setting KEY=VALUE]...\n", problem);
    return 2;
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Writes `text` to `path` through a temporary file and a rename, readable by everyone (a
// certificate is public).
bool writeFileAtomically(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (i + 1 >= argc)
            return usage(("missing value for " + argument).c_str());
        std::string value = argv[++i];
        if (argument == "--port") {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 || options.port > 65535)
                return usage("--port takes a number from 0 to 65535");
        } else if (argument == "--cert-dir") {
            options.certDirectory = value;
        } else if (argument == "--ca-cert") {
            options.caCertificateFile = value;
        } else if (argument == "--ca-key") {
            options.caKeyFile = value;
        } else if (argument == "--record") {
            options.recordDirectory = value;
        } else if (argument == "--fault") {
            auto fault = sandbox::FaultPlan::parse(value);
            if (!fault.ok())
                return usage(fault.error().localizedDescription().c_str());
            options.faults->add(std::move(fault).value());
        } else if (argument == "--peer-setting") {
            auto setting = sandbox::PeerSettings::parse(value);
            if (!setting.ok())
                return usage(setting.error().localizedDescription().c_str());
            options.peerSettings.push_back(std::move(setting).value());
        } else {
            return usage(("unknown option " + argument).c_str());
        }
    }
    if (options.caCertificateFile.empty() != options.caKeyFile.empty())
        return usage("--ca-cert and --ca-key go together");

    // Block the stop signals before any thread starts, so every thread inherits the mask and the
    // main thread alone takes them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::Result<sandbox::CertificateAuthority> authority = [&]() -> platform::Result<sandbox::CertificateAuthority> {
        if (options.caCertificateFile.empty())
            return sandbox::CertificateAuthority::make("ze-sandbox CA");
        std::string certificate, key;
        if (!readFile(options.caCertificateFile, certificate) || !readFile(options.caKeyFile, key))
            return platform::Error::make("ze-sandbox", 1, "cannot read the given certificate authority");
        return sandbox::CertificateAuthority::fromPEM(certificate, key);
    }();
    if (!authority.ok()) {
        std::fprintf(stderr, "ze-sandbox: %s\n", authority.error().localizedDescription().c_str());
        return 1;
    }
    std::string caPath = options.certDirectory + "/ca.pem";
    if (!writeFileAtomically(caPath, authority->certificatePEM())) {
        std::fprintf(stderr, "ze-sandbox: cannot write %s\n", caPath.c_str());
        return 1;
    }
    auto recorder = sandbox::PeerRecorder::make(options.recordDirectory);
    if (!recorder.ok()) {
        std::fprintf(stderr, "ze-sandbox: %s\n", recorder.error().localizedDescription().c_str());
        return 1;
    }
    auto registry = std::make_shared<sandbox::PeerRegistry>();
    sandbox::registerAllServicePeers(*registry);
    for (auto& [key, value] : options.peerSettings)
        registry->settings()->set(key, value);
    auto server = sandbox::SandboxServer::start(*authority, options.port, {registry, options.faults, *recorder});
    if (!server.ok()) {
        std::fprintf(stderr, "ze-sandbox: %s\n", server.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("listening on https://127.0.0.1:%d\n", (*server)->port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::fprintf(stderr, "ze-sandbox: stopping on signal %d\n", received);
    (*server)->stop();
    return 0;
}
