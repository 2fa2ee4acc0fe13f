// The driver's commands read from their text: what each gives, and each way one is refused.

#include "platform/ui/application/DriverCommand.h"

#include <gtest/gtest.h>

#include <optional>

namespace platform {
namespace {

using Verb = DriverCommand::Verb;

// Each row is parsed and compared whole, so a verb that sets a field it shouldn't fails as surely
// as one that reads its argument wrongly. The first space ends the verb and the rest is kept as it
// stands: "type  Oslo " has two spaces after the verb, so its argument is " Oslo ", with one
// leading and one trailing space.
TEST(DriverCommandTest, EachCommandReadsAsItsVerbAndArgument)
{
    const Point none;
    // Expected in each row whose verb carries no orientation, just as `none` stands for no point.
    const auto unturned = DeviceOrientation::Unknown;
    const struct {
        const char* text;
        DriverCommand command;
    } cases[] = {
        {"background", {Verb::Background, "", none, unturned}},
        {"terminate", {Verb::Terminate, "", none, unturned}},
        {"open weather:place/Oslo", {Verb::Open, "weather:place/Oslo", none, unturned}},
        {"tap 70 42.5", {Verb::Tap, "", Point{70, 42.5}, unturned}},
        {"tap -3 1e2", {Verb::Tap, "", Point{-3, 100}, unturned}},
        {"tap-label Try again", {Verb::TapLabel, "Try again", none, unturned}},
        {"type  Oslo ", {Verb::Type, " Oslo ", none, unturned}},
        {"png out/list.png", {Verb::PNG, "out/list.png", none, unturned}},
        {"rotate landscape-left", {Verb::Rotate, "", none, DeviceOrientation::LandscapeLeft}},
        {"rotate face-down", {Verb::Rotate, "", none, DeviceOrientation::FaceDown}},
    };
    for (const auto& c : cases) {
        const Result<DriverCommand> command = DriverCommand::parse(c.text);
        // Asserted, not merely expected, because the next line dereferences the result, which
        // holds a command only on success.
        ASSERT_TRUE(command.ok()) << c.text << ": " << command.error().localizedDescription();
        EXPECT_EQ(*command, c.command) << c.text;
    }
}

// Verbs match exactly and in lower case, and only a space ends them: "tap\t10 20" is therefore one
// unknown word, and the message shows its tab escaped. An empty argument counts as a missing one
// for "rotate ", while "tap 10 " has an argument that lacks its second number. "nan" isn't
// accepted as a number.
TEST(DriverCommandTest, ABadCommandIsRefusedSayingWhy)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Command \"\": unknown command"},
        {"fly", "Command \"fly\": unknown command"},
        {"Background", "Command \"Background\": unknown command"},
        {"tap\t10 20", "Command \"tap\\t10 20\": unknown command"},
        {"background now", "Command \"background now\": takes no argument"},
        {"open", "Command \"open\": needs an argument"},
        {"rotate ", "Command \"rotate \": needs an argument"},
        {"tap 10", "Command \"tap 10\": takes two numbers"},
        {"tap 10 ", "Command \"tap 10 \": takes two numbers"},
        {"tap ten 10", "Command \"tap ten 10\": takes two numbers"},
        {"tap 10 nan", "Command \"tap 10 nan\": takes two numbers"},
        {"tap 10 20 30", "Command \"tap 10 20 30\": takes two numbers"},
        {"rotate sideways",
         "Command \"rotate sideways\": takes portrait, upside-down, landscape-left, landscape-right, face-up or face-down"},
        {"rotate portrait now",
         "Command \"rotate portrait now\": takes portrait, upside-down, landscape-left, landscape-right, face-up or face-down"},
    };
    for (const auto& c : cases) {
        const Result<DriverCommand> command = DriverCommand::parse(c.text);
        ASSERT_FALSE(command.ok()) << c.text;
        // Compares the full text, so the quoted command and the reason are both fixed by these
        // rows.
        EXPECT_EQ(command.error().localizedDescription(), c.error) << c.text;
    }
}

} // namespace
} // namespace platform
