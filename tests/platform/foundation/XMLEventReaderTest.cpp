/*
 * Runs short documents through the event reader and compares the callbacks, written down as lines
 * of text, with the expected list. parse returns nothing on success and a failure with code,
 * reason and line otherwise, so EXPECT_FALSE on its result means the document was read. One
 * recorder notes what arrives; a second builds on it and switches text delivery off and on from
 * inside the callbacks. Much of the testing is run by run, since text may come in pieces or joined
 * into whole runs.
 */
#include "platform/foundation/XMLEventReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using platform::XMLEventReader;

namespace {

// A view without a copy: the text has to outlive the parse call that reads it.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes every event as one line: "<name a=v>", "'text'", "</name>".
class Recorder : public XMLEventReader::Handler {
public:
    std::vector<std::string> events;

    void startElement(std::string_view name, const XMLEventReader::Attributes& attributes) override
    {
        std::string event = "<" + std::string(name);
        // Looks up "a" and "b" in this order, whatever order the document has. Other attributes
        // leave no trace in the line.
        for (const char* attribute : {"a", "b"}) {
            if (auto value = attributes.find(attribute))
                event += " " + std::string(attribute) + "=" + std::string(*value);
        }
        events.push_back(event + ">");
    }
    // The quotes set text apart from tags, so a test can pick out the text events by their first
    // character.
    void characters(std::string_view text) override { events.push_back("'" + std::string(text) + "'"); }
    void endElement(std::string_view name) override { events.push_back("</" + std::string(name) + ">"); }
};

TEST(XMLEventReaderTest, EventsArriveInDocumentOrder)
{
    Recorder recorder;
    EXPECT_FALSE(XMLEventReader::parse(bytes(R"(<r a="1"><x:s b="two" c="3"/>t</r>)"), recorder));
    // The empty element yields a start and an end, its prefix stays part of the name, and c="3" is
    // missing because the recorder does not ask for it.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"<r a=1>", "<x:s b=two>", "</x:s>", "'t'", "</r>"}));
}

// Attributes are found by their whole name only: not by a name they begin or end, nor one they are
// the beginning of (a forecast's symbol carries both "var" and "varEx").
TEST(XMLEventReaderTest, AttributesAreFoundByTheirWholeName)
{
    // Names and values alternate up to the closing null. "varEx" stands before "var", so a search
    // that compared beginnings would answer "ex" for "var". The empty name is a real entry, and
    // the empty value list end is the null, not "".
    const char* const pairs[] = {"varEx", "ex", "var", "plain", "", "empty", nullptr};
    const XMLEventReader::Attributes attributes(pairs);
    // The last name is five characters long with a zero byte in the middle; a comparison that
    // stopped at that byte would take it for "var".
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"varEx", "ex"}, {"var", "plain"}, {"", "empty"}, {"va", std::nullopt}, {"varE", std::nullopt},
        {"varExt", std::nullopt}, {"ar", std::nullopt}, {std::string_view("var\0x", 5), std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(attributes.find(name), expected) << name;
    // A null list counts as having no attributes.
    EXPECT_EQ(XMLEventReader::Attributes(nullptr).find("var"), std::nullopt);
}

TEST(XMLEventReaderTest, TextComesInPiecesOrInWholeRuns)
{
    const std::string_view document = "<r>a&amp;b<i/>c</r>";
    Recorder pieces;
    EXPECT_FALSE(XMLEventReader::parse(bytes(document), pieces));
    // The entity splits the text into three pieces. In whole runs the same text arrives once as
    // "a&b", just before the tag that ends it.
    EXPECT_EQ(pieces.events, (std::vector<std::string>{"<r>", "'a'", "'&'", "'b'", "<i>", "</i>", "'c'", "</r>"}));

    Recorder runs;
    EXPECT_FALSE(XMLEventReader::parse(bytes(document), runs, XMLEventReader::TextDelivery::WholeRuns));
    EXPECT_EQ(runs.events, (std::vector<std::string>{"<r>", "'a&b'", "<i>", "</i>", "'c'", "</r>"}));
}

// A handler that wants no text inside <quiet> (nested ones included) and all text elsewhere.
class QuietRecorder : public Recorder {
public:
    void startElement(std::string_view name, const XMLEventReader::Attributes& attributes) override
    {
        Recorder::startElement(name, attributes);
        // The comparison adds 1 or 0. A depth and not a flag is needed: after an inner </quiet>
        // the depth is still 1, so the text that follows stays unwanted.
        quietDepth_ += name == "quiet";
        setWantsText(quietDepth_ == 0);
    }
    void endElement(std::string_view name) override
    {
        Recorder::endElement(name);
        quietDepth_ -= name == "quiet";
        // Set after the depth has changed, so the text right behind the outermost closing tag is
        // delivered again.
        setWantsText(quietDepth_ == 0);
    }

private:
    int quietDepth_ = 0;
};

TEST(XMLEventReaderTest, TextIsDeliveredOnlyWhileTheHandlerWantsIt)
{
    // Wanted are "a", "f&g" and "h"; "b&", "c", "d" and "e" lie inside <quiet>. The "a" must still
    // be delivered although the very next tag turns text off.
    const std::string_view document = "<r>a<quiet>b&amp;<i>c</i><quiet>d</quiet>e</quiet>f&amp;g<quiet/>h</r>";
    for (const auto delivery : {XMLEventReader::TextDelivery::Pieces, XMLEventReader::TextDelivery::WholeRuns}) {
        QuietRecorder recorder;
        EXPECT_FALSE(XMLEventReader::parse(bytes(document), recorder, delivery));
        std::string text;
        for (const std::string& event : recorder.events) {
            // Cuts the quote at each end: "'a'" has size 3, so one character is taken from
            // position 1.
            if (event.starts_with("'"))
                text += event.substr(1, event.size() - 2);
        }
        EXPECT_EQ(text, "af&gh") << (delivery == XMLEventReader::TextDelivery::Pieces ? "pieces" : "whole runs");
    }
}

TEST(XMLEventReaderTest, DocumentTypeDeclarationsAreRefused)
{
    const char* documents[] = {
        // An external entity pointing at a local file.
        R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)",
        // An expansion bomb.
        R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><r>&b;</r>)",
        // An external DTD, even without entities.
        R"(<!DOCTYPE r SYSTEM "http://127.0.0.1/r.dtd"><r/>)",
    };
    for (const char* document : documents) {
        Recorder recorder;
        auto failure = XMLEventReader::parse(bytes(document), recorder);
        ASSERT_TRUE(failure) << document;
        EXPECT_EQ(failure->reason, "document type declarations are not accepted");
        // The refusal must come before the first event, so a handler sees nothing of such a
        // document.
        EXPECT_TRUE(recorder.events.empty()) << document;
    }
}

TEST(XMLEventReaderTest, MalformedDocumentsStopAtTheirFault)
{
    struct Case {
        std::string_view document;
        std::uint64_t line;
        // Events before the fault are still delivered, so a handler may have acted on part of a
        // document by the time parse reports the failure.
        std::vector<std::string> eventsBefore;
    } cases[] = {
        {"", 1, {}},
        {"<r>\n<s></r>", 2, {"<r>", "'\n'", "<s>"}},
        {"<r>cut", 1, {"<r>"}}, // whole runs: the cut-off text is not delivered
        {"<r/><r/>", 1, {"<r>", "</r>"}},
        {"<r>&undefined;</r>", 1, {"<r>"}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        auto failure = XMLEventReader::parse(bytes(c.document), recorder, XMLEventReader::TextDelivery::WholeRuns);
        ASSERT_TRUE(failure) << c.document;
        EXPECT_NE(failure->code, 0) << c.document;
        EXPECT_FALSE(failure->reason.empty()) << c.document;
        EXPECT_EQ(failure->line, c.line) << c.document;
        EXPECT_EQ(recorder.events, c.eventsBefore) << c.document;
    }
}

TEST(XMLEventReaderTest, LargeDocumentsAreReadWhole)
{
    // Several of the reader's feeding pieces, with one run of text across each boundary.
    const std::string text(3 * (1 << 20) + 17, 'x');
    // The text is 3145745 bytes long; the odd 17 keep its length from being a multiple of 1 MB.
    const std::string document = "<r>" + text + "<e/></r>";
    Recorder recorder;
    EXPECT_FALSE(XMLEventReader::parse(bytes(document), recorder, XMLEventReader::TextDelivery::WholeRuns));
    // Start, text, <e>, </e> and the end make five; a run broken at a boundary would add more. The
    // text event is two characters longer than the text because of its quotes.
    ASSERT_EQ(recorder.events.size(), 5u);
    EXPECT_EQ(recorder.events[1].size(), text.size() + 2);
    EXPECT_EQ(recorder.events[2], "<e>");
}

} // namespace
