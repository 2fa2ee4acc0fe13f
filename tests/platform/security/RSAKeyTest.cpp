/*
 * Checks RSA keys from making them to using them. Generated pairs are read back from their DER and
 * examined with OpenSSL directly, so the key class is not its own judge there. The other tests
 * cover the round trip of key data, signatures that must fail after a change, sizes and input that
 * must give an error, and keys prepared ahead. Tests that need just some key share one, while
 * those about generation make their own.
 */
#include "platform/security/RSAKey.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

using namespace platform;

namespace {

// Made at first use and kept for the whole run, because generating 2048 bits takes time. Tests
// only get it as const, so none can change it for another.
const RSAKey& sharedKey()
{
    static const RSAKey key = RSAKey::generate(2048).value();
    return key;
}

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BigNumber keyNumber(const EVP_PKEY* key, const char* name)
{
    // Starting from null tells OpenSSL to allocate the number, which the returned pointer then
    // owns and frees. If the key has no such number it stays null, which callers check before use.
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    return BigNumber(number, BN_free);
}

} // namespace

// Every key pair made is sound and of the size asked for, as stored: OpenSSL's full check (both
// factors prime, n = pq, d inverting e, the CRT values) on the private key read back from its DER,
// e = 65537, and factors far enough apart that the modulus cannot be split from near its root.
TEST(RSAKey, MadeKeyPairsPassTheFullCheck)
{
    for (const int bits : {1024, 2048}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(bits) + " bits, key " + std::to_string(i));
            Result<RSAKey> key = RSAKey::generate(bits);
            ASSERT_TRUE(key.ok()) << key.error().localizedDescription();
            const Data der = key->privateKeyDER().value();
            // d2i_PrivateKey moves the pointer it is given past the bytes it has read, so it gets
            // a separate cursor and not the buffer's own pointer.
            const unsigned char* cursor = der.data();
            std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> stored(
                d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())), EVP_PKEY_free);
            ASSERT_TRUE(stored);
            std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
                EVP_PKEY_CTX_new_from_pkey(nullptr, stored.get(), nullptr), EVP_PKEY_CTX_free);
            ASSERT_TRUE(check);
            EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
            EXPECT_EQ(EVP_PKEY_get_bits(stored.get()), bits);

            BigNumber e = keyNumber(stored.get(), OSSL_PKEY_PARAM_RSA_E);
            ASSERT_TRUE(e);
            EXPECT_TRUE(BN_is_word(e.get(), 65537));
            BigNumber p = keyNumber(stored.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
            BigNumber q = keyNumber(stored.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
            ASSERT_TRUE(p && q);
            EXPECT_EQ(BN_num_bits(p.get()), bits / 2);
            EXPECT_EQ(BN_num_bits(q.get()), bits / 2);
            BigNumber difference(BN_new(), BN_free);
            ASSERT_EQ(BN_sub(difference.get(), p.get(), q.get()), 1);
            // The bit count ignores the sign, so it does not matter which factor is larger. For
            // 2048 bits the difference must have more than 1024 - 100 = 924 bits, for 1024 bits
            // more than 412.
            EXPECT_GT(BN_num_bits(difference.get()), bits / 2 - 100);
        }
    }
}

TEST(RSAKey, SizesThatCannotBeMadeAreAnError)
{
    for (const int bits : {0, -2048, 512, 1023, 2047}) {
        Result<RSAKey> key = RSAKey::generate(bits);
        EXPECT_FALSE(key.ok()) << bits << " bits";
    }
}

TEST(RSAKey, KeyDataRoundTripsThroughPKCS1DER)
{
    const RSAKey& key = sharedKey();
    EXPECT_EQ(key.blockSize(), 256);
    // The 270 bytes add up as 4 for the SEQUENCE header, 261 for the modulus (4 of header, a
    // leading zero that keeps it positive, 256 of number) and 5 for the exponent 65537.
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
    // A key without its private half reports an error for what needs it, both export and signing,
    // instead of returning empty data.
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
    // Turns over a single bit and keeps the length at 256, so only the signature arithmetic can
    // notice. The next two signatures, of 255 and 257 bytes, differ in length alone.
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
    // Two requests for one size are followed by three calls for it, so at least one call comes
    // after any prepared key has been given out. The 2048-bit call in between must not receive a
    // 1024-bit key.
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
    // Three keys, compared in all three pairings: a prepared key handed out twice would make two
    // public keys equal.
    EXPECT_NE(made[0], made[1]);
    EXPECT_NE(made[0], made[2]);
    EXPECT_NE(made[1], made[2]);
}

TEST(RSAKey, MalformedKeyDataIsAnError)
{
    const Data der = sharedKey().publicKeyDER();
    // The last entry is the whole, valid encoding. It is the only one whose size equals
    // der.size(), so it alone gets the extra byte; the others, of 0, 2 and 269 bytes, are already
    // malformed.
    for (const Data& bad : {Data{}, Data{0x30, 0x00}, Data(der.begin(), der.end() - 1), Data(der.begin(), der.end()) }) {
        Data input = bad;
        if (bad.size() == der.size())
            input.push_back(0x00); // trailing garbage
        EXPECT_FALSE(RSAKey::fromPublicKeyDER(input).ok());
        EXPECT_FALSE(RSAKey::fromPrivateKeyDER(input).ok());
    }
}
