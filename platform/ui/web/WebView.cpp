/*
 * Loads a page from markup or over HTTP and shows it either as text with images or as one SVG
 * image filling the view. loadHTMLString and loadRequest both go through beginLoad, then to
 * showMarkup or, after fetch, showNetworkPage; a load that is not stopped ends in finishLoad,
 * which swaps the content and tells the delegate. Steps follow one another through later or a
 * Transfer and capture generation_, which beginLoad and stopLoading raise, so a step of an
 * abandoned load does nothing. PageView lays out and draws text pages; layoutSubviews sizes it and
 * redraws a lone image.
 */
#include "platform/ui/web/WebView.h"

#include "platform/foundation/URL.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr std::int64_t kFileReadFailedCode = -1100;
constexpr std::string_view kBlankAddress = "about:blank";

std::string lowercased(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for most negative values,
    // which bytes above 127 would give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isNetworkScheme(const std::string& scheme)
{
    const std::string lower = lowercased(scheme);
    return lower == "http" || lower == "https";
}

bool endsWithSVG(const std::string& path)
{
    // The length test comes first, since size() - 4 would wrap round for a shorter path. "a.SVG"
    // gives ".svg" and passes.
    return path.size() >= 4 && lowercased(path.substr(path.size() - 4)) == ".svg";
}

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
        // An escape needs two characters after the percent sign: in "a%2", i is 1 and i + 2 equals
        // the size 3, so it is refused. "%41" gives 4 * 16 + 1 = 65, an "A", and i then skips both
        // digits.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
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

    // Made in two steps because the connection takes the transfer's own shared_ptr as delegate,
    // which does not exist yet inside a constructor.
    static std::shared_ptr<Transfer> start(const URLRequest& request, Done done, Failed failed)
    {
        auto transfer = std::make_shared<Transfer>(std::move(done), std::move(failed));
        transfer->connection_ = URLConnection::make(request, transfer);
        return transfer;
    }
    void cancel() { connection_->cancel(); }

    void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse& response) override { response_ = response; }
    void connectionDidReceiveData(URLConnection&, const Data& data) override
    {
        body_.insert(body_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(URLConnection& connection) override
    {
        // A transfer that finished without a response counts as a 200 from the requested address,
        // so the page still has a base for its images. The body is moved out and is gone from the
        // transfer afterwards.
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

// Draws a page of text: its blocks top to bottom at the view's width, as a plain browser style
// would (an 8-point margin, 16-point text, bold headings, bulleted list items, tables whose
// columns take their widest text and share out the width when that is too much).
class WebView::PageView : public View {
public:
    using View::View;

    // Width -1 matches no real width, so the next layout() runs even at the same size. Null
    // content empties the page. The height is not known until that layout, so the caller has to
    // ask for one.
    void setContent(std::shared_ptr<const PageContent> content)
    {
        content_ = std::move(content);
        laidOutWidth_ = -1;
        setNeedsDisplay();
    }
    const std::shared_ptr<const PageContent>& content() const { return content_; }

    // Lays the page out at `width`; returns its height.
    double layout(double width)
    {
        if (width == laidOutWidth_)
            return height_;
        laidOutWidth_ = width;
        // What was drawn at the old width would only be stretched to the new one: the page is
        // drawn again as it is laid out now.
        setNeedsDisplay();
        items_.clear();
        height_ = 0;
        if (!content_)
            return 0;
        const double available = std::max(width - 2 * kMargin, 1.0);
        const std::vector<WebPageBlock>& blocks = content_->page.blocks();
        double y = kMargin;
        double previousMargin = 0;
        // No step in the loop header: a table uses up its whole run of rows at once, other blocks
        // one each.
        for (std::size_t i = 0; i < blocks.size();) {
            const WebPageBlock& block = blocks[i];
            if (block.kind == WebPageBlock::Kind::Row) {
                // A table: its run of rows, laid out together so their columns line up.
                std::size_t end = i;
                // The table id is compared as well, so two tables in succession stay two, each
                // with its own columns.
                while (end < blocks.size() && blocks[end].kind == WebPageBlock::Kind::Row && blocks[end].table == block.table)
                    ++end;
                y += std::max(previousMargin, kTableMargin);
                y = layoutTable(blocks, i, end, y, available);
                previousMargin = kTableMargin;
                i = end;
                continue;
            }
            const double margin = marginOf(block);
            // Neighbouring margins collapse into the larger one: a level 1 heading (21) before
            // plain text (16) leaves 21 points, not 37. The test is on items_, not on i, so blocks
            // that drew nothing at the top of the page, such as an image with neither picture nor
            // alternative text, add no space.
            y += items_.empty() ? 0 : std::max(previousMargin, margin);
            // Blocks other than rows must come with at least one cell; the first is the one shown.
            const WebPageCell& cell = block.cells.front();
            const double indent = block.kind == WebPageBlock::Kind::ListItem ? kListIndent : 0;
            if (block.kind == WebPageBlock::Kind::Image) {
                y += layoutImageOrAlt(cell, Rect(kMargin, y, available, 0));
            } else {
                const TextAttributes attributes = attributesFor(block, cell);
                std::string text = block.kind == WebPageBlock::Kind::ListItem ? "• " + cell.text : cell.text;
                const double height = std::ceil(measureText(text, attributes, available - indent).height);
                items_.push_back(Item{Rect(kMargin + indent, y, available - indent, height), std::move(text), attributes, {}, {}, {}, {}});
                y += height;
            }
            previousMargin = margin;
            ++i;
        }
        height_ = std::ceil(y + kMargin);
        return height_;
    }

    // Redraws all items whatever part is asked for. Within an item the fill goes first and the
    // rule last, so the fill does not cover image, text or rule.
    void drawRect(const Rect&) override
    {
        GraphicsContext* context = GraphicsContext::current();
        if (!context)
            return;
        for (const Item& item : items_) {
            if (item.fill) {
                context->setFillColor(*item.fill);
                context->fillRect(item.cellFrame);
            }
            if (item.image)
                context->drawImage(*item.image, item.imageFrame);
            if (!item.text.empty())
                context->drawText(item.text, item.frame, item.attributes);
            if (!item.cellFrame.isEmpty()) {
                context->setFillColor(kRuleColor);
                context->fillRect(Rect(item.cellFrame.minX(), item.cellFrame.maxY() - 1, item.cellFrame.width(), 1));
            }
        }
    }

private:
    static constexpr double kMargin = 8;
    static constexpr double kTextSize = 16;
    static constexpr double kListIndent = 16;
    static constexpr double kTableMargin = 8;
    static constexpr double kCellPadding = 4;
    static constexpr double kImageGap = 2;
    static inline const Color kRuleColor{0.87, 0.87, 0.87, 1};
    static inline const Color kHeaderFill{0.94, 0.94, 0.94, 1};
    static inline const Color kAltColor{0.45, 0.45, 0.45, 1};

    // One thing drawn: a text in its frame, an image, and for table cells the cell's own frame
    // (its fill and the rule under it).
    struct Item {
        Rect frame;
        std::string text;
        TextAttributes attributes;
        std::optional<Image> image;
        Rect imageFrame;
        Rect cellFrame;
        std::optional<Color> fill;
    };

    // The space wanted above and below a block. Heading level 3 gives 18.72 * 0.67 = 12.54,
    // rounded to 13.
    static double marginOf(const WebPageBlock& block)
    {
        switch (block.kind) {
        case WebPageBlock::Kind::Heading: return std::round(headingSize(block.level) * 0.67);
        case WebPageBlock::Kind::ListItem: return 4;
        default: return kTextSize;
        }
    }

    static double headingSize(int level)
    {
        // Levels outside 1 to 6 are clamped: 0 is sized as 1 (32), 9 as 6 (10.72).
        static constexpr double sizes[] = {32, 24, 18.72, 16, 13.28, 10.72};
        return sizes[std::clamp(level, 1, 6) - 1];
    }

    static TextAttributes attributesFor(const WebPageBlock& block, const WebPageCell& cell)
    {
        TextAttributes attributes;
        attributes.alignment = TextAlignment::Left;
        if (block.kind == WebPageBlock::Kind::Heading)
            attributes.font = Font::boldSystemFont(headingSize(block.level));
        else
            attributes.font = cell.header ? Font::boldSystemFont(kTextSize) : Font::systemFont(kTextSize);
        return attributes;
    }

    const Image* imageOf(const WebPageCell& cell) const
    {
        // Null both for a cell without an image and for one whose image could not be had, which
        // makes callers fall back to the alternative text. The pointer leads into content_ and is
        // good while that page is held.
        if (cell.image.empty())
            return nullptr;
        auto found = content_->images.find(cell.image);
        return found == content_->images.end() ? nullptr : &found->second;
    }

    // The image's size in points, narrowed to `width` keeping its proportions.
    static Size fitted(const Image& image, double width)
    {
        const Size size = image.size();
        // Images are narrowed, not enlarged; the test for zero width also guards the division. 400
        // by 200 in a width of 100 becomes 100 by 50.
        if (size.width <= width || size.width <= 0)
            return size;
        return Size{width, size.height * width / size.width};
    }

    // An image block: the image at its own size within `area`'s width, or its alternative text.
    double layoutImageOrAlt(const WebPageCell& cell, const Rect& area)
    {
        if (const Image* image = imageOf(cell)) {
            const Size size = fitted(*image, area.width());
            items_.push_back(Item{{}, {}, {}, *image, Rect(area.origin, size), {}, {}});
            return size.height;
        }
        // Nothing to show: no item and no height, though layout() still carries the block's margin
        // on to the next one.
        if (cell.alt.empty())
            return 0;
        TextAttributes attributes;
        attributes.font = Font::systemFont(kTextSize);
        attributes.color = kAltColor;
        const double height = std::ceil(measureText(cell.alt, attributes, area.width()).height);
        items_.push_back(Item{Rect(area.origin.x, area.origin.y, area.width(), height), cell.alt, attributes, {}, {}, {}, {}});
        return height;
    }

    // The width of the widest word of `text` (words parted by blanks; a no-break space joins them):
    // the narrowest a cell holding it can be without breaking a word.
    static double widestWord(const std::string& text, const TextAttributes& attributes)
    {
        double widest = 0;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find_first_of(" \t\n", start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                widest = std::max(widest, measureText(std::string_view(text).substr(start, end - start), attributes).width);
            start = end + 1;
        }
        return widest;
    }

    double layoutTable(const std::vector<WebPageBlock>& blocks, std::size_t begin, std::size_t end, double y, double available)
    {
        // Each column as wide as its widest cell on one line. When the whole is wider than the page,
        // the widest columns give way first, down to a width they share, and no column below the
        // room for its widest word: a time, a temperature or a name is never broken, short values
        // stay on one line, and long texts (a day's name and date) wrap between their words.
        std::vector<double> widths;
        std::vector<double> narrowest;
        for (std::size_t r = begin; r < end; ++r) {
            const WebPageBlock& row = blocks[r];
            if (widths.size() < row.cells.size()) {
                widths.resize(row.cells.size(), 0);
                narrowest.resize(row.cells.size(), 0);
            }
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                const WebPageCell& cell = row.cells[c];
                const TextAttributes attributes = attributesFor(row, cell);
                // The same choice as in the drawing pass below, so the width is measured from what
                // will be shown.
                const std::string& shown = cell.text.empty() && !imageOf(cell) ? cell.alt : cell.text;
                double natural = measureText(shown, attributes).width;
                double word = widestWord(shown, attributes);
                if (const Image* image = imageOf(cell)) {
                    natural = std::max(natural, image->size().width);
                    // An image counts as one word: its column is not made narrower than the
                    // picture.
                    word = std::max(word, image->size().width);
                }
                // Rounded up before the padding is added, so a text fits the column it was
                // measured for and each narrowest width is a whole number.
                widths[c] = std::max(widths[c], std::ceil(natural) + 2 * kCellPadding);
                narrowest[c] = std::max(narrowest[c], std::ceil(word) + 2 * kCellPadding);
            }
        }
        double total = 0;
        double least = 0;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            total += widths[c];
            least += narrowest[c];
        }
        if (total > available) {
            // The widest a column may stay: found by halving, as the columns' sum grows with it. A
            // page too narrow even for every column's widest word keeps each at that, and the table
            // runs past its edge.
            const auto capped = [&](double cap) {
                double sum = 0;
                for (std::size_t c = 0; c < widths.size(); ++c)
                    sum += std::max(narrowest[c], std::min(widths[c], cap));
                return sum;
            };
            // While least is below available, low is a cap whose sum fits and high starts as one
            // whose sum does not. Take natural widths 300, 100 and 60 in 304 points (a 320-point
            // view), with much narrower words: low closes in on 144 from below, since 144 + 100 +
            // 60 = 304, and the floor makes the columns 143, 100 and 60.
            double low = 0;
            double high = *std::max_element(widths.begin(), widths.end());
            // 40 halvings bring the two far closer than a point. With no room to spare low stays
            // 0, which leaves each column at its narrowest.
            for (int step = 0; step < 40 && least < available; ++step) {
                const double middle = (low + high) / 2;
                (capped(middle) <= available ? low : high) = middle;
            }
            // Rounding down cannot widen the sum and, as the narrowest widths are whole already,
            // takes nothing from the room for a word.
            for (std::size_t c = 0; c < widths.size(); ++c)
                widths[c] = std::floor(std::max(narrowest[c], std::min(widths[c], low)));
        }

        for (std::size_t r = begin; r < end; ++r) {
            const WebPageBlock& row = blocks[r];
            // Remembered so that the row's cells can get their common height once the tallest is
            // known.
            const std::size_t first = items_.size();
            double rowHeight = 0;
            double x = kMargin;
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                const WebPageCell& cell = row.cells[c];
                const double inner = std::max(widths[c] - 2 * kCellPadding, 1.0);
                Item item;
                item.attributes = attributesFor(row, cell);
                double cellHeight = 0;
                if (const Image* image = imageOf(cell)) {
                    const Size size = fitted(*image, inner);
                    item.image = *image;
                    item.imageFrame = Rect(x + kCellPadding, y + kCellPadding, size.width, size.height);
                    cellHeight = size.height;
                }
                // With an image shown, the alternative text is left out even if the cell has no
                // text.
                item.text = !cell.text.empty() || item.image ? cell.text : cell.alt;
                if (cell.text.empty() && !item.image)
                    item.attributes.color = kAltColor;
                if (!item.text.empty()) {
                    const double gap = item.image ? kImageGap : 0;
                    const double height = std::ceil(measureText(item.text, item.attributes, inner).height);
                    item.frame = Rect(x + kCellPadding, y + kCellPadding + cellHeight + gap, inner, height);
                    // An image 20 high over text 19 high makes 20 + 2 + 19 = 41, and with padding
                    // the cell asks for 49.
                    cellHeight += gap + height;
                }
                if (cell.header)
                    item.fill = kHeaderFill;
                rowHeight = std::max(rowHeight, cellHeight + 2 * kCellPadding);
                item.cellFrame = Rect(x, y, widths[c], 0);
                // Kept even when the cell is empty, since its fill and rule are still drawn.
                items_.push_back(std::move(item));
                x += widths[c];
            }
            for (std::size_t i = first; i < items_.size(); ++i)
                items_[i].cellFrame.size.height = rowHeight;
            y += rowHeight;
        }
        return y;
    }

    // Null for an empty view, a failed load and a page that is a lone image.
    std::shared_ptr<const PageContent> content_;
    std::vector<Item> items_;
    double laidOutWidth_ = -1;
    double height_ = 0;
};

WebView::~WebView()
{
    if (pending_)
        RunLoop::main().cancel(pending_);
    if (transfer_)
        transfer_->cancel();
}

void WebView::init()
{
    ScrollView::init();
    setBackgroundColor(Color::white());
    imageView_ = ImageView::make();
    imageView_->setContentMode(ContentMode::ScaleAspectFit);
    addSubview(imageView_);
    pageView_ = View::make<PageView>();
    // The page view lies over the image view, so it has no background of its own and lets the
    // image show through when there is no text.
    pageView_->setBackgroundColor(std::nullopt);
    addSubview(pageView_);
}

void WebView::layoutSubviews()
{
    ScrollView::layoutSubviews();
    imageView_->setFrame(Rect(Point{0, 0}, bounds().size));
    // A page of one image fills the view at whatever size it has now, as a page laid out again would.
    if (imageDrawing_ && bounds().size != imageDrawnSize_ && bounds().size.width > 0 && bounds().size.height > 0)
        if (Result<Image> redrawn = imageDrawing_(bounds().size)) {
            imageView_->setImage(std::move(*redrawn));
            // Recorded on success alone: after a failed redraw the old image stays and the next
            // layout tries again.
            imageDrawnSize_ = bounds().size;
        }
    const double width = bounds().width();
    const double height = pageView_->layout(width);
    pageView_->setFrame(Rect(0, 0, width, height));
    // Set on a change alone, so an unchanged page does not set the scroll view's content size
    // again in each layout pass.
    if (const Size content{pageView_->content() ? width : 0, height}; content != contentSize())
        setContentSize(content);
}

const WebViewPage* WebView::page() const
{
    return pageView_->content() ? &pageView_->content()->page : nullptr;
}

std::vector<std::string> WebView::imageReferences(const std::string& html)
{
    return WebViewPage::parse(html).imageReferences();
}

std::optional<std::string> WebView::localPath(const std::string& reference, const std::string& baseURL) const
{
    constexpr std::string_view kFileScheme = "file://";
    if (baseURL.rfind(kFileScheme, 0) != 0)
        return std::nullopt;
    // The name alone, without the query or fragment that only make the address unique.
    std::string name = reference.substr(0, reference.find_first_of("?#"));
    // Decoded before the checks, so a slash written as %2F is caught too; the result has to be a
    // plain file name in the base directory. "a%20b.svg?7" with the directory "/pages" gives
    // "/pages/a b.svg".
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

void WebView::beginLoad(std::string address, std::optional<URLRequest> request, std::function<void(WebView&)> load)
{
    // A refused address leaves the page and any load in progress as they are.
    if (auto delegate = webDelegate_.lock(); delegate && !delegate->shouldStartLoadWithRequest(*this, address))
        return;
    // Before address_ changes, because the Cancelled error it reports names the address being
    // given up.
    stopLoading();
    address_ = std::move(address);
    request_ = std::move(request);
    loading_ = true;
    // Raised here too, since stopLoading does so only while a load is running; it must precede
    // later(), which captures the value.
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

void WebView::later(std::function<void(WebView&)> step)
{
    // One step is queued at a time, under pending_. The weak pointer lets the view go away with a
    // step still queued, and the captured generation turns a step of an older load into nothing.
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    pending_ = RunLoop::main().postDelayed(0, [weak, generation = generation_, step = std::move(step)] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation)
            return;
        // Cleared before the step runs, because the step may call later() and store a new id.
        self->pending_ = 0;
        step(*self);
    });
}

void WebView::loadHTMLString(std::string html, std::string baseURL)
{
    std::string address = baseURL.empty() ? std::string(kBlankAddress) : baseURL;
    beginLoad(std::move(address), std::nullopt, [html = std::move(html), baseURL = std::move(baseURL)](WebView& view) {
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
        // A malformed address, another scheme or a missing host fails the load without a
        // connection being made.
        if (!url || !isNetworkScheme(url->scheme()) || !url->host())
            return view.finishLoad(std::nullopt, makeURLError(URLErrorCode::UnsupportedURL, address));
        view.fetch(request, [](WebView& shown, const HTTPURLResponse& response, Data body) {
            shown.showNetworkPage(response, body);
        });
    });
}

void WebView::fetch(const URLRequest& request, std::function<void(WebView&, const HTTPURLResponse&, Data)> done,
                    std::function<void(WebView&, const Error&)> failed)
{
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    // Gives the view while it is alive and still on the load that began this transfer, else null,
    // which drops the reply.
    auto current = [weak, generation = generation_]() -> std::shared_ptr<WebView> {
        auto view = weak.lock();
        return view && view->generation_ == generation ? view : nullptr;
    };
    transfer_ = Transfer::start(
        request,
        [current, done = std::move(done)](const HTTPURLResponse& response, Data body) {
            if (auto view = current()) {
                // Let go before done runs, because done may fetch again and fill transfer_;
                // resetting afterwards would drop the new transfer.
                view->transfer_.reset();
                done(*view, response, std::move(body));
            }
        },
        [current, failed = std::move(failed)](const Error& error) {
            if (auto view = current()) {
                view->transfer_.reset();
                if (failed)
                    failed(*view, error);
                else
                    view->finishLoad(std::nullopt, error);
            }
        });
}

void WebView::showNetworkPage(const HTTPURLResponse& response, const Data& body)
{
    // Whatever is not declared as SVG is parsed as markup, a reply with an error status included.
    if (lowercased(response.MIMEType().value_or("")) == "image/svg+xml")
        return showSVG(body, response.url());
    // Image addresses are read against where the page ended up, after redirects; only network
    // SVG images are fetched.
    const auto base = URL::URLWithString(response.url());
    auto content = std::make_shared<PageContent>(PageContent{WebViewPage::parse(std::string(body.begin(), body.end())), {}});
    // Each pair keeps the reference as the page writes it, the key PageView looks images up by,
    // beside the full address to fetch. References that cannot be resolved are passed over.
    std::vector<std::pair<std::string, std::string>> addresses;
    for (const std::string& reference : content->page.imageReferences()) {
        const auto image = base ? URL::URLWithString(reference, *base) : std::nullopt;
        if (image && isNetworkScheme(image->scheme()) && endsWithSVG(image->path()))
            addresses.emplace_back(reference, image->absoluteString());
    }
    const double timeout = request_ ? request_->timeoutInterval() : kDefaultURLRequestTimeoutInterval;
    // A page without text is shown as its first usable image, filling the view, or as an empty
    // page that still loaded without error.
    if (!content->page.hasText()) {
        if (addresses.empty())
            return finishLoad(std::nullopt, std::nullopt);
        return fetch(URLRequest(addresses.front().second, timeout), [](WebView& view, const HTTPURLResponse& imageResponse, Data imageBody) {
            // Here the image is the page, so its failure is the load's failure; in a page of text
            // it is not.
            if (imageResponse.statusCode() >= 400)
                return view.finishLoad(std::nullopt, makeURLError(URLErrorCode::BadServerResponse, imageResponse.url()));
            view.showSVG(imageBody, imageResponse.url());
        });
    }
    // Images past the limit are not fetched and show their alternative text.
    if (addresses.size() > kMaximumPageImages)
        addresses.resize(kMaximumPageImages);
    fetchPageImages(std::move(content), std::move(addresses), 0);
}

void WebView::fetchPageImages(std::shared_ptr<PageContent> content, std::vector<std::pair<std::string, std::string>> addresses,
                              std::size_t next)
{
    // The same image named twice is fetched once.
    while (next < addresses.size() && content->images.count(addresses[next].first))
        ++next;
    // The end of the chain: images are fetched one after another, each begun from the previous
    // one's callback, with content filled on the way.
    if (next >= addresses.size())
        return finishLoad(std::nullopt, std::nullopt, std::move(content));
    const double timeout = request_ ? request_->timeoutInterval() : kDefaultURLRequestTimeoutInterval;
    const std::string address = addresses[next].second;
    // A page of text loads whether or not its images come: one that does not shows its
    // alternative text, as a browser does.
    auto proceed = [content, addresses, next](WebView& view) { view.fetchPageImages(content, addresses, next + 1); };
    fetch(
        URLRequest(address, timeout),
        [content, reference = addresses[next].first, proceed](WebView& view, const HTTPURLResponse& response, Data body) {
            // An error status or undecodable data adds nothing to images, and the chain goes on
            // either way.
            if (response.statusCode() < 400)
                if (Result<Image> image = Image::fromSVGData(body, {}, 2.0))
                    content->images.emplace(reference, std::move(*image));
            proceed(view);
        },
        [proceed](WebView& view, const Error&) { proceed(view); });
}

void WebView::showSVG(const Data& body, const std::string& address)
{
    // The drawing keeps its own copy of the data, since layoutSubviews calls it again when the
    // view's size changes.
    showImage([body](Size size) { return Image::fromSVGData(body, size, 2.0); },
        makeURLError(URLErrorCode::CannotDecodeContentData, address));
}

void WebView::showImage(ImageDrawing drawing, const Error& failure)
{
    Result<Image> rendered = drawing(bounds().size);
    if (!rendered)
        return finishLoad(std::nullopt, failure);
    finishLoad(std::move(*rendered), std::nullopt, nullptr, std::move(drawing));
}

void WebView::showMarkup(const std::string& html, const std::string& baseURL)
{
    auto content = std::make_shared<PageContent>(PageContent{WebViewPage::parse(html), {}});
    if (content->page.hasText()) {
        std::size_t fetched = 0;
        for (const std::string& reference : content->page.imageReferences()) {
            const auto path = localPath(reference, baseURL);
            // The counter comes last, so it rises only for local SVG files not loaded yet; the
            // others do not use up the limit.
            if (!path || !endsWithSVG(*path) || content->images.count(reference) || fetched++ >= kMaximumPageImages)
                continue;
            if (Result<Image> image = Image::fromSVGFile(*path, {}, 2.0))
                content->images.emplace(reference, std::move(*image));
        }
        return finishLoad(std::nullopt, std::nullopt, std::move(content));
    }
    for (const std::string& reference : content->page.imageReferences()) {
        const auto path = localPath(reference, baseURL);
        if (!path || !endsWithSVG(*path))
            continue;
        return showImage([file = *path](Size size) { return Image::fromSVGFile(file, size, 2.0); },
            Error(kURLErrorDomain, kFileReadFailedCode));
    }
    finishLoad(std::nullopt, std::nullopt);
}

void WebView::finishLoad(std::optional<Image> image, std::optional<Error> failure, std::shared_ptr<const PageContent> page,
                         ImageDrawing drawing)
{
    // Cleared before the delegate is told, so a new load begun from the callback does not report
    // this one as cancelled.
    loading_ = false;
    imageDrawing_ = std::move(drawing);
    imageDrawnSize_ = bounds().size;
    // Both views are set in each case: what this load did not bring is cleared, after a failure
    // the old page too.
    imageView_->setImage(std::move(image));
    pageView_->setContent(std::move(page));
    // A new page is read from its top.
    if (contentOffset() != Point{0, 0})
        setContentOffset(Point{0, 0});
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
    // Makes callbacks already under way do nothing, should cancelling not reach them in time.
    ++generation_;
    if (pending_)
        RunLoop::main().cancel(pending_);
    pending_ = 0;
    if (transfer_)
        transfer_->cancel();
    transfer_.reset();
    // Told last, with the load's state already cleared. The page shown before stays, as finishLoad
    // is not called.
    if (auto delegate = webDelegate_.lock())
        delegate->didFailLoadWithError(*this, makeURLError(URLErrorCode::Cancelled, address_));
}

} // namespace platform
