#pragma once
// WebView: a stand-in for the platform's web view, enough for pages that show an SVG image. There
// is no browser engine and no script engine: loadHTMLString reads the markup for the images it
// references (<img src>, <object data>, <embed src>) and draws the first SVG one, fitted to the
// view, with librsvg. Images are looked up relative to a file base address only, inside the base's
// own directory; anything else (other schemes, other folders, "..") is not loaded.
//
// Delegate order, each on the main run loop after the call: shouldStartLoad (with the address being
// loaded, which may refuse it), didStartLoad, then didFinishLoad or didFailLoad. stopLoading during
// a load reports didFailLoad with the cancelled error (−999), as the platform's web view does.
//
// Life cycle: 1. idle; 2. loading (after a load call, until the posted load runs); 3. loaded or failed.
//
// Thread: main.

#include "platform/core/Error.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"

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
    static std::shared_ptr<WebView> make(const Rect& frame = {}) { return View::make<WebView>(frame); }
    ~WebView() override;

    std::shared_ptr<WebViewDelegate> delegate() const { return webDelegate_.lock(); }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { webDelegate_ = std::move(delegate); }

    // Shows `html`; its relative image addresses are read against `baseURL` (a file URL of a folder).
    void loadHTMLString(std::string html, std::string baseURL);
    // Ends a load in progress (reported as cancelled); nothing when idle.
    void stopLoading();
    bool isLoading() const { return pending_ != 0; }
    // The address of the page shown or being loaded ("about:blank" for markup without a base).
    const std::string& address() const { return address_; }
    // The image the page shows, when it has one.
    const std::optional<Image>& pageImage() const { return imageView_->image(); }

    // The image addresses the markup references, in document order.
    static std::vector<std::string> imageReferences(const std::string& html);

    void init() override;
    void layoutSubviews() override;

private:
    void finishLoad(const std::string& html, const std::string& baseURL);
    std::optional<std::string> localPath(const std::string& reference, const std::string& baseURL) const;

    std::weak_ptr<WebViewDelegate> webDelegate_;
    std::shared_ptr<ImageView> imageView_;
    std::string address_;
    RunLoop::TaskToken pending_ = 0;
};

} // namespace platform
