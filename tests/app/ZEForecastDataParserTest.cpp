/*
 * Feeds small forecast XML documents, built from strings, through the parser and checks the steps,
 * texts, place and derived units that come out. Most tests assemble XML with step, often wrap it
 * with document, and hand it to parsed, which returns the parsed document or an empty one after
 * recording a failure. Because of that empty fallback, tests assert the number of steps before
 * indexing into them. Tests that expect a failure call the parser directly, since parsed would
 * count the error as a test failure. The later tests concentrate on number reading: rounding,
 * saturation at type limits, and input that is not a finite number.
 */
#include "app/ZEForecastDataParser.h"

#include "platform/core/Log.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies exactly the characters of the string, with no terminating zero, so an empty string
// becomes empty data and a cut-off document ends where it was cut.
platform::Data bytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }

// Formats in GMT with the POSIX locale so that expectations do not depend on the zone or language
// of the machine running the tests. A missing date becomes "none", which makes a comparison fail
// readably instead of dereferencing an empty optional.
std::string utcString(const std::optional<platform::Date>& date, const char* format = "yyyy-MM-dd'T'HH:mm:ss")
{
    if (!date)
        return "none";
    platform::DateFormatter formatter(format, platform::TimeZone::GMT(), platform::Locale::POSIXLocale());
    return formatter.stringFromDate(*date);
}

// Uses one timestamp for both ends and a period of "0", so a step has no duration. The inner
// string is inserted as raw XML: it may hold several elements, but special characters in attribute
// values must already be escaped.
std::string step(const std::string& from, const std::string& inner)
{
    return "<time from=\"" + from + "\" to=\"" + from + "\" period=\"0\">" + inner + "</time>";
}

// Wraps the two sections in a complete document. It nests one location element inside another, and
// only the inner one carries the geobase and coordinate attributes, so reading the place must not
// stop at the outer element. Either argument may be empty; an empty tabular string still leaves an
// empty tabular element.
std::string document(const std::string& text, const std::string& tabular)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<weatherdata>"
           "<location><name>Oslo</name><location geobase=\"ssr\" geobaseid=\"42\" latitude=\"59.9127\" "
           "longitude=\"10.7461\"/></location><meta><lastupdate>2026-12-12T10:00:00</lastupdate></meta>"
           "<forecast>"
        + text + "<tabular>" + tabular + "</tabular></forecast></weatherdata>";
}

ZEForecastDocument parsed(const std::string& xml)
{
    // Holds the log output while parsing, for the length of this function.
    platform::ScopedLogCapture capture;
    auto result = ZEForecastDataParser().parseData(bytes(xml));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().localizedDescription());
    // Moves the document out instead of copying it. The test that inspects the capacity of the
    // step list relies on this, because a copied vector need not keep the capacity the parser
    // reserved.
    return result.ok() ? std::move(result).value() : ZEForecastDocument{};
}

TEST(ZEForecastDataParserTest, ReadsStepsTextsAndLocation)
{
    // The first body holds markup escaped as entities, so it reaches the parser as character data
    // and has to be stripped after decoding. The second body decodes to a lone line break tag
    // between spaces, which leaves nothing once stripped and trimmed.
    const std::string text = "<text><location name=\"Oslo\">"
                             "<time from=\"2026-12-12\" to=\"2026-12-13\"><title> Lørdag </title>"
                             "<body>\n &lt;strong&gt;Oslo:&lt;/strong&gt; Sørlig bris.\n</body></time>"
                             "<time from=\"2026-12-13\" to=\"2026-12-14\" type=\"gale\"><title>Kuling</title>"
                             "<body> &lt;br/&gt; </body></time>"
                             "</location></text>";
    // The steps differ in how they name their symbol: by var alone, by varEx together with a
    // conflicting var, and by neither. The first also uses decimal commas in its precipitation,
    // which must read the same as decimal points.
    const std::string tabular = step("2026-12-12T13:00:00",
                                    "<symbol number=\"3\" name=\"Delvis skyet\" var=\"mf/03d.1\" />"
                                    "<precipitation value=\"0,4\" minvalue=\"0\" maxvalue=\"1,2\" />"
                                    "<windDirection deg=\"200.5\" code=\"SSW\" name=\"Sør-sørvest\" />"
                                    "<windSpeed mps=\"10\" name=\"Frisk bris\" />"
                                    "<temperature unit=\"celsius\" value=\"-3\" />"
                                    "<pressure unit=\"hPa\" value=\"1012.5\" />")
        + step("2026-12-12T19:00:00", "<symbol name=\"Sol\" varEx=\"01n\" var=\"mf/99.0\" />"
                                      "<temperature unit=\"celsius\" value=\"-18\" />")
        + step("2026-12-13T01:00:00", "<symbol name=\"Sky\" /><temperature value=\"-20\" />");
    const ZEForecastDocument doc = parsed(document(text, tabular));

    EXPECT_EQ(doc.geobase, "ssr");
    EXPECT_EQ(doc.geobaseID, "42");
    ASSERT_TRUE(doc.coordinate);
    // Coordinates are read in single precision and then widened, so the expected value takes the
    // same route. The plain double 59.9127 differs from it by more than this comparison tolerates.
    EXPECT_DOUBLE_EQ(doc.coordinate->latitude, double(59.9127f));
    EXPECT_DOUBLE_EQ(doc.coordinate->longitude, double(10.7461f));

    ASSERT_EQ(doc.forecasts.size(), 3u);
    const ZEForecastData& first = doc.forecasts[0];
    EXPECT_EQ(utcString(first.timeFrom()), "2026-12-12T13:00:00");
    EXPECT_EQ(first.period(), "0");
    EXPECT_EQ(first.symbolName(), "Delvis skyet");
    // The symbol is the part of var between the slash and the following dot: "mf/03d.1" gives
    // "03d". The separate number attribute, here 3, is not what is returned.
    EXPECT_EQ(first.symbolNumber(), "03d");
    EXPECT_FLOAT_EQ(first.precipitationValueM(), 0.4f);
    // Millimetres divided by 25.4 give inches: 0.4 becomes about 0.0157, and the maximum of 1.2
    // becomes about 0.0472.
    EXPECT_NEAR(first.precipitationValueI(), 0.0157, 1e-4);
    EXPECT_NEAR(first.maximumPrecipitationValueI(), 0.0472, 1e-4);
    EXPECT_FLOAT_EQ(first.windDirectionDeg(), 200.5f);
    EXPECT_EQ(first.windDirectionCode(), "SSW");
    EXPECT_NEAR(first.windSpeedMph(), 22.36, 0.01);
    EXPECT_EQ(first.windSpeedName(), "Frisk bris");
    EXPECT_EQ(first.temperatureDegC(), -3);
    // The fraction is dropped after adding 32, not before: -3 gives -5.4 + 32 = 26.6, hence 26.
    // Cutting -5.4 to -5 first would give 27.
    EXPECT_EQ(first.temperatureDegF(), 26);
    EXPECT_FLOAT_EQ(first.pressureValue(), 1012.5f);
    // varEx wins over var.
    EXPECT_EQ(doc.forecasts[1].symbolNumber(), "01n");
    // -18 °C is -0.4 °F, which becomes 0 because the cut is towards zero; rounding down would give
    // -1.
    EXPECT_EQ(doc.forecasts[1].temperatureDegF(), 0);
    // Neither attribute: no symbol number; -20 °C is -4 °F.
    EXPECT_EQ(doc.forecasts[2].symbolNumber(), "");
    EXPECT_EQ(doc.forecasts[2].temperatureDegF(), -4);

    // The warning whose body is empty once its markup is gone is dropped.
    ASSERT_EQ(doc.forecastTexts.size(), 1u);
    EXPECT_EQ(doc.forecastTexts[0].title(), "Lørdag");
    EXPECT_EQ(doc.forecastTexts[0].body(), "Oslo: Sørlig bris.");
    EXPECT_EQ(utcString(doc.forecastTexts[0].timeFrom(), "yyyy-MM-dd"), "2026-12-12");
}

TEST(ZEForecastDataParserTest, EdgeCasesOfTheTabularSection)
{
    // Only a tabular section: no texts. A location without longitude leaves no coordinate. Elements
    // after the last step change nothing; a step with a malformed date keeps no date.
    const std::string xml = "<weatherdata><location latitude=\"60\"/><tabular>"
        + step("2026-12-12T13:00:00", "<temperature value=\"5\"/>")
        + step("2026-13-12T13:00:00", "<temperature value=\"6\"/>") + "<temperature value=\"99\"/></tabular></weatherdata>";
    // The second step has month 13, yet it must stay in the list with its temperature. The stray
    // temperature of 99 follows the closing tag of that step, so it would show up as a wrong value
    // in the last entry if the parser still wrote to it.
    const ZEForecastDocument doc = parsed(xml);
    EXPECT_TRUE(doc.forecastTexts.empty());
    EXPECT_FALSE(doc.coordinate);
    ASSERT_EQ(doc.forecasts.size(), 2u);
    EXPECT_EQ(doc.forecasts[0].temperatureDegC(), 5);
    EXPECT_EQ(doc.forecasts[1].temperatureDegC(), 6);
    EXPECT_EQ(doc.forecasts[1].timeFrom(), std::nullopt);
}

TEST(ZEForecastDataParserTest, StepsMentionedInTextReserveNoHugeList)
{
    // The step count is guessed from the raw bytes before parsing; a comment repeating "<time" a
    // million times must not make the list reserve room for a million steps.
    std::string filler = "<!--";
    for (int i = 0; i < 1'000'000; ++i)
        filler += "<time";
    filler += "-->";
    // The one real step comes after the comment, so a size of 1 shows that the commented text adds
    // no steps, while the capacity bound limits what the guess may reserve.
    const ZEForecastDocument doc = parsed(document("", filler + step("2026-12-12T13:00:00", "")));
    EXPECT_EQ(doc.forecasts.size(), 1u);
    EXPECT_LE(doc.forecasts.capacity(), 4096u);
}

TEST(ZEForecastDataParserTest, OutOfRangeNumbersGiveDefinedFigures)
{
    // Every number the document carries, with values no real forecast holds. Each must read into a
    // finite figure (or a clamped integer), and nothing derived from it may leave its type's range.
    const std::string values[] = {"3.4e38", "-3.4e38", "1e39", "-1e308", "1e400", "inf", "-inf", "nan", "NaN",
        "2147483647", "-2147483648", "99999999999", "-99999999999", "1e9", "0x7fffffff"};
    // The values straddle several limits: 3.4e38 just fits a float, 1e39 fits only a double, and
    // 1e400 fits neither. Others sit at or beyond the 32-bit integer limits, and the words for
    // infinity and not-a-number are not finite figures at all.
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const std::string tabular = step("2026-12-12T13:00:00",
            "<precipitation value=\"" + value + "\" minvalue=\"" + value + "\" maxvalue=\"" + value + "\"/>"
                "<windDirection deg=\"" + value + "\"/><windSpeed mps=\"" + value + "\"/>"
                "<temperature value=\"" + value + "\"/><pressure value=\"" + value + "\"/>");
        const ZEForecastDocument doc = parsed("<weatherdata><location latitude=\"" + value + "\" longitude=\""
            + value + "\"/><tabular>" + tabular + "</tabular></weatherdata>");
        ASSERT_EQ(doc.forecasts.size(), 1u);
        const ZEForecastData& s = doc.forecasts[0];
        for (const float figure : {s.precipitationValueM(), s.minimumPrecipitationValueM(),
                 s.maximumPrecipitationValueM(), s.precipitationValueI(), s.minimumPrecipitationValueI(),
                 s.maximumPrecipitationValueI(), s.windDirectionDeg(), s.windSpeedMps(), s.windSpeedMph(),
                 s.pressureValue()})
            EXPECT_TRUE(std::isfinite(figure)) << figure;
        // A coordinate is expected for every value, even "nan": having both attributes is enough,
        // and an unusable number still yields a finite figure.
        ASSERT_TRUE(doc.coordinate);
        EXPECT_TRUE(std::isfinite(doc.coordinate->latitude));
        EXPECT_TRUE(std::isfinite(doc.coordinate->longitude));
        // Fahrenheit follows Celsius in the same direction, never wrapping round to the other sign.
        if (s.temperatureDegC() > 0) {
            EXPECT_GT(s.temperatureDegF(), 32);
        }
        // The bound is strict because -18 itself gives 0. From -19 down the result is negative:
        // -19 gives -2.2, cut to -2.
        if (s.temperatureDegC() < -18) {
            EXPECT_LT(s.temperatureDegF(), 0);
        }
    }
}

TEST(ZEForecastDataParserTest, DecimalsReadAsTheNearestSinglePrecisionNumber)
{
    // Figures are read correctly rounded to single precision, whatever way the parser takes: the
    // short decimals of real documents, long ones, exponents, and a number followed by other text.
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"0", 0.0f}, {"5.", 5.0f}, {"12.5abc", 12.5f}, {"0.1", 0.1f}, {"-7.3", -7.3f}, {"16777215", 16777215.0f},
        {"16777217", 16777216.0f}, {"0.0000000001", 1e-10f}, {"123.4567891", 123.4567891f},
        {"3.14159265358979", 3.14159265358979f}, {"1e3", 1000.0f}, {"7.25E1", 72.5f}, {".5", 0.5f}, {"-.5", -0.5f},
    };
    // Compares with exact equality, since a result one unit off in the last place is what this
    // test must catch. 16777217 is 2^24 + 1, halfway between two floats, and goes to the even
    // neighbour 16777216. "12.5abc" shows that reading stops at the first character that cannot
    // continue the number.
    for (const auto& [text, expected] : cases) {
        const ZEForecastDocument doc = parsed(document("", step("2026-12-12T13:00:00", std::string("<windSpeed mps=\"") + text + "\"/>")));
        ASSERT_EQ(doc.forecasts.size(), 1u);
        EXPECT_EQ(doc.forecasts[0].windSpeedMps(), expected) << text;
    }
    // Needs its own check through the sign bit, because -0 and 0 compare equal and the table above
    // could not tell them apart.
    const ZEForecastDocument negativeZero = parsed(document("", step("2026-12-12T13:00:00", "<windSpeed mps=\"-0\"/>")));
    ASSERT_EQ(negativeZero.forecasts.size(), 1u);
    EXPECT_TRUE(std::signbit(negativeZero.forecasts[0].windSpeedMps()));

    // Many decimals of up to eight digits with up to eleven after the point, against the standard
    // library's correctly rounded reading.
    std::mt19937 random(20261214);
    // The seed is fixed, so a failing number comes up again on every run. The texts are kept
    // beside the XML in the same order, which lets step i be checked against text i.
    std::vector<std::string> texts;
    std::string tabular;
    for (int i = 0; i < 4000; ++i) {
        std::string digits = std::to_string(random() % 100'000'000);
        const std::size_t point = random() % 12;
        if (point > 0) {
            // Pads with zeros so that at least one digit stands before the point. With digits "42"
            // and point 5, four zeros make "000042", and the point goes in at index 1, giving
            // "0.00042". Without the padding the insert position would underflow for short
            // numbers.
            digits.insert(0, point + 1 > digits.size() ? point + 1 - digits.size() : 0, '0');
            digits.insert(digits.size() - point, ".");
        }
        texts.push_back((random() % 2 ? "-" : "") + digits);
        tabular += step("2026-12-12T13:00:00", "<windSpeed mps=\"" + texts.back() + "\"/>");
    }
    // All 4000 numbers go through a single parse, so the size check must hold before the index can
    // pair each step with its text.
    const ZEForecastDocument doc = parsed(document("", tabular));
    ASSERT_EQ(doc.forecasts.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        float expected = 0;
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        EXPECT_EQ(doc.forecasts[i].windSpeedMps(), expected) << texts[i];
    }
}

TEST(ZEForecastDataParserTest, TemperaturesBeyondTheIntegerRangeSaturate)
{
    struct Case {
        const char* value;
        std::int32_t celsius;
        std::int32_t fahrenheit;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Fahrenheit is derived from the Celsius integer, not from the text: 12.9 is cut to 12, then
    // 53.6 to 53. At the upper edge 1193046453 gives 2147483647.4, which still cuts to the
    // maximum, while one degree more gives 2147483649.2 and is clamped. At the lower edge
    // -1193046489 gives -2147483648.2, which cuts to the minimum. "inf" is read as 0, hence 32.
    const Case cases[] = {
        {"1193046453", 1193046453, kMax}, // the largest Celsius whose Fahrenheit still fits
        {"1193046454", 1193046454, kMax},
        {"2147483647", kMax, kMax},
        {"99999999999", kMax, kMax},
        {"-1193046489", -1193046489, kMin},
        {"-1193046490", -1193046490, kMin},
        {"-2147483648", kMin, kMin},
        {"-99999999999", kMin, kMin},
        {"12.9", 12, 53},
        {"inf", 0, 32},
    };
    for (const Case& c : cases) {
        const ZEForecastDocument doc = parsed(
            "<weatherdata><tabular>" + step("2026-12-12T13:00:00", std::string("<temperature value=\"") + c.value + "\"/>")
            + "</tabular></weatherdata>");
        ASSERT_EQ(doc.forecasts.size(), 1u) << c.value;
        EXPECT_EQ(doc.forecasts[0].temperatureDegC(), c.celsius) << c.value;
        EXPECT_EQ(doc.forecasts[0].temperatureDegF(), c.fahrenheit) << c.value;
    }
}

// 3e38 metres per second fits a float, but multiplying by about 2.237 gives roughly 6.7e38, above
// the float maximum of about 3.4e38. The speed in miles per hour must stop at that maximum instead
// of becoming infinite, and the metric figure stays as read.
TEST(ZEForecastDataParserTest, WindBeyondSinglePrecisionSaturatesInMilesPerHour)
{
    const ZEForecastDocument doc = parsed("<weatherdata><tabular>"
        + step("2026-12-12T13:00:00", "<windSpeed mps=\"3e38\"/>") + "</tabular></weatherdata>");
    ASSERT_EQ(doc.forecasts.size(), 1u);
    EXPECT_FLOAT_EQ(doc.forecasts[0].windSpeedMps(), 3e38f);
    EXPECT_EQ(doc.forecasts[0].windSpeedMph(), std::numeric_limits<float>::max());
}

TEST(ZEForecastDataParserTest, EmptyCutOffAndMalformedDocumentsFail)
{
    // Cutting only the last three characters damages nothing but the final closing tag, after both
    // steps have been read completely. The parse must still fail, so steps already gathered are
    // not handed back as a success.
    const std::string whole = document("", step("2026-12-12T13:00:00", "") + step("2026-12-12T19:00:00", ""));
    const std::string cases[] = {
        "",
        whole.substr(0, whole.size() / 2),
        whole.substr(0, whole.size() - 3),
        "<weatherdata><tabular></weatherdata>",
        "not xml at all",
        // Document type declarations are refused, so no entity is ever defined or expanded.
        "<!DOCTYPE weatherdata [<!ENTITY e \"x\">]><weatherdata><tabular>&e;</tabular></weatherdata>",
    };
    for (const std::string& xml : cases) {
        platform::ScopedLogCapture capture;
        auto result = ZEForecastDataParser().parseData(bytes(xml));
        EXPECT_FALSE(result.ok()) << xml;
    }
}

TEST(ZEForecastDataParserTest, ErrorsAreLoggedWithTheReadersCodeAndLine)
{
    platform::ScopedLogCapture capture;
    // The closing tag for a arrives while b is still open, and this happens after the line break,
    // so the reported line is 2. The numeric code is left out of the expected text, which ends
    // just before it.
    auto result = ZEForecastDataParser().parseData(bytes("<a>\n<b></a>"));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(capture.contains("ForecastDataParser: Error parsing XML: Unable to parse data. (Error code "));
    EXPECT_TRUE(capture.contains("Line: 2"));
}

} // namespace
