// Publisher signatures of files: the stand-in for WinVerifyTrust with the action
// WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface, no revocation checks and a file
// subject, and for the signer's name as CryptQueryObject, CryptMsgGetParam
// (CMSG_SIGNER_INFO_PARAM), CertFindCertificateInStore (CERT_FIND_SUBJECT_CERT) and
// CertGetNameStringW (CERT_NAME_SIMPLE_DISPLAY_TYPE) give it.
//
// Only PE images carry signatures here: Authenticode, the first WIN_CERTIFICATE of revision
// 2 and type PKCS_SIGNED_DATA in the image's certificate table, checked with OpenSSL:
// - the PKCS#7 SignedData holds an SpcIndirectDataContent whose data is SpcPeImageData
//   and whose digest (SHA-1, SHA-256, SHA-384 or SHA-512) equals the image's Authenticode
//   digest: every byte of the file except the CheckSum field, the certificate-table
//   directory entry and the certificate table, which must end the file;
// - exactly one signer, whose certificate the message carries (found by issuer and
//   serial number); its authenticated attributes hold the messageDigest of the
//   SpcIndirectDataContent (its content octets) and, when present, the content type, and
//   carry the signer's signature (RSA PKCS#1 v1.5 or ECDSA);
// - the signer's certificate chains, through the certificates the message carries, to a
//   trusted root of the trust store: the system's CA certificates (OpenSSL's default
//   locations, /etc/ssl/certs on Debian) unless a test names another; trust is asked for
//   object signing, so a root marked as rejected or as trusted only for other uses fails;
//   every certificate of the chain that lists extended key usages lists code signing (or
//   any usage); validity is checked at the current time.
// Not done: timestamps (counter-signatures are ignored, so an expired signing certificate
// fails even when the signature was timestamped), nested signatures, catalog signatures,
// other file formats, revocation (as WTD_REVOKE_NONE asks).
//
// Results are HRESULTs as unsigned numbers, next to their constants below. After
// 0x800B0100 (not signed) the thread's last error gives the reason: 0x800B0100 for a PE
// image without a signature, 0x800B0003 for a file that is not a PE image, or the Windows
// error of a file that cannot be opened or read (2, 3, 5, 223, 1921, ...) or whose
// certificate table is damaged (193). After any other result the last error is the result.
#pragma once

#include <cstdint>

#include "platform/byte_source.h"

namespace plat {

// Never a result; a last error the callers know.
inline constexpr std::uint32_t kTrustEProviderUnknown = 0x800B0001;
// As a result: the signed data is not SpcPeImageData. As a last error: not a PE image.
inline constexpr std::uint32_t kTrustESubjectFormUnknown = 0x800B0003;
// A chain failure without a more specific result, for example a root the store trusts
// only for other uses.
inline constexpr std::uint32_t kTrustESubjectNotTrusted = 0x800B0004;
// No signature: no certificate table, no PKCS_SIGNED_DATA entry of revision 2, not a PE
// image, a damaged certificate table, or a file that cannot be read (see the last error).
inline constexpr std::uint32_t kTrustENoSignature = 0x800B0100;
// A certificate of the chain is expired or not yet valid.
inline constexpr std::uint32_t kCertEExpired = 0x800B0101;
// The chain ends in a self-signed root that the store does not hold.
inline constexpr std::uint32_t kCertEUntrustedRoot = 0x800B0109;
// No chain to a certificate of the store can be built.
inline constexpr std::uint32_t kCertEChaining = 0x800B010A;
// A certificate of the chain lists extended key usages without code signing.
inline constexpr std::uint32_t kCertEWrongUsage = 0x800B0110;
// The store marks the root as rejected for object signing.
inline constexpr std::uint32_t kTrustEExplicitDistrust = 0x800B0111;
// The signer's certificate is not in the message.
inline constexpr std::uint32_t kTrustENoSignerCert = 0x80096002;
// A certificate's own signature does not verify.
inline constexpr std::uint32_t kTrustECertSignature = 0x80096004;
// The image's digest differs, data follows the certificate table, the messageDigest or
// content-type attribute is missing or differs, or the signature does not verify.
inline constexpr std::uint32_t kTrustEBadDigest = 0x80096010;
// A certificate that signs others is not a CA certificate, or a path length is exceeded.
inline constexpr std::uint32_t kTrustEBasicConstraints = 0x80096019;
// A digest algorithm other than SHA-1, SHA-256, SHA-384 and SHA-512.
inline constexpr std::uint32_t kCryptEUnknownAlgo = 0x80091002;
// A message that is not SignedData, of another content type, or with several signers.
inline constexpr std::uint32_t kCryptEBadMsg = 0x8009200D;
// A SignedData without a signer.
inline constexpr std::uint32_t kCryptENoSigner = 0x8009200E;
// An administrator's policy on Windows; never a result here.
inline constexpr std::uint32_t kCryptESecuritySettings = 0x80092026;
// The signature's DER encoding runs past its certificate-table entry.
inline constexpr std::uint32_t kCryptEAsn1Eod = 0x80093102;
// The signature is not a DER PKCS#7 message, or its SpcIndirectDataContent does not decode.
inline constexpr std::uint32_t kCryptEAsn1BadTag = 0x8009310B;

// WinVerifyTrust on the file at the Windows-form `path` (NativePathFromWindows; opened for
// reading only, never through a symbolic link, regular files only).
std::uint32_t WinVerifyTrustFile(const char16_t* path);
// The same checks on an image already at hand.
std::uint32_t VerifyImageTrust(const ByteSource& image);

// The simple display name of the signer of the file's signature, in UTF-16 with its NUL:
// the first commonName of the subject, else its first organizationalUnitName, else its
// first organizationName, else its first emailAddress (each looked for in the subject,
// then in the directoryName entries of the subjectAltName extension), else the first
// rfc822Name of the subjectAltName, else the subject's first attribute of any type, else
// an empty text. Attribute texts of every ASN.1 string type are converted to Unicode.
//
// *count is set to the units the name needs with its NUL; with a `capacity` of 0 nothing is
// written. A name that does not fit is not cut: 122 and nothing written. Nothing is
// verified here: the caller verifies first. Other results are those of WinVerifyTrustFile
// for a file without a readable signature (0x800B0100 with the reason as last error, the
// decoding results), 0x80096002 when the signer's certificate is not in the message, and
// 87 for bad arguments.
std::uint32_t GetSignerDisplayName(const char16_t* path, char16_t* name, std::uint32_t capacity,
                                   std::uint32_t* count);
std::uint32_t GetImageSignerDisplayName(const ByteSource& image, char16_t* name,
                                        std::uint32_t capacity, std::uint32_t* count);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Makes the publisher-signature checks trust the certificates of the PEM file `ca_file`,
// with the trust settings of its "TRUSTED CERTIFICATE" entries, instead of the system's CA
// certificates (null: the system's again). A file that cannot be read trusts nothing.
void SetTrustStoreFile(const char* ca_file);

// Scope guard for SetTrustStoreFile.
class TrustStoreScope {
 public:
  explicit TrustStoreScope(const char* ca_file) { SetTrustStoreFile(ca_file); }
  ~TrustStoreScope() { SetTrustStoreFile(nullptr); }
  TrustStoreScope(const TrustStoreScope&) = delete;
  TrustStoreScope& operator=(const TrustStoreScope&) = delete;
};

// Makes WinVerifyTrustFile answer `verdict` without reading the file (null: check files
// again).
struct TrustVerdict {
  std::uint32_t result;
  std::uint32_t last_error;
};
void PinTrustVerdict(const TrustVerdict* verdict);

// Scope guard for PinTrustVerdict.
class TrustVerdictScope {
 public:
  explicit TrustVerdictScope(const TrustVerdict& verdict) { PinTrustVerdict(&verdict); }
  ~TrustVerdictScope() { PinTrustVerdict(nullptr); }
  TrustVerdictScope(const TrustVerdictScope&) = delete;
  TrustVerdictScope& operator=(const TrustVerdictScope&) = delete;
};

}  // namespace plat::testing
