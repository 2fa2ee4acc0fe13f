#include "platform/graphics/Font.h"

#include "platform/graphics/LineBreaks.h"
#include "platform/graphics/TextLayout.h"

#include <glib.h>

#include <array>
#include <cmath>
#include <functional>
#include <tuple>
#include <unordered_map>

namespace platform {

namespace {


// Families whose names the application uses; each maps to Liberation Sans.
constexpr std::array<std::string_view, 5> kFamilies = {"System", "HelveticaNeue", "Helvetica", "ArialMT", "Arial"};

struct Style {
    std::string_view suffix;
    bool bold;
    bool italic;
};

constexpr std::array<Style, 13> kStyles = {{
    {"", false, false},
    {"-Regular", false, false},
    {"-Light", false, false},
    {"-Thin", false, false},
    {"-UltraLight", false, false},
    {"-Medium", true, false},
    {"-Bold", true, false},
    {"-BoldMT", true, false},
    {"-Italic", false, true},
    {"-ItalicMT", false, true},
    {"-LightItalic", false, true},
    {"-BoldItalic", true, true},
    {"-BoldItalicMT", true, true},
}};

bool validSize(double size) { return std::isfinite(size) && size > 0 && size < 10000; }

void configureForDrawing(PangoContext* ctx)
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(ctx, FALSE);
}

PangoContext* measuringContext()
{
    // One per thread: pango's font maps and contexts are not shared across threads. It has the
    // drawing's font options, though antialiasing changes no size: pango looks a font up once per set
    // of options (each lookup starts two threads to match and sort the fonts), so a font measured and
    // drawn is looked up once, not twice.
    thread_local PangoContext* context = [] {
        PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
        configureForDrawing(ctx);
        return ctx;
    }();
    return context;
}

PangoAlignment pangoAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::Center:
        return PANGO_ALIGN_CENTER;
    case TextAlignment::Right:
        return PANGO_ALIGN_RIGHT;
    default:
        return PANGO_ALIGN_LEFT;
    }
}

detail::LayoutPtr newLayout(cairo_t* cairo)
{
    if (!cairo)
        return detail::LayoutPtr(pango_layout_new(measuringContext()));
    PangoContext* ctx = pango_cairo_create_context(cairo);
    configureForDrawing(ctx);
    detail::LayoutPtr layout(pango_layout_new(ctx));
    g_object_unref(ctx);
    return layout;
}

void setValidText(PangoLayout* layout, std::string_view text)
{
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
}

void applyParagraph(PangoLayout* layout, const TextAttributes& attributes, double maxWidth, int maxLines)
{
    pango_layout_set_alignment(layout, pangoAlignment(attributes.alignment));
    pango_layout_set_justify(layout, attributes.alignment == TextAlignment::Justified);
    if (maxWidth > 0 && std::isfinite(maxWidth))
        pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
    switch (attributes.lineBreakMode) {
    case LineBreakMode::WordWrap:
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        break;
    case LineBreakMode::CharWrap:
        pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
        break;
    case LineBreakMode::Clip:
        break;
    case LineBreakMode::TruncateHead:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
        break;
    case LineBreakMode::TruncateTail:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        break;
    case LineBreakMode::TruncateMiddle:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        break;
    }
    if (maxLines > 0) {
        pango_layout_set_height(layout, -maxLines);
        if (pango_layout_get_ellipsize(layout) == PANGO_ELLIPSIZE_NONE)
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
}

} // namespace

Font::Font(std::string name, bool bold, bool italic, double size)
    : name_(std::move(name)), bold_(bold), italic_(italic), size_(size)
{
}

Font Font::systemFont(double size) { return Font("System", false, false, validSize(size) ? size : 12); }
Font Font::boldSystemFont(double size) { return Font("System-Bold", true, false, validSize(size) ? size : 12); }

std::optional<Font> Font::named(std::string_view name, double size)
{
    if (!validSize(size))
        return std::nullopt;
    for (std::string_view family : kFamilies) {
        if (name.substr(0, family.size()) != family)
            continue;
        std::string_view suffix = name.substr(family.size());
        for (const Style& style : kStyles)
            if (suffix == style.suffix)
                return Font(std::string(name), style.bold, style.italic, size);
    }
    return std::nullopt;
}

Font Font::withSize(double size) const
{
    Font copy = *this;
    copy.size_ = validSize(size) ? size : size_;
    return copy;
}

PangoFontDescription* Font::newPangoDescription() const
{
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family_.c_str());
    pango_font_description_set_weight(desc, bold_ ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, italic_ ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Absolute size: one pango device unit is one point, whatever the resolution setting.
    pango_font_description_set_absolute_size(desc, size_ * PANGO_SCALE);
    return desc;
}

namespace {
struct Metrics {
    double ascent, descent, height;
};

Metrics metricsOf(const Font& font)
{
    PangoFontDescription* desc = font.newPangoDescription();
    PangoFontMetrics* metrics = pango_context_get_metrics(measuringContext(), desc, nullptr);
    Metrics m{pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE),
              pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE),
              pango_font_metrics_get_height(metrics) / double(PANGO_SCALE)};
    pango_font_metrics_unref(metrics);
    pango_font_description_free(desc);
    if (m.height <= 0)
        m.height = m.ascent + m.descent;
    return m;
}
} // namespace

double Font::ascender() const { return metricsOf(*this).ascent; }
double Font::descender() const { return metricsOf(*this).descent; }
double Font::lineHeight() const { return metricsOf(*this).height; }

void AttributedString::addFont(size_t start, size_t length, const Font& font)
{
    runs_.push_back({start, length, font, std::nullopt});
}

void AttributedString::addColor(size_t start, size_t length, const Color& color)
{
    runs_.push_back({start, length, std::nullopt, color});
}

namespace detail {

void LayoutDeleter::operator()(PangoLayout* layout) const { g_object_unref(layout); }

namespace {
// Adds to `list` what keeps the layout's unbreakable ranges (LineBreaks.h) on one line.
void keepUnbreakableRanges(PangoLayout* layout, PangoAttrList* list)
{
    for (const ByteRange& range : unbreakableRanges(pango_layout_get_text(layout))) {
        PangoAttribute* keep = pango_attr_allow_breaks_new(FALSE);
        keep->start_index = static_cast<guint>(range.start);
        keep->end_index = static_cast<guint>(range.end);
        pango_attr_list_insert(list, keep);
    }
}

// `layout` given the text, its font and the paragraph settings.
LayoutPtr laidOut(LayoutPtr layout, std::string_view text, const TextAttributes& attributes, double maxWidth, int maxLines)
{
    PangoFontDescription* desc = attributes.font.newPangoDescription();
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    setValidText(layout.get(), text);
    applyParagraph(layout.get(), attributes, maxWidth, maxLines);
    // Where lines break at all.
    if (pango_layout_get_width(layout.get()) > 0) {
        PangoAttrList* list = pango_attr_list_new();
        keepUnbreakableRanges(layout.get(), list);
        pango_layout_set_attributes(layout.get(), list);
        pango_attr_list_unref(list);
    }
    return layout;
}
} // namespace

LayoutPtr makeLayout(cairo_t* cairo, std::string_view text, const TextAttributes& attributes, double maxWidth,
                     int maxLines)
{
    return laidOut(newLayout(cairo), text, attributes, maxWidth, maxLines);
}

LayoutPtr makeAttributedLayout(cairo_t* cairo, const AttributedString& text, double maxWidth)
{
    LayoutPtr layout = makeLayout(cairo, text.string(), text.baseAttributes(), maxWidth, 0);
    // Byte offsets refer to the text as given; make_valid keeps valid text byte for byte.
    const size_t textLength = std::string_view(pango_layout_get_text(layout.get())).size();
    // The runs join what the plain layout has (its unbreakable ranges).
    PangoAttrList* kept = pango_layout_get_attributes(layout.get());
    PangoAttrList* list = kept ? pango_attr_list_copy(kept) : pango_attr_list_new();
    for (const AttributedString::Run& run : text.runs()) {
        if (run.start >= textLength)
            continue;
        guint start = static_cast<guint>(run.start);
        guint end = static_cast<guint>(std::min(textLength, run.start + run.length));
        if (run.font) {
            PangoFontDescription* desc = run.font->newPangoDescription();
            PangoAttribute* attr = pango_attr_font_desc_new(desc);
            pango_font_description_free(desc);
            attr->start_index = start;
            attr->end_index = end;
            pango_attr_list_insert(list, attr);
        }
        if (run.color) {
            auto channel = [](double v) { return static_cast<guint16>(std::lround(v * 65535)); };
            PangoAttribute* fg = pango_attr_foreground_new(channel(run.color->red), channel(run.color->green),
                                                           channel(run.color->blue));
            fg->start_index = start;
            fg->end_index = end;
            pango_attr_list_insert(list, fg);
            PangoAttribute* alpha = pango_attr_foreground_alpha_new(channel(run.color->alpha));
            alpha->start_index = start;
            alpha->end_index = end;
            pango_attr_list_insert(list, alpha);
        }
    }
    pango_layout_set_attributes(layout.get(), list);
    pango_attr_list_unref(list);
    return layout;
}

Size layoutSize(PangoLayout* layout)
{
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return {logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
}

} // namespace detail

Size measureText(std::string_view text, const TextAttributes& attributes)
{
    return measureText(text, attributes, 0, 0);
}

namespace {

// What a measurement depends on: the text, the face and size, and the paragraph's settings.
struct MeasureKey {
    std::string text;
    std::string family;
    bool bold;
    bool italic;
    double size;
    TextAlignment alignment;
    LineBreakMode lineBreakMode;
    double maxWidth;
    int maxLines;

    friend bool operator==(const MeasureKey& a, const MeasureKey& b)
    {
        return std::tie(a.text, a.family, a.bold, a.italic, a.size, a.alignment, a.lineBreakMode, a.maxWidth, a.maxLines)
            == std::tie(b.text, b.family, b.bold, b.italic, b.size, b.alignment, b.lineBreakMode, b.maxWidth, b.maxLines);
    }
};

struct MeasureKeyHash {
    size_t operator()(const MeasureKey& k) const
    {
        size_t h = std::hash<std::string>()(k.text);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>()(k.family));
        mix(std::hash<double>()(k.size));
        mix(std::hash<double>()(k.maxWidth));
        mix(static_cast<size_t>(k.maxLines) * 64 + static_cast<size_t>(k.alignment) * 8 + static_cast<size_t>(k.lineBreakMode)
            + (k.bold ? 1u << 20 : 0) + (k.italic ? 1u << 21 : 0));
        return h;
    }
};

MeasureKey measureKey(std::string_view text, const TextAttributes& attributes, double maxWidth, int maxLines)
{
    const Font& font = attributes.font;
    return {std::string(text), font.familyName(), font.isBold(), font.isItalic(), font.pointSize(), attributes.alignment,
            attributes.lineBreakMode, maxWidth > 0 && std::isfinite(maxWidth) ? maxWidth : 0, maxLines};
}

} // namespace

namespace detail {

LayoutPtr drawingLayout(cairo_t* cairo, std::string_view text, const TextAttributes& attributes, double maxWidth, int maxLines)
{
    // A layout made for a context that is only moved draws as one made for no context: glyphs are
    // placed without hinting or rounding, at the same positions whatever the translation. Any other
    // transformation goes the long way.
    cairo_matrix_t matrix;
    cairo_get_matrix(cairo, &matrix);
    if (matrix.xx != 1 || matrix.yy != 1 || matrix.xy != 0 || matrix.yx != 0)
        return makeLayout(cairo, text, attributes, maxWidth, maxLines);
    // Labels are drawn again with the same texts each time their screen is recorded; shaping them is
    // the costly part. Kept per thread, made in the measuring context (it has the drawing's options);
    // emptied when many.
    constexpr size_t kMostKept = 512;
    thread_local std::unordered_map<MeasureKey, LayoutPtr, MeasureKeyHash> kept;
    MeasureKey key = measureKey(text, attributes, maxWidth, maxLines);
    if (auto found = kept.find(key); found != kept.end())
        return LayoutPtr(static_cast<PangoLayout*>(g_object_ref(found->second.get())));
    LayoutPtr layout = laidOut(LayoutPtr(pango_layout_new(measuringContext())), text, attributes, maxWidth, maxLines);
    if (kept.size() >= kMostKept)
        kept.clear();
    kept.emplace(std::move(key), LayoutPtr(static_cast<PangoLayout*>(g_object_ref(layout.get()))));
    return layout;
}

} // namespace detail

Size measureText(std::string_view text, const TextAttributes& attributes, double maxWidth, int maxLines)
{
    // Layout passes and drawing measure the same labels over and over; laying text out is the
    // costly part of both. The fonts do not change while the process runs, so a size once measured
    // stays right. One cache per thread, like the measuring context; emptied when it grows large.
    constexpr size_t kMostKept = 2048;
    thread_local std::unordered_map<MeasureKey, Size, MeasureKeyHash> measured;
    MeasureKey key = measureKey(text, attributes, maxWidth, maxLines);
    if (auto found = measured.find(key); found != measured.end())
        return found->second;
    detail::LayoutPtr layout = detail::makeLayout(nullptr, text, attributes, maxWidth, maxLines);
    const Size size = detail::layoutSize(layout.get());
    if (measured.size() >= kMostKept)
        measured.clear();
    measured.emplace(std::move(key), size);
    return size;
}

Size measureAttributedText(const AttributedString& text, double maxWidth)
{
    detail::LayoutPtr layout = detail::makeAttributedLayout(nullptr, text, maxWidth);
    return detail::layoutSize(layout.get());
}

std::vector<std::string> wrappedLines(std::string_view text, const TextAttributes& attributes, double maxWidth)
{
    detail::LayoutPtr layout = detail::makeLayout(nullptr, text, attributes, maxWidth, 0);
    const std::string_view laidOut = pango_layout_get_text(layout.get());
    std::vector<std::string> lines;
    for (GSList* item = pango_layout_get_lines_readonly(layout.get()); item; item = item->next) {
        const auto* line = static_cast<const PangoLayoutLine*>(item->data);
        std::string_view shown = laidOut.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length));
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\n'))
            shown.remove_suffix(1);
        lines.emplace_back(shown);
    }
    return lines;
}

} // namespace platform

// fontconfig and pango keep process-wide caches for the life of the process and never free them; the
// leak checker of sanitizer builds would report them at exit of every program that lays out text.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n";
}
