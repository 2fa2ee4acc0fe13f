#include "platform/security/RSAKey.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

const RSAKey& sharedKey()
{
    static const RSAKey key = RSAKey::generate(2048).value();
    return key;
}

} // namespace

TEST(RSAKey, KeyDataRoundTripsThroughPKCS1DER)
{
    const RSAKey& key = sharedKey();
    EXPECT_EQ(key.blockSize(), 256);
    const Data publicDER = key.publicKeyDER();
    // PKCS#1 RSAPublicKey: a SEQUENCE of modulus and exponent, 270 bytes for 2048 bits.
    ASSERT_EQ(publicDER.size(), 270U);
    EXPECT_EQ(publicDER[0], 0x30);
    Result<RSAKey> publicOnly = RSAKey::fromPublicKeyDER(publicDER);
    ASSERT_TRUE(publicOnly.ok());
    EXPECT_FALSE(publicOnly->hasPrivateKey());
    EXPECT_EQ(publicOnly->publicKeyDER(), publicDER);

    Result<RSAKey> restored = RSAKey::fromPrivateKeyDER(key.privateKeyDER().value());
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored->publicKeyDER(), publicDER);
    EXPECT_FALSE(publicOnly->privateKeyDER().ok());
    EXPECT_FALSE(publicOnly->signSHA256("x").ok());
}

TEST(RSAKey, SignaturesVerifyAndRejectTampering)
{
    const RSAKey& key = sharedKey();
    const std::string message = "no.ze.weather\nMIIBCgKCAQEA";
    Data signature = key.signSHA256(message).value();
    ASSERT_EQ(signature.size(), 256U);
    const RSAKey publicOnly = RSAKey::fromPublicKeyDER(key.publicKeyDER()).value();
    EXPECT_TRUE(publicOnly.verifySHA256(message, signature));
    // Deterministic padding: the same message signs the same way.
    EXPECT_EQ(key.signSHA256(message).value(), signature);

    EXPECT_FALSE(publicOnly.verifySHA256(message + " ", signature));
    Data flipped = signature;
    flipped[100] ^= 0x01;
    EXPECT_FALSE(publicOnly.verifySHA256(message, flipped));
    Data shorter(signature.begin(), signature.end() - 1);
    EXPECT_FALSE(publicOnly.verifySHA256(message, shorter));
    Data longer = signature;
    longer.push_back(0);
    EXPECT_FALSE(publicOnly.verifySHA256(message, longer));
    const RSAKey other = RSAKey::generate(2048).value();
    EXPECT_FALSE(other.verifySHA256(message, signature));
}

// A key made ahead goes to one caller asking for its size: handed out twice, two identities would
// share their private key.
TEST(RSAKey, APreparedKeyGoesOnceAndOnlyToItsSize)
{
    RSAKey::prepare(1024);
    RSAKey::prepare(1024);
    Result<RSAKey> otherSize = RSAKey::generate(2048);
    ASSERT_TRUE(otherSize.ok());
    EXPECT_EQ(otherSize->blockSize(), 256);
    std::vector<Data> made;
    for (int i = 0; i < 3; ++i) {
        Result<RSAKey> key = RSAKey::generate(1024);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key->blockSize(), 128);
        Result<Data> signature = key->signSHA256("no.ze.weather");
        ASSERT_TRUE(signature.ok());
        EXPECT_TRUE(key->verifySHA256("no.ze.weather", *signature));
        made.push_back(key->publicKeyDER());
    }
    EXPECT_NE(made[0], made[1]);
    EXPECT_NE(made[0], made[2]);
    EXPECT_NE(made[1], made[2]);
}

TEST(RSAKey, MalformedKeyDataIsAnError)
{
    const Data der = sharedKey().publicKeyDER();
    for (const Data& bad : {Data{}, Data{0x30, 0x00}, Data(der.begin(), der.end() - 1), Data(der.begin(), der.end()) }) {
        Data input = bad;
        if (bad.size() == der.size())
            input.push_back(0x00); // trailing garbage
        EXPECT_FALSE(RSAKey::fromPublicKeyDER(input).ok());
        EXPECT_FALSE(RSAKey::fromPrivateKeyDER(input).ok());
    }
}
