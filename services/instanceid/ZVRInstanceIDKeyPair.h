#pragma once
// ZVRInstanceIDKeyPair: the installation's RSA-2048 key pair as kept in the keychain (two key items
// tagged "<prefix><subtype>|K|" and "<prefix><subtype>|P|"), with the key data, the instance
// identifier derived from the public key, and the signing functions of the token requests.
//
// Instance identifier: SHA-1 of the public key's PKCS#1 DER, first byte forced to 0x7_, first 8
// bytes in web-safe base64 without padding: 11 characters starting with c, d, e or f.
//
// Signatures are RSASSA-PKCS1-v1_5 with SHA-256 over the whole text, in web-safe base64 without
// padding (never unpadded "raw" RSA); verification checks the signature's exact length.
//
// Thread: a key pair is immutable and may be used from any thread; the class operations reach the
// keychain, which serialises.

#include "platform/core/Error.h"
#include "platform/security/Keychain.h"
#include "platform/security/RSAKey.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kZVRInstanceIDKeyTagPrefix = "ze.weather.instanceid-";

class ZVRInstanceIDKeyPair {
public:
    ZVRInstanceIDKeyPair(platform::RSAKey privateKey, platform::Data publicKeyData, platform::Data privateKeyData);

    bool isValid() const { return !publicKeyData_.empty() && privateKey_.hasPrivateKey(); }
    const platform::RSAKey& privateKey() const { return privateKey_; }
    const platform::RSAKey& publicKey() const { return privateKey_; }
    const platform::Data& publicKeyData() const { return publicKeyData_; }
    const platform::Data& privateKeyData() const { return privateKeyData_; }

    // A new key pair stored in `keychain` under the two tags. The error's code is the keychain status.
    static std::shared_ptr<ZVRInstanceIDKeyPair> generateRSA2048KeyPairWithPrivateTag(const std::string& privateTag,
        const std::string& publicTag, std::optional<platform::Error>* error, const std::shared_ptr<platform::Keychain>& keychain);
    // The stored key pair: 2002 for an empty tag, 2001 when either key is missing; the keychain's
    // status when the keychain cannot be read.
    static std::shared_ptr<ZVRInstanceIDKeyPair> keyPairForPrivateKeyTag(const std::string& privateTag,
        const std::string& publicTag, std::optional<platform::Error>* error, const std::shared_ptr<platform::Keychain>& keychain);
    // The key's DER data, or nothing when the tag is empty or the lookup fails.
    static std::optional<platform::Data> keyDataWithTag(const std::string& tag, const std::shared_ptr<platform::Keychain>& keychain,
        platform::KeychainStatus* status = nullptr);
    // Deletes both key items. Fails (2001) when either deletion fails with anything but "not found".
    static bool deleteKeyPairWithPrivateTag(const std::string& privateTag, const std::string& publicTag,
        std::optional<platform::Error>* error, const std::shared_ptr<platform::Keychain>& keychain);
    static std::optional<std::string> appIdentityWithKeyPair(const ZVRInstanceIDKeyPair& keyPair);
    // The identifier of a public key's DER.
    static std::string appIdentityWithPublicKeyData(const platform::Data& publicKeyData);

private:
    platform::RSAKey privateKey_;
    platform::Data publicKeyData_;
    platform::Data privateKeyData_;
};

// Signature of the UTF-8 text `params`, web-safe base64 without padding; nothing when signing fails.
std::optional<std::string> ZVRInstanceIDSignParams(const platform::RSAKey& privateKey, std::string_view params);
std::optional<platform::Data> ZVRInstanceIDSignData(const platform::RSAKey& privateKey, std::string_view data);
bool ZVRInstanceIDVerifySignedParams(const platform::RSAKey& publicKey, std::string_view params, std::string_view signature);
bool ZVRInstanceIDVerifyDataWithRSA(const platform::RSAKey& publicKey, std::string_view data, const platform::Data& signature);
// Standard base64, CR LF after every 64 characters, none after the last line.
std::string ZVRInstanceIDBase64PublicKey(const platform::Data& data);
platform::Data ZVRInstanceIDSHA1(const platform::Data& data);
std::string ZVRInstanceIDJoinLines(std::initializer_list<std::string_view> lines);
