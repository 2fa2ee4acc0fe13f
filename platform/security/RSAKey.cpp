#include "platform/security/RSAKey.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Thread.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using NumberContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
using PrimeCallback = std::unique_ptr<BN_GENCB, decltype(&BN_GENCB_free)>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

constexpr unsigned long kPublicExponent = RSA_F4; // 65537
constexpr std::string_view kConsistencyMessage = "a new key pair signs and verifies";

BigNumber secretNumber() { return BigNumber(BN_secure_new(), BN_clear_free); }

// The processors this thread may run on, which may be fewer than the machine has.
int usableProcessors()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1U, std::thread::hardware_concurrency());
}

// The two primes of a key pair, looked for by several threads at once. Finding a prime is a run of
// independent trials over random candidates, so n searchers find one about n times sooner for the
// same work on average, and the long searches that chance sometimes gives one thread are cut short
// by another's luck. The first two primes that make a sound key are kept; the other searchers stop
// at their next candidate.
class PrimeSearch {
public:
    explicit PrimeSearch(int primeBits) : primeBits_(primeBits) {}

    // Searches until the pair is complete or a search failed; every searcher runs this.
    void run()
    {
        PrimeCallback callback(BN_GENCB_new(), BN_GENCB_free);
        NumberContext context(BN_CTX_secure_new(), BN_CTX_free);
        if (!callback || !context)
            return fail(openSSLError("RSA key generation: out of memory"));
        BN_GENCB_set(callback.get(), &PrimeSearch::stillSearching, this);
        while (!finished_.load(std::memory_order_relaxed)) {
            BigNumber prime = secretNumber();
            if (!prime)
                return fail(openSSLError("RSA key generation: out of memory"));
            // OpenSSL's candidates have their top two bits set, so two such primes of half the size
            // make a modulus of exactly the size asked for.
            if (BN_generate_prime_ex2(prime.get(), primeBits_, 0, nullptr, nullptr, callback.get(), context.get()) != 1) {
                if (finished_.load(std::memory_order_relaxed)) {
                    ERR_clear_error(); // stopped because another searcher completed the pair
                    return;
                }
                return fail(openSSLError("RSA key generation failed"));
            }
            offer(std::move(prime));
        }
    }

    // The pair, larger prime first, once run() has returned on every searcher; nothing if a search
    // failed.
    Result<std::pair<BigNumber, BigNumber>> takePair()
    {
        std::lock_guard lock(mutex_);
        if (error_)
            return *error_;
        if (primes_.size() != 2)
            return Error::make(kRSAKeyErrorDomain, 0, "RSA key generation stopped before its primes were found");
        if (BN_cmp(primes_[0].get(), primes_[1].get()) < 0)
            std::swap(primes_[0], primes_[1]);
        return std::pair(std::move(primes_[0]), std::move(primes_[1]));
    }

private:
    static int stillSearching(int, int, BN_GENCB* callback)
    {
        return static_cast<PrimeSearch*>(BN_GENCB_get_arg(callback))->finished_.load(std::memory_order_relaxed) ? 0 : 1;
    }

    void offer(BigNumber prime)
    {
        // With e = 65537, itself a prime, e has an inverse modulo p - 1 unless p is 1 modulo e.
        if (BN_mod_word(prime.get(), kPublicExponent) == 1)
            return;
        std::lock_guard lock(mutex_);
        if (primes_.size() == 2)
            return;
        if (primes_.size() == 1 && !farEnoughApart(primes_[0].get(), prime.get()))
            return;
        primes_.push_back(std::move(prime));
        if (primes_.size() == 2)
            finished_.store(true, std::memory_order_relaxed);
    }

    // |p - q| > 2^(bits/2 - 100): primes too close together let the modulus be factored.
    bool farEnoughApart(const BIGNUM* p, const BIGNUM* q) const
    {
        BigNumber difference = secretNumber();
        return difference && BN_sub(difference.get(), p, q) == 1
            && BN_num_bits(difference.get()) > primeBits_ - 100;
    }

    void fail(Error error)
    {
        std::lock_guard lock(mutex_);
        if (!error_)
            error_ = std::move(error);
        finished_.store(true, std::memory_order_relaxed);
    }

    const int primeBits_;
    std::atomic<bool> finished_ = false;
    std::mutex mutex_;
    std::vector<BigNumber> primes_; // guarded by mutex_
    std::optional<Error> error_; // guarded by mutex_
};

// The key pair of the primes p > q: d = e^-1 mod lcm(p - 1, q - 1) and the CRT values (make() checks
// the pair before it hands it out). Null when d comes out too small to be safe (rarely as that is).
Result<std::shared_ptr<EVP_PKEY>> keyPairFromPrimes(const BIGNUM* p, const BIGNUM* q, int bits)
{
    NumberContext context(BN_CTX_secure_new(), BN_CTX_free);
    BigNumber e(BN_new(), BN_clear_free);
    BigNumber n = secretNumber(), d = secretNumber(), pMinus1 = secretNumber(), qMinus1 = secretNumber();
    BigNumber gcd = secretNumber(), lcm = secretNumber(), dModP = secretNumber(), dModQ = secretNumber(), qInverse = secretNumber();
    if (!context || !e || !n || !d || !pMinus1 || !qMinus1 || !gcd || !lcm || !dModP || !dModQ || !qInverse)
        return openSSLError("RSA key generation: out of memory");
    const bool computed = BN_set_word(e.get(), kPublicExponent) == 1 && BN_mul(n.get(), p, q, context.get()) == 1
        && BN_sub(pMinus1.get(), p, BN_value_one()) == 1 && BN_sub(qMinus1.get(), q, BN_value_one()) == 1
        && BN_gcd(gcd.get(), pMinus1.get(), qMinus1.get(), context.get()) == 1
        && BN_mul(lcm.get(), pMinus1.get(), qMinus1.get(), context.get()) == 1
        && BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), context.get()) == 1
        && BN_mod_inverse(d.get(), e.get(), lcm.get(), context.get()) != nullptr
        && BN_mod(dModP.get(), d.get(), pMinus1.get(), context.get()) == 1
        && BN_mod(dModQ.get(), d.get(), qMinus1.get(), context.get()) == 1
        && BN_mod_inverse(qInverse.get(), q, p, context.get()) != nullptr;
    if (!computed)
        return openSSLError("RSA key generation failed");
    if (BN_num_bits(n.get()) != bits)
        return Error::make(kRSAKeyErrorDomain, 0, "RSA key generation made a modulus of the wrong size");
    if (BN_num_bits(d.get()) <= bits / 2)
        return std::shared_ptr<EVP_PKEY>();

    ParamBuilder builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    const bool built = builder && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dModP.get()) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dModQ.get()) == 1
        && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInverse.get()) == 1;
    Params params(built ? OSSL_PARAM_BLD_to_param(builder.get()) : nullptr, OSSL_PARAM_free);
    KeyContext fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1
        || EVP_PKEY_fromdata(fromData.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return openSSLError("RSA key generation failed");
    return wrap(made);
}

} // namespace

Result<RSAKey> RSAKey::make(int bits)
{
    if (bits < 1024 || bits % 2 != 0)
        return Error::make(kRSAKeyErrorDomain, 0, "RSA keys are made of an even number of bits, 1024 or more");
    // Up to four searchers: more would take processors from the rest of the application for little.
    const int searchers = std::min(usableProcessors(), 4);
    for (;;) {
        PrimeSearch search(bits / 2);
        {
            std::vector<std::jthread> helpers;
            try {
                for (int i = 1; i < searchers; ++i)
                    helpers.emplace_back([&search] {
                        // Named for what it runs, not for the thread that started it.
                        Thread::setCurrentName("ze.rsa.primes");
                        search.run();
                    });
            } catch (const std::system_error&) {
                // No thread to be had: the searchers there are find the primes on their own.
            }
            search.run();
        }
        Result<std::pair<BigNumber, BigNumber>> primes = search.takePair();
        if (!primes)
            return primes.error();
        Result<std::shared_ptr<EVP_PKEY>> key = keyPairFromPrimes(primes->first.get(), primes->second.get(), bits);
        if (!key)
            return key.error();
        if (!*key)
            continue;
        RSAKey made(std::move(*key), true);
        // The pair is checked by using it: a signature made with the private half (through the CRT
        // values) must verify with the public half. OpenSSL's own pairwise check proves both factors
        // prime again, which the search has just done: it took about as long again as the search.
        Result<Data> signature = made.signSHA256(kConsistencyMessage);
        if (!signature)
            return signature.error();
        if (!made.verifySHA256(kConsistencyMessage, *signature))
            return Error::make(kRSAKeyErrorDomain, 0, "RSA key generation made an inconsistent key pair");
        return made;
    }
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
