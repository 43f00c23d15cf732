/*
 * Checks the Authenticode signature of a PE image and reads its signer's display name. The
 * certificate table yields a PKCS #7 message whose indirect data states the image's digest; the
 * signer's attributes state the digest of that data, and the signer's key signs the attributes.
 * Verification follows these links from image to certificate, then judges the certificate's chain
 * against the trust store, and the first step that fails decides the result. The name lookup
 * shares only the decoding, so getting a name does not mean the signature holds.
 */
#include "platform/trust.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pe_image.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace plat {
namespace {

// Test seams.
bool store_file_set = false;
// Used only while store_file_set is true; otherwise OpenSSL's default paths apply. No lock guards
// these seam variables, so they are to be set while no check is running.
std::string store_file;
bool verdict_pinned = false;
testing::TrustVerdict pinned_verdict{};

// OIDs in their DER content form.
constexpr std::uint8_t kSpcIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                0x82, 0x37, 0x02, 0x01, 0x04};
// Expected as the data type inside the indirect data; any other type means the digest was not
// stated for a PE image.
constexpr std::uint8_t kSpcPeImageDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                               0x82, 0x37, 0x02, 0x01, 0x0F};

constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;

// The function's return value and the thread's last error. Apart from a pinned verdict, the two
// differ only through NotSigned.
struct Verdict {
  std::uint32_t result;
  std::uint32_t last_error;
};

constexpr Verdict kTrusted{0, 0};

Verdict Fails(std::uint32_t result) {
  return {result, result};
}

// "Not signed", with the reason the caller reads as the last error.
Verdict NotSigned(std::uint32_t reason) {
  // A file that cannot be read and one without a signature share this result; only the last error
  // tells them apart.
  return {kTrustENoSignature, reason};
}

// These deleters let every early return below release its OpenSSL objects.
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
struct ObjectFree {
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// A cursor over DER bytes: definite lengths only, every length checked before use.
struct Der {
  // Borrowed: the buffer behind it must outlive the cursor and every cursor read from it.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// kShort means the input ends before the element does, kBad a wrong tag or an unsupported length
// form. LoadSignature reports a truncated message with its own code.
enum class DerRead { kOk, kBad, kShort };

// Reads one element with the given tag and moves *in past it. *content receives the octets after
// the header, *whole the header too. On failure neither *in nor the outputs change, so a caller
// may go on from the same place.
DerRead ReadTlv(Der* in, std::uint8_t tag, Der* content, Der* whole = nullptr) {
  if (in->size < 2 || in->data[0] != tag) return DerRead::kBad;
  std::size_t header = 2;
  std::size_t length = in->data[1];
  // The high bit marks the long form, whose low seven bits count the length bytes: 30 82 01 0A has
  // two of them, giving length 266 and header 4.
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow; more than four bytes would
    // describe an element beyond 4 GiB.
    if (bytes == 0 || bytes > 4) return DerRead::kBad;
    if (in->size < 2 + bytes) return DerRead::kShort;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | in->data[2 + i];
    header += bytes;
  }
  // header is at most in->size by now, so the subtraction cannot wrap, whereas header + length
  // might where size_t has 32 bits.
  if (length > in->size - header) return DerRead::kShort;
  if (whole != nullptr) *whole = {in->data, header + length};
  *content = {in->data + header, length};
  in->data += header + length;
  in->size -= header + length;
  return DerRead::kOk;
}

bool SameOid(const Der& content, const std::uint8_t* oid, std::size_t oid_size) {
  return content.size == oid_size && std::memcmp(content.data, oid, oid_size) == 0;
}

bool SameOid(const ASN1_OBJECT* object, const std::uint8_t* oid, std::size_t oid_size) {
  // The lengths are compared first, so memcmp stays within both arrays; a missing object matches
  // nothing.
  return object != nullptr && static_cast<std::size_t>(OBJ_length(object)) == oid_size &&
         std::memcmp(OBJ_get0_data(object), oid, oid_size) == 0;
}

// The digests accepted both for the image and for the signer's attributes. Both callers report
// null as an unknown algorithm, so adding a case here widens both checks.
const EVP_MD* DigestForNid(int nid) {
  switch (nid) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// An OID's whole TLV to a digest.
const EVP_MD* DigestForOid(const Der& whole) {
  // The decoder advances the pointer it is given, so it gets a copy. It also expects tag and
  // length, which is why the whole TLV is kept.
  const unsigned char* p = whole.data;
  std::unique_ptr<ASN1_OBJECT, ObjectFree> object(
      d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(whole.size)));
  return object ? DigestForNid(OBJ_obj2nid(object.get())) : nullptr;
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//   messageDigest SEQUENCE { SEQUENCE { algorithm OID, parameters ANY OPTIONAL }, OCTET STRING } }
struct IndirectData {
  Der content;  // the SEQUENCE's content octets: what the messageDigest covers
  Der data_type;
  Der digest_algorithm;  // the OID's whole TLV
  Der digest;
};

// Fills *out with views into encoding and copies nothing. The optional value and parameters are
// skipped unread, because each inner sequence is read only as far as its OID.
bool ParseIndirectData(Der encoding, IndirectData* out) {
  Der data;
  Der digest_info;
  Der algorithm;
  Der cursor;
  if (ReadTlv(&encoding, kTagSequence, &out->content) != DerRead::kOk) return false;
  // The copy is advanced instead of out->content, which must keep all its octets for the
  // messageDigest check.
  cursor = out->content;
  if (ReadTlv(&cursor, kTagSequence, &data) != DerRead::kOk ||
      ReadTlv(&cursor, kTagSequence, &digest_info) != DerRead::kOk ||
      ReadTlv(&data, kTagOid, &out->data_type) != DerRead::kOk ||
      ReadTlv(&digest_info, kTagSequence, &algorithm) != DerRead::kOk ||
      ReadTlv(&digest_info, kTagOctetString, &out->digest) != DerRead::kOk) {
    return false;
  }
  Der oid;
  return ReadTlv(&algorithm, kTagOid, &oid, &out->digest_algorithm) == DerRead::kOk;
}

// The decoded signature of an image.
struct Signature {
  // Owns what signer and indirect_encoding point into, so both are valid only as long as this
  // message.
  std::unique_ptr<PKCS7, Pkcs7Free> message;
  PKCS7_SIGNER_INFO* signer = nullptr;  // owned by message
  Der indirect_encoding;                // owned by message
  std::uint32_t table_offset = 0;
  std::uint32_t table_size = 0;
  PeLayout layout;
};

// Finds and decodes the image's signed message, down to its one signer and the
// SpcIndirectDataContent's encoding.
Verdict LoadSignature(const ByteSource& image, Signature* out) {
  if (const auto error = PeReadLayout(image, &out->layout)) {
    // A file that is no PE image gets its own reason; other errors pass through as the last error.
    // The result is "not signed" either way.
    return NotSigned(error == win::kBadExeFormat ? kTrustESubjectFormUnknown : error);
  }
  std::vector<std::uint8_t> table;
  if (const auto error = PeReadCertificateTable(image, out->layout, &out->table_offset, &table)) {
    return NotSigned(error);
  }
  // An image without a certificate table is the ordinary unsigned file.
  if (table.empty()) return NotSigned(kTrustENoSignature);
  out->table_size = static_cast<std::uint32_t>(table.size());
  bool found = false;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (const auto error = PeFindSignedData(table, &found, &offset, &length)) {
    return NotSigned(error);
  }
  if (!found) return NotSigned(kTrustENoSignature);

  Der blob{table.data() + offset, length};
  Der outer_check = blob;
  Der ignored;
  // d2i_PKCS7 returns null for truncated and for malformed input alike, so truncation is looked
  // for first. Any other outcome of this read is left to the decoder.
  if (ReadTlv(&outer_check, kTagSequence, &ignored) == DerRead::kShort) {
    return Fails(kCryptEAsn1Eod);
  }
  const unsigned char* p = blob.data;
  // The decoded message holds its own copies, so the local table may go when this function
  // returns.
  out->message.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size)));
  if (!out->message) return Fails(kCryptEAsn1BadTag);
  PKCS7* message = out->message.get();
  if (!PKCS7_type_is_signed(message) || message->d.sign == nullptr) return Fails(kCryptEBadMsg);
  PKCS7* contents = message->d.sign->contents;
  if (contents == nullptr ||
      !SameOid(contents->type, kSpcIndirectDataOid, sizeof kSpcIndirectDataOid)) {
    return Fails(kCryptEBadMsg);
  }
  // OpenSSL does not know this content type and keeps its value as a generic ASN1_TYPE, reached
  // through d.other.
  const ASN1_TYPE* content = contents->d.other;
  if (content == nullptr || content->type != V_ASN1_SEQUENCE ||
      content->value.sequence == nullptr) {
    return Fails(kCryptEAsn1BadTag);
  }
  // For a SEQUENCE the generic type keeps the complete encoding, tag and length included;
  // ParseIndirectData therefore starts by reading that header.
  out->indirect_encoding = {ASN1_STRING_get0_data(content->value.sequence),
                            static_cast<std::size_t>(ASN1_STRING_length(content->value.sequence))};
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message);
  const int signer_count = signers == nullptr ? 0 : sk_PKCS7_SIGNER_INFO_num(signers);
  if (signer_count == 0) return Fails(kCryptENoSigner);
  // The later steps look at a single signer, so a message with several is refused instead of being
  // judged by one of them.
  if (signer_count != 1) return Fails(kCryptEBadMsg);
  out->signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (out->signer == nullptr || out->signer->issuer_and_serial == nullptr) {
    return Fails(kCryptENoSigner);
  }
  return kTrusted;
}

// Finds the certificate among those carried in the message, by issuer and serial number. The
// result is borrowed from the message and must not be freed; null means it carries no match.
X509* SignerCertificate(const Signature& signature) {
  const PKCS7_ISSUER_AND_SERIAL* id = signature.signer->issuer_and_serial;
  STACK_OF(X509)* certificates = signature.message->d.sign->cert;
  if (certificates == nullptr || id->issuer == nullptr || id->serial == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(certificates, id->issuer, id->serial);
}

// Feeds [begin, end) of the image to the digest; 0 or the read error.
std::uint32_t HashRange(const ByteSource& image, std::uint64_t begin, std::uint64_t end,
                        EVP_MD_CTX* md, std::vector<std::uint8_t>* buffer) {
  while (begin < end) {
    // The minimum is taken in 64 bits before the cast. With a 65,536-byte buffer, a range of
    // 150,000 bytes is read as 65,536, 65,536 and 18,928.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, buffer->size()));
    if (const auto error = image.Read(begin, buffer->data(), piece)) return error;
    if (EVP_DigestUpdate(md, buffer->data(), piece) != 1) return win::kNotEnoughMemory;
    begin += piece;
  }
  return win::kSuccess;
}

// The Authenticode digest of the image: everything before the certificate table except
// the CheckSum field and the certificate-table directory entry.
Verdict ImageDigest(const ByteSource& image, const Signature& signature, const EVP_MD* type,
                    std::uint8_t* digest, unsigned int* digest_size) {
  const std::uint64_t checksum = signature.layout.checksum_field;
  const std::uint64_t entry = signature.layout.DirectoryEntryOffset(kPeDirectorySecurity);
  const std::uint64_t table = signature.table_offset;
  // The skipped fields must lie in this order and before the table. HashRange treats a range that
  // runs backwards as empty, so without this check parts of the image would drop out of the digest
  // unnoticed.
  if (checksum + 4 > entry || entry + 8 > table) return NotSigned(win::kBadExeFormat);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), type, nullptr) != 1)
    return NotSigned(win::kNotEnoughMemory);
  std::vector<std::uint8_t> buffer(64 * 1024);
  // With the checksum at 216, the entry at 280 and the table at 5000, the bytes hashed are 0 to
  // 215, 220 to 279 and 288 to 4999. The skipped parts change when a signature is added, so they
  // cannot be covered by it.
  const std::uint64_t ranges[3][2] = {{0, checksum}, {checksum + 4, entry}, {entry + 8, table}};
  for (const auto& range : ranges) {
    if (const auto error = HashRange(image, range[0], range[1], md.get(), &buffer)) {
      return NotSigned(error);
    }
  }
  if (EVP_DigestFinal_ex(md.get(), digest, digest_size) != 1)
    return NotSigned(win::kNotEnoughMemory);
  return kTrusted;
}

// The authenticated attributes: the content type and messageDigest of the indirect data,
// and the signer's signature over them.
Verdict CheckSignerInfo(const Signature& signature, const IndirectData& indirect, X509* signer) {
  PKCS7_SIGNER_INFO* info = signature.signer;
  // The signer's own digest algorithm, which may differ from the one the indirect data names for
  // the image.
  const EVP_MD* type = info->digest_alg == nullptr
                           ? nullptr
                           : DigestForNid(OBJ_obj2nid(info->digest_alg->algorithm));
  if (type == nullptr) return Fails(kCryptEUnknownAlgo);
  // Without attributes nothing would link the signer to the indirect data in the form checked
  // here, so the message is refused.
  if (info->auth_attr == nullptr || sk_X509_ATTRIBUTE_num(info->auth_attr) == 0) {
    return Fails(kTrustEBadDigest);
  }
  // This attribute may be absent, but if present it must name the indirect data type.
  const ASN1_TYPE* content_type = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
  if (content_type != nullptr &&
      (content_type->type != V_ASN1_OBJECT ||
       !SameOid(content_type->value.object, kSpcIndirectDataOid, sizeof kSpcIndirectDataOid))) {
    return Fails(kTrustEBadDigest);
  }
  // Looked up by type: an attribute value of another ASN.1 type is no digest.
  const ASN1_TYPE* message_digest = PKCS7_get_signed_attribute(info, NID_pkcs9_messageDigest);
  const ASN1_OCTET_STRING* claimed =
      message_digest != nullptr && message_digest->type == V_ASN1_OCTET_STRING
          ? message_digest->value.octet_string
          : nullptr;
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // The digest covers the content octets without the SEQUENCE header, as PKCS #7 lays down. The
  // claimed length is compared before memcmp reads that many bytes.
  if (claimed == nullptr ||
      EVP_Digest(indirect.content.data, indirect.content.size, digest, &digest_size, type,
                 nullptr) != 1 ||
      static_cast<unsigned int>(ASN1_STRING_length(claimed)) != digest_size ||
      std::memcmp(ASN1_STRING_get0_data(claimed), digest, digest_size) != 0) {
    return Fails(kTrustEBadDigest);
  }

  // The signature covers the attributes' DER encoding as a SET OF.
  unsigned char* encoded = nullptr;
  // In the message the attributes carry a context tag in place of the SET tag, so they are encoded
  // anew. Given a null pointer the encoder allocates the buffer, which the next statement takes
  // over; a size of 0 or less is caught below.
  const int encoded_size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(info->auth_attr), &encoded,
                                         ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  std::unique_ptr<unsigned char, OpenSslFree> attributes(encoded);
  EVP_PKEY* key = X509_get0_pubkey(signer);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // OpenSSL reports a mismatch as 0 and other failures as 0 or a negative number, so only exactly
  // 1 counts as verified.
  if (encoded_size <= 0 || key == nullptr || !md || info->enc_digest == nullptr ||
      EVP_DigestVerifyInit(md.get(), nullptr, type, nullptr, key) != 1 ||
      EVP_DigestVerify(md.get(), ASN1_STRING_get0_data(info->enc_digest),
                       static_cast<std::size_t>(ASN1_STRING_length(info->enc_digest)),
                       attributes.get(), static_cast<std::size_t>(encoded_size)) != 1) {
    return Fails(kTrustEBadDigest);
  }
  return kTrusted;
}

// Pairs an OpenSSL verification error with the result reported for it; an error without a row
// becomes kTrustESubjectNotTrusted in ChainResult.
struct ChainErrorMapping {
  int error;
  std::uint32_t result;
};

constexpr ChainErrorMapping kChainErrors[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, kCertEChaining},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kCertEChaining},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, kCertEChaining},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kCertEUntrustedRoot},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, kCertEUntrustedRoot},
    {X509_V_ERR_CERT_NOT_YET_VALID, kCertEExpired},
    {X509_V_ERR_CERT_HAS_EXPIRED, kCertEExpired},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, kTrustECertSignature},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, kTrustECertSignature},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, kTrustECertSignature},
    {X509_V_ERR_INVALID_CA, kTrustEBasicConstraints},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, kTrustEBasicConstraints},
    {X509_V_ERR_INVALID_PURPOSE, kCertEWrongUsage},
};

// OpenSSL rejects a root both when it is marked as rejected for object signing and when
// it is trusted only for other uses; only the first is an explicit distrust.
bool RejectsObjectSigning(X509* root) {
  // The list belongs to the certificate and is null when it carries no rejections; a null
  // certificate counts as not rejecting.
  STACK_OF(ASN1_OBJECT)* rejected = root == nullptr ? nullptr : X509_get0_reject_objects(root);
  for (int i = 0; rejected != nullptr && i < sk_ASN1_OBJECT_num(rejected); ++i) {
    const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(rejected, i));
    // A rejection for any usage includes object signing.
    if (nid == NID_code_sign || nid == NID_anyExtendedKeyUsage) return true;
  }
  return false;
}

std::uint32_t ChainResult(int error) {
  for (const auto& m : kChainErrors) {
    if (m.error == error) return m.result;
  }
  return kTrustESubjectNotTrusted;
}

// Builds and checks the signer's chain against the trust store, for object signing.
Verdict CheckChain(const Signature& signature, X509* signer) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  // The context refers to the store; declared after it, it is freed first.
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> context(X509_STORE_CTX_new());
  if (!store || !context) return Fails(kTrustESubjectNotTrusted);
  // A store that cannot be loaded holds nothing, and every chain then fails to build.
  if (store_file_set) {
    X509_STORE_load_file(store.get(), store_file.c_str());
  } else {
    X509_STORE_set_default_paths(store.get());
  }
  // The message's certificates are offered only as links for building the chain; being in the
  // message does not make one a trust anchor.
  if (X509_STORE_CTX_init(context.get(), store.get(), signer, signature.message->d.sign->cert) !=
      1) {
    return Fails(kTrustESubjectNotTrusted);
  }
  // Demands that the root be accepted for object signing, not merely be present in the store. No
  // verification time is set, so validity periods are compared with the current time.
  X509_STORE_CTX_set_trust(context.get(), X509_TRUST_OBJECT_SIGN);
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    if (error == X509_V_ERR_CERT_REJECTED) {
      // The certificate at which verification stopped tells an explicit distrust from a root that
      // is accepted only for other uses.
      return Fails(RejectsObjectSigning(X509_STORE_CTX_get_current_cert(context.get()))
                       ? kTrustEExplicitDistrust
                       : kTrustESubjectNotTrusted);
    }
    return Fails(ChainResult(error));
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    // UINT32_MAX when the certificate does not restrict its uses.
    const std::uint32_t usages = X509_get_extended_key_usage(sk_X509_value(chain, i));
    // Applies to every certificate in the chain, the root included. One that lists its usages must
    // name code signing or any usage; an unrestricted one has all bits set and passes.
    if ((usages & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) return Fails(kCertEWrongUsage);
  }
  return kTrusted;
}

// The order of the steps decides which error is reported when several apply: an altered image
// gives kTrustEBadDigest even if its chain would fail too.
Verdict Verify(const ByteSource& image) {
  Signature signature;
  if (const Verdict v = LoadSignature(image, &signature); v.result != 0) return v;
  IndirectData indirect;
  if (!ParseIndirectData(signature.indirect_encoding, &indirect)) return Fails(kCryptEAsn1BadTag);
  if (!SameOid(indirect.data_type, kSpcPeImageDataOid, sizeof kSpcPeImageDataOid)) {
    return Fails(kTrustESubjectFormUnknown);
  }
  // The image is hashed with the algorithm that the indirect data names, since the result is
  // compared with the digest stored beside it.
  const EVP_MD* type = DigestForOid(indirect.digest_algorithm);
  if (type == nullptr) return Fails(kCryptEUnknownAlgo);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (const Verdict v = ImageDigest(image, signature, type, digest, &digest_size); v.result != 0) {
    return v;
  }
  // Bytes after the certificate table would be covered by no digest.
  if (std::uint64_t{signature.table_offset} + signature.table_size != image.Size() ||
      indirect.digest.size != digest_size ||
      std::memcmp(indirect.digest.data, digest, digest_size) != 0) {
    return Fails(kTrustEBadDigest);
  }
  X509* signer = SignerCertificate(signature);
  if (signer == nullptr) return Fails(kTrustENoSignerCert);
  // Until this succeeds the indirect data is only a claim; it ties the digest just compared to the
  // signer's key.
  if (const Verdict v = CheckSignerInfo(signature, indirect, signer); v.result != 0) return v;
  return CheckChain(signature, signer);
}

// An attribute's text in UTF-8; false when it cannot be converted or holds a NUL (a name
// with a NUL would compare equal to its own prefix).
bool EntryText(const X509_NAME_ENTRY* entry, std::string* out) {
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  unsigned char* utf8 = nullptr;
  // On success OpenSSL allocates the UTF-8 copy, which is freed through the owner below; a
  // negative length means there is nothing to free.
  const int length = value == nullptr ? -1 : ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return false;
  std::unique_ptr<unsigned char, OpenSslFree> owned(utf8);
  out->assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  return out->find('\0') == std::string::npos;
}

// The first attribute of type `nid` in `name`: 1 found, 0 none, -1 not convertible.
int FirstOfType(const X509_NAME* name, int nid, std::string* out) {
  // The last argument is the position to search after, so -1 starts with the first entry.
  const int index = name == nullptr ? -1 : X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return 0;
  return EntryText(X509_NAME_get_entry(name, index), out) ? 1 : -1;
}

// CERT_NAME_SIMPLE_DISPLAY_TYPE; false when the chosen text cannot be converted.
bool SimpleDisplayName(X509* certificate, std::string* out) {
  out->clear();
  const X509_NAME* subject = X509_get_subject_name(certificate);
  std::unique_ptr<GENERAL_NAMES, NamesFree> alt_names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  const int alt_count = alt_names ? sk_GENERAL_NAME_num(alt_names.get()) : 0;
  // Each type is looked for in the subject and then in the alternative directory names before the
  // next type is tried. A common name in an alternative name therefore wins over an organization
  // in the subject.
  for (const int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    int found = FirstOfType(subject, nid, out);
    for (int i = 0; found == 0 && i < alt_count; ++i) {
      const GENERAL_NAME* alt = sk_GENERAL_NAME_value(alt_names.get(), i);
      if (alt->type == GEN_DIRNAME) found = FirstOfType(alt->d.directoryName, nid, out);
    }
    // Text that cannot be converted ends the search with a failure; it does not fall back to a
    // less specific name.
    if (found != 0) return found > 0;
  }
  for (int i = 0; i < alt_count; ++i) {
    const GENERAL_NAME* alt = sk_GENERAL_NAME_value(alt_names.get(), i);
    if (alt->type != GEN_EMAIL) continue;
    const ASN1_IA5STRING* email = alt->d.rfc822Name;
    out->assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(email)),
                static_cast<std::size_t>(ASN1_STRING_length(email)));
    // Plain ASCII is valid UTF-8 as it stands, so these bytes need no conversion once NUL and
    // values above 0x7F are ruled out.
    for (const char c : *out) {
      if (c == '\0' || static_cast<unsigned char>(c) > 0x7F) return false;
    }
    return true;
  }
  // As a last resort the subject's first entry is taken, whatever its type; an empty subject
  // leaves the text empty and still counts as success.
  if (X509_NAME_entry_count(subject) > 0) return EntryText(X509_NAME_get_entry(subject, 0), out);
  return true;
}

// Clears OpenSSL's per-thread error queue, so that entries left by this check do not show up in a
// later, unrelated OpenSSL call. The last error is written on success too, as 0.
std::uint32_t Finish(const Verdict& verdict) {
  ERR_clear_error();
  win::SetLastError(verdict.last_error);
  return verdict.result;
}

// For errors met outside a Verdict, where result and last error are the same.
std::uint32_t Fail(std::uint32_t error) {
  ERR_clear_error();
  win::SetLastError(error);
  return error;
}

}  // namespace

std::uint32_t VerifyImageTrust(const ByteSource& image) {
  return Finish(Verify(image));
}

std::uint32_t WinVerifyTrustFile(const char16_t* path) {
  // A pinned verdict answers before the path is even opened. VerifyImageTrust does not consult it.
  if (verdict_pinned) return Finish({pinned_verdict.result, pinned_verdict.last_error});
  ReadOnlyFile file;
  if (const auto error = file.Open(path)) return Finish(NotSigned(error));
  return VerifyImageTrust(file);
}

std::uint32_t GetImageSignerDisplayName(const ByteSource& image, char16_t* name,
                                        std::uint32_t capacity, std::uint32_t* count) {
  if (count == nullptr || (name == nullptr && capacity != 0)) return Fail(win::kInvalidParameter);
  *count = 0;
  Signature signature;
  // Only decodes the message; neither digest, signature nor chain is checked on this path.
  if (const Verdict v = LoadSignature(image, &signature); v.result != 0) return Finish(v);
  X509* signer = SignerCertificate(signature);
  if (signer == nullptr) return Fail(kTrustENoSignerCert);
  std::string utf8;
  std::u16string wide;
  if (!SimpleDisplayName(signer, &utf8)) return Fail(win::kNoUnicodeTranslation);
  if (const auto error = Utf8ToUtf16(utf8, &wide)) return Fail(error);
  // Keeps the size plus its terminator within 32 bits.
  if (wide.size() >= UINT32_MAX) return Fail(win::kInsufficientBuffer);
  *count = static_cast<std::uint32_t>(wide.size() + 1);
  if (capacity == 0) return Finish(kTrusted);
  // *count keeps the needed size here, while the earlier failures leave it at 0.
  if (capacity < *count) return Fail(win::kInsufficientBuffer);
  // *count includes the terminator that c_str supplies: a name of three letters gives 4 and copies
  // 8 bytes.
  std::memcpy(name, wide.c_str(), sizeof(char16_t) * *count);
  return Finish(kTrusted);
}

std::uint32_t GetSignerDisplayName(const char16_t* path, char16_t* name, std::uint32_t capacity,
                                   std::uint32_t* count) {
  // Checked here as well, because *count is written before the file is opened.
  if (count == nullptr || (name == nullptr && capacity != 0)) return Fail(win::kInvalidParameter);
  *count = 0;
  ReadOnlyFile file;
  if (const auto error = file.Open(path)) return Finish(NotSigned(error));
  return GetImageSignerDisplayName(file, name, capacity, count);
}

namespace testing {

void SetTrustStoreFile(const char* ca_file) {
  // Null goes back to OpenSSL's default paths. The path is copied, so the caller's string need not
  // stay alive.
  store_file_set = ca_file != nullptr;
  store_file = ca_file != nullptr ? ca_file : "";
}

void PinTrustVerdict(const TrustVerdict* verdict) {
  verdict_pinned = verdict != nullptr;
  // Copied, so the caller's struct may go out of scope while the pin holds; null lifts the pin.
  if (verdict != nullptr) pinned_verdict = *verdict;
}

}  // namespace testing
}  // namespace plat
