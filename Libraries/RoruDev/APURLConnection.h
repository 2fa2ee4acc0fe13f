#pragma once
// APURLConnection: the in-house download object. One object runs one HTTP GET at a time, collects
// the body in memory and then either hands the bytes to its owner or, when the owner gave it a
// parser, has them parsed on a thread of their own (APParseController) and hands over the result.
// It also offers a cached start that answers from a file in the Documents folder while that file is
// young enough, HTTP failure statuses as errors of "APURLConnectionErrorDomain" with texts for the
// user, progress, and the network activity indicator (platform::NetworkActivityIndicator, shown by
// the application when there is one).
//
// Life cycle (every start passes through stopDownload first, so one object serves many downloads):
//   1. Idle: made, or after stopDownload, or after the owner heard the outcome.
//   2. Downloading: after a start, until the reply ends.
//   3. Parsing: the reply was a success with a body and a parser is set; the parse runs.
//   4. Idle again: the owner hears exactly one outcome per download (below), and the object is
//      already idle when it does, so the owner may start it again or drop it from the callback.
// Outcomes: didFailDownloadingWithError (transport error, HTTP error status, empty body while a
// parser is set, parse failure); didFinishDownloadingData (every success, also with a parser: it
// comes first, the parse outcome later); didFinishParsing(result) or didFinishParsing() once the
// parser answered. stopDownload silences everything still to come for the current download.
//
// Success is an HTTP status of 200 or 304; 401 gives code 2, 204 code 3, any other code 1. A reply
// of 200 with an empty body is a failure (code 3) when a parser is set, since there is nothing to
// parse; without a parser the owner gets the empty data.
//
// Requests go through the platform's HTTP client: TLS always verified, redirects only to HTTPS. The
// client asks for and decodes gzip itself. The body is capped at maximumBodySize (decoded bytes; the
// engine's general cap unless the owner sets one that fits its document): the transfer stops as soon
// as the reply passes it, and the download fails with the parse error (code 0), as a reply that is
// no whole document does, with the transport's reason as the failure reason.
//
// Cache files: only names that are a hexadecimal digest with an optional extension are accepted
// ("9E107D9D372BB6826BD81D3542A419D6.svg"); any other name gives no cache path. They live in the
// container's Documents folder and are written atomically with mode 0600. A body that cannot be
// written to its cache file fails the download with the file system's error: the owner of a cached
// download reads the file, and the older copy left there must not pass for the new reply.
//
// Resuming (off by default; no owner in the application turns it on): with resumeDownload set, the
// bytes of a download that ends without a reply (a transport failure, stopDownload) are kept in a
// resume file, "<MD5 of the address>.download" in the Documents folder, and the next start for the
// same address asks only for the rest ("Range: bytes=<kept>-"). A reply of 206 whose "Content-Range"
// starts right after the kept bytes completes them and counts as success; a 200 brings the whole
// document again and the kept bytes are dropped; any other reply is handled as usual. Requests that
// may be resumed ask for the body unencoded ("Accept-Encoding: identity", unless the request names an
// encoding itself), since byte ranges count the bytes as sent. A finished reply, of any status,
// removes the resume file.
//
// verboseLogging (on by default) lets the object write its failures to the log.
//
// The connection delegate is held weakly and kept alive for each call; the parser is owned.
//
//   auto download = std::make_shared<APURLConnection>();
//   download->setConnectionDelegate(self);
//   download->setParserDelegate(makeParserDelegate<Doc>(parseDoc));
//   download->startDownloadingForURL("https://host/place/Norway/Oslo/varsel.xml");
//
// Thread: the main thread (the thread whose run loop delivers the replies); the parser runs on the
// parse thread. The class operations may be called from any thread (hasConnectivity blocks).

#include "Libraries/RoruDev/APParseController.h"
#include "platform/core/Date.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kAPURLConnectionErrorDomain = "APURLConnectionErrorDomain";

enum class APURLConnectionErrorCode : std::int64_t {
    ParseFailed = 0,         // "An error occurred while parsing the data, please try again later."
    ServerError = 1,         // "The server responded with an error code (%d), please try again later."
    AuthorizationFailed = 2, // "Authorization failed, please try again."
    EmptyDataset = 3,        // "The server returned an empty dataset, please try again later."
};

class APURLConnection;

// What the owner of a download hears, on the main thread. Every operation is optional.
class APURLConnectionDelegate {
public:
    virtual ~APURLConnectionDelegate() = default;
    // A request has just been started.
    virtual void didStartDownloading(APURLConnection& /*connection*/) {}
    // Fraction of the announced body received, 0 to 1; only when the reply announced its length.
    virtual void didUpdateDownloadProgressToPercentage(APURLConnection& /*connection*/, float /*fraction*/) {}
    // Fraction of the request body sent, 0 to 1.
    virtual void didUpdateUploadProgressToPercentage(APURLConnection& /*connection*/, float /*fraction*/) {}
    // The download or its parse failed.
    virtual void didFailDownloadingWithError(APURLConnection& /*connection*/, const platform::Error& /*error*/) {}
    // The body (or the cache file's bytes) is complete.
    virtual void didFinishDownloadingData(APURLConnection& /*connection*/, const platform::Data& /*data*/) {}
    // The parser returned `result` (of the type the parser makes).
    virtual void didFinishParsing(APURLConnection& /*connection*/, const std::any& /*result*/) {}
    // The parser said yes without a result.
    virtual void didFinishParsing(APURLConnection& /*connection*/) {}
};

class APURLConnection : public platform::URLConnectionDelegate,
                        public APParseControllerDelegate,
                        public std::enable_shared_from_this<APURLConnection> {
public:
    // Seconds without any transfer before a request fails with "timed out".
    static constexpr double kTimeoutInterval = 30.0;

    // What a cache file's age is.
    struct CacheFileAge {
        platform::Date modificationDate;
        double hours = 0; // since the last modification
    };

    // A GET of `url` ignoring any local cache, with a 30-second time-out and the "User-Agent"
    // header: "<name> <version> (BN<build>);iOS <system version>", the name being the bundle's
    // "APBundleUserAgent" or else its display name, the version its short version or else its
    // bundle version, and the build part only with a build number ("CFBuildNumber").
    static platform::URLRequest httpRequestForURL(const std::string& url);
    // The path of cache file `fileName` in the Documents folder; nothing for a name that is not a
    // digest name (see above).
    static std::optional<std::string> cachePathForFileName(std::string_view fileName);
    // The modification date and age of the file at `path`; nothing when there is no file.
    static std::optional<CacheFileAge> cacheDoesExistAtPath(const std::string& path);
    // Whether cache file `fileName` exists and is younger than `maxCacheAge` whole hours, counted
    // from its creation.
    static bool willUseCacheForeFile(std::string_view fileName, std::int32_t maxCacheAge);
    // Removes cache file `fileName` when it exists; errors are ignored.
    static void deleteCacheFile(std::string_view fileName);
    // `text` percent-escaped for any part of a URL: every character outside the unreserved set
    // (letters, digits, "-", ".", "_", "~") is escaped, so " " gives "%20" and "&" gives "%26".
    static std::string urlEncodeString(std::string_view text);
    // The query parameters of `url`, split at "?" and "&"; pieces that do not split at "=" into
    // exactly two parts are skipped, a later key wins, nothing is percent-decoded.
    static std::map<std::string, std::string> parameterDictionaryFromURL(std::string_view url);
    // Whether the connectivity probe's host (the default route unless set) is reachable now. Blocks.
    static bool hasConnectivity();
    // The host hasConnectivity asks about; empty: the default route. Any thread.
    static void setConnectivityHostName(std::string hostName);

    APURLConnection();
    // Stops the download (nothing more is delivered).
    ~APURLConnection() override;
    APURLConnection(const APURLConnection&) = delete;
    APURLConnection& operator=(const APURLConnection&) = delete;

    std::shared_ptr<APURLConnectionDelegate> connectionDelegate() const { return connectionDelegate_.lock(); }
    void setConnectionDelegate(std::weak_ptr<APURLConnectionDelegate> delegate) { connectionDelegate_ = std::move(delegate); }
    const std::shared_ptr<APParserDelegate>& parserDelegate() const { return parserDelegate_; }
    // No parser: the owner gets the raw bytes only.
    void setParserDelegate(std::shared_ptr<APParserDelegate> parser) { parserDelegate_ = std::move(parser); }
    bool showNetworkActivityIndicator() const { return showNetworkActivityIndicator_; }
    void setShowNetworkActivityIndicator(bool show) { showNetworkActivityIndicator_ = show; }
    // Whether interrupted downloads are resumed (see above); takes effect at the next start.
    bool resumeDownload() const { return resumeDownload_; }
    void setResumeDownload(bool resume) { resumeDownload_ = resume; }
    // The most bytes of body a reply may have; takes effect at the next start. > 0.
    std::int64_t maximumBodySize() const { return maximumBodySize_; }
    void setMaximumBodySize(std::int64_t bytes) { maximumBodySize_ = bytes; }
    bool verboseLogging() const { return verboseLogging_; }
    void setVerboseLogging(bool verbose) { verboseLogging_ = verbose; }
    // The resume file of a download of `url`.
    static std::string resumeFilePathForURL(std::string_view url);

    // The last HTTP response received; kept after the download ends.
    const std::optional<platform::HTTPURLResponse>& HTTPURLResponse() const { return connectionResponse_; }
    // Whether a response is held whose status is neither 200 nor 304, nor a 206 that resumes this
    // object's download.
    bool isConnectionResponseError() const;
    // Whether a download or its parse is running.
    bool isBusy() const { return connectionHandler_ != nullptr || parserController_ != nullptr; }

    // Starts a GET of `url` (httpRequestForURL). Requires: held by a std::shared_ptr.
    void startDownloadingForURL(const std::string& url);
    // Starts `request`, silently abandoning any download in progress. An address the client cannot
    // use fails through didFailDownloadingWithError like any transport error.
    void startDownloadingForRequest(platform::URLRequest request);
    // Answers from cache file `cacheFile` when it exists and is younger than `maxCacheAge` hours
    // (a file dated more than a minute after now counts as too old) (with `forceUseCache` false,
    // only while hasConnectivity says there is no network); otherwise
    // downloads `url` and, on success, writes the body to the cache file. A cache hit abandons any
    // download still running and only calls didFinishDownloadingData (no request, no start, no parse).
    void startDownloadingForURL(const std::string& url, std::string_view cacheFile, double maxCacheAge,
        bool forceUseCache = true);
    // Stops the running download or parse; nothing of it is delivered any more. Safe when idle.
    void stopDownload();

    // APParseControllerDelegate.
    void didFinishParsingData(APParseController& controller, const std::any& result) override;
    void didFinishParsing(APParseController& controller) override;
    void didFailParsing(APParseController& controller, const platform::Error& error) override;

    // platform::URLConnectionDelegate.
    void connectionDidReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void connectionDidReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void connectionDidSendBodyData(platform::URLConnection& connection, std::int64_t bytesWritten,
        std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
    void connectionDidFailWithError(platform::URLConnection& connection, const platform::Error& error) override;
    void connectionDidFinishLoading(platform::URLConnection& connection) override;

    // The error of `code` in "APURLConnectionErrorDomain" with its text for the user (`statusCode`
    // fills the server-error text).
    static platform::Error errorWithCode(APURLConnectionErrorCode code, int statusCode = 0);

private:
    bool isCurrent(const platform::URLConnection& connection) const { return connectionHandler_.get() == &connection; }
    void connectionDidFinishWithSuccess();
    void connectionDidFinishWithError();
    // Stops, then tells the owner of `error`.
    void failWithError(const platform::Error& error);
    // Stops, then tells the owner the reply was no document it could use: the parse error with
    // `reason` as its failure reason.
    void failAsUnparsable(const std::string& reason);
    // Stops, then tells the owner the reply was larger than maximumBodySize(): failed as one it
    // cannot use (the parse error's code), described as what it was.
    void failAsTooLarge(const platform::Error& error);
    void setNetworkActivity(bool on);
    void log(std::string_view message) const;

    std::shared_ptr<APParseController> parserController_;
    std::optional<platform::HTTPURLResponse> connectionResponse_;
    std::shared_ptr<platform::URLConnection> connectionHandler_;
    platform::Data downloadedData_;
    std::weak_ptr<APURLConnectionDelegate> connectionDelegate_;
    std::shared_ptr<APParserDelegate> parserDelegate_;
    std::optional<std::string> cacheFilePath_;
    // The resume file of the running download, while resuming is on.
    std::optional<std::string> resumeFilePath_;
    // How many bytes at the start of downloadedData_ came from the resume file.
    std::size_t resumedLength_ = 0;
    // Whether downloadedData_ is a prefix of the document (no error reply has begun), so worth keeping.
    bool keepsResumableBytes_ = false;
    // Whether the response held completes the resumed bytes (a 206 that starts right after them).
    bool responseResumes_ = false;
    bool resumeDownload_ = false;
    bool verboseLogging_ = true;
    bool showNetworkActivityIndicator_ = true;
    // Whether this object holds one count of the application's network activity indicator.
    bool holdsNetworkActivity_ = false;
    std::int64_t expectedContentLength_ = -1;
    std::int64_t maximumBodySize_ = platform::kDefaultMaximumBodySize;
    platform::ThreadChecker threadChecker_;
};
