/*
 * Checks the rules that cut stored hits into batches and turn them into requests, and the parser
 * that reduces stack traces to short descriptions. Batching and sampling are called as static
 * functions on hand-built records, so no store, server, clock or thread takes part and the tests
 * can run in any order. The request tests go from a hit to its payload text, and from payload text
 * to a URL or body with matching headers. The parser tests go from single frame lines to a whole
 * exception. Most tests are tables of inputs and exact results, where an edge case is one more
 * row.
 */
#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATCompressionUtil.h"
#include "services/webanalytics/WATExceptionParser.h"
#include "services/webanalytics/WATHitUtil.h"
#include "services/webanalytics/WATRequestBuilder.h"

#include <gtest/gtest.h>

namespace {

WATHitRecord at(double seconds, std::string sessionControl = "")
{
    WATHitRecord hit;
    hit.timestamp = platform::Date(seconds);
    hit.parameters = {{"&t", platform::Value("event")}};
    // Without a control the "&sc" key is absent altogether, not present with an empty value.
    if (!sessionControl.empty())
        hit.parameters.emplace("&sc", platform::Value(sessionControl));
    return hit;
}

std::vector<WATHitRecord> hitsAt(std::initializer_list<double> times)
{
    std::vector<WATHitRecord> hits;
    for (double t : times)
        hits.push_back(at(t));
    return hits;
}

// The result is a count of hits, so a cut before index i gives i. For times 1, 2, 10, 11 the gaps
// are 1, 8, 1; the 8 lies before index 2, so two hits go. With m = 2 only the first gap is seen,
// and the cut falls after one hit. When no gap qualifies, as with falling times, all m hits go.
TEST(WATBatching, TimeGapEndsTheBatchBeforeTheLargestGap)
{
    struct Case {
        std::vector<WATHitRecord> hits;
        std::size_t maxHits;
        std::size_t expected;
    };
    const Case cases[] = {
        {hitsAt({}), 5, 0},
        {hitsAt({1}), 5, 1},
        {hitsAt({1, 2, 10, 11}), 4, 2},            // the gap 2 -> 10 is the largest
        {hitsAt({1, 2, 3, 4}), 4, 3},              // equal gaps: the last one
        {hitsAt({1, 1.0004, 1.0008}), 3, 2},       // gaps under a millisecond count as 0 and tie
        {hitsAt({1, 2, 10, 11}), 2, 1},            // only the first m hits are looked at
        {hitsAt({5, 4, 3}), 3, 3},                 // backwards times never qualify
        {hitsAt({1, 2, 10, 11}), 10, 2},           // m is capped at the number of hits
        {hitsAt({1, 2, 1e300, 1e300}), 4, 2},      // a time far off is a gap like any other
    };
    for (const Case& c : cases)
        EXPECT_EQ(WATBatchingDispatcher::batchByTimeGap(c.hits, c.maxHits), c.expected) << c.hits.size() << " hits, m " << c.maxHits;
}

// A "start" at index i cuts to i hits, an "end" at index i to i + 1, so "end" at 1 and "start" at
// 2 both give 2. Looking at the first hit for a "start" could only give an empty batch. With no
// boundary in range the answer is m.
TEST(WATBatching, SessionSplitEndsAtASessionBoundary)
{
    struct Case {
        std::vector<std::string> controls;
        std::size_t maxHits;
        std::size_t expected;
    };
    const Case cases[] = {
        {{"", "", "", ""}, 4, 4},
        {{"", "", "start", ""}, 4, 2},     // the batch ends before the hit that starts a session
        {{"", "end", "", ""}, 4, 2},       // and with the hit that ends one
        {{"", "end", "start", ""}, 4, 2},  // the last boundary decides
        {{"start", "", "", ""}, 4, 4},     // the first hit is never looked at
        {{"", "", "", "start"}, 3, 3},     // nor hits past m
    };
    for (const Case& c : cases) {
        // Hits are one second apart, in table order, so only their "&sc" values set them apart.
        std::vector<WATHitRecord> hits;
        for (std::size_t i = 0; i < c.controls.size(); ++i)
            hits.push_back(at(double(i), c.controls[i]));
        EXPECT_EQ(WATBatchingDispatcher::batchBySessionSplit(hits, c.maxHits), c.expected);
    }
}

TEST(WATBatching, StrategiesCutBatchesOverTheBodyLimit)
{
    // Five hits of 300 characters each, the third one after a long pause; the body limit is 1000.
    // Strategy 3 cuts at the last running total within half of the whole (750).
    const std::vector<WATHitRecord> hits = {at(0), at(1), at(100, "start"), at(101), at(102)};
    // Running totals: entry i is the length of hits 0 to i together. The last one, 1500, is the
    // whole that is held against the limit.
    const std::vector<std::size_t> totals = {300, 600, 900, 1200, 1500};
    struct Case {
        unsigned strategy;
        std::size_t expected;
    };
    // At a limit of 1000, strategy 1 takes what fits: 900 is within it and 1200 is not, so 3 hits.
    // Strategy 2 cuts at the long pause between times 1 and 100, which leaves 2.
    for (const Case& c : {Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{4, 2}, Case{5, 2}, Case{9, 1}})
        EXPECT_EQ(WATBatchingDispatcher::batchSize(hits, totals, c.strategy, 1000), c.expected) << "strategy " << c.strategy;
    // Under the limit every hit goes; with no limit too.
    EXPECT_EQ(WATBatchingDispatcher::batchSize(hits, totals, 2, 2000), 5u);
    EXPECT_EQ(WATBatchingDispatcher::batchSize(hits, totals, 2, 0), 5u);
    // Strategy 3 at twice the limit or more takes what fits; a first hit alone over the limit still goes.
    EXPECT_EQ(WATBatchingDispatcher::batchSize(hits, totals, 3, 700), 2u);
    EXPECT_EQ(WATBatchingDispatcher::batchSize(hits, {5000, 5100}, 1, 1000), 1u);
}

// A client's answer must depend on the rate and its id alone, or hits of one client would be
// partly kept and partly lost.
TEST(WATBatching, SamplingKeepsAStableShareOfClients)
{
    int kept = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string client = "client-" + std::to_string(i);
        const bool in = WATBatchingDispatcher::isSampledIn("50", client);
        EXPECT_EQ(WATBatchingDispatcher::isSampledIn("50", client), in);
        kept += in;
    }
    // Half of 2000 is 1000; the margin of 150 either way allows for an uneven spread over these
    // ids without accepting a clearly skewed one.
    EXPECT_GT(kept, 850);
    EXPECT_LT(kept, 1150);
    // A rate that is not a plain number is expected to keep this client, not to silence it.
    EXPECT_TRUE(WATBatchingDispatcher::isSampledIn("abc", "client-1"));
    EXPECT_TRUE(WATBatchingDispatcher::isSampledIn("50x", "client-1"));
    EXPECT_TRUE(WATBatchingDispatcher::isSampledIn("100", "client-1"));
    EXPECT_FALSE(WATBatchingDispatcher::isSampledIn("0", "client-1"));
}

// Only keys with a leading "&" are sent, without it, so "useSecure" and "watVersion" stay out. An
// empty string leaves the bare name "cd", while a null value drops "el" entirely.
TEST(WATRequestBuilder, PayloadPutsTimesAndTheCacheBusterLast)
{
    WATRequestBuilder builder("UA/1");
    WATHitRecord hit;
    hit.timestamp = platform::Date::fromTimeIntervalSince1970(1700000000.25);
    hit.parameters = {{"&t", platform::Value("event")}, {"&ea", platform::Value("a b")}, {"useSecure", platform::Value("0")},
        {"&z", platform::Value("123")}, {"&cd", platform::Value("")}, {"&ev", platform::Value(3)}, {"&el", platform::Value()},
        {"watVersion", platform::Value("3.17")}};
    // Built 1.5 s after the hit, the payload gains qt=1500, its age in milliseconds. Built at the
    // hit's own time, the age is 0 and qt is left out.
    const std::string payload = builder.parametersForHit(hit, hit.timestamp.dateByAddingTimeInterval(1.5));
    EXPECT_EQ(payload, "cd&ea=a+b&ev=3&t=event&ht=1700000000250&qt=1500&z=123");
    EXPECT_EQ(builder.parametersForHit(hit, hit.timestamp), "cd&ea=a+b&ev=3&t=event&ht=1700000000250&z=123");
}

TEST(WATRequestBuilder, RequestsCarryTheHeadersAndAnHonestBody)
{
    WATRequestBuilder builder("UA/1");
    platform::URLRequest get = builder.requestGetUrl("https://c.example/collect", "t=event");
    EXPECT_EQ(get.url(), "https://c.example/collect?t=event");
    EXPECT_EQ(get.HTTPMethod(), "GET");
    EXPECT_EQ(get.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(get.valueForHTTPHeaderField("User-Agent"), "UA/1");

    const std::string payload = "t=event&ht=1\nt=screenview&ht=2";
    platform::URLRequest gzip = builder.requestPostUrl("https://c.example/batch", payload, WATRequestBuilder::Gzip);
    EXPECT_EQ(gzip.HTTPMethod(), "POST");
    EXPECT_EQ(gzip.valueForHTTPHeaderField("Content-Encoding"), "gzip");
    // The length is that of the compressed bytes actually sent, not of the payload before
    // compression.
    EXPECT_EQ(gzip.valueForHTTPHeaderField("Content-Length"), std::to_string(gzip.HTTPBody().size()));
    // Inflating and comparing the text checks the content without tying the test to the exact
    // bytes a compressor produces.
    auto inflated = WATCompressionUtil::wat_dataByInflatingData(gzip.HTTPBody());
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(inflated);
    EXPECT_EQ(std::string(inflated->begin(), inflated->end()), payload);

    platform::URLRequest plain = builder.requestPostUrl("https://c.example/collect", payload, WATRequestBuilder::None);
    EXPECT_EQ(std::string(plain.HTTPBody().begin(), plain.HTTPBody().end()), payload);
    EXPECT_FALSE(plain.valueForHTTPHeaderField("Content-Encoding"));
    // Nothing to compress must not become an empty body labelled as compressed.
    platform::URLRequest empty = builder.requestPostUrl("https://c.example/batch", "", WATRequestBuilder::Gzip);
    EXPECT_FALSE(empty.valueForHTTPHeaderField("Content-Encoding"));
    EXPECT_EQ(empty.valueForHTTPHeaderField("Content-Length"), "0");
}

// The symbol is what follows the index, image and address, up to the " + offset" if there is one.
// It may hold spaces itself, as "-[ZEController refresh:]" does. Runtime frames such as
// __cxa_throw, and lines with nothing after the address, give no symbol.
TEST(WATExceptionParser, FrameLinesGiveTheirSymbols)
{
    struct Case {
        const char* line;
        std::optional<std::string> symbol;
    };
    const Case cases[] = {
        {"3   Weather  0x00000001 -[ZEController refresh:] + 52", "-[ZEController refresh:]"},
        {"4   libweather.so 0x0000000000401a2b ze::loadForecast(int) + 12", "ze::loadForecast(int)"},
        {"5 image 0x1 plainFunction", "plainFunction"},
        {"6   libstdc++.so.6 0x00007f __cxa_throw + 89", std::nullopt},
        {"7 image 0x1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WATExceptionParser::symbolFromStackFrame(c.line), c.symbol) << c.line;
    // A line made by frameLine must be readable by symbolFromStackFrame; on this way through, the
    // C++ symbol loses its inner spaces.
    const std::string line = WATExceptionParser::frameLine(2, "/usr/lib/libx.so", reinterpret_cast<const void*>(0x10), "std::map<int, int> f(int)", 7);
    EXPECT_EQ(WATExceptionParser::symbolFromStackFrame(line), "std::map<int,int>f(int)");
}

// The message "bad" is in none of the results: only the name and the trace are used.
TEST(WATExceptionParser, DescriptionIsTheNameAndATraceWithinTheLimit)
{
    WATException exception{"std::runtime_error", "bad", {"0 a 0x1 __cxa_throw + 1", "1 a 0x1 std::terminate() + 1", "2 a 0x1 load() + 4",
                                                          "3 a 0x1 __cxa_rethrow + 1", "4 a 0x1 main + 9"}};
    // A limit of 0 means no limit. The throw, terminate and rethrow frames are skipped wherever
    // they stand, which leaves load() and main.
    EXPECT_EQ(WATExceptionParser::exceptionDescription(exception, 0), "std::runtime_error\nTrace:\nload()\nmain");
    // The name is 18 characters and "\nTrace:" 7 more, exactly 25, so no frame fits after it.
    EXPECT_EQ(WATExceptionParser::exceptionDescription(exception, 25), "std::runtime_error\nTrace:");
    WATException longName{std::string(200, 'n'), "", exception.callStackSymbols};
    // A name over the limit is itself cut, and no trace follows.
    EXPECT_EQ(WATExceptionParser::exceptionDescription(longName, 150), std::string(150, 'n'));
    // Without frames the "Trace:" heading is left out too.
    EXPECT_EQ(WATExceptionParser::exceptionDescription(WATException{"Name", "", {}}, 150), "Name");
}

} // namespace
