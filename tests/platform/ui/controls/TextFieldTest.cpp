/*
 * Drives a text field in a 320 by 480 window through taps, typed text and deletions, and checks
 * the resulting text, ranges, editing state and drawing. The fixture's delegate and the control
 * event actions append to one shared log, so a single comparison covers both what was called and
 * in which order. Tests clear that log just before the step they measure, because beginning to
 * edit and typing also write to it. Input goes through the window, which passes it to the field
 * once that is first responder. The last helper reads pixels from a window snapshot to tell
 * placeholder from text.
 */
#include "platform/ui/controls/TextField.h"

#include "platform/core/Log.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/view/Window.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

// Records each delegate call; the answers are set by the test.
class RecordingTextFieldDelegate : public TextFieldDelegate {
public:
    bool textFieldShouldBeginEditing(TextField&) override
    {
        log.emplace_back("shouldBegin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField&) override { log.emplace_back("didBegin"); }
    bool textFieldShouldEndEditing(TextField&) override
    {
        log.emplace_back("shouldEnd");
        return allowEnd;
    }
    void textFieldDidEndEditing(TextField&) override { log.emplace_back("didEnd"); }
    // The range and the replacement are logged before the answer is worked out, so a refused
    // change leaves its trace too. Replacements holding a digit from 0 to 9 are refused: "Bergen"
    // passes, "5" does not. A deletion is accepted if its replacement is empty, as no digit can be
    // found in it.
    bool shouldChangeCharactersInRange(TextField&, UTF16Range range, std::string_view replacement) override
    {
        ranges.push_back(range);
        log.push_back(strCat("change ", range.location, "+", range.length, " \"", replacement, "\""));
        return replacement.find_first_of("0123456789") == std::string_view::npos;
    }
    bool textFieldShouldClear(TextField&) override
    {
        log.emplace_back("shouldClear");
        return allowClear;
    }
    bool textFieldShouldReturn(TextField&) override
    {
        log.emplace_back("shouldReturn");
        return allowReturn;
    }

    // With these defaults the field may begin, end, clear and return, so a test sets just the
    // answer it wants refused.
    bool allowBegin = true;
    bool allowEnd = true;
    bool allowClear = true;
    bool allowReturn = true;
    std::vector<UTF16Range> ranges;
    std::vector<std::string> log;
};

class TextFieldTest : public ::testing::Test {
protected:
    TextFieldTest()
    {
        window->makeKeyAndVisible();
        field->setBorderStyle(TextBorderStyle::RoundedRect);
        field->setDelegate(delegate);
        window->addSubview(field);
        // Writes to the delegate's own log so that events and delegate calls can be compared as
        // one sequence. The action captures the fixture and reads the field's text when the event
        // fires, after the change.
        field->addAction(
            [this](Control&) { delegate->log.push_back("event changed \"" + field->text() + "\""); },
            ControlEventEditingChanged);
        field->addAction([this](Control&) { delegate->log.emplace_back("event begin"); }, ControlEventEditingDidBegin);
        field->addAction([this](Control&) { delegate->log.emplace_back("event end"); }, ControlEventEditingDidEnd);
    }
    // The point lies inside the field's frame, which spans x 20 to 220 and y 20 to 50 in the
    // window.
    void tapField() { window->tap({40, 35}); }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<TextField> field = TextField::make(Rect(20, 20, 200, 30));
    std::shared_ptr<RecordingTextFieldDelegate> delegate = std::make_shared<RecordingTextFieldDelegate>();
    ScopedLogCapture logs;
};

TEST_F(TextFieldTest, TapBeginsEditingAndTypingReachesTheFieldWithUTF16Ranges)
{
    EXPECT_FALSE(window->insertText("x")) << "nothing takes typing before the tap";
    tapField();
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldBegin", "didBegin", "event begin"}));

    // The range is what the delegate must be asked about: the location and length, in UTF-16
    // units, of the text being replaced, before the edit. The steps build on each other, so the
    // order matters. After "Oslo" and one more unit the text is 5 units long, hence the emoji goes
    // in at {5, 0}, and deleting it asks for {5, 2}.
    struct Step {
        const char* typed; // nullptr: delete backward
        UTF16Range range;
        const char* text;
    } steps[] = {
        {"Oslo", {0, 0}, "Oslo"},
        {"\u00E5", {4, 0}, "Oslo\u00E5"},               // one unit
        {"\U0001F600", {5, 0}, "Oslo\u00E5\U0001F600"}, // a surrogate pair: two units
        {nullptr, {5, 2}, "Oslo\u00E5"},                // the pair goes as one character
        {"e\u0301", {5, 0}, "Oslo\u00E5e\u0301"},
        {nullptr, {5, 2}, "Oslo\u00E5"},                // a composed character goes whole
        {"a\nb", {5, 0}, "Oslo\u00E5a b"},              // one line only
    };
    // Ranges are cleared for each step, so a size of one proves that an edit asks the delegate
    // once, even when it removes two units.
    for (const Step& step : steps) {
        delegate->ranges.clear();
        if (step.typed)
            EXPECT_TRUE(window->insertText(step.typed));
        else
            EXPECT_TRUE(window->deleteBackward());
        ASSERT_EQ(delegate->ranges.size(), 1u) << (step.typed ? step.typed : "delete");
        EXPECT_EQ(delegate->ranges[0], step.range) << (step.typed ? step.typed : "delete");
        EXPECT_EQ(field->text(), step.text);
    }
    // The event carries the text as stored, with the line break already turned into a space.
    EXPECT_EQ(delegate->log.back(), "event changed \"Oslo\u00E5a b\"");
}

TEST_F(TextFieldTest, RefusedChangesLeaveTheTextAndSendNothing)
{
    tapField();
    window->insertText("Bergen");
    // Drops the entries from the tap and from typing "Bergen", leaving just the refused change to
    // compare.
    delegate->log.clear();
    window->insertText("5");
    EXPECT_EQ(field->text(), "Bergen");
    // The 6 is the insertion point after the six letters of "Bergen". No "event changed" entry
    // follows, since nothing changed.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"change 6+0 \"5\""}));

    // Deleting from an empty field asks nothing.
    field->setText("");
    delegate->log.clear();
    window->deleteBackward();
    EXPECT_TRUE(delegate->log.empty());

    // Text set from code sends no event; bad UTF-8 is kept readable.
    field->setText("ab\xFF");
    // The byte 0xFF can't occur in UTF-8, so it becomes one replacement character while "ab" is
    // kept.
    EXPECT_EQ(field->text(), "ab\uFFFD");
    EXPECT_TRUE(delegate->log.empty());
}

TEST_F(TextFieldTest, BeginAndEndEditingFollowTheDelegate)
{
    // A refused begin leaves the field without first responder status, so the window has nowhere
    // to send the typed text and insertText returns false.
    delegate->allowBegin = false;
    tapField();
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(window->insertText("x"));

    delegate->allowBegin = true;
    tapField();
    ASSERT_TRUE(field->isEditing());
    // A refused end makes resignFirstResponder return false and leaves the field first responder.
    delegate->allowEnd = false;
    EXPECT_FALSE(field->resignFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());

    // Another field taking the keyboard ends this one's editing first.
    delegate->allowEnd = true;
    // This field has no delegate or actions from the test, so the log below holds entries of the
    // first field alone. The tap at y 115 falls within its frame, which runs from y 100 to 130.
    auto other = TextField::make(Rect(20, 100, 200, 30));
    window->addSubview(other);
    delegate->log.clear();
    window->tap({40, 115});
    EXPECT_TRUE(other->isFirstResponder());
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldEnd", "didEnd", "event end"}));

    // Leaving the window ends editing without asking.
    delegate->log.clear();
    tapField();
    // The refusal is in force when the field is removed. Had removal honoured it, isEditing would
    // still be true.
    delegate->allowEnd = false;
    field->removeFromSuperview();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(window->firstResponder(), nullptr);
    EXPECT_EQ(delegate->log.back(), "event end");
}

TEST_F(TextFieldTest, ReturnKeyAsksTheDelegateAndEndsOnExitOnlyWhenSomeoneListens)
{
    tapField();
    window->insertText("Oslo");
    delegate->log.clear();

    // A lone "\n" is treated as the return key: the log holds "shouldReturn" and no "change"
    // entry, and the text stays as it was. A line break inside longer text, as in "a\nb" in the
    // typing test, goes in as a space instead.
    delegate->allowReturn = false;
    window->insertText("\n");
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldReturn"}));
    EXPECT_EQ(field->text(), "Oslo");

    delegate->allowReturn = true;
    window->insertText("\n");
    EXPECT_TRUE(field->isEditing()) << "no target for editingDidEndOnExit: the keyboard stays";

    int exits = 0;
    // Adding an action for this event is what makes the next return end editing; the delegate's
    // answer is the same as before. The action counts and doesn't log, so the exit event is
    // missing from the sequence compared below.
    field->addAction([&](Control&) { ++exits; }, ControlEventEditingDidEndOnExit);
    delegate->log.clear();
    window->insertText("\n");
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldReturn", "shouldEnd", "didEnd", "event end"}));
}

TEST_F(TextFieldTest, ClearButtonShowsByItsModeAndClearsWhenAllowed)
{
    struct Case {
        TextFieldViewMode mode;
        bool editing;
        bool hasText;
        bool shown;
    } cases[] = {
        {TextFieldViewMode::Never, true, true, false},        {TextFieldViewMode::WhileEditing, true, true, true},
        {TextFieldViewMode::WhileEditing, false, true, false}, {TextFieldViewMode::UnlessEditing, false, true, true},
        {TextFieldViewMode::UnlessEditing, true, true, false}, {TextFieldViewMode::Always, false, true, true},
        {TextFieldViewMode::Always, true, false, false},
    };
    // One field serves all cases, so each sets mode, text and editing state afresh. Both responder
    // calls rely on the delegate's default answers, which let editing begin and end.
    for (const Case& c : cases) {
        field->setClearButtonMode(c.mode);
        field->setText(c.hasText ? "Oslo" : "");
        if (c.editing)
            field->becomeFirstResponder();
        else
            field->resignFirstResponder();
        EXPECT_EQ(field->isClearButtonShown(), c.shown) << static_cast<int>(c.mode) << c.editing << c.hasText;
    }

    field->setClearButtonMode(TextFieldViewMode::Always);
    field->resignFirstResponder();
    field->setText("Oslo");
    // Layout comes first so that the button's centre is up to date when it is turned into a tap
    // point. The centre is in the field's coordinates; converting to nullptr gives window
    // coordinates, which tap expects.
    window->layoutIfNeeded();
    const Point clear = field->convertPointToView(field->subviews().front()->center(), nullptr);
    delegate->allowClear = false;
    delegate->log.clear();
    window->tap(clear);
    EXPECT_EQ(field->text(), "Oslo");
    EXPECT_TRUE(field->isEditing()) << "a tap on the clear button begins editing";

    delegate->allowClear = true;
    delegate->log.clear();
    // The field is already editing from the first tap, so no begin entries appear. Clearing asks
    // textFieldShouldClear and not shouldChangeCharactersInRange, hence no "change" entry.
    window->tap(clear);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldClear", "event changed \"\""}));
    EXPECT_LT(field->textRect().maxX(), field->bounds().maxX());
}

TEST_F(TextFieldTest, SecureEntryShowsABulletPerCharacterAndRecordsKeyboardTypes)
{
    field->setSecureTextEntry(true);
    field->setText("p\u00E5\U0001F600");
    // Bullets count characters, not storage: the three characters take four UTF-16 units and seven
    // UTF-8 bytes, yet give three bullets.
    EXPECT_EQ(field->displayedText(), "\u2022\u2022\u2022");
    EXPECT_EQ(field->accessibilityLabel(), "") << "a secret is never read out";
    field->setPlaceholder("Password");
    EXPECT_EQ(field->accessibilityLabel(), "Password");
    field->setKeyboardType(KeyboardType::EmailAddress);
    field->setReturnKeyType(ReturnKeyType::Go);
    EXPECT_EQ(field->keyboardType(), KeyboardType::EmailAddress);
    EXPECT_EQ(field->returnKeyType(), ReturnKeyType::Go);
}

TEST_F(TextFieldTest, EditingShowsAndHidesTheKeyboardWithItsEndFrame)
{
    // Observation starts before the tap, since the show notifications are sent while editing
    // begins.
    testing::NotificationRecorder keyboard;
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                             kKeyboardWillHideNotification, kKeyboardDidHideNotification})
        keyboard.observe(NotificationCenter::defaultCenter(), name);
    tapField();
    field->resignFirstResponder();
    EXPECT_EQ(keyboard.names(), (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                                          kKeyboardWillHideNotification, kKeyboardDidHideNotification}));
    const std::vector<Notification> received = keyboard.received();
    // Entries 1 and 3 are the "did show" and "did hide" notifications. Shown, the 216 high
    // keyboard starts at y 264 and ends at the window's bottom edge; hidden, it starts at 480,
    // just below the window.
    EXPECT_EQ(keyboardFrameEnd(received[1]), Rect(0, 480 - 216, 320, 216));
    EXPECT_EQ(keyboardFrameEnd(received[3]), Rect(0, 480, 320, 216));
    EXPECT_EQ(keyboardFrameEnd(Notification("Other")), std::nullopt);
}

// The darkest pixel of the field's text area, as a grey level.
double darkestInTextArea(Window& window, const TextField& field)
{
    // A scale of 1 gives one pixel per point, so the converted text area can index the image
    // directly.
    const Image shot = window.snapshot(1);
    const Rect area = field.convertRectToView(field.textRect(), nullptr);
    // Starts at white, so an area without pixels yields 1. Each pixel's grey level is the mean of
    // its three channels.
    double darkest = 1;
    for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y)
        for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x) {
            const Color c = shot.pixel(x, y);
            darkest = std::min(darkest, (c.red + c.green + c.blue) / 3);
        }
    return darkest;
}

TEST_F(TextFieldTest, PlaceholderIsDrawnDimmedAndTextIsNot)
{
    field->setPlaceholder("Search for a place");
    EXPECT_GT(darkestInTextArea(*window, *field), 0.5);
    // Text takes the placeholder's place, so the same area is measured twice and the darkest pixel
    // moves from above 0.5 to below 0.3.
    field->setText("Oslo");
    EXPECT_LT(darkestInTextArea(*window, *field), 0.3);
}

} // namespace
} // namespace platform
