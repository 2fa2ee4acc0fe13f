#pragma once
// LoopbackHTTPServer: an HTTPS (or plain HTTP) server on 127.0.0.1 with an ephemeral port for network
// tests. Its certificate comes from a certificate authority made when the server starts, for
// "127.0.0.1" and "localhost"; caFile() is that authority's PEM file, the only root a client under
// test should trust.
//
// Each test scripts the replies per path and reads back what arrived:
//
//   LoopbackHTTPServer server;
//   server.reply("/forecast.xml", {.status = 200, .body = "<weather/>", .encoding = ReplyEncoding::Gzip});
//   ... load server.url("/forecast.xml") trusting server.caFile() ...
//   EXPECT_EQ(server.requests().at(0).method, "GET");
//
// A path without a reply answers 404. A stalled reply holds its connection until
// releaseStalledReplies() or the server's destruction, so time-out tests need no sleeping.
//
// Thread: set up and read from the test's thread; replies run on the server's worker threads.

#include "platform/net/NetworkEngine.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/LoopbackListener.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

enum class ReplyEncoding {
    Identity,
    // The body gzip-compressed, with "Content-Encoding: gzip".
    Gzip,
    // Bytes that claim to be gzip ("Content-Encoding: gzip") but are not.
    InvalidGzip,
};

enum class ReplyDelivery {
    Whole,
    // The head announces the whole body; half of it is sent, then the connection closes.
    Truncated,
    // The head announces the body; the connection closes before any of it.
    DropAfterHead,
    // The head and the first byte of the body are sent, then nothing until released.
    StallAfterFirstByte,
};

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "text/plain";
    ReplyEncoding encoding = ReplyEncoding::Identity;
    ReplyDelivery delivery = ReplyDelivery::Whole;
    // Waited before the head is sent (ends early when stalls are released).
    std::chrono::milliseconds delay{0};
};

// A whole reply with `status` and `body`; the other fields can be set on the result.
inline ScriptedReply replyWith(int status, std::string body = {})
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Makes every transfer that takes the default options trust `caFile` (a loopback server's CA)
// while it lives; the options from before come back when it ends.
//
//   LoopbackHTTPServer server_;
//   ScopedTrustedCA trust_{server_.caFile()};
class ScopedTrustedCA {
public:
    explicit ScopedTrustedCA(const std::string& caFile) : previous_(NetworkEngine::defaultTransferOptions())
    {
        TransferOptions options = previous_;
        options.trust.anchorCertificatesFile = caFile;
        NetworkEngine::setDefaultTransferOptions(std::move(options));
    }
    ~ScopedTrustedCA() { NetworkEngine::setDefaultTransferOptions(previous_); }
    ScopedTrustedCA(const ScopedTrustedCA&) = delete;
    ScopedTrustedCA& operator=(const ScopedTrustedCA&) = delete;

private:
    TransferOptions previous_;
};

struct CapturedRequest {
    std::string method;
    std::string path;
    // Query parameters as received, decoded.
    std::multimap<std::string, std::string> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header named `name` in any letter case, or nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

enum class LoopbackScheme { HTTPS, HTTP };

class LoopbackHTTPServer {
public:
    // Starts listening; a failure to start fails the current test (and url() then names port 0).
    // `authorityValidity`: when the authority that signs the server's certificate is valid (an
    // expired root for the tests of clients meeting one); the server's own certificate is valid now.
    explicit LoopbackHTTPServer(LoopbackScheme scheme = LoopbackScheme::HTTPS, sandbox::CertificateValidity authorityValidity = {});
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const;
    // "https://127.0.0.1:<port><path>" (or http://).
    std::string url(const std::string& path) const;
    // PEM file of the authority that signed the server's certificate; empty for plain HTTP.
    const std::string& caFile() const { return caFile_; }
    // PEM file of another authority, which signed nothing this server presents.
    std::string unrelatedCAFile();

    // Replies to `path` (any method; the query is not part of the match) with `reply`.
    void reply(const std::string& path, ScriptedReply reply);
    // Replies to `path` through `handler`, for replies a script cannot express.
    void handle(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> handler);

    // Replies to `path` (replacing a scripted reply) with a 200 whose body, of unannounced length,
    // never ends: chunks as fast as the client takes them, until it closes the connection. A client
    // that waits for the whole body before judging its size never ends.
    void flood(const std::string& path);

    // Every request received so far, in arrival order.
    std::vector<CapturedRequest> requests() const;
    // Lets every stalled or delayed reply go on (they then close their connections).
    void releaseStalledReplies();

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    void applyScript(const ScriptedReply& script, httplib::Response& response);
    // Waits until released or `limit` passed; returns whether released.
    bool waitForRelease(std::chrono::milliseconds limit);

    std::string directory_;
    std::string caFile_;
    std::unique_ptr<sandbox::LoopbackListener> listener_;
    LoopbackScheme scheme_;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::map<std::string, ScriptedReply> replies_;
    std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> handlers_;
    std::vector<CapturedRequest> requests_;
    bool released_ = false;
    std::condition_variable releasedChanged_;
};

} // namespace platform::testing
