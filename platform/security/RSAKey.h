#pragma once
// RSAKey: an RSA key (a pair, or a public key alone) through OpenSSL, with the formats and the one
// signature scheme the services use.
//
// Key data is PKCS#1 DER: RSAPublicKey for the public half (what identifies an installation and what
// a server verifies against), RSAPrivateKey for the private half (kept only in the keychain).
// Signatures are RSASSA-PKCS1-v1_5 over the SHA-256 digest of the whole message. There is no raw
// (unpadded) RSA here: it would be forgeable.
//
// Thread: a value; an RSAKey may be used from any thread (OpenSSL keys are safe for concurrent
// signing and verification).

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <memory>
#include <string_view>

struct evp_pkey_st;

namespace platform {

inline constexpr const char* kRSAKeyErrorDomain = "ze.platform.rsa";

class RSAKey {
public:
    // A new key pair of `bits` bits (public exponent 65537): the one prepare(bits) made, waiting for
    // it when it is still being made, else one made now.
    static Result<RSAKey> generate(int bits = 2048);
    // Starts making a key pair of `bits` bits on a worker, for the next generate(bits) to take. Making
    // one takes a tenth of a second or more, and by chance much longer: a caller that knows early
    // that it will need a new key can take that off its way. A prepared key is handed out once; a
    // second call while one waits does nothing.
    static void prepare(int bits = 2048);
    static Result<RSAKey> fromPrivateKeyDER(const Data& der);
    static Result<RSAKey> fromPublicKeyDER(const Data& der);

    bool hasPrivateKey() const { return hasPrivate_; }
    // Bytes of the modulus (256 for 2048 bits): the exact length of every signature.
    int blockSize() const;
    Data publicKeyDER() const;
    // Requires: hasPrivateKey().
    Result<Data> privateKeyDER() const;

    // Requires: hasPrivateKey().
    Result<Data> signSHA256(std::string_view message) const;
    // False for a signature of another length than blockSize(), or one that does not verify.
    bool verifySHA256(std::string_view message, const Data& signature) const;

private:
    static Result<RSAKey> make(int bits);
    RSAKey(std::shared_ptr<evp_pkey_st> key, bool hasPrivate) : key_(std::move(key)), hasPrivate_(hasPrivate) {}
    std::shared_ptr<evp_pkey_st> key_;
    bool hasPrivate_ = false;
};

} // namespace platform
