#pragma once
// ZEMeteogramConnection: fetches a place's meteogram picture (an SVG document) into a cache file in
// the Documents folder and tells its delegate the file's path. A copy younger than nine minutes is
// used without any request.
//
// The cache file is named after the MD5 of the address plus ".svg", never after anything the server
// says, so one place's meteogram always lands in the same file and a newer download replaces the
// older one (written atomically by the download object).
//
// Life cycle: 1. idle; 2. loading (startLoadingMeteogramForURL), one download object per fetch;
// 3. idle again once the delegate heard exactly one outcome, or after stopLoadingMeteogram, after
// which nothing of that fetch is delivered. The download is released before the delegate is told, so
// the delegate may start another fetch (or drop this connection) from its callback.
//
// The delegate is held weakly.
//
//   auto meteogram = ZEMeteogramConnection::create();
//   meteogram->setDelegate(self);
//   meteogram->startLoadingMeteogramForURL(*place->forecastMeteogramURL());
//
// Thread: main.

#include "Libraries/RoruDev/APURLConnection.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZEMeteogramConnection;

// What the owner of a meteogram fetch hears, on the main thread. Every operation is optional.
class ZEMeteogramConnectionDelegate {
public:
    virtual ~ZEMeteogramConnectionDelegate() = default;
    // A request has been sent (not for a copy served from the cache).
    virtual void meteogramConnectionDidStartLoadingMeteogram(ZEMeteogramConnection& /*connection*/) {}
    // The download failed (its error, also when the meteogram could not be written to its file), or
    // the reply or the file it left is empty (no error).
    virtual void meteogramConnectionDidFailLoadingMeteogramWithError(ZEMeteogramConnection& /*connection*/,
        const std::optional<platform::Error>& /*error*/) {}
    // The meteogram is in the file at `path`.
    virtual void meteogramConnectionDidFinishLoadingMeteogramWithFilePath(ZEMeteogramConnection& /*connection*/,
        const std::string& /*path*/) {}
};

class ZEMeteogramConnection final : public APURLConnectionDelegate,
                                    public std::enable_shared_from_this<ZEMeteogramConnection> {
public:
    // The age, in hours, below which a cached copy is used: nine minutes.
    static constexpr float kMaximumCacheAge = 0.15f;
    // The most bytes a meteogram reply may have: a real picture is some tens of kilobytes. A longer
    // reply is cut off at this size and fails (the download object's parse error); nothing of it
    // reaches the cache file.
    static constexpr std::int64_t kMaximumMeteogramBytes = 2 * 1024 * 1024;

    static std::shared_ptr<ZEMeteogramConnection> create();
    // Stops the fetch; nothing more is delivered.
    ~ZEMeteogramConnection() override;

    // Fetches the meteogram at `url`, or answers from a young enough cached copy. An empty address
    // starts nothing and reports nothing.
    void startLoadingMeteogramForURL(std::string_view url);
    // Stops the fetch and releases its download; nothing is reported.
    void stopLoadingMeteogram();

    // The address of the current meteogram.
    const std::string& stringURL() const { return stringURL_; }
    // "<MD5 of the address>.svg".
    std::string fileName() const;
    // The cache file in the Documents folder; nothing before an address was given.
    std::optional<std::string> filePath() const;

    std::shared_ptr<ZEMeteogramConnectionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZEMeteogramConnectionDelegate> delegate) { delegate_ = std::move(delegate); }

    // APURLConnectionDelegate.
    void didStartDownloading(APURLConnection& connection) override;
    void didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error) override;
    void didFinishDownloadingData(APURLConnection& connection, const platform::Data& data) override;

private:
    ZEMeteogramConnection() = default;
    bool isCurrent(const APURLConnection& connection) const { return meteogramConnection_.get() == &connection; }
    void fail(const std::optional<platform::Error>& error);

    std::string stringURL_;
    std::shared_ptr<APURLConnection> meteogramConnection_;
    std::weak_ptr<ZEMeteogramConnectionDelegate> delegate_;
    platform::ThreadChecker threadChecker_;
};
