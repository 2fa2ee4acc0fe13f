#include "platform/ui/WebView.h"


namespace platform {

namespace {

constexpr std::int64_t kCancelledCode = -999;
constexpr std::int64_t kFileReadFailedCode = -1100;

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
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    return out;
}

} // namespace

WebView::~WebView()
{
    if (pending_)
        RunLoop::main().cancel(pending_);
}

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
            if (at >= tagEnd || html[at] != '=')
                continue;
            ++at;
            while (at < tagEnd && html[at] == ' ')
                ++at;
            if (at >= tagEnd || html[at] != '"')
                continue;
            const std::size_t valueEnd = html.find('"', at + 1);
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

std::optional<std::string> WebView::localPath(const std::string& reference, const std::string& baseURL) const
{
    constexpr std::string_view kFileScheme = "file://";
    if (baseURL.rfind(kFileScheme, 0) != 0)
        return std::nullopt;
    // The name alone, without the query or fragment that only make the address unique.
    std::string name = reference.substr(0, reference.find_first_of("?#"));
    auto decodedName = percentDecoded(name);
    auto directory = percentDecoded(baseURL.substr(kFileScheme.size()));
    if (!decodedName || !directory || decodedName->empty() || decodedName->find('/') != std::string::npos
        || *decodedName == "." || *decodedName == "..")
        return std::nullopt;
    std::string path = *directory;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + *decodedName;
}

void WebView::loadHTMLString(std::string html, std::string baseURL)
{
    stopLoading();
    const std::string address = baseURL.empty() ? "about:blank" : baseURL;
    if (auto delegate = webDelegate_.lock(); delegate && !delegate->shouldStartLoadWithRequest(*this, address))
        return;
    address_ = address;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    // A separate task per phase, so a delegate hears the start before the page is there.
    pending_ = RunLoop::main().postDelayed(0, [weak, html = std::move(html), baseURL = std::move(baseURL)] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto delegate = self->webDelegate_.lock())
            delegate->webViewDidStartLoad(*self);
        if (!self->pending_)
            return; // stopped from the delegate
        self->pending_ = RunLoop::main().postDelayed(0, [weak, html, baseURL] {
            if (auto view = weak.lock()) {
                view->pending_ = 0;
                view->finishLoad(html, baseURL);
            }
        });
    });
}

void WebView::finishLoad(const std::string& html, const std::string& baseURL)
{
    std::optional<Error> failure;
    std::optional<Image> image;
    for (const std::string& reference : imageReferences(html)) {
        const auto path = localPath(reference, baseURL);
        if (!path || path->size() < 4 || path->compare(path->size() - 4, 4, ".svg") != 0)
            continue;
        Result<Image> rendered = Image::fromSVGFile(*path, bounds().size, 2.0);
        if (rendered) {
            image = *rendered;
        } else {
            failure = Error(kURLErrorDomain, kFileReadFailedCode);
        }
        break;
    }
    imageView_->setImage(image);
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
    if (!pending_)
        return;
    RunLoop::main().cancel(pending_);
    pending_ = 0;
    if (auto delegate = webDelegate_.lock())
        delegate->didFailLoadWithError(*this, Error(kURLErrorDomain, kCancelledCode));
}

} // namespace platform
