#include "platform/foundation/URL.h"

#include "platform/foundation/FilePath.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(URLTest, ParsesEveryPart)
{
    const auto url = URL::URLWithString("https://ola:hemmelig%21@api.example.test:8443/place/Troms%C3%B8/forecast.xml?lang=nb&q=a%20b#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "ola");
    EXPECT_EQ(url->password(), "hemmelig!");
    EXPECT_EQ(url->host(), "api.example.test");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/place/Tromsø/forecast.xml");
    EXPECT_EQ(url->percentEncodedPath(), "/place/Troms%C3%B8/forecast.xml");
    EXPECT_EQ(url->query(), "lang=nb&q=a%20b");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->lastPathComponent(), "forecast.xml");
    EXPECT_EQ(url->pathExtension(), "xml");
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "place", "Tromsø", "forecast.xml"}));
    EXPECT_EQ(url->absoluteString(),
              "https://ola:hemmelig%21@api.example.test:8443/place/Troms%C3%B8/forecast.xml?lang=nb&q=a%20b#top");
    EXPECT_FALSE(url->isFileURL());
}

TEST(URLTest, AbsentAndEmptyPartsDiffer)
{
    const auto bare = URL::URLWithString("http://h");
    EXPECT_EQ(bare->host(), "h");
    EXPECT_EQ(bare->path(), "");
    EXPECT_FALSE(bare->query().has_value());
    EXPECT_FALSE(bare->port().has_value());
    EXPECT_FALSE(bare->user().has_value());
    const auto empty = URL::URLWithString("http://h/?#");
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->path(), "/");
    EXPECT_EQ(empty->absoluteString(), "http://h/?#");

    const auto ipv6 = URL::URLWithString("http://[::1]:8080/x");
    EXPECT_EQ(ipv6->host(), "::1");
    EXPECT_EQ(ipv6->port(), 8080);
    const auto mail = URL::URLWithString("mailto:ola@example.test");
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_FALSE(mail->host().has_value());
    EXPECT_EQ(mail->path(), "ola@example.test");
    const auto relative = URL::URLWithString("place/forecast.xml");
    EXPECT_EQ(relative->scheme(), "");
    EXPECT_EQ(relative->path(), "place/forecast.xml");
}

TEST(URLTest, RefusesInvalidText)
{
    const char* bad[] = {
        "http://h/a b",          "http://h/ø",          "http://h/%",        "http://h/%4",
        "http://h/%GG",          "http://h/#a#b",       "http://h/<x>",      "http://h/\"q\"",
        "http://h:port/",        "http://h:99999/",     "http://h/[x]",      "http://[::1/",
        "http://a@b@c/",         "http://h/{}",         "http://h/a|b",      "http://h/\\",
        "http://h/\n",
    };
    for (const char* text : bad)
        EXPECT_FALSE(URL::URLWithString(text).has_value()) << text;
    EXPECT_TRUE(URL::URLWithString("").has_value());  // an empty relative reference
}

TEST(URLTest, ResolvesRelativeReferences)
{
    // The examples of RFC 3986 section 5.4.
    const auto base = URL::URLWithString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},    {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},        {"..", "http://a/b/"},
        {"../", "http://a/b/"},    {"../g", "http://a/b/g"},       {"../..", "http://a/"},
        {"../../g", "http://a/g"}, {"../../../g", "http://a/g"},   {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},   {"g.", "http://a/b/c/g."},      {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto resolved = URL::URLWithString(reference, *base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
    EXPECT_EQ(URL::URLWithString("x", *URL::URLWithString("http://h"))->absoluteString(), "http://h/x");
    EXPECT_FALSE(URL::URLWithString("a b", *base).has_value());
}

TEST(URLTest, QueryItemsAreDecoded)
{
    const auto url = URL::URLWithString("https://h/s?q=Troms%C3%B8&flag&empty=&q=second&eq=a=b&plus=a+b&bad=%ZZ");
    // "%ZZ" cannot be in a valid URL at all.
    EXPECT_FALSE(url.has_value());
    const auto good = URL::URLWithString("https://h/s?q=Troms%C3%B8&flag&empty=&q=second&eq=a=b&plus=a+b&bad=%FF");
    ASSERT_TRUE(good);
    const std::vector<QueryItem> expected = {
        {"q", "Tromsø"}, {"flag", std::nullopt}, {"empty", ""}, {"q", "second"},
        {"eq", "a=b"},   {"plus", "a+b"},        {"bad", "%FF"},  // not UTF-8 once decoded: kept as written
    };
    EXPECT_EQ(good->queryItems(), expected);
    EXPECT_EQ(good->valueForQueryItem("q"), "Tromsø");
    EXPECT_EQ(good->valueForQueryItem("flag"), std::nullopt);
    EXPECT_EQ(good->valueForQueryItem("missing"), std::nullopt);
    EXPECT_TRUE(URL::URLWithString("https://h/")->queryItems().empty());
}

TEST(URLTest, PathOperations)
{
    const auto url = *URL::URLWithString("https://h/weather/place/");
    EXPECT_EQ(url.lastPathComponent(), "place");
    EXPECT_EQ(url.path(), "/weather/place");
    EXPECT_EQ(url.URLByAppendingPathComponent("Ål sentrum").absoluteString(), "https://h/weather/place/%C3%85l%20sentrum");
    EXPECT_EQ(url.URLByDeletingLastPathComponent().absoluteString(), "https://h/weather/");
    EXPECT_EQ(URL::URLWithString("https://h")->URLByAppendingPathComponent("x").absoluteString(), "https://h/x");
    EXPECT_EQ(URL::URLWithString("https://h/")->lastPathComponent(), "/");
    EXPECT_EQ(URL::URLWithString("https://h/.profile")->pathExtension(), "");

    const URL file = URL::fileURLWithPath("/tmp/Mine dokumenter", true);
    EXPECT_EQ(file.absoluteString(), "file:///tmp/Mine%20dokumenter/");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.path(), "/tmp/Mine dokumenter");
    EXPECT_EQ(file.lastPathComponent(), "Mine dokumenter");
    EXPECT_TRUE(URL::fileURLWithPath("relative.txt").path().starts_with("/"));
}

TEST(URLTest, ArbitraryBytesNeverBreakTheParser)
{
    // Deterministic garbage drawn mostly from the characters that steer the parser.
    const std::string alphabet = "%:/?#@[]0123456789aAfF.-+&= \x80\xC3\xFF";
    const auto base = *URL::URLWithString("http://a/b/c/d;p?q");
    unsigned seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(seed % 24);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(alphabet[(seed >> 16) % alphabet.size()]);
        }
        seed = seed * 1103515245u + 12345u;
        if (const auto url = URL::URLWithString(text)) {
            // Whatever parses reads back as itself.
            EXPECT_EQ(URL::URLWithString(url->absoluteString())->parts(), url->parts()) << text;
            (void)url->queryItems();
            (void)url->pathComponents();
            (void)url->URLByDeletingLastPathComponent();
        }
        if (const auto resolved = URL::URLWithString(text, base)) {
            EXPECT_TRUE(URL::URLWithString(resolved->absoluteString()).has_value()) << text;
        }
    }
}

// The file-path helper beside the URL type: the last component of a path held as a string.
TEST(FilePathTest, TheLastComponentIsTheTextAfterTheLastSlash)
{
    struct Case {
        std::string_view path;
        std::string_view last;
    };
    const Case cases[] = {
        // Absolute and relative paths.
        {"/var/crash/v3/prepared/PKG.multipartmime", "PKG.multipartmime"},
        {"events/2026-12-15.log", "2026-12-15.log"},
        // No slash: the whole path; a leading one only: what follows it.
        {"settings.json", "settings.json"},
        {"/settings.json", "settings.json"},
        // Ending with a slash, or nothing at all: nothing.
        {"/var/crash/", ""},
        {"/", ""},
        {"", ""},
        // Dots and blanks belong to the name.
        {"/tmp/.hidden.tmp", ".hidden.tmp"},
        {"/tmp/Mine dokumenter", "Mine dokumenter"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::lastPathComponent(c.path), c.last) << "path \"" << c.path << '"';
}
