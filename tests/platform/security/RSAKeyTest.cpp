#include "platform/security/RSAKey.h"

#include <gtest/gtest.h>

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
