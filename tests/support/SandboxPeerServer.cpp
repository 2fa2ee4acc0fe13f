/*
 * Starts a sandbox server with a certificate authority of its own and points ServiceEndpoints at
 * it, so code that asks there for its server reaches the test's peers. The constructor works in
 * stages and returns at the first failure, leaving server_ null. A recorded upload comes back
 * through keep(), which stores it under mutex_ and wakes waitForRecords(). The destructor stops
 * the server, then restores the previous endpoint.
 */
#include "tests/support/SandboxPeerServer.h"

#include "platform/foundation/ServiceEndpoints.h"
#include "tools/sandbox/peers/ServicePeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::testing {

SandboxPeerServer::SandboxPeerServer(Options options)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ze-sandbox-peers-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    directory_ = pattern;
    auto authority = sandbox::CertificateAuthority::make("ze test sandbox CA");
    if (!authority.ok()) {
        ADD_FAILURE() << authority.error().description();
        return;
    }
    caFile_ = directory_ + "/ca.pem";
    std::ofstream(caFile_, std::ios::binary | std::ios::trunc) << authority->certificatePEM();

    auto registry = std::make_shared<sandbox::PeerRegistry>();
    // Kept before the steps that can still fail; setPeerSetting() does nothing while it is null.
    settings_ = registry->settings();
    if (options.servicePeers)
        sandbox::registerAllServicePeers(*registry);
    // Runs after the service peers, so when options.servicePeers is set the callback gets a
    // registry that they have already been registered in.
    if (options.morePeers)
        options.morePeers(*registry);
    auto recorder = sandbox::PeerRecorder::make(options.recordDirectory);
    if (!recorder.ok()) {
        ADD_FAILURE() << recorder.error().description();
        return;
    }
    (*recorder)->addObserver([this](const sandbox::RecordedUpload& upload) { keep(upload); });
    auto server = sandbox::SandboxServer::start(*authority, 0, {registry, faults_, *recorder}, options.weather);
    if (!server.ok()) {
        ADD_FAILURE() << server.error().description();
        return;
    }
    // baseURL() takes its port from server_, so this has to come before setServer() below.
    server_ = std::move(server).value();
    trust_.emplace(caFile_);
    // Read before the next line overwrites it; an empty value makes the destructor clear the
    // server rather than set one.
    previousServer_ = ServiceEndpoints::server();
    EXPECT_TRUE(ServiceEndpoints::setServer(baseURL()));
}

SandboxPeerServer::~SandboxPeerServer()
{
    // server_ is set only once the start has succeeded, so after a failed constructor the
    // endpoints are left alone here as well.
    if (server_) {
        server_->stop();
        if (previousServer_)
            ServiceEndpoints::setServer(*previousServer_);
        else
            ServiceEndpoints::clearServer();
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

int SandboxPeerServer::port() const
{
    return server_ ? server_->port() : 0;
}

std::string SandboxPeerServer::baseURL() const
{
    return "https://127.0.0.1:" + std::to_string(port());
}

std::string SandboxPeerServer::url(const std::string& pathAndQuery) const
{
    return baseURL() + pathAndQuery;
}

void SandboxPeerServer::setFault(const std::string& fault)
{
    auto parsed = sandbox::FaultPlan::parse(fault);
    if (!parsed.ok()) {
        ADD_FAILURE() << parsed.error().localizedDescription();
        return;
    }
    faults_->add(std::move(parsed).value());
}

void SandboxPeerServer::clearFault(const std::string& path)
{
    faults_->remove(path);
}

void SandboxPeerServer::clearFaults()
{
    faults_->clear();
}

void SandboxPeerServer::setPeerSetting(const std::string& key, const std::optional<std::string>& value)
{
    if (!settings_)
        return;
    if (value)
        settings_->set(key, *value);
    else
        settings_->remove(key);
}

void SandboxPeerServer::keep(const sandbox::RecordedUpload& upload)
{
    {
        // The lock ends before notify_all(), so a woken waiter need not wait for it.
        std::lock_guard lock(mutex_);
        records_.push_back(upload);
    }
    recorded_.notify_all();
}

std::vector<sandbox::RecordedUpload> SandboxPeerServer::records(const std::string& service) const
{
    std::lock_guard lock(mutex_);
    std::vector<sandbox::RecordedUpload> found;
    for (const sandbox::RecordedUpload& upload : records_)
        if (upload.service == service)
            found.push_back(upload);
    return found;
}

std::vector<sandbox::RecordedUpload> SandboxPeerServer::waitForRecords(
    const std::string& service, std::size_t count, std::chrono::milliseconds timeout) const
{
    // Reads records_ without locking: wait_for calls it with mutex_ held.
    auto countOf = [&] {
        return static_cast<std::size_t>(std::count_if(
            records_.begin(), records_.end(), [&](const sandbox::RecordedUpload& upload) { return upload.service == service; }));
    };
    {
        // The scope ends this lock before records() takes the same mutex.
        std::unique_lock lock(mutex_);
        recorded_.wait_for(lock, timeout, [&] { return countOf() >= count; });
    }
    // Returns what has arrived, which may be fewer than count after a time-out, or more if extra
    // uploads came in.
    return records(service);
}

} // namespace platform::testing
