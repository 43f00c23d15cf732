#include "tests/support/code_signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/pe_builder.h"

extern char** environ;

namespace zyk::test {

struct Credential {
  std::string name;
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  std::string certificate_path;
  std::string key_path;
  ~Credential() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

namespace {

long next_serial = 0x5000;

EVP_PKEY* MakeKey(bool ec) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, ec ? "EC" : "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
      (ec ? EVP_PKEY_CTX_set_group_name(ctx, "P-256")
          : EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048)) == 1) {
    EVP_PKEY_keygen(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return false;
  const bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

bool AddSubject(X509_NAME* name, const CertSpec& spec) {
  for (const auto& [field, value] : spec.subject) {
    if (field == "CN" && spec.common_name_as_bmp) {
      std::string bmp;  // ASCII only: UTF-16BE by zero high bytes
      for (const char c : value) {
        bmp.push_back('\0');
        bmp.push_back(c);
      }
      if (X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_BMPSTRING,
                                     reinterpret_cast<const unsigned char*>(bmp.data()),
                                     static_cast<int>(bmp.size()), -1, 0) != 1) {
        return false;
      }
      continue;
    }
    // A common name goes in as a UTF8String of any length, as a hostile signer may write it.
    const int type = field == "CN" ? V_ASN1_UTF8STRING : MBSTRING_UTF8;
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), type,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      return false;
    }
  }
  return true;
}

bool WritePem(const std::string& path, X509* certificate, EVP_PKEY* key, bool aux = false) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = true;
  if (certificate != nullptr) {
    ok = (aux ? PEM_write_X509_AUX(file, certificate) : PEM_write_X509(file, certificate)) == 1;
  }
  if (ok && key != nullptr) {
    ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
  return std::fclose(file) == 0 && ok;
}

bool Run(const std::vector<std::string>& arguments, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RewriteSignature(std::vector<std::uint8_t>* image,
                      const std::function<void(pkcs7_st*)>& edit) {
  auto& b = *image;
  const std::uint32_t nt = Get32(b, 0x3C);
  const bool plus = b.at(nt + 24) == 0x0B && b.at(nt + 25) == 0x02;
  const std::uint32_t directory = nt + 24 + (plus ? 112 : 96) + 4 * 8;
  const std::uint32_t table = Get32(b, directory);
  const std::uint32_t length = Get32(b, table);
  if (length < 8 || table + std::size_t{length} > b.size()) return false;
  const unsigned char* p = b.data() + table + 8;
  PKCS7* message = d2i_PKCS7(nullptr, &p, length - 8);
  if (message == nullptr) return false;
  edit(message);
  unsigned char* der = nullptr;
  const int der_length = i2d_PKCS7(message, &der);
  PKCS7_free(message);
  if (der_length <= 0) return false;
  const std::uint32_t entry = 8 + static_cast<std::uint32_t>(der_length);
  const std::uint32_t padded = (entry + 7) & ~7u;
  b.resize(table);
  b.resize(table + padded, 0);
  Put32(b, table, entry);
  Put16(b, table + 4, 0x0200);
  Put16(b, table + 6, 0x0002);
  std::copy(der, der + der_length, b.begin() + table + 8);
  OPENSSL_free(der);
  Put32(b, directory + 4, padded);
  return true;
}

ScratchDir::ScratchDir() {
  const auto base = std::filesystem::temp_directory_path() / "zyk-test-XXXXXX";
  std::string pattern = base.string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool OsslsigncodeAvailable() {
  static const bool available = [] {
    ScratchDir scratch;
    return Run({"osslsigncode", "--version"}, scratch.File("version.log"));
  }();
  return available;
}

SigningKit::SigningKit(const std::string& folder) : folder_(folder) {}
SigningKit::~SigningKit() = default;

std::string SigningKit::CertificatePath(const Credential* credential) const {
  return credential->certificate_path;
}

const Credential* SigningKit::MakeCa(const std::string& name, long valid_until_days) {
  CertSpec spec;
  spec.valid_until_days = valid_until_days;
  spec.subject = {{"O", "Zykorin Test"}, {"CN", name}};
  spec.extended_key_usage.clear();
  return MakeLeaf(name, spec, nullptr);
}

const Credential* SigningKit::MakeLeaf(const std::string& name, const CertSpec& spec,
                                       const Credential* issuer) {
  auto credential = std::make_unique<Credential>();
  credential->name = name;
  credential->key = MakeKey(spec.ec_key);
  credential->certificate = X509_new();
  X509* x = credential->certificate;
  if (credential->key == nullptr || x == nullptr) return nullptr;
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++next_serial);
  X509_gmtime_adj(X509_getm_notBefore(x), spec.valid_from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.valid_until_days * 86400);
  X509_set_pubkey(x, credential->key);
  if (!AddSubject(X509_get_subject_name(x), spec)) return nullptr;
  X509* signer = issuer != nullptr ? issuer->certificate : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  const bool ca = issuer == nullptr;
  bool ok = AddExtension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
            AddExtension(x, signer, NID_key_usage,
                         ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
            AddExtension(x, signer, NID_subject_key_identifier, "hash");
  if (ok && !ca) ok = AddExtension(x, signer, NID_authority_key_identifier, "keyid");
  if (ok && !spec.extended_key_usage.empty()) {
    ok = AddExtension(x, signer, NID_ext_key_usage, spec.extended_key_usage.c_str());
  }
  if (ok && !spec.alt_emails.empty()) {
    std::string alt;
    for (const auto& email : spec.alt_emails) alt += (alt.empty() ? "email:" : ",email:") + email;
    ok = AddExtension(x, signer, NID_subject_alt_name, alt.c_str());
  }
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key : credential->key;
  if (!ok || X509_sign(x, signing_key, EVP_sha256()) == 0) return nullptr;
  credential->certificate_path = folder_ + "/" + name + ".pem";
  credential->key_path = folder_ + "/" + name + ".key";
  if (!WritePem(credential->certificate_path, x, nullptr) ||
      !WritePem(credential->key_path, nullptr, credential->key)) {
    return nullptr;
  }
  credentials_.push_back(std::move(credential));
  return credentials_.back().get();
}

bool SigningKit::WriteTrustStore(const Credential* ca, TrustMark mark,
                                 const std::string& path) const {
  if (mark == TrustMark::kNone) return WritePem(path, ca->certificate, nullptr);
  X509* marked = X509_dup(ca->certificate);
  if (marked == nullptr) return false;
  const bool ok = mark == TrustMark::kRejectCodeSigning
                      ? X509_add1_reject_object(marked, OBJ_nid2obj(NID_code_sign)) == 1
                      : X509_add1_trust_object(marked, OBJ_nid2obj(NID_server_auth)) == 1;
  const bool written = ok && WritePem(path, marked, nullptr, true);
  X509_free(marked);
  return written;
}

bool SigningKit::Sign(const std::string& in, const std::string& out, const Credential* signer,
                      const std::vector<const Credential*>& extra, const char* hash) const {
  const std::string chain = folder_ + "/chain.pem";
  {
    FILE* file = std::fopen(chain.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = PEM_write_X509(file, signer->certificate) == 1;
    for (const Credential* c : extra) ok = ok && PEM_write_X509(file, c->certificate) == 1;
    if (std::fclose(file) != 0 || !ok) return false;
  }
  std::remove(out.c_str());
  return Run({"osslsigncode", "sign", "-certs", chain, "-key", signer->key_path, "-h", hash, "-in",
              in, "-out", out},
             folder_ + "/osslsigncode.log");
}

}  // namespace zyk::test
