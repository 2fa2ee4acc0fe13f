/*
 * Checks the text an error gives for itself and the way a failure travels up through ZE_TRY. The
 * helpers pass parsePositive's result to callers with and without a value, so one bad input shows
 * the error crossing a function boundary.
 */
#include "platform/core/Error.h"
#include "platform/core/Result.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace platform;

TEST(ErrorTest, DescriptionFromUserInfoOrDomainAndCode)
{
    EXPECT_EQ(Error::make(kURLErrorDomain, -1001, "The request timed out.").localizedDescription(), "The request timed out.");
    EXPECT_EQ(Error("MyDomain", 7).localizedDescription(), "The operation couldn\u2019t be completed. (MyDomain error 7.)");
    Error posix = Error::fromErrno(ENOENT, "/tmp/x");
    EXPECT_TRUE(posix.is(kPOSIXErrorDomain, ENOENT));
    EXPECT_EQ(posix.userInfo().find(kFilePathErrorKey)->asString()->c_str(), std::string("/tmp/x"));
}

namespace {
Result<int> parsePositive(int v)
{
    if (v <= 0)
        return Error::make("Test", 1, "not positive");
    return v;
}
Result<int> doubled(int v)
{
    // On failure ZE_TRY returns the error from doubled at once, so 4 gives 8 while -1 leaves
    // before the multiplication.
    int x = ZE_TRY(parsePositive(v));
    return 2 * x;
}
Result<void> check(int v)
{
    ZE_TRY(parsePositive(v));
    return {};
}
} // namespace

TEST(ResultTest, TryPropagatesTheFirstError)
{
    EXPECT_EQ(doubled(4).value(), 8);
    Result<int> bad = doubled(-1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().localizedDescription(), "not positive");
    EXPECT_TRUE(check(1).ok());
    EXPECT_FALSE(check(0).ok());
    EXPECT_EQ(doubled(0).valueOr(-5), -5);
}
