#include "tools/sandbox/LoopbackListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {
namespace {

// A stop() that came before the server thread had entered its loop used to be ignored, leaving that
// thread in accept() and stop() joining it for ever. A hang here ends the process with a message
// instead of waiting for the test runner's time-out.
TEST(LoopbackListenerTest, StopRightAfterStartEndsTheServer)
{
    for (int round = 0; round < 200; ++round) {
        auto listener = LoopbackListener::make(std::nullopt);
        ASSERT_TRUE(listener.ok());
        ASSERT_TRUE((*listener)->start(0).ok());
        EXPECT_GT((*listener)->port(), 0);
        auto stopped = std::async(std::launch::async, [&] { (*listener)->stop(); });
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "round %d: stop() right after start() never returned\n", round);
            std::_Exit(1);
        }
    }
}

// A fixed pool of eight workers served the ninth client only when one of the first eight closed its
// connection. Here no reply goes out before every client's request has arrived, so every request
// must be in a handler at the same time.
TEST(LoopbackListenerTest, ServesManyClientsAtOnce)
{
    constexpr int kClients = 40;
    auto listener = LoopbackListener::make(std::nullopt);
    ASSERT_TRUE(listener.ok());
    std::mutex mutex;
    std::condition_variable allArrived;
    int arrived = 0;
    (*listener)->server().Get("/together", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++arrived;
        allArrived.notify_all();
        allArrived.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kClients; });
        response.set_content(std::to_string(arrived), "text/plain");
    });
    ASSERT_TRUE((*listener)->start(0).ok());

    std::vector<std::string> bodies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", (*listener)->port());
            if (auto result = client.Get("/together"))
                bodies[i] = result->body;
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (const std::string& body : bodies)
        EXPECT_EQ(body, std::to_string(kClients));
}

} // namespace
} // namespace sandbox
