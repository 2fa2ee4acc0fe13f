#pragma once
// SandboxPeerServer: ze-sandbox's server for tests: the forecast documents (with the weather of
// kSandboxWeatherMoment, see SandboxWeather.h) and every service peer
// (registerAllServicePeers, plus any test peers) over HTTPS on 127.0.0.1 with an ephemeral port and
// a certificate authority made for it. While it lives:
//   - transfers with the default options trust its authority (ScopedTrustedCA);
//   - ServiceEndpoints points every service address at it (keeping their paths and queries);
//   - what the peers accepted is kept in memory per service, and in DIR/<service>.jsonl when a record
//     folder is given.
//
//   SandboxPeerServer sandbox;
//   sandbox.setFault("/log=503x2");                     // two 503s, then the peer answers
//   sandbox.setPeerSetting("kithost.settings", "new");  // a peer's switch
//   ... the service under test uploads to ServiceEndpoints::address("core.log", default) ...
//   std::vector<sandbox::RecordedUpload> uploads = sandbox.waitForRecords("core", 1);
//   ASSERT_EQ(uploads.size(), 1U);
//
// Thread: set up, read and destroy on the test's thread; the peers run on the server's worker threads.

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/SandboxWeather.h"
#include "tools/sandbox/SandboxServer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

class SandboxPeerServer {
public:
    struct Options {
        // Registers more routes after every service's peer (test peers).
        std::function<void(sandbox::PeerRegistry&)> morePeers;
        // Whether registerAllServicePeers adds the services' peers.
        bool servicePeers = true;
        // Also writes DIR/<service>.jsonl, as ze-sandbox --record DIR does.
        std::optional<std::string> recordDirectory;
        // The forecast documents' weather: the tests' fixed moment unless a test needs another.
        sandbox::WeatherClock weather = sandboxWeatherClock();
    };

    // Starts serving; a failure to start fails the current test (and the URLs then name port 0).
    SandboxPeerServer() : SandboxPeerServer(Options{}) {}
    explicit SandboxPeerServer(Options options);
    ~SandboxPeerServer();
    SandboxPeerServer(const SandboxPeerServer&) = delete;
    SandboxPeerServer& operator=(const SandboxPeerServer&) = delete;

    int port() const;
    // "https://127.0.0.1:<port>".
    std::string baseURL() const;
    // baseURL() followed by `path` (and any query).
    std::string url(const std::string& pathAndQuery) const;
    // PEM file of the authority that signed the server's certificate.
    const std::string& caFile() const { return caFile_; }

    // Plays the fault written as on ze-sandbox's command line ("/log=503x2", "/log=drop"); a bad one
    // fails the current test.
    void setFault(const std::string& fault);
    void clearFault(const std::string& path);
    void clearFaults();

    // Sets (or with nothing, removes) a switch the peers read on every request ("kithost.settings").
    void setPeerSetting(const std::string& key, const std::optional<std::string>& value);

    // What `service`'s peer accepted so far, in arrival order.
    std::vector<sandbox::RecordedUpload> records(const std::string& service) const;
    // Waits until `service` has at least `count` records or `timeout` passed; returns its records
    // either way (the test checks the count).
    std::vector<sandbox::RecordedUpload> waitForRecords(
        const std::string& service, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
    void keep(const sandbox::RecordedUpload& upload);

    std::string directory_;
    std::string caFile_;
    std::shared_ptr<sandbox::FaultPlan> faults_ = std::make_shared<sandbox::FaultPlan>();
    std::shared_ptr<sandbox::PeerSettings> settings_;
    std::unique_ptr<sandbox::SandboxServer> server_;
    std::optional<ScopedTrustedCA> trust_;
    std::optional<std::string> previousServer_;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::vector<sandbox::RecordedUpload> records_;
    mutable std::condition_variable recorded_;
};

} // namespace platform::testing
