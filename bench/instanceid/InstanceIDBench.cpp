// The instance-identity service's hot paths.
//
// CachedToken/*: a token request answered from the cache, from the call to the handler on the main
// queue (goal: under 20 µs), with the keychain in memory and with the sealed file keychain.
// Identifier/*: the instance identifier from the stored key pair (keychain read, key parse, SHA-1,
// encoding) against a bare SHA-1 of the same public-key DER in the same run.
// NewKeyPair/*: a first launch's 2048-bit key pair, made by RSAKey::generate (its primes looked for on
// up to four threads) against OpenSSL's own key generation on one thread. Either takes a random time,
// hence the many iterations; cpu_ms is the whole process's processor time per key pair.

#include "services/instanceid/ZVRInstanceID.h"
#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDCheckinService.h"
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"
#include "services/instanceid/ZVRInstanceIDKeyPairStore.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDTokenManager.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Digest.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/security/FileKeychainBackend.h"
#include "tests/support/MemoryKeychainBackend.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

// A container of its own under the system's temporary folder, removed at exit.
struct BenchContainer {
    BenchContainer()
    {
        char pattern[] = "/tmp/ze-instanceid-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        ::setenv("ZE_CONTAINER", path.c_str(), 1);
    }
    ~BenchContainer() { std::filesystem::remove_all(path); }
    std::string path;
};

enum class KeychainKind { Memory, File };

// The facade with a valid check-in (answered by a test block) and a cached default-scope token.
std::shared_ptr<ZVRInstanceID> preparedFacade(KeychainKind kind, const std::string& root)
{
    platform::SharedInstances::resetAll();
    if (kind == KeychainKind::Memory)
        platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(std::make_unique<platform::testing::MemoryKeychainBackend>()));
    else
        platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(
            std::make_unique<platform::FileKeychainBackend>(root + "/Keychain-" + std::to_string(std::rand()))));
    ZVRInstanceIDCheckinService::setCheckinTestBlock([](const platform::URLRequest&, platform::URLSession::DataCompletion reply) {
        const std::string body = "{\"android_id\": 77, \"security_token\": 88, \"time_msec\": " + std::to_string(ZVRInstanceIDNowMillis()) + "}";
        reply(platform::Data(body.begin(), body.end()), platform::HTTPURLResponse("https://x/checkin", 200, {}), std::nullopt);
    });
    auto facade = ZVRInstanceID::instanceID();
    bool done = false;
    facade->fetchCheckinInfoWithHandler([&](auto, auto) { done = true; });
    platform::RunLoop::main().runUntil([&] { return done; }, 10.0);
    facade->tokenManager()->instanceIDStore()->saveToken("cached-token", "123456789012", "*");
    facade->tokenManager()->instanceIDStore()->saveAppVersion();
    return facade;
}

void CachedToken(benchmark::State& state, KeychainKind kind)
{
    BenchContainer container;
    auto facade = preparedFacade(kind, container.path);
    for (auto _ : state) {
        bool answered = false;
        facade->tokenWithAuthorizedEntity("123456789012", "*", {}, [&](std::optional<std::string> token, std::optional<platform::Error>) {
            answered = token.has_value();
        });
        while (!answered)
            platform::RunLoop::main().runUntilIdle();
    }
    ZVRInstanceIDCheckinService::setCheckinTestBlock(nullptr);
    platform::SharedInstances::resetAll();
}
BENCHMARK_CAPTURE(CachedToken, MemoryKeychain, KeychainKind::Memory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CachedToken, FileKeychain, KeychainKind::File)->Unit(benchmark::kMicrosecond);

void IdentifierFromStoredKey(benchmark::State& state)
{
    BenchContainer container;
    platform::SharedInstances::resetAll();
    platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(std::make_unique<platform::testing::MemoryKeychainBackend>()));
    ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName);
    ZVRInstanceIDKeyPairStore first;
    (void)first.appIdentity();
    for (auto _ : state) {
        // A new store each time: the key pair is read from the keychain, not from memory.
        ZVRInstanceIDKeyPairStore store;
        benchmark::DoNotOptimize(store.appIdentity());
    }
    platform::SharedInstances::resetAll();
}
BENCHMARK(IdentifierFromStoredKey)->Unit(benchmark::kMicrosecond);

void IdentifierFromLoadedKey(benchmark::State& state)
{
    const platform::Data der = platform::RSAKey::generate(2048).value().publicKeyDER();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVRInstanceIDKeyPair::appIdentityWithPublicKeyData(der));
}
BENCHMARK(IdentifierFromLoadedKey)->Unit(benchmark::kMicrosecond);

void RawSHA1OfPublicKey(benchmark::State& state)
{
    const platform::Data der = platform::RSAKey::generate(2048).value().publicKeyDER();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::Digest::digest(platform::DigestAlgorithm::SHA1, der));
}
BENCHMARK(RawSHA1OfPublicKey)->Unit(benchmark::kMicrosecond);

double processSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void NewKeyPair(benchmark::State& state, bool openSSLAlone)
{
    const double started = processSeconds();
    for (auto _ : state) {
        if (openSSLAlone) {
            EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
            if (!key)
                state.SkipWithError("OpenSSL made no key");
            EVP_PKEY_free(key);
        } else if (!platform::RSAKey::generate(2048).ok()) {
            state.SkipWithError("RSAKey made no key");
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter((processSeconds() - started) * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(NewKeyPair, OpenSSLOneThread, true)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK_CAPTURE(NewKeyPair, RSAKey, false)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
