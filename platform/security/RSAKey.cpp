#include "platform/security/RSAKey.h"

#include "platform/core/DispatchQueue.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Error openSSLError(std::string what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char reason[256] = {};
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    return Error::make(kRSAKeyErrorDomain, static_cast<std::int64_t>(code), code != 0 ? what + ": " + reason : what);
}

std::shared_ptr<EVP_PKEY> wrap(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

} // namespace

namespace {

struct PreparedKey {
    std::mutex mutex;
    int bits = 0;
    std::shared_future<Result<RSAKey>> key;
};

// Leaked: a worker may still be making a key while the process exits.
PreparedKey& preparedKey()
{
    static auto* prepared = new PreparedKey;
    return *prepared;
}

} // namespace

Result<RSAKey> RSAKey::make(int bits)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (!key)
        return openSSLError("RSA key generation failed");
    return RSAKey(wrap(key), true);
}

Result<RSAKey> RSAKey::generate(int bits)
{
    std::shared_future<Result<RSAKey>> prepared;
    {
        PreparedKey& waiting = preparedKey();
        std::lock_guard lock(waiting.mutex);
        if (waiting.key.valid() && waiting.bits == bits)
            prepared = std::exchange(waiting.key, {});
    }
    if (prepared.valid()) {
        Result<RSAKey> key = prepared.get();
        if (key.ok())
            return key;
    }
    return make(bits);
}

void RSAKey::prepare(int bits)
{
    PreparedKey& waiting = preparedKey();
    std::lock_guard lock(waiting.mutex);
    if (waiting.key.valid())
        return;
    auto made = std::make_shared<std::promise<Result<RSAKey>>>();
    waiting.key = made->get_future().share();
    waiting.bits = bits;
    DispatchQueue::global()->async([made, bits] { made->set_value(make(bits)); });
}

Result<RSAKey> RSAKey::fromPrivateKeyDER(const Data& der)
{
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (!key || p != der.data() + der.size()) {
        EVP_PKEY_free(key);
        return openSSLError("not an RSA private key");
    }
    return RSAKey(wrap(key), true);
}

Result<RSAKey> RSAKey::fromPublicKeyDER(const Data& der)
{
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (!key || p != der.data() + der.size()) {
        EVP_PKEY_free(key);
        return openSSLError("not an RSA public key");
    }
    return RSAKey(wrap(key), false);
}

int RSAKey::blockSize() const { return EVP_PKEY_get_size(key_.get()); }

Data RSAKey::publicKeyDER() const
{
    unsigned char* buffer = nullptr;
    const int length = i2d_PublicKey(key_.get(), &buffer);
    if (length <= 0)
        return {};
    Data der(buffer, buffer + length);
    OPENSSL_free(buffer);
    return der;
}

Result<Data> RSAKey::privateKeyDER() const
{
    if (!hasPrivate_)
        return Error::make(kRSAKeyErrorDomain, -1, "the key has no private half");
    unsigned char* buffer = nullptr;
    const int length = i2d_PrivateKey(key_.get(), &buffer);
    if (length <= 0)
        return openSSLError("the private key could not be written");
    Data der(buffer, buffer + length);
    OPENSSL_clear_free(buffer, static_cast<size_t>(length));
    return der;
}

Result<Data> RSAKey::signSHA256(std::string_view message) const
{
    if (!hasPrivate_)
        return Error::make(kRSAKeyErrorDomain, -1, "the key has no private half");
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key_.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return openSSLError("signing failed");
    Data signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
            message.size()) != 1)
        return openSSLError("signing failed");
    signature.resize(length);
    return signature;
}

bool RSAKey::verifySHA256(std::string_view message, const Data& signature) const
{
    if (signature.size() != static_cast<std::size_t>(blockSize()))
        return false;
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    const bool verified = context && EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key_.get()) == 1
        && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1
        && EVP_DigestVerify(context.get(), signature.data(), signature.size(),
               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    ERR_clear_error();
    return verified;
}

} // namespace platform
