/*
 * Loads a page from markup or over HTTP and shows the first SVG image it can use from it, drawn in
 * an image view that fills the scroll view. Both kinds of load pass through beginLoad, which asks
 * the delegate, ends the load in progress and posts the work to the main run loop; each outcome
 * other than a stop ends in finishLoad. A generation counter ties posted steps and transfer
 * callbacks to the load that began them, so those of a stopped or replaced load do nothing.
 */
#include "platform/ui/WebView.h"

#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"

#include <algorithm>

namespace platform {

namespace {

// Reported in the URL error domain when a local SVG file cannot be turned into an image.
constexpr std::int64_t kFileReadFailedCode = -1100;
// Stands in for an empty address, and is also what loadRequest compares with to finish without
// fetching.
constexpr std::string_view kBlankAddress = "about:blank";

std::string lowercased(std::string text)
{
    // Taking each byte as unsigned char matters: std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isNetworkScheme(const std::string& scheme)
{
    const std::string lower = lowercased(scheme);
    return lower == "http" || lower == "https";
}

// Ignores case, so "A.SVG" counts. The length test comes first because size() - 4 would wrap round
// on a shorter path and make substr throw.
bool endsWithSVG(const std::string& path)
{
    return path.size() >= 4 && lowercased(path.substr(path.size() - 4)) == ".svg";
}

// The value of one hex digit in either case, 'F' giving 15, or -1 for any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%20" and the like decoded; nullopt for a broken escape.
std::optional<std::string> percentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" at the very end is refused, as is "%G1".
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the character '/'.
        out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    return out;
}

} // namespace

// One HTTP load of the view: gathers the reply and hands it on whole, or the failure.
class WebView::Transfer : public URLConnectionDelegate {
public:
    using Done = std::function<void(const HTTPURLResponse&, Data)>;
    using Failed = std::function<void(const Error&)>;

    Transfer(Done done, Failed failed) : done_(std::move(done)), failed_(std::move(failed)) {}

    static std::shared_ptr<Transfer> start(const URLRequest& request, Done done, Failed failed)
    {
        // The transfer must exist before the connection, which takes it as its delegate;
        // connection_ is therefore filled in afterwards, and cancel() relies on it being set.
        auto transfer = std::make_shared<Transfer>(std::move(done), std::move(failed));
        transfer->connection_ = URLConnection::make(request, transfer);
        return transfer;
    }
    void cancel() { connection_->cancel(); }

    void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse& response) override { response_ = response; }
    void connectionDidReceiveData(URLConnection&, const Data& data) override
    {
        // Data may come in several pieces, which are joined in the order they arrive.
        body_.insert(body_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(URLConnection& connection) override
    {
        // With no response received, the reply counts as a 200 from the address first asked for.
        // The body is moved out, so it can be handed on only once.
        done_(response_.value_or(HTTPURLResponse(connection.originalRequest().url(), 200, {})), std::move(body_));
    }
    void connectionDidFailWithError(URLConnection&, const Error& error) override { failed_(error); }

private:
    Done done_;
    Failed failed_;
    std::shared_ptr<URLConnection> connection_;
    std::optional<HTTPURLResponse> response_;
    Data body_;
};

// Withdraws the posted step and the running transfer. Unlike stopLoading, it tells the delegate
// nothing.
WebView::~WebView()
{
    if (pending_)
        RunLoop::main().cancel(pending_);
    if (transfer_)
        transfer_->cancel();
}

// Must run before layout or the end of a load, since both use imageView_ without checking it.
void WebView::init()
{
    ScrollView::init();
    setBackgroundColor(Color::white());
    imageView_ = ImageView::make();
    imageView_->setContentMode(ContentMode::ScaleAspectFit);
    addSubview(imageView_);
}

void WebView::layoutSubviews()
{
    ScrollView::layoutSubviews();
    imageView_->setFrame(Rect(Point{0, 0}, bounds().size));
}

// Looks at each '<' in turn, reads the tag name and, for the tags that can carry an image, takes
// the first matching attribute. An img tag with alt="x" src="a.svg" skips past the alt value and
// yields "a.svg". Names match in any case, and repeated addresses are kept.
std::vector<std::string> WebView::imageReferences(const std::string& html)
{
    // A plain scan rather than a regular expression: pages come from outside, and a backtracking
    // matcher's depth grows with the length of what it reads.
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    auto isNameChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; };
    std::vector<std::string> found;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string::npos) {
        std::size_t at = i + 1;
        while (at < html.size() && (html[at] == ' ' || html[at] == '\t' || html[at] == '\n'))
            ++at;
        std::string tag;
        while (at < html.size() && isNameChar(html[at]))
            tag.push_back(lower(html[at++]));
        const std::size_t close = html.find('>', at);
        // A tag that is never closed runs to the end of the text.
        const std::size_t tagEnd = close == std::string::npos ? html.size() : close;
        const char* wanted = tag == "img" || tag == "embed" ? "src" : tag == "object" ? "data" : nullptr;
        // Attributes: name, optional blanks, '=', blanks, a double-quoted value.
        while (wanted && at < tagEnd) {
            while (at < tagEnd && !isNameChar(html[at]))
                ++at;
            std::string name;
            while (at < tagEnd && isNameChar(html[at]))
                name.push_back(lower(html[at++]));
            while (at < tagEnd && html[at] == ' ')
                ++at;
            // An attribute without a value; the scan goes on with the next name. Each round moves
            // forward, so the loop ends.
            if (at >= tagEnd || html[at] != '=')
                continue;
            ++at;
            while (at < tagEnd && html[at] == ' ')
                ++at;
            if (at >= tagEnd || html[at] != '"')
                continue;
            const std::size_t valueEnd = html.find('"', at + 1);
            // The tag ends at its first '>', even one inside quotes, so a value reaching past it
            // is dropped along with the rest of the tag.
            if (valueEnd == std::string::npos || valueEnd > tagEnd)
                break;
            if (name == wanted) {
                found.push_back(html.substr(at + 1, valueEnd - at - 1));
                break;
            }
            at = valueEnd + 1;
        }
        i = tagEnd;
    }
    return found;
}

// Turns a reference into a path directly inside the base folder, or nullopt. With a base folder of
// "/pages/my%20art", the reference "logo.svg?v=2" becomes "/pages/my art/logo.svg".
std::optional<std::string> WebView::localPath(const std::string& reference, const std::string& baseURL) const
{
    constexpr std::string_view kFileScheme = "file://";
    if (baseURL.rfind(kFileScheme, 0) != 0)
        return std::nullopt;
    // The name alone, without the query or fragment that only make the address unique.
    std::string name = reference.substr(0, reference.find_first_of("?#"));
    auto decodedName = percentDecoded(name);
    auto directory = percentDecoded(baseURL.substr(kFileScheme.size()));
    // Tested after decoding, so an escaped slash counts as a slash: "..%2Fa.svg" becomes
    // "../a.svg" and is turned down.
    if (!decodedName || !directory || decodedName->empty() || decodedName->find('/') != std::string::npos
        || *decodedName == "." || *decodedName == "..")
        return std::nullopt;
    std::string path = *directory;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + *decodedName;
}

void WebView::beginLoad(std::string address, std::optional<URLRequest> request, std::function<void(WebView&)> load)
{
    // A refused address leaves the page and any load in progress as they are.
    if (auto delegate = webDelegate_.lock(); delegate && !delegate->shouldStartLoadWithRequest(*this, address))
        return;
    // Has to come before address_ changes, because the cancelled error names the address of the
    // load being ended.
    stopLoading();
    address_ = std::move(address);
    request_ = std::move(request);
    loading_ = true;
    // Raised even when nothing was loading. Replacing a running load raises it twice, say from 4
    // to 5 in stopLoading and to 6 here.
    ++generation_;
    // The start is heard on a later turn, and the page after it, so a delegate never hears about a
    // load from inside the call that began it.
    later([load = std::move(load)](WebView& view) {
        const Generation generation = view.generation_;
        if (auto delegate = view.webDelegate_.lock())
            delegate->webViewDidStartLoad(view);
        if (view.generation_ == generation) // not stopped or replaced from the delegate
            load(view);
    });
}

// Posts a step to a later turn of the main run loop, for the current generation only. The view
// must already be owned by a shared_ptr, or shared_from_this throws; the task holds it weakly, so
// a waiting step does not keep it alive.
void WebView::later(std::function<void(WebView&)> step)
{
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    pending_ = RunLoop::main().postDelayed(0, [weak, generation = generation_, step = std::move(step)] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation)
            return;
        // Cleared before the step runs, because the step may call later() again and store a new
        // token that must not be overwritten.
        self->pending_ = 0;
        step(*self);
    });
}

void WebView::loadHTMLString(std::string html, std::string baseURL)
{
    std::string address = baseURL.empty() ? std::string(kBlankAddress) : baseURL;
    beginLoad(std::move(address), std::nullopt, [html = std::move(html), baseURL = std::move(baseURL)](WebView& view) {
        // A second turn separates the start from the finish: the delegate hears didStart in one
        // and the outcome in the next.
        view.later([html, baseURL](WebView& shown) { shown.showMarkup(html, baseURL); });
    });
}

void WebView::loadRequest(URLRequest request)
{
    std::string address = request.url().empty() ? std::string(kBlankAddress) : request.url();
    beginLoad(address, request, [request, address](WebView& view) {
        if (address == kBlankAddress)
            return view.later([](WebView& shown) { shown.finishLoad(std::nullopt, std::nullopt); });
        const auto url = URL::URLWithString(address);
        // Only http and https addresses with a host are fetched; others fail in the same turn that
        // reported the start.
        if (!url || !isNetworkScheme(url->scheme()) || !url->host())
            return view.finishLoad(std::nullopt, makeURLError(URLErrorCode::UnsupportedURL, address));
        view.fetch(request, [](WebView& shown, const HTTPURLResponse& response, Data body) {
            shown.showNetworkPage(response, body);
        });
    });
}

// Starts a transfer for the current generation. Its callbacks reach the view only while it is
// alive and still on that generation; otherwise the reply is dropped.
void WebView::fetch(const URLRequest& request, std::function<void(WebView&, const HTTPURLResponse&, Data)> done)
{
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    auto current = [weak, generation = generation_]() -> std::shared_ptr<WebView> {
        auto view = weak.lock();
        return view && view->generation_ == generation ? view : nullptr;
    };
    transfer_ = Transfer::start(
        request,
        [current, done = std::move(done)](const HTTPURLResponse& response, Data body) {
            if (auto view = current()) {
                // Released before done runs, since done may call fetch for the page's image and
                // store a new transfer here.
                view->transfer_.reset();
                done(*view, response, std::move(body));
            }
        },
        [current](const Error& error) {
            if (auto view = current()) {
                view->transfer_.reset();
                view->finishLoad(std::nullopt, error);
            }
        });
}

void WebView::showNetworkPage(const HTTPURLResponse& response, const Data& body)
{
    // The page may itself be an SVG, which is drawn directly. A reply without a type is read as
    // markup.
    if (lowercased(response.MIMEType().value_or("")) == "image/svg+xml")
        return showSVG(body, response.url());
    // Image addresses are read against where the page ended up, after redirects.
    const auto base = URL::URLWithString(response.url());
    const std::string html(body.begin(), body.end());
    for (const std::string& reference : imageReferences(html)) {
        const auto image = base ? URL::URLWithString(reference, *base) : std::nullopt;
        if (!image || !isNetworkScheme(image->scheme()) || !endsWithSVG(image->path()))
            continue;
        URLRequest imageRequest(image->absoluteString(), request_ ? request_->timeoutInterval() : kDefaultURLRequestTimeoutInterval);
        // The first usable SVG reference decides the outcome: if it fails to load or draw, later
        // ones are not tried. The load stays in progress until this second transfer ends.
        return fetch(imageRequest, [](WebView& view, const HTTPURLResponse& imageResponse, Data imageBody) {
            if (imageResponse.statusCode() >= 400)
                return view.finishLoad(std::nullopt, makeURLError(URLErrorCode::BadServerResponse, imageResponse.url()));
            view.showSVG(imageBody, imageResponse.url());
        });
    }
    finishLoad(std::nullopt, std::nullopt);
}

void WebView::showSVG(const Data& body, const std::string& address)
{
    // Drawn for the view's size at this moment; a later layout resizes the image view but does not
    // draw the SVG again.
    Result<Image> rendered = Image::fromSVGData(body, bounds().size, 2.0);
    if (!rendered)
        return finishLoad(std::nullopt, makeURLError(URLErrorCode::CannotDecodeContentData, address));
    finishLoad(*rendered, std::nullopt);
}

void WebView::showMarkup(const std::string& html, const std::string& baseURL)
{
    for (const std::string& reference : imageReferences(html)) {
        const auto path = localPath(reference, baseURL);
        if (!path || !endsWithSVG(*path))
            continue;
        Result<Image> rendered = Image::fromSVGFile(*path, bounds().size, 2.0);
        // A failure here ends the load, while references skipped above merely pass the turn to the
        // next one.
        if (!rendered)
            return finishLoad(std::nullopt, Error(kURLErrorDomain, kFileReadFailedCode));
        return finishLoad(*rendered, std::nullopt);
    }
    // A page without a usable SVG still counts as finished, and the previous page's image is
    // removed.
    finishLoad(std::nullopt, std::nullopt);
}

void WebView::finishLoad(std::optional<Image> image, std::optional<Error> failure)
{
    // Cleared before the delegate is told, so a new load begun from its callback does not report
    // this one as cancelled.
    loading_ = false;
    imageView_->setImage(std::move(image));
    setNeedsLayout();
    if (auto delegate = webDelegate_.lock()) {
        if (failure)
            delegate->didFailLoadWithError(*this, *failure);
        else
            delegate->webViewDidFinishLoad(*this);
    }
}

void WebView::stopLoading()
{
    if (!loading_)
        return;
    loading_ = false;
    // Makes steps and replies still on their way stale, even if one arrives after the cancel calls
    // below.
    ++generation_;
    if (pending_)
        RunLoop::main().cancel(pending_);
    pending_ = 0;
    if (transfer_)
        transfer_->cancel();
    transfer_.reset();
    // Told last, when the view is already idle, so the delegate may call stopLoading again without
    // effect.
    if (auto delegate = webDelegate_.lock())
        delegate->didFailLoadWithError(*this, makeURLError(URLErrorCode::Cancelled, address_));
}

} // namespace platform
