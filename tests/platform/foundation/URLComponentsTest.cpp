#include "platform/foundation/URLComponents.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(URLComponentsTest, BuildsAUrlFromDecodedParts)
{
    URLComponents components;
    components.setScheme("https");
    components.setHost("api.example.test");
    components.setPort(8443);
    components.setPath("/weather/søk");
    components.setQueryItems({{"q", "Ål & Gol=1+2#"}, {"flag", std::nullopt}});
    components.setFragment("del 2");
    EXPECT_EQ(components.string(),
              "https://api.example.test:8443/weather/s%C3%B8k?q=%C3%85l%20%26%20Gol%3D1%2B2%23&flag#del%202");
    const auto url = components.url();
    ASSERT_TRUE(url);
    // The escaped separators stay data: the items read back as they were set.
    EXPECT_EQ(url->queryItems(), (std::vector<QueryItem>{{"q", "Ål & Gol=1+2#"}, {"flag", std::nullopt}}));
    EXPECT_EQ(components.queryItems(), url->queryItems());
    EXPECT_EQ(components.path(), "/weather/søk");
    EXPECT_EQ(components.fragment(), "del 2");
}

TEST(URLComponentsTest, ReadsAndChangesAnExistingUrl)
{
    auto components = URLComponents::componentsWithString("http://ola@h/a?x=1");
    ASSERT_TRUE(components);
    EXPECT_EQ(components->user(), "ola");
    components->setScheme("https");
    components->setUser(std::nullopt);
    components->setQuery("y=a b");
    EXPECT_EQ(components->url()->absoluteString(), "https://h/a?y=a%20b");
    components->setQueryItems({});
    EXPECT_EQ(components->string(), "https://h/a?");
    components->setPercentEncodedQuery(std::nullopt);
    EXPECT_FALSE(components->queryItems().has_value());
    EXPECT_FALSE(URLComponents::componentsWithString("http://h/a b").has_value());
}

TEST(URLComponentsTest, PartsThatDoNotMakeAUrlGiveNothing)
{
    URLComponents components;
    components.setScheme("https");
    components.setHost("h");
    components.setPath("relative");  // a path after a host must start with "/"
    EXPECT_FALSE(components.url().has_value());
    components.setPath("/ok");
    EXPECT_TRUE(components.url().has_value());
    components.setPercentEncodedPath("/bad%");
    EXPECT_FALSE(components.url().has_value());
    components.setPercentEncodedPath("/a?b");  // would read back as a query
    EXPECT_FALSE(components.url().has_value());
}
