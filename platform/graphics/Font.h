#pragma once
// Font: a typeface at a point size, looked up by the names the application's code uses.
//
// The platform's faces are not installed here; each known name maps to a free face with the same
// metrics family, Liberation Sans (package fonts-liberation2):
//   "System", "HelveticaNeue", "Helvetica", "ArialMT", and their "-Light", "-Thin",
//   "-UltraLight" variants                              -> Liberation Sans Regular
//   "System-Bold", "HelveticaNeue-Bold", "-Medium", "Helvetica-Bold", "Arial-BoldMT"
//                                                        -> Liberation Sans Bold
//   "...-Italic" / "...-BoldItalic"                      -> the italic faces
// Liberation Sans has no light or medium weights, so those fall to the nearest face it has.
// Unknown names find nothing, as on the platform.
//
// Thread: plain value; metrics are read through pango on the calling thread.

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PangoFontDescription PangoFontDescription;

namespace platform {

class Font {
public:
    static Font systemFont(double size);
    static Font boldSystemFont(double size);
    // The font called `name` at `size` points, or nullopt when the name is unknown or the size is
    // not a positive finite number.
    static std::optional<Font> named(std::string_view name, double size);

    // The name it was asked for ("HelveticaNeue-Light"), and the face actually used.
    const std::string& fontName() const { return name_; }
    const std::string& familyName() const { return family_; }
    double pointSize() const { return size_; }
    bool isBold() const { return bold_; }
    bool isItalic() const { return italic_; }
    // The same face at another size (sizes are not checked beyond being made positive).
    Font withSize(double size) const;

    // Vertical metrics in points, from the face: ascender above the baseline, descender below it
    // (a positive number), and the distance between baselines of consecutive lines.
    double ascender() const;
    double descender() const;
    double lineHeight() const;

    // A new pango description of this font; caller frees it with pango_font_description_free.
    PangoFontDescription* newPangoDescription() const;

    friend bool operator==(const Font& a, const Font& b)
    {
        return a.name_ == b.name_ && a.size_ == b.size_;
    }

private:
    Font(std::string name, bool bold, bool italic, double size);

    std::string name_;
    std::string family_ = "Liberation Sans";
    bool bold_ = false;
    bool italic_ = false;
    double size_ = 12;
};

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

struct TextShadow {
    Size offset;
    Color color;
};

struct TextAttributes {
    Font font = Font::systemFont(17);
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    std::optional<TextShadow> shadow = std::nullopt;
};

// Text whose ranges carry their own font and colour. Ranges are byte offsets into the UTF-8 text;
// a range reaching past the end is cut at the end.
class AttributedString {
public:
    struct Run {
        size_t start = 0;
        size_t length = 0;
        std::optional<Font> font;
        std::optional<Color> color;
    };

    AttributedString(std::string text, TextAttributes base) : text_(std::move(text)), base_(std::move(base)) {}
    void addFont(size_t start, size_t length, const Font& font);
    void addColor(size_t start, size_t length, const Color& color);

    const std::string& string() const { return text_; }
    const TextAttributes& baseAttributes() const { return base_; }
    const std::vector<Run>& runs() const { return runs_; }

private:
    std::string text_;
    TextAttributes base_;
    std::vector<Run> runs_;
};

// The size `text` takes on one line in `attributes` (fractional points, as the layout gives them).
// Invalid UTF-8 is measured as if each bad byte were a replacement character.
Size measureText(std::string_view text, const TextAttributes& attributes);
// The size `text` takes when wrapped at `maxWidth` (0: no wrapping), at most `maxLines` lines
// (0: no limit).
Size measureText(std::string_view text, const TextAttributes& attributes, double maxWidth, int maxLines = 0);
Size measureAttributedText(const AttributedString& text, double maxWidth = 0);
// The lines `text` is drawn on when wrapped at `maxWidth` in `attributes`: each line's text, the
// spaces at its break left out. A number stays on one line with its unit ("18 m/s"), and a unit
// written with a slash is never broken at the slash.
std::vector<std::string> wrappedLines(std::string_view text, const TextAttributes& attributes, double maxWidth);

} // namespace platform
