#include "tools/sandbox/CertificateAuthority.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(CertificateAuthorityTest, GivenAuthorityIsUsedOnlyWithItsOwnKey)
{
    auto authority = CertificateAuthority::make("ze test CA");
    auto other = CertificateAuthority::make("ze other CA");
    ASSERT_TRUE(authority.ok() && other.ok());
    EXPECT_TRUE(authority->certificatePEM().starts_with("-----BEGIN CERTIFICATE-----"));

    auto reread = CertificateAuthority::fromPEM(authority->certificatePEM(), authority->privateKeyPEM());
    ASSERT_TRUE(reread.ok());
    auto issued = reread->issue({"localhost"}, {"127.0.0.1", "::1"});
    ASSERT_TRUE(issued.ok());
    EXPECT_TRUE(issued->privateKeyPEM.starts_with("-----BEGIN PRIVATE KEY-----"));

    EXPECT_FALSE(CertificateAuthority::fromPEM(authority->certificatePEM(), other->privateKeyPEM()).ok());
    EXPECT_FALSE(CertificateAuthority::fromPEM("not a certificate", authority->privateKeyPEM()).ok());
    // A server certificate with its own key is a matching pair, but no authority.
    auto notAnAuthority = CertificateAuthority::fromPEM(issued->certificatePEM, issued->privateKeyPEM);
    ASSERT_FALSE(notAnAuthority.ok());
    EXPECT_NE(notAnAuthority.error().localizedDescription().find("not a certificate authority"), std::string::npos);
}

} // namespace
} // namespace sandbox
