#pragma once
// HBRCertificatePinner: the kits trust their own services only through a short list of root
// certificates. A server is accepted when the platform verified its chain (host name, validity) with
// the pinned roots as the only anchors and the chain ends in one of them; anything else is refused,
// and a pinner with no roots refuses every server.
//
// The pinned list (HBRPinnedCertificates) starts with the roots built into the program: those of the
// kits' public roots that this system's certificate store still carries (HBRBuiltInRoots.cpp). The
// others come from configuration: the information dictionary's "Harbor" dictionary names a PEM file
// ("PinnedCertificatesFile", relative to the bundle or absolute) and the SHA-256 fingerprints its
// roots must have ("PinnedCertificateFingerprints", hex, colons allowed); a root whose fingerprint is
// not listed is left out. Without that entry the roots the process was told to trust
// (NetworkEngine's anchors file: ze-weather --ca, the tests' CA) are added. Verification then uses
// the pinned roots alone as anchors (a PEM file of them all, written to the caches once per process);
// with only built-in roots, the system store verifies and the chain must end in one of them.
// Pinning does not depend on any debug switch.
//
// Thread: any; the pinner is immutable, HBRPinnedCertificates is built once.

#include "platform/core/Value.h"
#include "platform/net/ServerTrust.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct HBRPinnedCertificateList {
    std::vector<platform::Data> certificates; // DER
    std::string anchorsFile;                  // PEM file holding them (may hold more); empty: none
};

class HBRCertificatePinner {
public:
    // The certificate when `bytes` are one DER certificate, else nothing.
    static std::optional<platform::Data> createCertificationWithData(const std::uint8_t* bytes, std::size_t length);
    // The DER certificates of a PEM file, in file order; empty when unreadable.
    static std::vector<platform::Data> certificatesFromPEMFile(const std::string& path);
    // The same for PEM text.
    static std::vector<platform::Data> certificatesFromPEM(std::string_view text);
    // PEM text of DER certificates.
    static std::string PEMFromCertificates(const std::vector<platform::Data>& certificates);
    static std::string SHA256Fingerprint(const platform::Data& certificate);

    // `anchorsFile`: a PEM file of the roots, used as the only anchors of the platform's verification.
    // Empty: the platform's own anchors verify, and the chain must still end in `certificates`.
    explicit HBRCertificatePinner(std::vector<platform::Data> certificates, std::string anchorsFile = {});

    const std::vector<platform::Data>& certificates() const { return certificates_; }

    // Whether a verified chain ends in one of the pinned roots.
    bool evaluateTrust(const platform::ServerTrust& trust) const;
    // The trust settings a session uses to apply this pinner on top of `base`.
    platform::TLSTrustSettings trustSettings(const platform::TLSTrustSettings& base) const;

private:
    const std::vector<platform::Data> certificates_;
    const std::string anchorsFile_;
};

// The SHA-256 fingerprints (lower-case hex) of the roots built into the program, and their PEM text.
std::span<const std::string_view> HBRBuiltInRootFingerprints();
std::string_view HBRBuiltInRootsPEM();

// The pinned roots (see the class comment), read once per process.
const HBRPinnedCertificateList& HBRPinnedCertificates();
// The same rules over a given information dictionary and bundle folder, without caching.
HBRPinnedCertificateList HBRPinnedCertificatesFromConfiguration(const platform::Dictionary& info,
    const std::string& bundlePath);
