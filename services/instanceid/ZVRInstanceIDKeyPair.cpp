/*
 * Creates, loads and deletes RSA key pairs kept as two keychain items, and derives identities,
 * signatures and text forms from keys. A pair is usable only as a whole: generation deletes the
 * private half when storing fails, and loading checks that the stored public half belongs to the
 * private one. Failures come back as null, an empty optional or false, and the methods that
 * create, load or delete a pair also fill the caller's error when one is given. The free functions
 * at the end work on keys, bytes and text alone and do not touch the keychain.
 */
#include "services/instanceid/ZVRInstanceIDKeyPair.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDStringEncoding.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/Log.h"
#include "platform/foundation/Digest.h"

namespace {

// Tags go to the keychain as raw bytes with no terminating zero. Storing, lookup and deletion
// share this conversion so that they name the same item.
platform::Data tagData(const std::string& tag) { return platform::Data(tag.begin(), tag.end()); }

void setError(std::optional<platform::Error>* error, platform::Error value)
{
    if (error)
        *error = std::move(value);
}

} // namespace

// Takes the parts as given without comparing them. The two factory methods see to it that the data
// belongs to the key: one encodes it from the key, the other checks it on load.
ZVRInstanceIDKeyPair::ZVRInstanceIDKeyPair(platform::RSAKey privateKey, platform::Data publicKeyData, platform::Data privateKeyData)
    : privateKey_(std::move(privateKey)), publicKeyData_(std::move(publicKeyData)), privateKeyData_(std::move(privateKeyData))
{
}

std::shared_ptr<ZVRInstanceIDKeyPair> ZVRInstanceIDKeyPair::generateRSA2048KeyPairWithPrivateTag(const std::string& privateTag,
    const std::string& publicTag, std::optional<platform::Error>* error, const std::shared_ptr<platform::Keychain>& keychain)
{
    platform::Result<platform::RSAKey> key = platform::RSAKey::generate(2048);
    if (!key) {
        setError(error, ZVRInstanceIDError(key.error().code()));
        return nullptr;
    }
    // Both encodings are made before the keychain is touched, so a failure here leaves nothing to
    // undo.
    platform::Result<platform::Data> privateData = key->privateKeyDER();
    const platform::Data publicData = key->publicKeyDER();
    if (!privateData || publicData.empty()) {
        setError(error, ZVRInstanceIDError(0));
        return nullptr;
    }
    platform::KeychainItem privateItem = platform::KeychainItem::key(tagData(privateTag), *privateData);
    platform::KeychainItem publicItem = platform::KeychainItem::key(tagData(publicTag), publicData);
    // Both halves get the same accessibility, so one is not readable when the other is not. The
    // items can be read while the device is locked and do not move to another device.
    privateItem.accessibility = publicItem.accessibility = platform::kKeychainAccessibleAlwaysThisDeviceOnly;
    platform::KeychainStatus status = keychain->upsert(privateItem);
    if (status == platform::Keychain::kSuccess)
        status = keychain->upsert(publicItem);
    // When the public half failed, the private one is already stored and has to go, or half a pair
    // would remain. The deletion's own status is dropped so that the error keeps the first cause.
    if (status != platform::Keychain::kSuccess) {
        (void)keychain->deleteMatching(platform::KeychainQuery::key(tagData(privateTag)));
        setError(error, ZVRInstanceIDError(status));
        return nullptr;
    }
    return std::make_shared<ZVRInstanceIDKeyPair>(std::move(*key), publicData, std::move(*privateData));
}

std::optional<platform::Data> ZVRInstanceIDKeyPair::keyDataWithTag(const std::string& tag,
    const std::shared_ptr<platform::Keychain>& keychain, platform::KeychainStatus* status)
{
    // An empty tag returns before status is written, so the caller's variable keeps its earlier
    // value.
    if (tag.empty())
        return std::nullopt;
    std::vector<platform::KeychainItem> found;
    const platform::KeychainStatus result = keychain->copyMatching(platform::KeychainQuery::key(tagData(tag)), found);
    if (status)
        *status = result;
    if (result != platform::Keychain::kSuccess)
        return std::nullopt;
    // Relies on a successful lookup having found at least one item; the first is used.
    return found.front().value;
}

std::shared_ptr<ZVRInstanceIDKeyPair> ZVRInstanceIDKeyPair::keyPairForPrivateKeyTag(const std::string& privateTag,
    const std::string& publicTag, std::optional<platform::Error>* error, const std::shared_ptr<platform::Keychain>& keychain)
{
    if (privateTag.empty() || publicTag.empty()) {
        setError(error, ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPairTags));
        return nullptr;
    }
    // One status serves both lookups. The public half is looked up only once the private one was
    // found, so after a failure status belongs to the lookup that failed.
    platform::KeychainStatus status = platform::Keychain::kSuccess;
    std::optional<platform::Data> privateData = keyDataWithTag(privateTag, keychain, &status);
    std::optional<platform::Data> publicData;
    if (privateData)
        publicData = keyDataWithTag(publicTag, keychain, &status);
    if (!privateData || !publicData) {
        ZVRInstanceIDLogDebug("Cannot retrieve keypair with tag " + privateTag);
        // An absent half gets the missing-pair code, while another keychain status is passed on as
        // its own code, so callers can tell a pair that is not there from a keychain that could
        // not be read.
        const bool missing = status == platform::Keychain::kSuccess || status == platform::Keychain::kItemNotFound;
        setError(error, ZVRInstanceIDError(missing ? std::int64_t{kZVRInstanceIDErrorCodeMissingKeyPair} : std::int64_t{status}));
        return nullptr;
    }
    // The public key is derived again from the private one and compared byte for byte with the
    // stored half. Halves from different pairs, or a private item that is no RSA key, count as a
    // missing pair.
    platform::Result<platform::RSAKey> key = platform::RSAKey::fromPrivateKeyDER(*privateData);
    if (!key || key->publicKeyDER() != *publicData) {
        ZVRInstanceIDLogDebug("Stored keypair with tag " + privateTag + " does not hold a matching RSA key pair");
        setError(error, ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingKeyPair));
        return nullptr;
    }
    return std::make_shared<ZVRInstanceIDKeyPair>(std::move(*key), std::move(*publicData), std::move(*privateData));
}

bool ZVRInstanceIDKeyPair::deleteKeyPairWithPrivateTag(const std::string& privateTag, const std::string& publicTag,
    std::optional<platform::Error>* error, const std::shared_ptr<platform::Keychain>& keychain)
{
    // Both deletions run whatever the first one gives, so trouble with the private half does not
    // leave the public one untried. An item not found is no failure, which lets a repeated call
    // succeed.
    const platform::KeychainStatus privateStatus = keychain->deleteMatching(platform::KeychainQuery::key(tagData(privateTag)));
    const platform::KeychainStatus publicStatus = keychain->deleteMatching(platform::KeychainQuery::key(tagData(publicTag)));
    auto failed = [](platform::KeychainStatus s) { return s != platform::Keychain::kSuccess && s != platform::Keychain::kItemNotFound; };
    // Either half left behind is a failure: a private key must never stay in the keychain unnoticed.
    if (failed(privateStatus) || failed(publicStatus)) {
        // When both halves fail, the private half's status is the one reported.
        const platform::KeychainStatus status = failed(privateStatus) ? privateStatus : publicStatus;
        ZVRInstanceIDLogError(platform::strCat("Error removing keypair status: ", status));
        // A refusal keeps its own code: the key-pair store counts refusals to stop asking.
        setError(error, ZVRInstanceIDError(status == platform::Keychain::kMissingEntitlement ? std::int64_t{status} : std::int64_t{kZVRInstanceIDErrorCodeMissingKeyPair}));
        return false;
    }
    return true;
}

std::string ZVRInstanceIDKeyPair::appIdentityWithPublicKeyData(const platform::Data& publicKeyData)
{
    platform::Data digest = ZVRInstanceIDSHA1(publicKeyData);
    // Sets the top four bits of the first byte to 7 and keeps the low four: 0xAB becomes 0x7B.
    // Base64 takes six bits a character, so the identity starts with c, d, e or f.
    digest[0] = static_cast<std::uint8_t>((digest[0] & 0x0F) | 0x70);
    // Cuts the 20-byte hash to eight bytes; with four bits fixed above, 60 bits of it remain in
    // the identity.
    digest.resize(8);
    return ZVRInstanceIDWebSafeBase64String(digest);
}

std::optional<std::string> ZVRInstanceIDKeyPair::appIdentityWithKeyPair(const ZVRInstanceIDKeyPair& keyPair)
{
    // Empty data would still hash, and to the same identity for every such pair, so it is refused
    // first.
    if (keyPair.publicKeyData().empty()) {
        ZVRInstanceIDLogError("Unable to create a valid asymmetric crypto key");
        return std::nullopt;
    }
    return appIdentityWithPublicKeyData(keyPair.publicKeyData());
}

std::optional<platform::Data> ZVRInstanceIDSignData(const platform::RSAKey& privateKey, std::string_view data)
{
    // The signature covers the SHA-256 digest of the data; ZVRInstanceIDVerifyDataWithRSA checks
    // with the same hash, and the two must change together.
    platform::Result<platform::Data> signature = privateKey.signSHA256(data);
    if (!signature) {
        ZVRInstanceIDLogError("Failed to sign data, " + signature.error().description());
        return std::nullopt;
    }
    return std::move(*signature);
}

std::optional<std::string> ZVRInstanceIDSignParams(const platform::RSAKey& privateKey, std::string_view params)
{
    std::optional<platform::Data> signature = ZVRInstanceIDSignData(privateKey, params);
    // An empty signature is refused too: it would encode to an empty text that a caller could take
    // for a result.
    if (!signature || signature->empty()) {
        ZVRInstanceIDLogError("Failed to sign params");
        return std::nullopt;
    }
    return ZVRInstanceIDWebSafeBase64String(*signature);
}

bool ZVRInstanceIDVerifyDataWithRSA(const platform::RSAKey& publicKey, std::string_view data, const platform::Data& signature)
{
    if (!publicKey.verifySHA256(data, signature)) {
        ZVRInstanceIDLogError("Signed bytes cannot be verified.");
        return false;
    }
    return true;
}

bool ZVRInstanceIDVerifySignedParams(const platform::RSAKey& publicKey, std::string_view params, std::string_view signature)
{
    // Undoes the encoding of ZVRInstanceIDSignParams. A text that does not decode gives false
    // before the key is used.
    std::optional<platform::Data> bytes = ZVRInstanceIDDataFromWebSafeBase64String(signature);
    return bytes && ZVRInstanceIDVerifyDataWithRSA(publicKey, params, *bytes);
}

std::string ZVRInstanceIDBase64PublicKey(const platform::Data& data)
{
    const std::string flat = SVC_TBXStringEncoding::rfc4648Base64StringEncoding().encode(data);
    std::string text;
    // Breaks the text every 64 characters, with CR LF between lines and none at the end: 136
    // characters give lines of 64, 64 and 8.
    for (std::size_t i = 0; i < flat.size(); i += 64) {
        if (i > 0)
            text += "\r\n";
        text += flat.substr(i, 64);
    }
    return text;
}

// The result is 20 bytes long; the identity code relies on that when it changes the first byte and
// cuts to eight.
platform::Data ZVRInstanceIDSHA1(const platform::Data& data) { return platform::Digest::digest(platform::DigestAlgorithm::SHA1, data); }

std::string ZVRInstanceIDJoinLines(std::initializer_list<std::string_view> lines)
{
    std::string text;
    // A flag decides on the separator, not text.empty(), because an empty first line still counts:
    // "" and "a" give a newline followed by "a". No newline follows the last line, and an empty
    // list gives an empty text.
    bool first = true;
    for (std::string_view line : lines) {
        if (!first)
            text += '\n';
        text += line;
        first = false;
    }
    return text;
}
