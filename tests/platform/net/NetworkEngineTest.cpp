// How the engine uses its connections, against a plain HTTP server on loopback written here, byte
// for byte, so that it can do what a real server does only by bad luck.

#include "platform/core/RunLoop.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr double kEngineWait = 30.0;

// A socket listening on an ephemeral loopback port; `port` stays 0 when none could be had.
int listenOnLoopback(int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 64) == 0
        && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    return listener;
}

// Answers the first request on every connection and keeps the connection open; a later request
// on it finds it closed without a reply, as when the server closes an idle connection just as
// the client sends on it. Requests have no body (GET).
class KeepAliveDroppingServer {
public:
    KeepAliveDroppingServer()
    {
        listener_ = listenOnLoopback(port_);
        if (::pipe2(wake_, O_CLOEXEC) == 0)
            thread_ = std::thread([this] { serve(); });
    }

    ~KeepAliveDroppingServer()
    {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listener_, wake_[0], wake_[1]})
            ::close(fd);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/forecast"; }
    int served() const { return served_; }
    int dropped() const { return dropped_; }

private:
    struct Client {
        int fd;
        std::string received;
        bool answered = false;
    };

    void serve()
    {
        std::vector<Client> clients;
        for (;;) {
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Client& client : clients)
                watched.push_back({client.fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0)
                continue;
            if (watched[0].revents)
                break;
            std::vector<Client> open;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Client& client = clients[i];
                if (watched[i + 2].revents && !readRequest(client)) {
                    ::close(client.fd);
                    continue;
                }
                open.push_back(std::move(client));
            }
            clients.swap(open);
            if (watched[1].revents & POLLIN) {
                if (int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                    clients.push_back(Client{fd, {}, false});
            }
        }
        for (const Client& client : clients)
            ::close(client.fd);
    }

    // Reads what arrived; false when the connection is to be closed.
    bool readRequest(Client& client)
    {
        char buffer[4096];
        const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        client.received.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = client.received.find("\r\n\r\n");
        if (end == std::string::npos)
            return true;
        client.received.erase(0, end + 4);
        if (client.answered) {
            ++dropped_;
            return false;
        }
        client.answered = true;
        ++served_;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        return ::write(client.fd, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    }

    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<int> served_{0};
    std::atomic<int> dropped_{0};
    std::thread thread_;
};

class Loaded : public URLConnectionDelegate {
public:
    void connectionDidReceiveData(URLConnection&, const Data& data) override { body.append(data.begin(), data.end()); }
    void connectionDidFailWithError(URLConnection&, const Error& error) override
    {
        failure = error.description();
        ended = true;
    }
    void connectionDidFinishLoading(URLConnection&) override { ended = true; }

    std::string body;
    std::string failure;
    bool ended = false;
};

// Requests went down one kept-alive connection after another that the server had closed, until
// libcurl gave up: "The network connection was lost."
TEST(NetworkEngineTest, ARequestOnAConnectionTheServerClosedIsSentAgainOnANewOne)
{
    KeepAliveDroppingServer server;
    std::vector<std::shared_ptr<Loaded>> loads;
    std::vector<std::shared_ptr<URLConnection>> connections;
    const auto start = [&] {
        loads.push_back(std::make_shared<Loaded>());
        connections.push_back(URLConnection::make(URLRequest(server.url()), loads.back()));
        return loads.back();
    };

    // A burst leaves many kept-alive connections behind; each later request finds them all closed.
    for (int i = 0; i < 12; ++i)
        start();
    ASSERT_TRUE(RunLoop::current().runUntil(
        [&] { return std::all_of(loads.begin(), loads.end(), [](const auto& load) { return load->ended; }); }, kEngineWait));
    for (int i = 0; i < 12; ++i) {
        auto load = start();
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return load->ended; }, kEngineWait));
    }

    for (std::size_t i = 0; i < loads.size(); ++i) {
        EXPECT_EQ(loads[i]->failure, "") << "request " << i;
        EXPECT_EQ(loads[i]->body, "ok") << "request " << i;
    }
    EXPECT_EQ(server.served(), 24);
    EXPECT_GT(server.dropped(), 0) << "no request met a closed connection";
}

// A kept-alive connection that closes before any of the answer came is no proof that the server
// did not take the request: libcurl sent it again by itself, so a server that took an upload and
// lost the connection got it twice. A POST goes on a connection of its own and arrives once.
TEST(NetworkEngineTest, APostIsNeverSentDownAKeptAliveConnectionSoItArrivesOnce)
{
    KeepAliveDroppingServer server;
    auto first = std::make_shared<Loaded>();
    auto firstConnection = URLConnection::make(URLRequest(server.url()), first);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return first->ended; }, kEngineWait));
    ASSERT_EQ(first->failure, "");

    URLRequest upload(server.url());
    upload.setHTTPMethod("POST");
    upload.setHTTPBody(Data{'h', 'i', 't'});
    auto posted = std::make_shared<Loaded>();
    auto postConnection = URLConnection::make(upload, posted);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return posted->ended; }, kEngineWait));
    EXPECT_EQ(posted->failure, "");
    EXPECT_EQ(posted->body, "ok");
    EXPECT_EQ(server.served() + server.dropped(), 2) << "the POST reached the server " << server.served() + server.dropped() - 1
                                                     << " times";
}

// Takes connections (the kernel does, into its backlog) and never reads or answers a request.
class SilentServer {
public:
    SilentServer()
    {
        listener_ = listenOnLoopback(port_);
    }
    ~SilentServer() { ::close(listener_); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/log"; }

private:
    int listener_ = -1;
    int port_ = 0;
};

// The outcome of one transfer, as the network thread reports it.
class Outcome : public TransferObserver {
public:
    void transferDidReceiveResponse(const HTTPURLResponse&) override {}
    void transferDidReceiveData(const std::uint8_t*, std::size_t) override {}
    void transferDidSendBodyData(std::int64_t, std::int64_t) override {}
    void transferDidComplete(const std::optional<Error>& error) override { completed_.set_value(error); }

    // The transfer's error once it completed within kEngineWait; nothing when it did not.
    std::optional<std::optional<Error>> wait()
    {
        if (ended_.wait_for(std::chrono::duration<double>(kEngineWait)) != std::future_status::ready)
            return std::nullopt;
        return ended_.get();
    }

private:
    std::promise<std::optional<Error>> completed_;
    std::future<std::optional<Error>> ended_ = completed_.get_future();
};

// At the end of a process, a request to a server that never answers would hold whoever waits on it
// for its whole idle time-out, and one that answers a byte at a time for ever.
TEST(NetworkEngineTest, FailingAllTransfersEndsTheRunningOnesAndEveryLaterOneAtOnce)
{
    SilentServer server;
    NetworkEngine engine;
    auto running = std::make_shared<Outcome>();
    engine.start(URLRequest(server.url(), 600), {}, running);
    engine.failAllTransfers("the application is ending");
    auto later = std::make_shared<Outcome>();
    engine.start(URLRequest(server.url(), 600), {}, later);

    for (const auto& outcome : {running, later}) {
        const std::optional<std::optional<Error>> ended = outcome->wait();
        ASSERT_TRUE(ended) << "the transfer is still waiting for the server";
        ASSERT_TRUE(*ended);
        EXPECT_EQ((*ended)->code(), static_cast<std::int64_t>(URLErrorCode::TimedOut));
        const Value* reason = (*ended)->userInfo().find(kLocalizedFailureReasonKey);
        EXPECT_TRUE(reason && reason->asString() && *reason->asString() == "the application is ending") << (*ended)->description();
    }
}

} // namespace
} // namespace platform
