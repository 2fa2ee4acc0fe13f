/*
 * Converts certificates between PEM and DER, checks whether a server's chain ends in a pinned
 * root, and gathers the pinned list from the built-in text and the configuration. Certificates
 * travel as DER bytes, so matching two is a plain byte comparison and a fingerprint is a digest of
 * those same bytes. The list is built first, together with an anchors file when roots from a file
 * were added; a pinner made from the two then lends its check to a session as an evaluator. If the
 * anchors file can't be kept, the list is still returned, with anchorsFile empty.
 */
#include "services/kithost/HBRCertificatePinner.h"

#include "services/kithost/HBRNetworkOperation.h"

#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/NetworkEngine.h"
#include "platform/foundation/StoreFaults.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

namespace {

constexpr std::string_view kCertificatePinnerLog = "[Harbor]";

// Keeps only the hex digits, in lower case, so "AB:CD 0F" becomes "abcd0f" and can be compared
// with SHA256Fingerprint. An entry must hold the digest alone: a label such as "sha256:" would
// leave "a256" in front and match nothing.
std::string normalisedFingerprint(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads every certificate of `bio` and frees it; empty when `bio` is null.
std::vector<platform::Data> certificatesFromBIO(BIO* bio)
{
    std::vector<platform::Data> certificates;
    if (!bio)
        return certificates;
    // The read returns null at the end of the input and also at a certificate block that doesn't
    // parse, so a bad block ends the list; the certificates before it are kept.
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        // With a null `der`, OpenSSL allocates the output buffer itself, which is why it goes back
        // through OPENSSL_free. A failed encoding gives a length of zero or less and adds nothing.
        int length = i2d_X509(certificate, &der);
        if (length > 0)
            certificates.emplace_back(der, der + length);
        OPENSSL_free(der);
        X509_free(certificate);
    }
    BIO_free(bio);
    return certificates;
}

} // namespace

// Parses the bytes only as a test: the parsed object is dropped and the result is a copy of the
// input, not a new encoding.
std::optional<platform::Data> HBRCertificatePinner::createCertificationWithData(const std::uint8_t* bytes,
    std::size_t length)
{
    // d2i_X509 takes its length as a long, so a larger size is refused before the cast below could
    // change it.
    if (!bytes || length == 0 || length > static_cast<std::size_t>(LONG_MAX))
        return std::nullopt;
    const unsigned char* cursor = bytes;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (!certificate)
        return std::nullopt;
    X509_free(certificate);
    // d2i_X509 moves the cursor past what it parsed. A 900-byte certificate in a 910-byte buffer
    // leaves it at 900, and the ten trailing bytes make the input invalid.
    if (cursor != bytes + length)
        return std::nullopt;
    return platform::Data(bytes, bytes + length);
}

std::vector<platform::Data> HBRCertificatePinner::certificatesFromPEMFile(const std::string& path)
{
    return certificatesFromBIO(BIO_new_file(path.c_str(), "r"));
}

std::vector<platform::Data> HBRCertificatePinner::certificatesFromPEM(std::string_view text)
{
    // The memory BIO takes an int length and treats a negative one as "measure up to the
    // terminating zero", which a string_view need not have.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    // The BIO reads `text` in place without copying it; it is read and freed before this call
    // returns.
    return certificatesFromBIO(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Writes the certificates in list order, so the same list gives the same text.
// HBRPinnedCertificatesFromConfiguration relies on that to recognise a file it wrote before.
std::string HBRCertificatePinner::PEMFromCertificates(const std::vector<platform::Data>& certificates)
{
    std::string text;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return text;
    for (const platform::Data& der : certificates) {
        const unsigned char* cursor = der.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        // An entry that doesn't parse as DER is left out of the text and the rest still follow.
        if (!certificate)
            continue;
        PEM_write_bio_X509(bio, certificate);
        X509_free(certificate);
    }
    char* bytes = nullptr;
    // `bytes` points into the BIO's own buffer, so the text must be copied out before BIO_free.
    const long length = BIO_get_mem_data(bio, &bytes);
    if (length > 0)
        text.assign(bytes, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

std::string HBRCertificatePinner::SHA256Fingerprint(const platform::Data& certificate)
{
    return platform::Digest::hexString(platform::Digest::digest(platform::DigestAlgorithm::SHA256, certificate));
}

HBRCertificatePinner::HBRCertificatePinner(std::vector<platform::Data> certificates, std::string anchorsFile)
    : certificates_(std::move(certificates)), anchorsFile_(std::move(anchorsFile))
{
}

// Looks at the last certificate alone: for leaf, intermediate, root, the third must equal a pinned
// entry byte for byte. It checks no signature, name or date, so the chain must already have been
// verified.
bool HBRCertificatePinner::evaluateTrust(const platform::ServerTrust& trust) const
{
    // The chain test also guards back(), which is undefined on an empty vector.
    if (certificates_.empty() || trust.certificateChain.empty())
        return false;
    const platform::Data& root = trust.certificateChain.back();
    return std::find(certificates_.begin(), certificates_.end(), root) != certificates_.end();
}

platform::TLSTrustSettings HBRCertificatePinner::trustSettings(const platform::TLSTrustSettings& base) const
{
    platform::TLSTrustSettings settings = base;
    if (!anchorsFile_.empty())
        settings.anchorCertificatesFile = anchorsFile_;
    // Share the list with the evaluator rather than this pinner: the session may outlive it.
    auto pinner = std::make_shared<HBRCertificatePinner>(certificates_, anchorsFile_);
    platform::ServerTrustEvaluator previous = base.evaluator;
    // An evaluator already in `base` is asked first and its refusal is final, so pinning can
    // narrow what `base` accepts but not widen it.
    settings.evaluator = [pinner, previous](const platform::ServerTrust& trust) {
        if (previous && !previous(trust))
            return false;
        return pinner->evaluateTrust(trust);
    };
    return settings;
}

HBRPinnedCertificateList HBRPinnedCertificatesFromConfiguration(const platform::Dictionary& info,
    const std::string& bundlePath)
{
    HBRPinnedCertificateList list;
    const std::span<const std::string_view> builtIn = HBRBuiltInRootFingerprints();
    // A built-in root is kept only when its digest is also in the fingerprint list, so the PEM
    // text alone can't add one.
    for (platform::Data& certificate : HBRCertificatePinner::certificatesFromPEM(HBRBuiltInRootsPEM()))
        if (std::find(builtIn.begin(), builtIn.end(), HBRCertificatePinner::SHA256Fingerprint(certificate)) != builtIn.end())
            list.certificates.push_back(std::move(certificate));
    // Remembered so that the size test further down can tell whether a file contributed anything.
    const std::size_t builtInCount = list.certificates.size();

    const platform::Value* harbor = info.find("Harbor");
    const std::string* file = harbor ? (*harbor)["PinnedCertificatesFile"].asString() : nullptr;
    if (!file || file->empty()) {
        const std::string anchors = platform::NetworkEngine::defaultTransferOptions().trust.anchorCertificatesFile;
        if (!anchors.empty())
            for (platform::Data& certificate : HBRCertificatePinner::certificatesFromPEMFile(anchors))
                list.certificates.push_back(std::move(certificate));
    } else {
        // With the bundle at "/opt/app", "roots.pem" becomes "/opt/app/roots.pem", while
        // "/etc/roots.pem" is used unchanged.
        const std::string path = file->front() == '/' ? *file : bundlePath + "/" + *file;
        // Stays empty when the configuration lists no fingerprints, and then each certificate of
        // the file is skipped with a warning.
        std::vector<std::string> fingerprints;
        if (const platform::Array* listed = (*harbor)["PinnedCertificateFingerprints"].asArray())
            for (const platform::Value& entry : *listed)
                if (const std::string* text = entry.asString())
                    fingerprints.push_back(normalisedFingerprint(*text));
        for (platform::Data& certificate : HBRCertificatePinner::certificatesFromPEMFile(path)) {
            std::string fingerprint = HBRCertificatePinner::SHA256Fingerprint(certificate);
            if (std::find(fingerprints.begin(), fingerprints.end(), fingerprint) == fingerprints.end()) {
                platform::Log::warning(kCertificatePinnerLog, platform::strCat("Pinned certificate ", fingerprint,
                    " is not among the configured fingerprints; it is not trusted"));
                continue;
            }
            list.certificates.push_back(std::move(certificate));
        }
    }
    if (list.certificates.size() == builtInCount)
        return list; // the system store verifies; the built-in roots are in it
    // Roots from a file may be ones the system no longer carries: the pinned roots alone are the
    // anchors, so one file must hold them all.
    const std::string folder = platform::Container::cachesPath() + "/" + kHBRKitIdentifier;
    const std::string anchors = folder + "/pinned-roots.pem";
    auto files = platform::FileManager::defaultManager();
    if (auto made = files->createDirectoryAtPath(folder, platform::IntermediateDirectories::Create); !made) {
        if (!platform::StoreFaults::report(kCertificatePinnerLog, anchors, made.error()))
            platform::Log::error(kCertificatePinnerLog, "Could not keep the pinned roots: " + made.error().localizedDescription());
        return list;
    }
    // Each network client reads the roots when it starts, several in one launch: a file that already
    // holds these roots (written whole and flushed when it was made) is left as it is.
    const std::string text = HBRCertificatePinner::PEMFromCertificates(list.certificates);
    // A few certificates; anything far larger is no file of ours.
    constexpr std::uint64_t kLargestAnchorsFile = 1 << 20;
    platform::Result<platform::Data> kept = files->contentsAtPath(anchors, kLargestAnchorsFile);
    // Readable content that differs, for example after the configured roots changed, fails this
    // test; it counts as no damage and is simply replaced below.
    if (kept && std::string_view(reinterpret_cast<const char*>(kept->data()), kept->size()) == text) {
        list.anchorsFile = anchors;
        return list;
    }
    // A link, a pipe or a huge file where the roots belong goes aside before they are written anew.
    if (std::optional<std::string> why = kept ? std::nullopt : platform::DamagedFiles::damageOf(kept.error());
        why && !platform::DamagedFiles::setAside(kCertificatePinnerLog, anchors, *why, "the roots are written anew"))
        return list;
    if (auto written = files->writeFileAtomically(anchors, text); !written) {
        if (!platform::StoreFaults::report(kCertificatePinnerLog, anchors, written.error()))
            platform::Log::error(kCertificatePinnerLog, "Could not keep the pinned roots: " + written.error().localizedDescription());
        return list;
    }
    // Set only once the file is known to hold these roots, by the comparison above or by a
    // successful write.
    list.anchorsFile = anchors;
    return list;
}

const HBRPinnedCertificateList& HBRPinnedCertificates()
{
    // The first call builds the list and concurrent callers wait for it. A failure to write the
    // anchors file therefore lasts for the rest of the process, as nothing builds the list again.
    static const HBRPinnedCertificateList list = [] {
        auto bundle = platform::Bundle::mainBundle();
        return HBRPinnedCertificatesFromConfiguration(bundle->infoDictionary(), bundle->bundlePath());
    }();
    return list;
}
