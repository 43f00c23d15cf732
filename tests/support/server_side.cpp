#include "tests/support/server_side.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace zyk::test::server {
namespace {

constexpr std::uint8_t kTypeU32 = 0;
constexpr std::uint8_t kTypeText = 2;
constexpr std::uint8_t kTypeList = 5;
constexpr std::uint8_t kTypeEmpty = 10;
constexpr std::uint8_t kTypeBlob = 11;
constexpr std::uint16_t kTagSignature = 106;

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("server side: ") + what);
}

struct View {
  std::uint16_t tag;
  std::uint8_t type;
  ByteSpan value;
};

std::vector<View> Elements(ByteSpan bytes) {
  std::vector<View> views;
  while (!bytes.empty()) {
    Check(bytes.size() >= 7, "element header cut");
    const std::uint32_t length = Get32(bytes.data());
    Check(length >= 7 && length <= bytes.size(), "element length");
    views.push_back({static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]), bytes[6],
                     bytes.subspan(7, length - 7)});
    bytes = bytes.subspan(length);
  }
  std::stable_sort(views.begin(), views.end(),
                   [](const View& a, const View& b) { return a.tag < b.tag; });
  return views;
}

void FeedCanonical(ByteSpan elements, Bytes& out) {
  for (const View& e : Elements(elements)) {
    if (e.tag == kTagSignature) continue;
    Put16(out, e.tag);
    out.push_back(e.type);
    if (e.type == kTypeList) {
      FeedCanonical(e.value, out);
    } else if (e.type != kTypeEmpty) {
      out.insert(out.end(), e.value.begin(), e.value.end());
    }
  }
}

ByteSpan Body(ByteSpan message) {
  Check(message.size() > 12 && Get32(message.data()) == message.size(), "message length");
  return message.subspan(12);
}

const EVP_MD* Digest(std::string_view name) {
  if (name == "SHA1") return EVP_sha1();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA512") return EVP_sha512();
  if (name == "MD5") return EVP_md5();
  throw std::invalid_argument("server side: digest " + std::string(name));
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bytes DigestSign(EVP_PKEY* key, const EVP_MD* md, ByteSpan data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t size = 0;
  Check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) == 1,
        "sign init");
  Bytes signature(size);
  Check(EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()) == 1, "sign");
  signature.resize(size);
  return signature;
}

class RsaSigner final : public Signer {
 public:
  RsaSigner(const EVP_MD* md, int bits)
      : md_(md), key_(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free) {
    Check(key_ != nullptr, "RSA key");
  }
  Bytes PublicKey() const override {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key_.get(), &der);
    Check(length > 0, "RSA public key");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
  }
  // PKCS #1 v1.5 signatures travel in their usual big-endian order.
  Bytes Sign(ByteSpan canonical) const override { return DigestSign(key_.get(), md_, canonical); }

 private:
  const EVP_MD* md_;
  PKey key_;
};

class EcdsaSigner final : public Signer {
 public:
  explicit EcdsaSigner(const char* curve) : key_(EVP_EC_gen(curve), EVP_PKEY_free) {
    Check(key_ != nullptr, "EC key");
    BIGNUM* order = nullptr;
    Check(EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_EC_ORDER, &order) == 1, "EC order");
    width_ = static_cast<std::size_t>(BN_num_bytes(order));
    BN_free(order);
  }
  Bytes PublicKey() const override {
    std::size_t size = 0;
    Check(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size) ==
              1,
          "EC point size");
    Bytes point(size);
    Check(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                          point.size(), &size) == 1,
          "EC point");
    point.resize(size);
    return point;
  }
  Bytes Sign(ByteSpan canonical) const override {
    const Bytes der = DigestSign(key_.get(), EVP_sha1(), canonical);
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())), ECDSA_SIG_free);
    Check(sig != nullptr, "ECDSA signature");
    Bytes out(2 * width_);
    Check(BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), static_cast<int>(width_)) > 0 &&
              BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + width_,
                           static_cast<int>(width_)) > 0,
          "ECDSA r, s");
    return out;
  }

 private:
  PKey key_;
  std::size_t width_ = 0;
};

}  // namespace

Bytes Element(std::uint16_t tag, std::uint8_t type, ByteSpan value) {
  Bytes out;
  Put32(out, static_cast<std::uint32_t>(value.size() + 7));
  Put16(out, tag);
  out.push_back(type);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes U32(std::uint16_t tag, std::uint32_t value) {
  Bytes bytes;
  Put32(bytes, value);
  return Element(tag, kTypeU32, bytes);
}

Bytes Text(std::uint16_t tag, std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return Element(tag, kTypeText, bytes);
}

Bytes Blob(std::uint16_t tag, ByteSpan bytes) {
  return Element(tag, kTypeBlob, bytes);
}

Bytes List(std::uint16_t tag, const std::vector<Bytes>& elements) {
  Bytes value;
  for (const Bytes& e : elements) value.insert(value.end(), e.begin(), e.end());
  return Element(tag, kTypeList, value);
}

std::uint16_t Checksum(ByteSpan message) {
  std::uint16_t sum1 = 0xFF;
  std::uint16_t sum2 = 0xFF;
  const auto fold = [](std::uint16_t s) {
    return static_cast<std::uint16_t>((s & 0xFF) + (s >> 8));
  };
  for (std::size_t block = 0; block < message.size(); block += 21) {
    const std::size_t end = std::min(message.size(), block + 21);
    for (std::size_t i = block; i < end; ++i) {
      if (i != 6 && i != 7) sum1 = static_cast<std::uint16_t>(sum1 + message[i]);
      sum2 = static_cast<std::uint16_t>(sum2 + sum1);
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  return static_cast<std::uint16_t>(fold(sum2) << 8 | fold(sum1));
}

void Reseal(Bytes& message) {
  const std::uint16_t sum = Checksum(message);
  message[6] = static_cast<std::uint8_t>(sum >> 8);
  message[7] = static_cast<std::uint8_t>(sum);
}

Bytes Message(const std::vector<Bytes>& elements) {
  Bytes out(12, 0);
  for (const Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
  const auto total = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
  Reseal(out);
  return out;
}

Bytes Canonical(ByteSpan message) {
  Bytes out;
  FeedCanonical(Body(message), out);
  return out;
}

namespace {
constexpr int kMaxParseDepth = 32;

std::vector<Parsed> ParseElements(ByteSpan bytes, int depth) {
  Check(depth < kMaxParseDepth, "lists nested too deep");
  std::vector<Parsed> out;
  while (!bytes.empty()) {
    Check(bytes.size() >= 7, "element header cut");
    const std::uint32_t length = Get32(bytes.data());
    Check(length >= 7 && length <= bytes.size(), "element length");
    Parsed element;
    element.tag = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    element.type = bytes[6];
    element.value.assign(bytes.begin() + 7, bytes.begin() + length);
    if (element.type == kTypeList) element.children = ParseElements(element.value, depth + 1);
    out.push_back(std::move(element));
    bytes = bytes.subspan(length);
  }
  return out;
}
}  // namespace

std::uint32_t Parsed::U32() const {
  Check(type == kTypeU32 && value.size() == 4, "not a u32 element");
  return Get32(value.data());
}

std::string Parsed::Text() const {
  Check(type == kTypeText && !value.empty() && value.back() == 0, "not a text element");
  return std::string(value.begin(), value.end() - 1);
}

std::vector<std::uint16_t> Parsed::Tags() const {
  std::vector<std::uint16_t> tags;
  for (const Parsed& child : children) tags.push_back(child.tag);
  return tags;
}

const Parsed* Parsed::Find(std::uint16_t wanted) const {
  for (const Parsed& child : children) {
    if (child.tag == wanted) return &child;
  }
  return nullptr;
}

const Parsed& Parsed::Child(std::uint16_t wanted) const {
  const Parsed* found = Find(wanted);
  Check(found != nullptr, "no such element");
  return *found;
}

Parsed ParseMessage(ByteSpan message) {
  const ByteSpan body = Body(message);
  Check((message[6] << 8 | message[7]) == Checksum(message), "checksum");
  Parsed root;
  root.type = kTypeList;
  root.value.assign(body.begin(), body.end());
  root.children = ParseElements(body, 0);
  return root;
}

Bytes KeySpec(std::string_view mac_name, ByteSpan key) {
  Bytes spec = Text(1, mac_name);
  const Bytes bits = U32(2, static_cast<std::uint32_t>(key.size() * 8));
  const Bytes bytes = Blob(3, key);
  spec.insert(spec.end(), bits.begin(), bits.end());
  spec.insert(spec.end(), bytes.begin(), bytes.end());
  return spec;
}

Bytes IdentityBlob(const Identity& identity) {
  std::vector<Bytes> elements = {
      Text(111, identity.publisher),
      U32(108, identity.signature_type),
      U32(83, identity.algorithm_id),
      U32(114, 0),
  };
  if (!identity.slot0.empty()) elements.push_back(Blob(115, identity.slot0));
  if (!identity.slot1.empty()) elements.push_back(Blob(140, identity.slot1));
  if (!identity.slot4.empty()) elements.push_back(Blob(250, identity.slot4));
  for (std::uint32_t option : identity.crypto_options) elements.push_back(U32(110, option));
  elements.push_back(Blob(112, KeySpec(identity.mac_name, identity.mac_key)));
  if (!identity.text.empty()) elements.push_back(Text(128, identity.text));
  elements.insert(elements.end(), identity.extra.begin(), identity.extra.end());
  return Message(elements);
}

bool VerifyRequestMac(ByteSpan request, std::string_view mac_name, ByteSpan key) {
  Bytes mac;
  int signatures = 0;
  for (const View& e : Elements(Body(request))) {
    if (e.tag != kTagSignature) continue;
    ++signatures;
    std::map<std::uint16_t, Bytes> fields;
    for (const View& f : Elements(e.value)) fields[f.tag].assign(f.value.begin(), f.value.end());
    const Bytes five{0, 0, 0, 5};
    const Bytes zero{0, 0, 0, 0};
    const Bytes two{0, 0, 0, 2};
    if (fields[108] != five || fields[83] != zero || fields[146] != two) return false;
    mac = fields[107];
  }
  if (signatures != 1) return false;
  const EVP_MD* md = Digest(mac_name == "HmacMD5" ? "MD5" : "SHA1");
  const Bytes canonical = Canonical(request);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(HMAC(md, key.data(), static_cast<int>(key.size()), canonical.data(), canonical.size(),
             expected, &length) != nullptr,
        "HMAC");
  return mac == Bytes(expected, expected + length);
}

std::unique_ptr<Signer> MakeRsaSigner(std::string_view digest, int bits) {
  return std::make_unique<RsaSigner>(Digest(digest), bits);
}

std::unique_ptr<Signer> MakeEcdsaSigner(int curve_index) {
  static const char* const kCurves[] = {"sect113r1", "sect163k1", "sect239k1"};
  if (curve_index < 0 || curve_index > 2) throw std::invalid_argument("server side: curve");
  return std::make_unique<EcdsaSigner>(kCurves[curve_index]);
}

Bytes SignatureElement(const std::vector<Bytes>& elements, const Signer& signer,
                       const SignatureFields& fields) {
  std::vector<Bytes> nested = {U32(108, fields.signature_type), U32(83, fields.algorithm_id),
                               U32(146, fields.key_slot)};
  if (fields.key_revision != 0) nested.push_back(U32(147, fields.key_revision));
  if (fields.extra_check != 0) nested.push_back(U32(160, fields.extra_check));
  nested.push_back(Blob(107, signer.Sign(Canonical(Message(elements)))));
  return List(kTagSignature, nested);
}

Bytes SignedResponse(std::vector<Bytes> elements, const Signer& signer,
                     const SignatureFields& fields) {
  Bytes signature = SignatureElement(elements, signer, fields);
  elements.push_back(std::move(signature));
  return Message(elements);
}

}  // namespace zyk::test::server
