#include "tools/sandbox/SandboxServer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/net/HTTPHeaderFields.h"
#include "tools/sandbox/ForecastDocuments.h"
#include "tools/sandbox/PeerSupport.h"

#include <openssl/ssl.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <cstdio>

namespace sandbox {

using platform::Result;

namespace {

// One write per line, so lines from concurrent requests never interleave. The path only: queries
// carry what users typed and where they are. The path is the client's, decoded: escaped, it cannot
// write to the terminal.
void logLine(const httplib::Request& request, const std::string& outcome)
{
    // A request under the second name stands for one at another host: the line names it.
    const std::string host = request.get_header_value("Host");
    const bool elsewhere = platform::equalsIgnoringASCIICase(host.substr(0, host.rfind(':')), kSecondHostName);
    std::string line = "ze-sandbox: " + platform::escapedControlCharacters(request.method + " " + request.path + (elsewhere ? " at " + host : ""))
        + " -> " + outcome + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The server inflates a body sent with Content-Encoding before any handler sees it, and answers
// a broken one itself. Peers check the body as it came over the wire (was it gzip'd? is the gzip
// sound?), so the header is set aside under this name before the body is read, and given back to
// the PeerRequest under its own.
constexpr const char* kSetAsideEncoding = "X-Ze-Sandbox-Content-Encoding";
// Likewise the server parses a multipart/form-data body into parts of its own and leaves the body
// empty; peers parse (and judge) the body themselves, so a multipart Content-Type is set aside too
// and the server reads the body as plain bytes.
constexpr const char* kSetAsideContentType = "X-Ze-Sandbox-Content-Type";

bool isMultipart(std::string_view contentType)
{
    std::string_view prefix = "multipart/";
    return contentType.size() >= prefix.size()
        && platform::equalsIgnoringASCIICase(contentType.substr(0, prefix.size()), prefix);
}

httplib::Server::HandlerResponse setEncodingAside(const httplib::Request& constRequest, httplib::Response&)
{
    // The server's request object is not const; only the handler's view of it is.
    auto& request = const_cast<httplib::Request&>(constRequest);
    for (auto it = request.headers.begin(); it != request.headers.end();) {
        if (platform::equalsIgnoringASCIICase(it->first, "Content-Encoding")) {
            request.headers.emplace(kSetAsideEncoding, it->second);
            it = request.headers.erase(it);
        } else if (platform::equalsIgnoringASCIICase(it->first, "Content-Type") && isMultipart(it->second)) {
            request.headers.emplace(kSetAsideContentType, it->second);
            it = request.headers.erase(it);
        } else {
            ++it;
        }
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

PeerRequest peerRequest(const httplib::Request& request)
{
    PeerRequest peer;
    peer.method = request.method;
    peer.path = request.path;
    peer.rawPath = request.target.substr(0, request.target.find('?'));
    if (std::size_t mark = request.target.find('?'); mark != std::string::npos) {
        peer.rawQuery = request.target.substr(mark + 1);
        peer.query = platform::URL::queryItemsFromPercentEncodedQuery(peer.rawQuery);
    }
    for (const auto& [name, value] : request.headers)
        peer.headers.emplace_back(name == kSetAsideEncoding ? "Content-Encoding"
                : name == kSetAsideContentType                ? "Content-Type"
                                                              : name,
            value);
    peer.body = request.body;
    return peer;
}

// The server writes to connections the client may have closed meanwhile (after a drop, a hang or
// during a drip); such a write must not raise SIGPIPE, whose default action ends the process, so the
// signal is blocked on this worker thread (the server's own, for good).
void blockBrokenPipeSignal()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

// Closes the request's connection without a reply. The server still writes its reply afterwards
// and fails.
void dropConnection(const httplib::Request& request, httplib::Response& response)
{
    if (request.ssl) {
        blockBrokenPipeSignal();
        ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        return;
    }
    // Plain HTTP gives no hold of the socket: announce a body and close before any of it.
    response.set_content_provider(1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
}

// Marks a response whose connection was dropped, so the request log says so instead of naming the
// reply the server tried to write after it.
constexpr const char* kDroppedMark = "X-Ze-Sandbox-Dropped";

// How often a stalled request looks whether its client left or the server is stopping.
constexpr int kStallCheckMilliseconds = 100;
// A dripping reply's pace: one byte this often keeps any idle time-out from firing.
constexpr int kDripIntervalMilliseconds = 2000;
constexpr const char* kDripContentType = "application/octet-stream";
// A flooding reply: its whole size, and the size of each write.
constexpr std::size_t kFloodBytes = 100 * 1024 * 1024;
constexpr std::size_t kFloodChunkBytes = 64 * 1024;

// Waits up to `milliseconds`; true as soon as the client has closed its end of `ssl`'s connection.
// Without TLS there is no socket to watch, and the client is never seen leaving.
bool clientLeft(const SSL* ssl, int milliseconds)
{
    pollfd watched{ssl ? SSL_get_fd(ssl) : -1, POLLRDHUP, 0};
    if (poll(&watched, 1, milliseconds) <= 0)
        return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Waits `milliseconds`; false as soon as the client left or the server began to stop. The time is
// the clock's, not a count of the checks: on a busy machine each check wakes late, and a reply held
// back 9 s came after the 10 s a client waits.
bool stallGoesOn(const SSL* ssl, int milliseconds, const std::atomic<bool>& stopping)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (stopping || clientLeft(ssl, static_cast<int>(std::min<long long>(left + 1, kStallCheckMilliseconds))))
            return false;
    }
    return !stopping;
}

// `arrived`: when the request had come whole, before it was served. A late reply is held back from
// then, so that serving it (decoding and recording an upload, slow on a busy machine) takes nothing
// from the client's wait: it is answered its SECONDS after it came.
void apply(const PeerReply& reply, const httplib::Request& request, httplib::Response& response, const std::atomic<bool>& stopping,
    const std::atomic<bool>& released, std::chrono::steady_clock::time_point arrived)
{
    switch (reply.delivery) {
    case PeerReply::Delivery::Answer: {
        bool waited = reply.lateSeconds == 0
            || stallGoesOn(request.ssl,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                    arrived + std::chrono::seconds(reply.lateSeconds) - std::chrono::steady_clock::now()).count()),
                stopping);
        while (waited && reply.held && !released)
            waited = stallGoesOn(request.ssl, kStallCheckMilliseconds, stopping);
        if (!waited) {
            response.set_header(kDroppedMark, "1");
            dropConnection(request, response);
            return;
        }
        break;
    }
    case PeerReply::Delivery::Hang:
        // No answer until the client gives up or the server stops; then the connection closes.
        while (stallGoesOn(request.ssl, kStallCheckMilliseconds, stopping))
            continue;
        [[fallthrough]];
    case PeerReply::Delivery::Drop:
        response.set_header(kDroppedMark, "1");
        dropConnection(request, response);
        return;
    case PeerReply::Delivery::Drip:
        blockBrokenPipeSignal();
        response.status = 200;
        // A type the server never compresses: for a client that accepts compression (every
        // platform client does), the compressor would keep each byte back until it had a block's
        // worth, and the client would see nothing move and time out.
        response.set_chunked_content_provider(kDripContentType, [ssl = request.ssl, &stopping](size_t, httplib::DataSink& sink) {
            return stallGoesOn(ssl, kDripIntervalMilliseconds, stopping) && sink.write(" ", 1);
        });
        return;
    case PeerReply::Delivery::Flood:
        blockBrokenPipeSignal();
        response.status = 200;
        response.set_chunked_content_provider(reply.contentType, [&stopping](size_t offset, httplib::DataSink& sink) {
            if (stopping)
                return false;
            if (offset >= kFloodBytes) {
                sink.done();
                return true;
            }
            static const std::string chunk(kFloodChunkBytes, ' ');
            return sink.write(chunk.data(), std::min(chunk.size(), kFloodBytes - offset));
        });
        return;
    case PeerReply::Delivery::Half: {
        blockBrokenPipeSignal();
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        // A provider with a length: the head announces the whole body, and the bytes go as they
        // are (neither compressed nor chunked). An empty body is announced as one byte, so that
        // even its answer is cut short.
        auto body = std::make_shared<std::string>(reply.body);
        response.set_content_provider(std::max<std::size_t>(body->size(), 1), reply.contentType,
            [body](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0 && body->size() >= 2)
                    return sink.write(body->data(), body->size() / 2);
                return false;
            });
        return;
    }
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    if (!reply.body.empty() || !reply.contentType.empty())
        response.set_content(reply.body, reply.contentType);
}

PeerReply forecastDocument(const httplib::Request& request, const WeatherClock& weather)
{
    QueryItems query(request.params.begin(), request.params.end());
    auto now = static_cast<std::int64_t>(std::floor(platform::Clock::current().now().timeIntervalSince1970()));
    ServedDocument document = respond(request.path, query, now, weather);
    PeerReply reply;
    reply.status = document.status;
    reply.headers.assign(document.headers.begin(), document.headers.end());
    reply.body = std::move(document.body);
    reply.contentType = std::move(document.contentType);
    return reply;
}

} // namespace

Result<std::unique_ptr<SandboxServer>> SandboxServer::start(
    const CertificateAuthority& authority, int port, SandboxPeers peers, WeatherClock weather)
{
    if (const char* days = std::getenv("ZE_SANDBOX_FORECAST_DAYS")) {
        int value = 0;
        const std::string_view text(days);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaximumForecastDays)
            return platform::Error::make("SandboxServer", 1, "ZE_SANDBOX_FORECAST_DAYS must be a number of days from 1 to 10000");
        setForecastDays(value);
    }
    IssuedCertificate certificate = ZE_TRY(authority.issue({"localhost"}, {"127.0.0.1"}));
    std::unique_ptr<LoopbackListener> listener = ZE_TRY(LoopbackListener::make(certificate));
    auto dispatcher = std::make_unique<PeerDispatcher>(std::move(peers.registry), std::move(peers.faults), std::move(peers.recorder));
    httplib::Server& server = listener->server();
    const PeerDispatcher* serving = dispatcher.get();
    auto stopping = std::make_unique<std::atomic<bool>>(false);
    const std::atomic<bool>& stopped = *stopping;
    auto releasing = std::make_unique<std::atomic<bool>>(false);
    const std::atomic<bool>& released = *releasing;
    server.Get(".*", [serving, &stopped, &released, weather](const httplib::Request& request, httplib::Response& response) {
        const auto arrived = std::chrono::steady_clock::now();
        apply(serving->serve(peerRequest(request), [&request, &weather](const PeerRequest&) { return forecastDocument(request, weather); }),
            request, response, stopped, released, arrived);
    });
    auto peerRoute = [serving, &stopped, &released](const httplib::Request& request, httplib::Response& response) {
        const auto arrived = std::chrono::steady_clock::now();
        apply(serving->serve(peerRequest(request)), request, response, stopped, released, arrived);
    };
    server.Post(".*", peerRoute).Put(".*", peerRoute).Patch(".*", peerRoute).Delete(".*", peerRoute);
    // The largest body a peer takes; a larger one is refused (413) before it fills memory.
    server.set_payload_max_length(kMaximumInflatedBody);
    server.set_pre_routing_handler(setEncodingAside);
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        if (response.has_header(kDroppedMark))
            logLine(request, "connection dropped");
        else
            logLine(request, std::to_string(response.status) + " (" + std::to_string(response.body.size()) + " bytes)");
    });
    ZE_TRY(listener->start(port));
    return std::unique_ptr<SandboxServer>(
        new SandboxServer(std::move(dispatcher), std::move(stopping), std::move(releasing), std::move(listener)));
}

void SandboxServer::releaseHeld()
{
    *released_ = true;
}

void SandboxServer::stop()
{
    // Stalled requests end first: the listener waits for every handler before it stops.
    *stopping_ = true;
    listener_->stop();
}

} // namespace sandbox
