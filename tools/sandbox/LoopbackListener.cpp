#include "tools/sandbox/LoopbackListener.h"

#include "platform/core/Error.h"

#include <openssl/pem.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace sandbox {

using platform::Error;
using platform::Result;

namespace {

constexpr const char* kDomain = "LoopbackListener";

// Connections served at once; more wait for a worker. Far above what a test or the application
// opens, low enough that a runaway client cannot exhaust the process's threads.
constexpr std::size_t kMaximumWorkers = 128;

// Serves every connection on a worker of its own, starting a new worker whenever all of them are
// busy, up to kMaximumWorkers. A fixed pool made a burst of clients wait behind connections that
// were only being kept alive, until their keep-alive ran out.
class GrowingThreadPool final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // Each idle worker takes one waiting task; a task beyond them needs a new worker.
            if (tasks_.size() > idle_ && workers_.size() < kMaximumWorkers)
                workers_.emplace_back([this] { work(); });
        }
        condition_.notify_one();
    }

    // Runs what is queued, then ends every worker.
    void shutdown() override
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            workers.swap(workers_);
        }
        condition_.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    }

private:
    void work()
    {
        pthread_setname_np(pthread_self(), "ze-listener-w");
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            condition_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    // State below is protected by mutex_.
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::make(const std::optional<IssuedCertificate>& certificate)
{
    std::unique_ptr<httplib::Server> server;
    if (certificate) {
        BIO* certificateBIO = BIO_new_mem_buf(certificate->certificatePEM.data(), static_cast<int>(certificate->certificatePEM.size()));
        BIO* keyBIO = BIO_new_mem_buf(certificate->privateKeyPEM.data(), static_cast<int>(certificate->privateKeyPEM.size()));
        X509* x509 = certificateBIO ? PEM_read_bio_X509(certificateBIO, nullptr, nullptr, nullptr) : nullptr;
        EVP_PKEY* key = keyBIO ? PEM_read_bio_PrivateKey(keyBIO, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(certificateBIO);
        BIO_free(keyBIO);
        if (x509 && key)
            server = std::make_unique<httplib::SSLServer>(x509, key);
        // The server copied what it needs into its TLS context.
        X509_free(x509);
        EVP_PKEY_free(key);
        if (!server || !server->is_valid())
            return Error::make(kDomain, 1, "the server certificate or key could not be used");
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // Idle keep-alive connections would hold stop() up for the default five seconds.
    server->set_keep_alive_timeout(1);
    // Replies go out in several small writes (TLS records, headers, body); without this each reply
    // waits for the client's delayed acknowledgement, some 40 ms, where the loopback needs microseconds.
    server->set_tcp_nodelay(true);
    server->new_task_queue = [] { return new GrowingThreadPool(); };
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(server)));
}

LoopbackListener::~LoopbackListener()
{
    stop();
}

Result<void> LoopbackListener::start(int port)
{
    int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return Error::make(kDomain, 2, "cannot listen on 127.0.0.1 port " + std::to_string(port));
    port_ = bound;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "ze-listener");
        server_->listen_after_bind();
        loopEnded_ = true;
    });
    // The server's stop() does nothing until its loop has marked itself running; a stop() that came
    // earlier would leave the loop blocked in accept() and the join in stop() waiting for ever.
    while (!server_->is_running() && !loopEnded_)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return {};
}

void LoopbackListener::stop()
{
    if (!thread_.joinable())
        return;
    server_->stop();
    thread_.join();
}

} // namespace sandbox
