/*
 * Builds a search bar out of a text field, two buttons and a prompt label, and passes what happens
 * in them on to one delegate. init makes and wires the parts, so it must run before the methods
 * that use them without a null check. Editing questions and events arrive through FieldDelegate,
 * text changes and button taps through control actions; both look the delegate up at the moment of
 * the call. The prompt and the cancel button decide how layoutSubviews shares out the space.
 */
#include "platform/ui/controls/SearchBar.h"

#include "platform/core/Log.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

#include <algorithm>

namespace platform {
namespace {
constexpr double kBarHeight = 44;
constexpr double kPromptHeight = 31;
constexpr double kFieldHeight = 28;
constexpr double kSearchBarMargin = 8;
constexpr double kIconSize = 14;
const Color kBarColor = Color::fromRGB(0xC9C9CE);
const Color kIconColor = Color::fromWhite(0.56);

Image magnifierGlyph()
{
    ImageRenderer renderer({kIconSize, kIconSize}, 2);
    GraphicsContext& context = renderer.context();
    context.setStrokeColor(kIconColor);
    context.setLineWidth(1.5);
    // The ring's centre is (5.5, 5.5) and its radius 4.5, so its lower right rim lies near (8.7,
    // 8.7). The handle starts at 8.8, within the stroke's width, and so joins the ring without a
    // gap.
    context.strokeEllipseInRect(Rect(1, 1, 9, 9));
    context.beginPath();
    context.moveTo({8.8, 8.8});
    context.addLineTo({13, 13});
    context.strokePath();
    return renderer.image();
}

Image resultsListGlyph()
{
    ImageRenderer renderer({kIconSize, kIconSize}, 2);
    GraphicsContext& context = renderer.context();
    context.setFillColor(kIconColor);
    for (int line = 0; line < 3; ++line)
        context.fillRect(Rect(1, 2.5 + 4 * line, 12, 1.5));
    return renderer.image();
}
} // namespace

// Turns the search field's editing into the bar's delegate calls.
class SearchBar::FieldDelegate : public TextFieldDelegate {
public:
    explicit FieldDelegate(SearchBar& bar) : bar_(bar) {}

    bool textFieldShouldBeginEditing(TextField&) override
    {
        // With no delegate, or one that is already gone, the answer is yes, so the field can be
        // edited without one. The other two questions below follow the same rule.
        auto delegate = bar_.delegate();
        return !delegate || delegate->searchBarShouldBeginEditing(bar_);
    }
    void textFieldDidBeginEditing(TextField&) override
    {
        if (auto delegate = bar_.delegate())
            delegate->searchBarTextDidBeginEditing(bar_);
    }
    bool textFieldShouldEndEditing(TextField&) override
    {
        auto delegate = bar_.delegate();
        return !delegate || delegate->searchBarShouldEndEditing(bar_);
    }
    void textFieldDidEndEditing(TextField&) override
    {
        if (auto delegate = bar_.delegate())
            delegate->searchBarTextDidEndEditing(bar_);
    }
    bool shouldChangeCharactersInRange(TextField&, UTF16Range range, std::string_view replacement) override
    {
        auto delegate = bar_.delegate();
        return !delegate || delegate->shouldChangeTextInRange(bar_, range, replacement);
    }
    // The search key searches; it neither ends editing nor reaches the field's own targets.
    bool textFieldShouldReturn(TextField&) override
    {
        if (auto delegate = bar_.delegate())
            delegate->searchBarSearchButtonClicked(bar_);
        return false;
    }

private:
    // The bar owns this object through fieldDelegate_, so a shared pointer back to the bar would
    // form a cycle.
    SearchBar& bar_;
};

SearchBar::SearchBar(const Rect& frame) : View(frame) {}

SearchBar::~SearchBar() = default;

void SearchBar::init()
{
    // shared_from_this needs a shared pointer that already owns the bar, which is why this work is
    // not in the constructor. The actions below capture the bar weakly because the bar owns the
    // controls that hold them; a strong capture would keep it alive for good.
    std::weak_ptr<SearchBar> weak = std::static_pointer_cast<SearchBar>(shared_from_this());
    // Makes a button action out of a delegate method that takes only the bar. The call does
    // nothing once the bar or its delegate is gone.
    auto tell = [weak](void (SearchBarDelegate::*call)(SearchBar&)) {
        return [weak, call](Control&) {
            std::shared_ptr<SearchBar> bar = weak.lock();
            if (std::shared_ptr<SearchBarDelegate> delegate = bar ? bar->delegate() : nullptr)
                (delegate.get()->*call)(*bar);
        };
    };

    field_ = TextField::make();
    field_->setBorderStyle(TextBorderStyle::RoundedRect);
    field_->setFont(Font::systemFont(14));
    field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field_->setReturnKeyType(ReturnKeyType::Search);
    field_->setLeftView(ImageView::make(magnifierGlyph()));
    field_->setLeftViewMode(TextFieldViewMode::Always);
    field_->setAccessibilityTraits(AccessibilityTraitSearchField);
    fieldDelegate_ = std::make_shared<FieldDelegate>(*this);
    field_->setDelegate(fieldDelegate_);
    // Written out rather than made with tell, because textDidChange takes the text as well as the
    // bar.
    field_->addAction(
        [weak](Control&) {
            std::shared_ptr<SearchBar> bar = weak.lock();
            if (std::shared_ptr<SearchBarDelegate> delegate = bar ? bar->delegate() : nullptr)
                delegate->textDidChange(*bar, bar->text());
        },
        ControlEventEditingChanged);
    addSubview(field_);

    // Not added as a subview here: setShowsSearchResultsButton hands it to the field as its right
    // view. The frame is 20 by 20, the 14 point glyph with 6 points to spare.
    resultsButton_ = Button::make();
    resultsButton_->setImage(resultsListGlyph(), ControlStateNormal);
    resultsButton_->setFrame(Rect(0, 0, kIconSize + 6, kIconSize + 6));
    resultsButton_->setAccessibilityLabel("Results list");
    resultsButton_->addAction(tell(&SearchBarDelegate::searchBarResultsListButtonClicked), ControlEventTouchUpInside);

    cancelButton_ = Button::make(ButtonType::System);
    cancelButton_->setTitle("Cancel", ControlStateNormal);
    cancelButton_->setHidden(true);
    cancelButton_->addAction(tell(&SearchBarDelegate::searchBarCancelButtonClicked), ControlEventTouchUpInside);
    addSubview(cancelButton_);

    promptLabel_ = Label::make();
    promptLabel_->setFont(Font::systemFont(13));
    promptLabel_->setTextAlignment(TextAlignment::Center);
    promptLabel_->setHidden(true);
    addSubview(promptLabel_);
}

const std::string& SearchBar::text() const { return field_->text(); }
void SearchBar::setText(std::string_view text) { field_->setText(text); }
const std::string& SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(std::string placeholder) { field_->setPlaceholder(std::move(placeholder)); }

void SearchBar::setPrompt(std::string prompt)
{
    prompt_ = std::move(prompt);
    promptLabel_->setText(prompt_);
    promptLabel_->setHidden(prompt_.empty());
    // The prompt changes the bar's own height, 44 to 75 and back, so whoever sizes the bar must
    // ask again; the cancel button only takes width and needs just a new layout.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void SearchBar::setShowsCancelButton(bool shows, bool)
{
    showsCancelButton_ = shows;
    cancelButton_->setHidden(!shows);
    setNeedsLayout();
}

void SearchBar::setShowsSearchResultsButton(bool shows)
{
    showsResultsButton_ = shows;
    // resultsButton_ keeps the button while it is out of the field, so showing it again brings
    // back the same one with its action.
    field_->setRightView(shows ? resultsButton_ : nullptr);
    field_->setRightViewMode(shows ? TextFieldViewMode::Always : TextFieldViewMode::Never);
}

void SearchBar::setBackgroundImage(std::optional<Image> image)
{
    backgroundImage_ = std::move(image);
    setNeedsDisplay();
}

Size SearchBar::sizeThatFits(Size size) const
{
    // Only the width follows the caller; the height offered is ignored. A width of 0 or less means
    // the bar keeps its present one.
    return {size.width > 0 ? size.width : bounds().width(), intrinsicContentSize().height};
}

Size SearchBar::intrinsicContentSize() const
{
    return {kViewNoIntrinsicMetric, kBarHeight + (prompt_.empty() ? 0 : kPromptHeight)};
}

void SearchBar::layoutSubviews()
{
    View::layoutSubviews();
    const Rect box = bounds();
    const double top = prompt_.empty() ? box.minY() : box.minY() + kPromptHeight;
    promptLabel_->setFrame(Rect(box.minX() + kSearchBarMargin, box.minY(), std::max(0.0, box.width() - 2 * kSearchBarMargin),
                                kPromptHeight));
    // `right` is the edge the field may reach, and moves left when the cancel button takes its
    // share. In a bar 320 wide with a button 50 wide, the button starts at 262, `right` drops from
    // 312 to 254 and the field runs from 8, 246 wide. In a very narrow bar the field's width stops
    // at 0 instead of going negative.
    double right = box.maxX() - kSearchBarMargin;
    if (showsCancelButton_) {
        const double width = cancelButton_->intrinsicContentSize().width;
        cancelButton_->setFrame(Rect(right - width, top, width, kBarHeight));
        right -= width + kSearchBarMargin;
    }
    const double left = box.minX() + kSearchBarMargin;
    field_->setFrame(Rect(left, top + (kBarHeight - kFieldHeight) / 2, std::max(0.0, right - left), kFieldHeight));
}

void SearchBar::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    // The grey is not painted under the image, so it does not show through any transparent parts.
    if (backgroundImage_) {
        context->drawImage(*backgroundImage_, bounds());
        return;
    }
    context->setFillColor(kBarColor);
    context->fillRect(bounds());
}

std::vector<std::string> SearchBar::debugAttributes() const
{
    std::vector<std::string> attributes{strCat("text=\"", text(), "\"")};
    if (!prompt_.empty())
        attributes.push_back(strCat("prompt=\"", prompt_, "\""));
    if (showsCancelButton_)
        attributes.emplace_back("cancel");
    return attributes;
}

} // namespace platform
