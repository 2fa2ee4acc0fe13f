#pragma once
// SearchBar: a bar holding a search field (a TextField with a magnifier and a clear button), an
// optional prompt line above it, an optional "Cancel" button at its right and an optional
// results-list button inside the field.
//
//   auto bar = SearchBar::make(Rect(0, 0, 320, 44));
//   bar->setPlaceholder("Search");
//   bar->setDelegate(controller);    // textDidChange, searchBarSearchButtonClicked, ...
//   window->tap(bar->center());      // searchBarShouldBeginEditing, searchBarTextDidBeginEditing
//   window->insertText("Ber");       // shouldChangeTextInRange, textDidChange per change
//   window->insertText("\n");        // searchBarSearchButtonClicked (the keyboard stays up)
//
// The delegate hears what the user does: typing, the clear button (textDidChange with ""), the
// search (return) key and the buttons. setText from code tells it nothing. The bar is 44 points
// high, 75 with a prompt.
//
// The delegate is held weakly. Thread: main thread.

#include "platform/graphics/Image.h"
#include "platform/ui/controls/TextField.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Label;
class SearchBar;

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar& /*bar*/) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar& /*bar*/) {}
    virtual bool searchBarShouldEndEditing(SearchBar& /*bar*/) { return true; }
    virtual void searchBarTextDidEndEditing(SearchBar& /*bar*/) {}
    virtual void textDidChange(SearchBar& /*bar*/, const std::string& /*searchText*/) {}
    // `range` is in UTF-16 units of the current text.
    virtual bool shouldChangeTextInRange(SearchBar& /*bar*/, UTF16Range /*range*/, std::string_view /*text*/)
    {
        return true;
    }
    virtual void searchBarSearchButtonClicked(SearchBar& /*bar*/) {}
    virtual void searchBarCancelButtonClicked(SearchBar& /*bar*/) {}
    virtual void searchBarResultsListButtonClicked(SearchBar& /*bar*/) {}
};

class SearchBar : public View {
public:
    explicit SearchBar(const Rect& frame = {});
    static std::shared_ptr<SearchBar> make(const Rect& frame = {}) { return View::make<SearchBar>(frame); }
    ~SearchBar() override;

    const std::string& text() const;
    void setText(std::string_view text);
    const std::string& placeholder() const;
    void setPlaceholder(std::string placeholder);
    // A line of text above the field; empty for none.
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string prompt);
    bool showsCancelButton() const { return showsCancelButton_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    bool showsSearchResultsButton() const { return showsResultsButton_; }
    void setShowsSearchResultsButton(bool shows);
    // Drawn stretched over the bar in place of its grey.
    const std::optional<Image>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::optional<Image> image);
    KeyboardType keyboardType() const { return field_->keyboardType(); }
    void setKeyboardType(KeyboardType type) { field_->setKeyboardType(type); }

    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SearchBarDelegate> delegate) { delegate_ = std::move(delegate); }

    // The parts, for layout checks and for tests to tap.
    const std::shared_ptr<TextField>& searchField() const { return field_; }
    const std::shared_ptr<Button>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<Button>& resultsListButton() const { return resultsButton_; }

    // Responder: the search field takes the role.
    bool canBecomeFirstResponder() const override { return field_->canBecomeFirstResponder(); }
    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }
    bool isFirstResponder() const override { return field_->isFirstResponder(); }

    // View.
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawRect(const Rect& rect) override;
    std::vector<std::string> debugAttributes() const override;
    void init() override;

private:
    class FieldDelegate;

    std::shared_ptr<TextField> field_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    std::shared_ptr<Button> cancelButton_;
    std::shared_ptr<Button> resultsButton_;
    std::shared_ptr<Label> promptLabel_;
    std::string prompt_;
    bool showsCancelButton_ = false;
    bool showsResultsButton_ = false;
    std::optional<Image> backgroundImage_;
    std::weak_ptr<SearchBarDelegate> delegate_;
};

} // namespace platform
