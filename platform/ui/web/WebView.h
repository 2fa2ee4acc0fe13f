#pragma once
// WebView: a stand-in for the platform's web view, enough for the pages this application shows.
// There is no browser engine and no script engine (no page script runs, and nothing can be asked
// of the page). The markup is read for its text and images (see WebViewPage) and shown one of two
// ways:
//   - a page of text (headings, paragraphs, list items, tables) is laid out top to bottom at the
//     view's width, with its SVG images at their own size (narrowed to fit) where the markup puts
//     them; an image that cannot be had shows its alternative text, and the page still loads. The
//     content size is the page's height, so the page scrolls;
//   - a page without text shows its first SVG image fitted to the view (pageImage), as the chart
//     and map pages are made to be shown; here a missing or unreadable image fails the load.
//
// Where pages come from:
//   - loadHTMLString: markup given by the caller. Its images are looked up relative to a file base
//     address only, inside the base's own directory; anything else (other schemes, other folders,
//     "..") is not loaded.
//   - loadRequest: "about:blank" is an empty page; http and https addresses load through the HTTP
//     client with the request's header fields and time-out (an idle time-out, as everywhere in the
//     client). A reply that is an SVG image is drawn itself; a page's SVG images load the same way
//     when they are http or https addresses too (never files: a page from the network reads nothing
//     on this machine), at most kMaximumPageImages of them. An HTTP error status is a page like any
//     other, as on the platform; a failing transfer is reported with the client's error. Other
//     schemes fail as unsupported.
//
// Delegate order, each on the main run loop after the call: shouldStartLoad (with the address being
// loaded, which may refuse it; the address is the view's address() from then on), didStartLoad, then
// didFinishLoad or didFailLoad. stopLoading during a load, and a new load replacing one, report
// didFailLoad with the cancelled error (−999), as the platform's web view does.
//
// Life cycle: 1. idle; 2. loading (after a load call, until the page and its images are there);
// 3. loaded or failed.
//
// Thread: main.

#include "platform/core/Error.h"
#include "platform/core/RunLoop.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/web/WebViewPage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class WebView;

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Whether the page at `address` may load; the default allows it.
    virtual bool shouldStartLoadWithRequest(WebView& /*webView*/, const std::string& /*address*/) { return true; }
    virtual void webViewDidStartLoad(WebView& /*webView*/) {}
    virtual void webViewDidFinishLoad(WebView& /*webView*/) {}
    virtual void didFailLoadWithError(WebView& /*webView*/, const Error& /*error*/) {}
};

class WebView : public ScrollView {
public:
    using ScrollView::ScrollView;
    // The most images a page of text fetches; later ones show their alternative text.
    static constexpr std::size_t kMaximumPageImages = 16;
    static std::shared_ptr<WebView> make(const Rect& frame = {}) { return View::make<WebView>(frame); }
    ~WebView() override;

    std::shared_ptr<WebViewDelegate> delegate() const { return webDelegate_.lock(); }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { webDelegate_ = std::move(delegate); }

    // Shows `html`; its relative image addresses are read against `baseURL` (a file URL of a folder).
    void loadHTMLString(std::string html, std::string baseURL);
    // Loads the page `request` names (see the class comment for what loads and how).
    void loadRequest(URLRequest request);
    // Ends a load in progress (reported as cancelled); nothing when idle.
    void stopLoading();
    bool isLoading() const { return loading_; }
    // The address of the page shown or being loaded ("about:blank" for markup without a base).
    const std::string& address() const { return address_; }
    // The request of the page shown or being loaded; nullopt for markup given as a string.
    const std::optional<URLRequest>& request() const { return request_; }
    // The image a page without text shows, when it has one.
    const std::optional<Image>& pageImage() const { return imageView_->image(); }
    // The page of text shown, or nullptr (nothing shown, or a page without text).
    const WebViewPage* page() const;

    // The image addresses the markup references, in document order.
    static std::vector<std::string> imageReferences(const std::string& html);

    void init() override;
    void layoutSubviews() override;

private:
    class Transfer;
    class PageView;
    using Generation = std::uint64_t;
    // A page of text with the images it could load, by their address as the markup gives it.
    struct PageContent {
        WebViewPage page;
        std::map<std::string, Image> images;
    };

    // Asks the delegate about `address`; when allowed, ends any load in progress and (on a later
    // turn) tells the delegate the load started and runs `load`.
    void beginLoad(std::string address, std::optional<URLRequest> request, std::function<void(WebView&)> load);
    // Runs `step` on a later turn of the main run loop unless this load ended or was replaced first.
    void later(std::function<void(WebView&)> step);
    // Fetches `request` through the HTTP client; `done` hears the reply unless the load ended first.
    // A failed transfer ends the load with its error, unless `failed` takes it.
    void fetch(const URLRequest& request, std::function<void(WebView&, const HTTPURLResponse&, Data)> done,
               std::function<void(WebView&, const Error&)> failed = nullptr);
    void showMarkup(const std::string& html, const std::string& baseURL);
    void showNetworkPage(const HTTPURLResponse& response, const Data& body);
    void showSVG(const Data& body, const std::string& address);
    // Fetches the page's network SVG images from the `next`th of `addresses` (reference, absolute
    // address) on, one at a time, then shows the page.
    void fetchPageImages(std::shared_ptr<PageContent> content, std::vector<std::pair<std::string, std::string>> addresses,
                         std::size_t next);
    // Draws a page of one SVG image at `size`, again whenever the view's size changes.
    using ImageDrawing = std::function<Result<Image>(Size size)>;
    // Draws a page of one SVG image at the view's size and shows it, or ends the load with `failure`
    // when it cannot be drawn.
    void showImage(ImageDrawing drawing, const Error& failure);
    void finishLoad(std::optional<Image> image, std::optional<Error> failure, std::shared_ptr<const PageContent> page = nullptr,
                    ImageDrawing drawing = nullptr);
    std::optional<std::string> localPath(const std::string& reference, const std::string& baseURL) const;

    std::weak_ptr<WebViewDelegate> webDelegate_;
    std::shared_ptr<ImageView> imageView_;
    // How the shown page's image is drawn, and the size it was drawn at; empty for other pages.
    ImageDrawing imageDrawing_;
    Size imageDrawnSize_;
    std::shared_ptr<PageView> pageView_;
    std::string address_;
    std::optional<URLRequest> request_;
    bool loading_ = false;
    // Counts loads; a posted step or transfer reply of an older load finds it changed and stops.
    Generation generation_ = 0;
    RunLoop::TaskToken pending_ = 0;
    std::shared_ptr<Transfer> transfer_;
};

} // namespace platform
