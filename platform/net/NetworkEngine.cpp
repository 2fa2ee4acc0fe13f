#include "platform/net/NetworkEngine.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/CurlHandles.h"
#include "platform/net/DefaultRoute.h"
#include "platform/net/URLError.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kNetworkEngineLog = "NetworkEngine";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One running transfer: the easy handle and everything libcurl points into while it runs.
struct Transfer {
    NetworkEngine::TransferID id = 0;
    URLRequest request;
    TransferOptions options;
    std::shared_ptr<TransferObserver> observer;

    ScopedCurl easy;
    ScopedCurlSlist headerList;
    ScopedCurlSlist resolveList;
    std::unique_ptr<std::FILE, FileCloser> bodyFile;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The header block being read; libcurl passes every block (1xx, redirects, the final one).
    int blockStatus = 0;
    HTTPHeaderFields blockHeaders;
    bool responseDelivered = false;

    std::int64_t bodyBytes = 0;
    std::int64_t lastUploaded = -1;
    bool bodyTooLarge = false;
    bool trustRefused = false;
    bool sawRedirect = false;
    // A redirect the options declined was delivered as the final response; the transfer was stopped
    // there so libcurl would not follow it, and that stop is its success.
    bool stoppedAtRedirect = false;
    bool retriedOnFreshConnection = false;
    // "host:port" of the request, which with the pool names the per-host limit it counts against.
    std::string server;
    // Where it stands with its pool's connections to `server`: not yet counted, waiting for one,
    // or running (handed to libcurl, counted as one of them).
    enum class Admission { None, Waiting, Running } admission = Admission::None;
    // On the platform's monotonic clock, so tests step a time-out with a manual clock.
    double lastActivity = Clock::current().monotonicSeconds();

    // A time-out that is not a positive number of seconds means the platform's default.
    std::chrono::milliseconds idleTimeout() const
    {
        double seconds = request.timeoutInterval() > 0 ? request.timeoutInterval() : kDefaultURLRequestTimeoutInterval;
        return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
    }
};

int trustIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The host part of `url` as libcurl reads it ("127.0.0.1", "[::1]", "example.com"); empty when
// the address does not parse.
std::string hostOf(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return {};
    std::string result;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        result = host;
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return result;
}

// The port `url` connects to, its scheme's default when it names none; empty when it cannot be read.
std::string portOf(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return {};
    std::string result;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        result = port;
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return result;
}

// "scheme://host:port" of `url`, `relativeTo` resolving a relative one (a redirect's Location);
// empty when it does not parse. Names compare without case, and a port left out is its scheme's.
std::string originOf(const std::string& url, const std::string& relativeTo = {})
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return {};
    std::string origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    const bool read = (relativeTo.empty() || curl_url_set(parsed, CURLUPART_URL, relativeTo.c_str(), 0) == CURLUE_OK)
        && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (read) {
        origin = std::string(scheme) + "://" + host + ":" + port;
        std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return origin;
}

bool isNumericHost(const std::string& host)
{
    in6_addr address{};
    const std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    return inet_pton(AF_INET, bare.c_str(), &address) == 1 || inet_pton(AF_INET6, bare.c_str(), &address) == 1;
}

// Makes libcurl's lookup of a name fail as "could not resolve host", without asking anyone.
int refuseLookup(void* /*resolverState*/, void* /*reserved*/, void* /*userData*/) { return 1; }

bool isLoopbackHost(const std::string& url)
{
    std::string host = hostOf(url);
    return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

bool isIdempotent(const std::string& method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS"
        || method == "TRACE";
}

// Whether `transfer` failed because the kept-alive connection it was sent on had been closed by the
// server meanwhile (a race no client can avoid: the server closes an idle connection just as a new
// request goes out). libcurl tries other kept-alive connections then, which the same server has
// usually closed as well, and gives up after a few; a new connection is what helps.
bool diedOnReusedConnection(CURLcode code, Transfer& transfer)
{
    if (code != CURLE_GOT_NOTHING && code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR)
        return false;
    long newConnections = -1;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_NUM_CONNECTS, &newConnections);
    return newConnections == 0;
}

long verifyResult(const Transfer& transfer)
{
    long result = X509_V_OK;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_SSL_VERIFYRESULT, &result);
    return result;
}

// What the certificate verification refused, in the platform's words: its dates, its authority, or
// anything else (a name other than the host's, a chain that does not hold).
URLErrorCode certificateProblem(const Transfer& transfer)
{
    switch (verifyResult(transfer)) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return URLErrorCode::ServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID: return URLErrorCode::ServerCertificateNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return URLErrorCode::ServerCertificateHasUnknownRoot;
    default: return URLErrorCode::ServerCertificateUntrusted;
    }
}

Error errorForResult(CURLcode code, const Transfer& transfer)
{
    const std::string& url = transfer.request.url();
    std::string reason = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_easy_strerror(code);
    auto make = [&](URLErrorCode urlCode) { return makeURLError(urlCode, url, reason); };
    if (transfer.trustRefused)
        return make(URLErrorCode::ServerCertificateUntrusted);
    if (transfer.bodyTooLarge)
        return make(URLErrorCode::DataLengthExceedsMaximum);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        if (!isLoopbackHost(url) && !hasDefaultRoute())
            return make(URLErrorCode::NotConnectedToInternet);
        return make(code == CURLE_COULDNT_RESOLVE_HOST ? URLErrorCode::CannotFindHost : URLErrorCode::CannotConnectToHost);
    case CURLE_OPERATION_TIMEDOUT: return make(URLErrorCode::TimedOut);
    case CURLE_URL_MALFORMAT: return make(URLErrorCode::BadURL);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return make(transfer.sawRedirect ? URLErrorCode::AppTransportSecurityRequiresSecureConnection
                                         : URLErrorCode::UnsupportedURL);
    case CURLE_TOO_MANY_REDIRECTS: return make(URLErrorCode::HTTPTooManyRedirects);
    case CURLE_PEER_FAILED_VERIFICATION: {
        const URLErrorCode problem = certificateProblem(transfer);
        // The chain held (authority, dates): what was refused is the name. libcurl checks it itself
        // once the chain is verified and leaves the result unspecified; a verification that checked
        // it says so.
        const long verified = verifyResult(transfer);
        if (verified == X509_V_OK || verified == X509_V_ERR_UNSPECIFIED || verified == X509_V_ERR_HOSTNAME_MISMATCH
            || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return makeURLError(problem, url, "it does not name " + hostOf(url) + ", the host asked for");
        return make(problem);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return make(URLErrorCode::SecureConnectionFailed);
    case CURLE_BAD_CONTENT_ENCODING: return make(URLErrorCode::CannotDecodeContentData);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return make(URLErrorCode::BadServerResponse);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return make(URLErrorCode::NetworkConnectionLost);
    case CURLE_READ_ERROR: return make(URLErrorCode::CannotOpenFile);
    default: return make(URLErrorCode::Unknown);
    }
}

} // namespace

class NetworkEngine::Impl {
public:
    Impl()
    {
        // No limit of libcurl's own on connections per host: it would count every pool's together,
        // and one pool's held transfers would keep the others waiting. The engine admits each
        // pool's transfers to a server itself (admitWaiting).
        // Every transfer is a new easy handle, and libcurl keeps TLS sessions per easy handle: without
        // this each new connection made a full handshake (certificate chain sent and verified again),
        // as many as the requests that opened connections. Shared, a new connection to a server
        // resumes the session of an earlier one. libcurl offers a session only to a connection with
        // the same host, port and trust settings (roots, verification). Only the network thread uses
        // the easy handles, so the share needs no locks.
        if (share_)
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        thread_ = std::thread([this] {
            const AlternateSignalStack signalStack;
            run();
        });
    }

    ~Impl()
    {
        post([this] { stopping_ = true; });
        thread_.join();
        for (auto& [id, transfer] : transfers_)
            if (transfer->admission == Transfer::Admission::Running)
                curl_multi_remove_handle(multi_.get(), transfer->easy.get());
        transfers_.clear();
    }

    TransferID start(URLRequest request, TransferOptions options, std::shared_ptr<TransferObserver> observer)
    {
        auto transfer = std::make_unique<Transfer>();
        transfer->id = nextID_.fetch_add(1);
        transfer->request = std::move(request);
        transfer->options = std::move(options);
        transfer->observer = std::move(observer);
        TransferID id = transfer->id;
        post([this, t = std::shared_ptr<Transfer>(std::move(transfer))]() mutable { add(std::move(t)); });
        return id;
    }

    void cancel(TransferID id)
    {
        post([this, id] { finish(id, std::nullopt, Notify::No); });
    }

    void prepareForTransfers()
    {
        // A client context made and dropped: OpenSSL fetches and keeps the algorithms and seeds its
        // random generator the first time, which libcurl's own context for a connection then finds
        // done.
        post([] { SSL_CTX_free(SSL_CTX_new(TLS_client_method())); });
    }

    void failAllTransfers(std::string reason)
    {
        post([this, reason = std::move(reason)] {
            failingReason_ = reason;
            std::vector<TransferID> running;
            for (const auto& [id, transfer] : transfers_)
                running.push_back(id);
            for (TransferID id : running)
                failAsEnded(id);
        });
    }

private:
    enum class Notify { No, Yes };

    void post(std::function<void()> command)
    {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(std::move(command));
        }
        curl_multi_wakeup(multi_.get());
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "ze-network");
        while (!stopping_) {
            std::vector<std::function<void()>> commands;
            {
                std::lock_guard lock(mutex_);
                commands.swap(commands_);
            }
            for (auto& command : commands)
                command();
            if (stopping_)
                break;
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            reapCompleted();
            expireIdleTransfers();
            // With transfers running the loop wakes often enough to see idle time-outs; otherwise
            // only a new command (curl_multi_wakeup) wakes it.
            curl_multi_poll(multi_.get(), nullptr, 0, transfers_.empty() ? kIdlePollMilliseconds : kPollMilliseconds, nullptr);
        }
    }

    // Fails the transfer as failAllTransfers says.
    void failAsEnded(TransferID id)
    {
        const std::string& url = transfers_[id]->request.url();
        finish(id, makeURLError(URLErrorCode::TimedOut, url, *failingReason_), Notify::Yes);
    }

    void add(std::shared_ptr<Transfer> transfer)
    {
        Transfer& t = *transfer;
        transfers_[t.id] = transfer;
        if (failingReason_) {
            failAsEnded(t.id);
            return;
        }
        if (!t.easy) {
            finish(t.id, makeURLError(URLErrorCode::Unknown, t.request.url(), "curl_easy_init failed"), Notify::Yes);
            return;
        }
        if (!t.options.bodyFilePath.empty()) {
            // Through the container's gate: no link followed, no wait on a named pipe, and no body
            // larger than any upload this system makes.
            const int body = ContainerFile::openDescriptor(t.options.bodyFilePath.c_str(), O_RDONLY, 0, std::uint64_t{1} << 30);
            t.bodyFile.reset(body >= 0 ? ::fdopen(body, "rb") : nullptr);
            if (body >= 0 && !t.bodyFile)
                ::close(body);
            if (!t.bodyFile) {
                finish(t.id, makeURLError(URLErrorCode::CannotOpenFile, t.request.url(), t.options.bodyFilePath),
                    Notify::Yes);
                return;
            }
        }
        if (Result<void> configured = configure(t, share_.get()); !configured.ok()) {
            finish(t.id, configured.error(), Notify::Yes);
            return;
        }
        // Waiting for a connection counts as idle time: a transfer that waits longer than its
        // time-out fails as timed out.
        t.lastActivity = Clock::current().monotonicSeconds();
        t.server = hostOf(t.request.url()) + ":" + portOf(t.request.url());
        const ServerKey key{t.options.connectionPool, t.server};
        ServerQueue& queue = servers_[key];
        queue.limit = std::max(1, t.options.maximumConnectionsPerHost);
        queue.waiting.push_back(t.id);
        t.admission = Transfer::Admission::Waiting;
        admitWaiting(key);
    }

    // Which transfers count against one limit: one pool's transfers to one server.
    struct ServerKey {
        ConnectionPoolID pool = kURLConnectionPool;
        std::string server;
        auto operator<=>(const ServerKey&) const = default;
    };
    struct ServerQueue {
        int limit = kDefaultMaximumConnectionsPerHost;
        int running = 0;
        // Started and not yet running, in the order they started.
        std::deque<TransferID> waiting;
    };

    // Hands waiting transfers of `key` to libcurl while the pool has connections to spare there;
    // forgets the queue once nothing runs or waits in it.
    void admitWaiting(const ServerKey& key)
    {
        auto it = servers_.find(key);
        if (it == servers_.end())
            return;
        ServerQueue& queue = it->second;
        while (!queue.waiting.empty() && queue.running < queue.limit) {
            const TransferID id = queue.waiting.front();
            queue.waiting.pop_front();
            auto found = transfers_.find(id);
            if (found == transfers_.end())
                continue;
            Transfer& t = *found->second;
            t.admission = Transfer::Admission::None;
            if (CURLMcode code = curl_multi_add_handle(multi_.get(), t.easy.get()); code != CURLM_OK) {
                finish(id, makeURLError(URLErrorCode::Unknown, t.request.url(), curl_multi_strerror(code)), Notify::Yes);
                continue;
            }
            t.admission = Transfer::Admission::Running;
            ++queue.running;
        }
        if (queue.running == 0 && queue.waiting.empty())
            servers_.erase(it);
    }

    // Takes `t` off its server's queue: its connection goes to the next transfer waiting there.
    void releaseConnection(const Transfer& t)
    {
        if (t.admission == Transfer::Admission::None)
            return;
        const ServerKey key{t.options.connectionPool, t.server};
        auto it = servers_.find(key);
        if (it == servers_.end())
            return;
        if (t.admission == Transfer::Admission::Running) {
            curl_multi_remove_handle(multi_.get(), t.easy.get());
            --it->second.running;
        } else {
            std::erase(it->second.waiting, t.id);
        }
        admitWaiting(key);
    }

    // The caller's own resolver answers for the request's host name: its addresses are given to
    // libcurl ready-made, and a name without any fails before the system's resolver is asked.
    static Result<void> configureResolution(Transfer& t)
    {
        const std::string host = hostOf(t.request.url());
        if (!t.options.resolveHost || host.empty() || isNumericHost(host))
            return {};
        const std::vector<std::string> addresses = t.options.resolveHost(host);
        if (addresses.empty())
            return ZE_CURL_SETOPT(t.easy.get(), CURLOPT_RESOLVER_START_FUNCTION, &refuseLookup);
        std::string entry = host + ":" + portOf(t.request.url()) + ":";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const bool v6 = addresses[i].find(':') != std::string::npos;
            entry += (i ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
        }
        if (!t.resolveList.append(entry))
            return makeURLError(URLErrorCode::Unknown, t.request.url(), "out of memory for host addresses");
        return ZE_CURL_SETOPT(t.easy.get(), CURLOPT_RESOLVE, t.resolveList.get());
    }

    static Result<void> configure(Transfer& t, CURLSH* share)
    {
        CURL* easy = t.easy.get();
        const URLRequest& request = t.request;
        if (share)
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_SHARE, share));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_PRIVATE, static_cast<void*>(&t)));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_ERRORBUFFER, t.errorBuffer));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_NOSIGNAL, 1L));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_URL, request.url().c_str()));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_FOLLOWLOCATION, 1L));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_MAXREDIRS, static_cast<long>(t.options.maximumRedirects)));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.idleTimeout().count())));
        if (t.options.resourceTimeout > 0)
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(t.options.resourceTimeout * 1000.0)));

        // Verification stays on whatever the caller asks; only the roots can change.
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_SSL_VERIFYPEER, 1L));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_SSL_VERIFYHOST, 2L));
        if (!t.options.trust.anchorCertificatesFile.empty()) {
            // The roots are read here, through the gate, and handed over as bytes: the TLS library
            // would open the file by its name, following whatever link stood on the way to it by
            // then. A file that cannot be read fails the transfer, as the library's own open did.
            const std::string& anchors = t.options.trust.anchorCertificatesFile;
            constexpr std::uint64_t kLargestAnchorsFile = 1 << 20;
            Result<Data> roots = FileManager::defaultManager()->contentsAtPath(anchors, kLargestAnchorsFile,
                Container::pathBeneathRoot(anchors) ? SymbolicLinks::Refuse : SymbolicLinks::Follow);
            if (!roots || roots->empty())
                return makeURLError(URLErrorCode::SecureConnectionFailed, {},
                    strCat("the trusted roots could not be read from ", anchors));
            curl_blob blob {};
            blob.data = roots->data();
            blob.len = roots->size();
            blob.flags = CURL_BLOB_COPY;
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_CAINFO_BLOB, &blob));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr)));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
        }
        if (t.options.trust.evaluator) {
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_SSL_CTX_FUNCTION, &sslContextCallback));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t)));
            // A reused connection or resumed session would skip the evaluation.
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_FRESH_CONNECT, 1L));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_FORBID_REUSE, 1L));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L));
        }

        // A caller that names its own Accept-Encoding wants the bytes as sent; otherwise libcurl
        // asks for gzip or deflate and decodes.
        if (request.valueForHTTPHeaderField("Accept-Encoding")) {
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L));
        } else {
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate"));
        }

        for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            if (!t.headerList.append(line))
                return makeURLError(URLErrorCode::Unknown, request.url(), "out of memory for headers");
        }
        // Sending the body at once saves a round trip; servers here never refuse a body.
        if (!t.headerList.append("Expect:"))
            return makeURLError(URLErrorCode::Unknown, request.url(), "out of memory for headers");
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_HTTPHEADER, t.headerList.get()));

        ZE_TRY(configureMethodAndBody(t));
        ZE_TRY(configureResolution(t));

        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_HEADERFUNCTION, &headerCallback));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_HEADERDATA, static_cast<void*>(&t)));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_WRITEFUNCTION, &writeCallback));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_WRITEDATA, static_cast<void*>(&t)));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_NOPROGRESS, 0L));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_XFERINFOFUNCTION, &progressCallback));
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&t)));
        return {};
    }

    static Result<void> configureMethodAndBody(Transfer& t)
    {
        CURL* easy = t.easy.get();
        const std::string& method = t.request.HTTPMethod();
        const Data& body = t.request.HTTPBody();
        const bool hasBody = t.bodyFile || !body.empty() || method == "POST";
        if (method == "HEAD") {
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_NOBODY, 1L));
            return {};
        }
        if (!hasBody) {
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_HTTPGET, 1L));
            if (method != "GET")
                ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
            return {};
        }
        ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_POST, 1L));
        // libcurl sends a request again by itself when a kept-alive connection closes before any
        // of the answer came: a stale connection, it assumes, which the server may as well have
        // closed after taking the request. An upload taken twice is not what a non-idempotent
        // request may risk, so it goes on a connection of its own, which libcurl never resends on.
        if (!isIdempotent(method))
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_FRESH_CONNECT, 1L));
        if (t.bodyFile) {
            std::fseek(t.bodyFile.get(), 0, SEEK_END);
            long size = std::ftell(t.bodyFile.get());
            std::rewind(t.bodyFile.get());
            if (size < 0)
                return makeURLError(URLErrorCode::CannotOpenFile, t.request.url(), t.options.bodyFilePath);
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_READFUNCTION, &readCallback));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_READDATA, static_cast<void*>(&t)));
        } else {
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data())));
        }
        if (method != "POST")
            ZE_TRY(ZE_CURL_SETOPT(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
        return {};
    }

    static size_t headerCallback(char* buffer, size_t size, size_t count, void* userData)
    {
        auto& t = *static_cast<Transfer*>(userData);
        const size_t length = size * count;
        t.lastActivity = Clock::current().monotonicSeconds();
        std::string_view line = trimmed(std::string_view(buffer, length));
        if (line.starts_with("HTTP/")) {
            t.blockHeaders = {};
            t.blockStatus = 0;
            std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), t.blockStatus);
            }
            return length;
        }
        if (!line.empty()) {
            std::size_t colon = line.find(':');
            if (colon != std::string_view::npos)
                t.blockHeaders.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
            return length;
        }
        // The blank line ending a block: the final response unless libcurl goes on past it.
        if (t.blockStatus >= 100 && t.blockStatus < 200)
            return length;
        const bool redirect = t.blockStatus >= 300 && t.blockStatus < 400 && t.blockHeaders.contains("Location");
        char* effectiveURL = nullptr;
        curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effectiveURL);
        if (redirect && (!t.options.followsRedirect || t.options.followsRedirect(t.blockStatus))
            && (t.options.followsRedirectsToOtherHosts || staysOnServer(t, effectiveURL))) {
            t.sawRedirect = true;
            return length;
        }
        HTTPURLResponse response(effectiveURL ? effectiveURL : t.request.url(), t.blockStatus, std::move(t.blockHeaders));
        t.blockHeaders = {};
        if (response.expectedContentLength() > t.options.maximumBodySize) {
            t.bodyTooLarge = true;
            return 0;
        }
        t.responseDelivered = true;
        t.observer->transferDidReceiveResponse(response);
        if (redirect) {
            t.stoppedAtRedirect = true;
            return 0;
        }
        return length;
    }

    // Whether the redirect in `t`'s header block leads to the server its request was addressed to.
    // One that does not is said in one line, once for each server and the server it sends to (a
    // server that redirects one request redirects them all); later ones are debug lines. Only
    // servers are named: a path or query may carry what the request sends.
    static bool staysOnServer(const Transfer& t, const char* effectiveURL)
    {
        const std::string from = originOf(t.request.url());
        const std::string current = effectiveURL ? effectiveURL : t.request.url();
        const std::string to = originOf(t.blockHeaders.value("Location").value_or(""), current);
        if (!from.empty() && from == to)
            return true;
        const std::string line = strCat(from, " answered ", t.blockStatus, " with a redirect to ",
            to.empty() ? std::string("an address that does not parse") : "another server, " + to,
            "; not followed, as a request here goes to no other server than its own");
        static SharedState<std::set<std::pair<std::string, std::string>>> said;
        const bool first = said.with([&](auto& pairs) { return pairs.emplace(from, to).second; });
        Log::write(first ? LogLevel::Warning : LogLevel::Debug, kNetworkEngineLog, line);
        return false;
    }

    static size_t writeCallback(char* buffer, size_t size, size_t count, void* userData)
    {
        auto& t = *static_cast<Transfer*>(userData);
        const size_t length = size * count;
        t.lastActivity = Clock::current().monotonicSeconds();
        t.bodyBytes += static_cast<std::int64_t>(length);
        if (t.bodyBytes > t.options.maximumBodySize) {
            t.bodyTooLarge = true;
            return 0;
        }
        if (length > 0)
            t.observer->transferDidReceiveData(reinterpret_cast<const std::uint8_t*>(buffer), length);
        return length;
    }

    static size_t readCallback(char* buffer, size_t size, size_t count, void* userData)
    {
        auto& t = *static_cast<Transfer*>(userData);
        size_t read = std::fread(buffer, 1, size * count, t.bodyFile.get());
        if (read == 0 && std::ferror(t.bodyFile.get()))
            return CURL_READFUNC_ABORT;
        t.lastActivity = Clock::current().monotonicSeconds();
        return read;
    }

    static int progressCallback(void* userData, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
    {
        auto& t = *static_cast<Transfer*>(userData);
        if (uploaded != t.lastUploaded && uploaded > 0) {
            t.lastUploaded = uploaded;
            t.lastActivity = Clock::current().monotonicSeconds();
            t.observer->transferDidSendBodyData(uploaded, uploadTotal > 0 ? uploadTotal : -1);
        }
        return 0;
    }

    static CURLcode sslContextCallback(CURL*, void* sslContext, void* userData)
    {
        auto* context = static_cast<SSL_CTX*>(sslContext);
        SSL_CTX_set_ex_data(context, trustIndex(), userData);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &verifyCallback);
        return CURLE_OK;
    }

    // Runs for each certificate of the chain, root first; the evaluator sees the whole chain once
    // OpenSSL accepted the server's own certificate.
    static int verifyCallback(int preverified, X509_STORE_CTX* store)
    {
        if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0)
            return preverified;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* t = ssl ? static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trustIndex())) : nullptr;
        if (!t || !t->options.trust.evaluator)
            return preverified;
        ServerTrust trust;
        trust.host = hostOf(t->request.url());
        if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store)) {
            for (int i = 0; i < sk_X509_num(chain); ++i) {
                X509* certificate = sk_X509_value(chain, i);
                int length = i2d_X509(certificate, nullptr);
                if (length <= 0)
                    continue;
                Data der(static_cast<std::size_t>(length));
                unsigned char* out = der.data();
                i2d_X509(certificate, &out);
                trust.certificateChain.push_back(std::move(der));
            }
        }
        if (t->options.trust.evaluator(trust))
            return 1;
        t->trustRefused = true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }

    void reapCompleted()
    {
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &pending)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            if (!t)
                continue;
            CURLcode code = message->data.result;
            if (code != CURLE_OK && retryOnFreshConnection(*t, code))
                continue;
            if (code == CURLE_OK || (t->stoppedAtRedirect && code == CURLE_WRITE_ERROR)) {
                finish(t->id, std::nullopt, Notify::Yes);
            } else {
                finish(t->id, errorForResult(code, *t), Notify::Yes);
            }
        }
    }

    // Sends an idempotent request once more, on a new connection, when the kept-alive ones it went
    // down were dead and nothing of a response has reached the observer. Returns whether it did.
    bool retryOnFreshConnection(Transfer& t, CURLcode code)
    {
        if (t.retriedOnFreshConnection || t.responseDelivered || t.bodyBytes > 0 || !isIdempotent(t.request.HTTPMethod())
            || !diedOnReusedConnection(code, t))
            return false;
        Log::debug(kNetworkEngineLog, strCat("transfer ", t.id, ": the kept-alive connection was closed; sending again on a new one"));
        curl_multi_remove_handle(multi_.get(), t.easy.get());
        t.retriedOnFreshConnection = true;
        t.blockStatus = 0;
        t.blockHeaders = {};
        t.lastUploaded = -1;
        t.sawRedirect = false;
        t.errorBuffer[0] = '\0';
        t.lastActivity = Clock::current().monotonicSeconds();
        if (t.bodyFile)
            std::rewind(t.bodyFile.get());
        if (!ZE_CURL_SETOPT(t.easy.get(), CURLOPT_FRESH_CONNECT, 1L).ok())
            return false;
        if (CURLMcode added = curl_multi_add_handle(multi_.get(), t.easy.get()); added != CURLM_OK) {
            finish(t.id, makeURLError(URLErrorCode::Unknown, t.request.url(), curl_multi_strerror(added)), Notify::Yes);
            return true;
        }
        return true;
    }

    void expireIdleTransfers()
    {
        const double now = Clock::current().monotonicSeconds();
        std::vector<TransferID> expired;
        for (auto& [id, transfer] : transfers_)
            if (now - transfer->lastActivity > transfer->idleTimeout().count() / 1000.0)
                expired.push_back(id);
        for (TransferID id : expired) {
            const std::string& url = transfers_[id]->request.url();
            finish(id, makeURLError(URLErrorCode::TimedOut, url, "no data moved within the time-out"), Notify::Yes);
        }
    }

    // Removes the transfer; with Notify::Yes then tells its observer the outcome. A transfer that
    // ended without any response head counts as a bad server response.
    void finish(TransferID id, std::optional<Error> error, Notify notify)
    {
        auto it = transfers_.find(id);
        if (it == transfers_.end())
            return;
        std::shared_ptr<Transfer> transfer = std::move(it->second);
        transfers_.erase(it);
        releaseConnection(*transfer);
        if (notify == Notify::No)
            return;
        if (error)
            Log::debug(kNetworkEngineLog, strCat("transfer ", id, " failed: ", error->description()));
        if (!error && !transfer->responseDelivered)
            error = makeURLError(URLErrorCode::BadServerResponse, transfer->request.url(), "no response head");
        transfer->observer->transferDidComplete(error);
    }

    static constexpr int kPollMilliseconds = 100;
    static constexpr int kIdlePollMilliseconds = 60 * 1000;

    // libcurl's global set-up must come before the first handle.
    struct CurlGlobal {
        CurlGlobal()
        {
            static std::once_flag once;
            std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        }
    } curlGlobal_;
    // The TLS sessions of every transfer; declared before the handles that use it, so it ends after them.
    ScopedCurlShare share_;
    ScopedCurlMulti multi_;
    std::thread thread_;
    std::atomic<TransferID> nextID_{1};
    bool stopping_ = false; // network thread only
    // Set once failAllTransfers ran; network thread only.
    std::optional<std::string> failingReason_;

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::vector<std::function<void()>> commands_ GUARDED_BY(mutex_);

    // Network thread only.
    std::map<TransferID, std::shared_ptr<Transfer>> transfers_;
    std::map<ServerKey, ServerQueue> servers_;
};

namespace {
std::mutex defaultOptionsMutex;
TransferOptions& defaultOptions()
{
    static TransferOptions options;
    return options;
}
} // namespace

TransferOptions NetworkEngine::defaultTransferOptions()
{
    std::lock_guard lock(defaultOptionsMutex);
    return defaultOptions();
}

void NetworkEngine::setDefaultTransferOptions(TransferOptions options)
{
    std::lock_guard lock(defaultOptionsMutex);
    defaultOptions() = std::move(options);
}

ConnectionPoolID NetworkEngine::makeConnectionPool()
{
    static std::atomic<ConnectionPoolID> next{kURLConnectionPool + 1};
    return next.fetch_add(1);
}

NetworkEngine& NetworkEngine::shared()
{
    static NetworkEngine engine;
    return engine;
}

NetworkEngine::NetworkEngine() : impl_(std::make_unique<Impl>()) {}
NetworkEngine::~NetworkEngine() = default;

NetworkEngine::TransferID NetworkEngine::start(
    URLRequest request, TransferOptions options, std::shared_ptr<TransferObserver> observer)
{
    return impl_->start(std::move(request), std::move(options), std::move(observer));
}

void NetworkEngine::cancel(TransferID id)
{
    impl_->cancel(id);
}

void NetworkEngine::keepTLSLibraryThroughExit()
{
    // The library's first initialisation decides whether it registers its exit handler.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void NetworkEngine::prepareForTransfers()
{
    impl_->prepareForTransfers();
}

void NetworkEngine::failAllTransfers(std::string reason)
{
    impl_->failAllTransfers(std::move(reason));
}

} // namespace platform
