/*
 * Runs an HTTP or HTTPS listener in the test's own process and answers from tables that the test
 * fills while it runs. A routed request enters serve() on a server thread, which records it, looks
 * its path up and then either calls a handler or has applyScript() build the reply. The test's
 * thread and the server's threads share the tables, the request log and the released_ flag under
 * mutex_. Stalls and delays wait on releasedChanged_, so the destructor has to release them before
 * it stops the listener.
 */
#include "tests/support/LoopbackHTTPServer.h"

#include "platform/net/HTTPHeaderFields.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::testing {

namespace {

std::string gzipped(const std::string& text)
{
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer holds the worst case, so one deflate call with Z_FINISH can complete the stream;
    // resize then cuts it to the bytes written.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

std::optional<std::string> CapturedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringASCIICase(key, name))
            return value;
    return std::nullopt;
}

LoopbackHTTPServer::LoopbackHTTPServer(LoopbackScheme scheme, sandbox::CertificateValidity authorityValidity) : scheme_(scheme)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ze-loopback-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    directory_ = pattern;
    // Stays empty for plain HTTP, where the listener is made without a certificate.
    std::optional<sandbox::IssuedCertificate> certificate;
    if (scheme == LoopbackScheme::HTTPS) {
        auto authority = sandbox::CertificateAuthority::make("ze test CA", authorityValidity);
        if (!authority.ok()) {
            ADD_FAILURE() << authority.error().description();
            return;
        }
        auto issued = authority->issue({"localhost"}, {"127.0.0.1"});
        if (!issued.ok()) {
            ADD_FAILURE() << issued.error().description();
            return;
        }
        caFile_ = directory_ + "/ca.pem";
        writeFile(caFile_, authority->certificatePEM());
        certificate = issued.value();
    }
    auto listener = sandbox::LoopbackListener::make(certificate);
    if (!listener.ok()) {
        ADD_FAILURE() << listener.error().description();
        return;
    }
    // The earlier returns leave listener_ null, which port() and the destructor check for.
    listener_ = std::move(listener).value();
    listener_->server().set_payload_max_length(64 * 1024 * 1024);
    // One request per connection: an idle kept-alive connection would hold the server's stop up.
    listener_->server().set_keep_alive_max_count(1);
    auto route = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
    listener_->server().Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route).Patch(".*", route);
    if (Result<void> started = listener_->start(0); !started.ok())
        ADD_FAILURE() << started.error().description();
}

LoopbackHTTPServer::~LoopbackHTTPServer()
{
    // Released first: a worker still waiting in waitForRelease() could otherwise hold up stop()
    // for the rest of its stall.
    releaseStalledReplies();
    if (listener_)
        listener_->stop();
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

int LoopbackHTTPServer::port() const
{
    return listener_ ? listener_->port() : 0;
}

std::string LoopbackHTTPServer::url(const std::string& path) const
{
    return std::string(scheme_ == LoopbackScheme::HTTPS ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

std::string LoopbackHTTPServer::unrelatedCAFile()
{
    auto authority = sandbox::CertificateAuthority::make("ze unrelated CA");
    if (!authority.ok()) {
        ADD_FAILURE() << authority.error().description();
        return {};
    }
    // The name is fixed, so a second call overwrites the file of the first.
    std::string path = directory_ + "/unrelated-ca.pem";
    writeFile(path, authority->certificatePEM());
    return path;
}

void LoopbackHTTPServer::reply(const std::string& path, ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void LoopbackHTTPServer::handle(
    const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> handler)
{
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void LoopbackHTTPServer::flood(const std::string& path)
{
    {
        // serve() looks in replies_ before handlers_, so a scripted reply left here would hide the
        // flood. The inner scope ends the lock before handle() locks the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        replies_.erase(path);
    }
    handle(path, [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 'f');
            return sink.write(chunk.data(), chunk.size());
        });
    });
}

std::vector<CapturedRequest> LoopbackHTTPServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHTTPServer::releaseStalledReplies()
{
    {
        std::lock_guard lock(mutex_);
        // Nothing sets this back to false, so stalls and delays that begin later end at once too.
        released_ = true;
    }
    releasedChanged_.notify_all();
}

bool LoopbackHTTPServer::waitForRelease(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The lock is given up while waiting, so other requests are still served; the predicate covers
    // a release that came before the wait.
    return releasedChanged_.wait_for(lock, limit, [this] { return released_; });
}

void LoopbackHTTPServer::serve(const httplib::Request& request, httplib::Response& response)
{
    CapturedRequest captured{request.method, request.path, {}, {}, request.body};
    for (const auto& [key, value] : request.params)
        captured.query.emplace(key, value);
    for (const auto& [key, value] : request.headers)
        captured.headers.emplace_back(key, value);

    std::optional<ScriptedReply> script;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    {
        // Script and handler are copied out under the lock and used after it, so a long stall
        // blocks no other request and a handler may itself call reply() or requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(captured));
        if (auto it = replies_.find(request.path); it != replies_.end())
            script = it->second;
        else if (auto found = handlers_.find(request.path); found != handlers_.end())
            handler = found->second;
    }
    if (handler) {
        handler(request, response);
        return;
    }
    if (!script) {
        script = ScriptedReply{};
        script->status = 404;
        script->body = "no reply scripted for " + request.path;
    }
    applyScript(*script, response);
}

void LoopbackHTTPServer::applyScript(const ScriptedReply& script, httplib::Response& response)
{
    if (script.delay.count() > 0)
        waitForRelease(script.delay);
    response.status = script.status;
    for (const auto& [name, value] : script.headers)
        response.set_header(name, value);
    std::string body = script.body;
    if (script.encoding == ReplyEncoding::Gzip) {
        body = gzipped(body);
        response.set_header("Content-Encoding", "gzip");
    } else if (script.encoding == ReplyEncoding::InvalidGzip) {
        // Takes the place of the scripted body, so even an empty one yields bytes that fail to
        // decompress.
        body = "this is not gzip data at all, not even close";
        response.set_header("Content-Encoding", "gzip");
    }
    // An empty body goes out with no provider, so the delivery mode has no effect on it. An empty
    // script body under Gzip does not end here, as its gzip wrapper has bytes of its own.
    if (body.empty())
        return;
    // A provider with a length keeps the bytes exactly as scripted: the server neither compresses
    // nor chunks them.
    auto shared = std::make_shared<std::string>(std::move(body));
    // The provider runs after this function has returned, so it owns the body through shared and
    // copies delivery instead of referring to script.
    ReplyDelivery delivery = script.delivery;
    response.set_content_provider(shared->size(), script.contentType,
        [this, shared, delivery](size_t offset, size_t length, httplib::DataSink& sink) {
            switch (delivery) {
            case ReplyDelivery::Whole:
                sink.write(shared->data() + offset, length);
                return true;
            case ReplyDelivery::Truncated:
                // For a 10-byte body the head announces 10, 5 are written, and returning false
                // ends the transfer; a 1-byte body sends none.
                sink.write(shared->data(), shared->size() / 2);
                return false;
            case ReplyDelivery::DropAfterHead:
                return false;
            case ReplyDelivery::StallAfterFirstByte:
                sink.write(shared->data(), 1);
                // The two minutes bound a stall that nobody releases; the transfer is broken off
                // either way.
                waitForRelease(std::chrono::minutes(2));
                return false;
            }
            return false;
        });
}

} // namespace platform::testing
