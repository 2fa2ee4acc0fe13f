#include "tools/sandbox/LoopbackListener.h"

#include "platform/core/Error.h"

#include <openssl/pem.h>

#include <pthread.h>

#include <chrono>

namespace sandbox {

using platform::Error;
using platform::Result;

namespace {

constexpr const char* kDomain = "LoopbackListener";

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
