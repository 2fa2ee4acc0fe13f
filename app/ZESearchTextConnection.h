#pragma once
// ZESearchTextConnection: looks up places by a name the user typed. It sends the text to the
// forecast server's place search ("/_/websvc/soek.aspx?sted=<text>&spr=<nob|eng>"), has the reply
// read by ZEForecastSearchStringParser on the parse thread, and hands the places to its delegate.
//
// Life cycle: 1. idle; 2. searching (startLoadingPlacesForString) with one download object; 3. idle
// again once the delegate heard exactly one outcome (finish or failure), or after stopLoadingPlaces,
// after which nothing of that search is delivered. A new search replaces a running one silently.
// The download is released before the delegate is told, so the delegate may start the next search
// (or drop this connection) from inside its callback.
//
// The delegate is held weakly (the owner clears it or drops the connection).
//
//   auto search = ZESearchTextConnection::create();
//   search->setDelegate(self);
//   search->startLoadingPlacesForString("Tromsø");
//
// Thread: main.

#include "Libraries/RoruDev/APURLConnection.h"
#include "app/ZEForecastPlace.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ZESearchTextConnection;

// What the owner of a text search hears, on the main thread. Every operation is optional.
class ZESearchTextConnectionDelegate {
public:
    virtual ~ZESearchTextConnectionDelegate() = default;
    // The request has been sent.
    virtual void searchTextConnectionDidStartLoading(ZESearchTextConnection& /*connection*/) {}
    // The download or the reading of the reply failed.
    virtual void searchTextConnectionDidFailLoadingWithError(ZESearchTextConnection& /*connection*/,
        const platform::Error& /*error*/) {}
    // The reply's places in its order; possibly none.
    virtual void searchTextConnectionDidFinishLoadingWithResults(ZESearchTextConnection& /*connection*/,
        const std::vector<std::shared_ptr<ZEForecastPlace>>& /*places*/) {}
};

class ZESearchTextConnection final : public APURLConnectionDelegate,
                                     public std::enable_shared_from_this<ZESearchTextConnection> {
public:
    // The most bytes a search reply may have: a real one, a list of places, is a few kilobytes. A
    // longer reply is cut off at this size and fails as a reply that cannot be parsed.
    static constexpr std::int64_t kMaximumReplyBytes = 512 * 1024;

    static std::shared_ptr<ZESearchTextConnection> create();
    // Stops the running search; nothing more is delivered.
    ~ZESearchTextConnection() override;

    // The language the server's searches answer in ("spr"): "nob" on a Norwegian device and "eng"
    // otherwise. The position lookup asks in it too, so the kind of place it names is in the
    // application's language like a searched place's.
    static const char* searchLanguage();
    // The address of the search for `text`: the text percent-escaped, in searchLanguage().
    static std::string searchURLForString(std::string_view text);

    // Stops any running search, then searches for `text`.
    void startLoadingPlacesForString(std::string_view text);
    // Stops the running search and releases its download; nothing is reported.
    void stopLoadingPlaces();
    bool isLoading() const { return placeConnection_ != nullptr; }

    std::shared_ptr<ZESearchTextConnectionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZESearchTextConnectionDelegate> delegate) { delegate_ = std::move(delegate); }

    // APURLConnectionDelegate.
    void didStartDownloading(APURLConnection& connection) override;
    void didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error) override;
    void didFinishParsing(APURLConnection& connection, const std::any& result) override;

private:
    ZESearchTextConnection() = default;
    // Whether `connection` is the running search's download (a stopped one's outcome is dropped).
    bool isCurrent(const APURLConnection& connection) const { return placeConnection_.get() == &connection; }

    std::shared_ptr<APURLConnection> placeConnection_;
    std::weak_ptr<ZESearchTextConnectionDelegate> delegate_;
    platform::ThreadChecker threadChecker_;
};
