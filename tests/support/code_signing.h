// Code-signing fixtures: a scratch folder, a test CA and signing certificates made with
// OpenSSL at test time, and Authenticode signatures made with osslsigncode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct pkcs7_st;  // OpenSSL's PKCS7

namespace zyk::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// True when osslsigncode can be started.
bool OsslsigncodeAvailable();
inline constexpr const char kNoOsslsigncode[] =
    "osslsigncode is not installed (tools/install-deps installs it); signing tests skipped";

struct CertSpec {
  // Subject attributes in order, by their short names ("CN", "O", "OU", "C", "emailAddress").
  std::vector<std::pair<std::string, std::string>> subject;
  bool common_name_as_bmp = false;                 // encode CN as a BMPString instead of UTF8String
  std::vector<std::string> alt_emails;             // subjectAltName rfc822Name entries
  std::string extended_key_usage = "codeSigning";  // empty: no extension
  long valid_from_days = -1;                       // relative to now
  long valid_until_days = 30;
  bool ec_key = false;  // P-256 instead of RSA 2048
};

// Decodes the signature of the signed PE `image`, lets `edit` change the message, and
// writes it back as the image's only certificate-table entry (the table ends the file).
bool RewriteSignature(std::vector<std::uint8_t>* image, const std::function<void(pkcs7_st*)>& edit);

struct Credential;  // a certificate with its key, written as PEM files

class SigningKit {
 public:
  explicit SigningKit(const std::string& folder);
  ~SigningKit();
  SigningKit(const SigningKit&) = delete;
  SigningKit& operator=(const SigningKit&) = delete;

  // A self-signed CA; its certificate is written to <folder>/<name>.pem.
  const Credential* MakeCa(const std::string& name, long valid_until_days = 30);
  // A certificate issued by `issuer` (a CA made here).
  const Credential* MakeLeaf(const std::string& name, const CertSpec& spec,
                             const Credential* issuer);
  std::string CertificatePath(const Credential* credential) const;

  enum class TrustMark { kNone, kRejectCodeSigning, kTrustServerAuthOnly };
  // Writes `ca` as a trust store file, with trust settings as asked.
  bool WriteTrustStore(const Credential* ca, TrustMark mark, const std::string& path) const;

  // Signs the PE `in` into `out` with `signer`, the message carrying the signer's
  // certificate and `extra` ones. `hash` is an osslsigncode digest name ("sha256", "sha1").
  bool Sign(const std::string& in, const std::string& out, const Credential* signer,
            const std::vector<const Credential*>& extra = {}, const char* hash = "sha256") const;

 private:
  std::string folder_;
  std::vector<std::unique_ptr<Credential>> credentials_;
};

}  // namespace zyk::test
