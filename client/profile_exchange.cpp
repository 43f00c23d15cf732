#include "client/profile_exchange.h"

#include <cstdint>
#include <cstring>

#include "client/envelope.h"
#include "client/machine_attrs.h"
#include "client/store_results.h"
#include "client/xml_store.h"
#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"
#include "services/message/element_list.h"
#include "services/signing/message_signing.h"

namespace {

constexpr ErrorSite kSite{unit::kProfile};

constexpr std::uint16_t kLineAttrReplyType = 502;
constexpr std::uint16_t kLineAttrMessageIdentity = 724;
constexpr std::uint16_t kLineBuildAttrMessage = 861;
constexpr std::uint16_t kLineAttrReply = 992;
constexpr std::uint16_t kLineBuildRequest = 1178;
constexpr std::uint16_t kLineRequestIdentity = 1184;
constexpr std::uint16_t kLineResponseType = 1243;
constexpr std::uint16_t kLineResponseStatus = 1261;
constexpr std::uint16_t kLineProcessResponse = 1377;
constexpr std::uint16_t kLineAttributesTooLarge = 1378;

constexpr std::uint32_t kNoIdentity = 0x60000008;
constexpr std::uint32_t kStatusError = 0x7000001C;
constexpr std::uint32_t kTypeMismatch = 0x70000039;
constexpr std::uint32_t kStoreAttributeMissing = 0x730000A5;

constexpr char kTrue[] = "true";
constexpr char kTargetingProfile[] = "TARGETING_PROFILE";
constexpr char kProductGuid[] = "PRODUCT_GUID";
constexpr char kProductVersion[] = "PRODUCT_VERSION";

int TakeProfile(Product* product, UpdateClient* client, std::uint32_t restricted,
                ProductProfile** out, ErrorRecord* err) {
  if (product->profile == nullptr && !ProfileCreate(product, client, restricted, err)) return 0;
  *out = product->profile;
  return 1;
}

bool IsOneOf(const char* name, const char* const* names, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (PlatStrCmp(name, names[i]) == 0) return true;
  }
  return false;
}

// Deletes the attribute when it is there; one that is absent or deleted already is no failure.
int DeleteIfPresent(Product* product, UpdateClient* client, const char* name, ErrorRecord* err) {
  if (ProfileDeleteAttribute(product, client, kProfileDefaultGroup, name, err)) return 1;
  const std::uint32_t code = ErrGetCode(err);
  if (code != 0 && code != kStoreAttributeMissing) return 0;
  ErrClear(err);
  return 1;
}

int StripMachineFacts(Product* product, UpdateClient* client, ErrorRecord* err) {
  for (const char* name : kProfileSystemAttrs) {
    if (!DeleteIfPresent(product, client, name, err)) return 0;
  }
  for (const char* name : kProfileIdentifying) {
    if (!DeleteIfPresent(product, client, name, err)) return 0;
  }
  return 1;
}

int WriteSystemAttr(Product* product, UpdateClient* client, std::uint32_t index, ErrorRecord* err) {
  char* value = nullptr;
  // One that cannot be had is left out.
  if (!MachineAttrGet(index, &value, nullptr)) return 1;
  const int result = ProfileSetAttribute(product, client, kProfileDefaultGroup,
                                         kProfileSystemAttrs[index], value, err);
  TrackedFree(value);
  return result;
}

// What the attribute message takes from one group: nothing from the lists of hidden items,
// and from the Default group no identifying attribute while the profile disallows them.
struct GroupRule {
  bool sends;
  bool strips_identifying;
};

GroupRule RuleOf(const char* group, std::uint32_t disallow) {
  const bool hidden = PlatStrCmp(group, kProfileHiddenUpdates) == 0 ||
                      PlatStrCmp(group, kProfileHiddenMessages) == 0;
  return {!hidden, disallow != 0 && PlatStrCmp(group, kProfileDefaultGroup) == 0};
}

// Whether the attribute of a group with that rule goes into the attribute message.
bool Qualifies(const GroupRule& rule, const XmlStoreResult* attribute, std::uint32_t all) {
  if (!rule.sends || (all == 0 && attribute->status != kProfileToSend)) return false;
  if (PlatStrCmp(attribute->name, kProfileSegment) == 0) return false;
  return !(rule.strips_identifying &&
           IsOneOf(attribute->name, kProfileIdentifying, kProfileIdentifyingCount));
}

// The wire size of a string element as a list of elements holds it: the text with its NUL,
// or an empty element for no text.
std::uint32_t StringElementSize(const char* text) {
  return kElemHeaderSize + (text != nullptr ? PlatStrLen(text) + 1 : 0);
}

std::uint8_t* WriteHeader(std::uint8_t* out, std::uint64_t size, std::uint16_t tag,
                          std::uint32_t type) {
  StoreU32BE(out, static_cast<std::uint32_t>(size));
  StoreU16BE(out + 4, tag);
  out[6] = static_cast<std::uint8_t>(type);
  return out + kElemHeaderSize;
}

// Writes the string element of StringElementSize `size`.
std::uint8_t* WriteString(std::uint8_t* out, std::uint16_t tag, const char* text,
                          std::uint32_t size) {
  out = WriteHeader(out, size, tag, text != nullptr ? kElemString : kElemEmpty);
  if (text != nullptr) std::memcpy(out, text, size - kElemHeaderSize);
  return out + (size - kElemHeaderSize);
}

// One 0x4008 entry: {0x4009 group, 0x400A name, 0x400B value}, with the sizes of their
// string elements.
struct Entry {
  const char* group;
  const XmlStoreResult* attribute;
  std::uint32_t group_size;
  std::uint32_t name_size;
  std::uint32_t value_size;

  Entry(const char* g, std::uint32_t g_size, const XmlStoreResult* a)
      : group(g),
        attribute(a),
        group_size(g_size),
        name_size(StringElementSize(a->name)),
        value_size(StringElementSize(a->value)) {}
  std::uint64_t Size() const {
    return std::uint64_t{kElemHeaderSize} + group_size + name_size + value_size;
  }
  std::uint8_t* Write(std::uint8_t* out) const {
    out = WriteHeader(out, Size(), profile_tag::kAttribute, kElemList);
    out = WriteString(out, profile_tag::kGroup, group, group_size);
    out = WriteString(out, profile_tag::kName, attribute->name, name_size);
    return WriteString(out, profile_tag::kValue, attribute->value, value_size);
  }
};

// The 0x4007 element of the qualifying attributes, in store order, and what it carries; the
// texts move from `groups` to the carried list, each group's name to the entries of that
// group. The element's bytes are written in place, in the form an element list of the same
// entries serialises to: a profile of many attributes would otherwise cost an element, a list
// and three copies per attribute.
int CollectAttributes(XmlStoreGroupList* groups, std::uint32_t all, std::uint32_t disallow,
                      BinElement** out, ProfileSentAttr** sent, std::uint32_t* count,
                      ErrorRecord* err) {
  std::uint32_t qualifying = 0;
  std::uint64_t size = 0;
  for (std::uint32_t g = 0; g < groups->count; ++g) {
    const XmlStoreResultList* group = groups->groups[g];
    const GroupRule rule = RuleOf(group->group_name, disallow);
    const std::uint32_t group_size = StringElementSize(group->group_name);
    for (std::uint32_t i = 0; i < group->count; ++i) {
      if (!Qualifies(rule, group->items[i], all)) continue;
      ++qualifying;
      size += Entry(group->group_name, group_size, group->items[i]).Size();
    }
  }
  if (qualifying == 0) return 1;
  if (size > UINT32_MAX - kElemHeaderSize - sizeof(BinElement)) {
    return kSite.Fail(err::kMessageSerialize, kLineAttributesTooLarge, err);
  }
  auto* carried =
      static_cast<ProfileSentAttr*>(TrackedAllocZero(qualifying * sizeof(ProfileSentAttr), err));
  if (carried == nullptr) return 0;
  // The element and its value in one block, as the element lists make them.
  auto* element = static_cast<BinElement*>(
      TrackedAlloc(static_cast<std::uint32_t>(sizeof(BinElement) + size), err));
  if (element == nullptr) {
    TrackedFree(carried);
    return 0;
  }
  element->tag = profile_tag::kAttributes;
  element->type = kElemList;
  element->length = static_cast<std::uint32_t>(size);
  element->placement = kElemValueInside;
  element->value.bytes = element + 1;
  auto* at = reinterpret_cast<std::uint8_t*>(element + 1);
  std::uint32_t used = 0;
  for (std::uint32_t g = 0; g < groups->count; ++g) {
    XmlStoreResultList* group = groups->groups[g];
    char* const group_name = group->group_name;
    const GroupRule rule = RuleOf(group_name, disallow);
    const std::uint32_t group_size = StringElementSize(group_name);
    for (std::uint32_t i = 0; i < group->count; ++i) {
      XmlStoreResult* attribute = group->items[i];
      if (!Qualifies(rule, attribute, all)) continue;
      at = Entry(group_name, group_size, attribute).Write(at);
      group->group_name = nullptr;
      carried[used++] = ProfileSentAttr{group_name, attribute->name, attribute->value};
      attribute->name = nullptr;
      attribute->value = nullptr;
    }
  }
  *out = element;
  *sent = carried;
  *count = used;
  return 1;
}

// Default/Disallow among the listed groups: 1 when it is "true" and not deleted.
std::uint32_t StoredDisallow(const XmlStoreGroupList* groups) {
  for (std::uint32_t g = 0; g < groups->count; ++g) {
    const XmlStoreResultList* group = groups->groups[g];
    if (PlatStrCmp(group->group_name, kProfileDefaultGroup) != 0) continue;
    for (std::uint32_t i = 0; i < group->count; ++i) {
      const XmlStoreResult* attribute = group->items[i];
      if (PlatStrCmp(attribute->name, kProfileDisallow) == 0) {
        return attribute->status != kProfileDeleted && PlatStrCmp(attribute->value, kTrue) == 0 ? 1
                                                                                                : 0;
      }
    }
  }
  return 0;
}

int SignedRequestBytes(BinMessage** message, const IdentityData* identity, ByteBuffer** out,
                       ErrorRecord* err) {
  const int result = SigSignMessage(*message, 0, identity, err) && MsgToBuffer(*message, out, err);
  MsgFree(message);
  return result;
}

// The switches of a verified profile response's 0x4012 element.
int ReadSwitches(const BinElement* element, ProfileSwitches* switches, ErrorRecord* err) {
  BinElementList* children = nullptr;
  if (!ElemListFromElem(element, &children, err)) return 0;
  switches->response_received = 1;
  int result = 1;
  const std::uint32_t count = PtrArrayGetCount(children);
  for (std::uint32_t i = 0; result && i < count; ++i) {
    const auto* child = static_cast<const BinElement*>(PtrArrayGet(children, i, nullptr));
    if (ElemGetTag(child) == profile_tag::kCollect) {
      const char* text = ElemGetString(child);
      if (text != nullptr && PlatStrCmp(text, kTrue) == 0) switches->collect = 1;
    } else if (ElemGetTag(child) == profile_tag::kRequested) {
      BinElementList* names = nullptr;
      result = ElemListFromElem(child, &names, err);
      const std::uint32_t name_count = result ? PtrArrayGetCount(names) : 0;
      for (std::uint32_t n = 0; n < name_count; ++n) {
        const auto* name = static_cast<const BinElement*>(PtrArrayGet(names, n, nullptr));
        const char* text = ElemGetString(name);
        if (ElemGetTag(name) != profile_tag::kRequestedName || text == nullptr) continue;
        for (std::uint32_t s = 0; s < kProfileSystemAttrCount; ++s) {
          if (PlatStrCmp(text, kProfileSystemAttrs[s]) == 0) switches->requested[s] = 1;
        }
      }
      if (names != nullptr) ElemListFree(&names, nullptr);
    }
  }
  ElemListFree(&children, nullptr);
  return result;
}

int ActOnProfileResponse(UpdateClient* client, Product* product, const BinMessage* message,
                         ErrorRecord* err) {
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, 0, &profile, err)) return 0;
  profile->switches = ProfileSwitches{};
  const std::uint32_t count = MsgGetElemCount(message);
  for (std::uint32_t i = 0; i < count; ++i) {
    const BinElement* element = nullptr;
    if (!MsgGetElemAt(message, &element, i, err)) return 0;
    const std::uint32_t tag = ElemGetTag(element);
    if (tag == envelope_tag::kStatus && ElemGetU32(element) != kServerStatusSuccess) {
      return kSite.Fail(kStatusError, ElemGetU32(element), kLineResponseStatus, err);
    }
    if (tag == profile_tag::kSwitches && !ReadSwitches(element, &profile->switches, err)) {
      return 0;
    }
  }
  const ProfileSwitches switches = profile->switches;
  return ProfileFillSystemAttrs(client, product, &switches, err);
}

std::uint32_t WireLength(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

int ProfileFillSystemAttrs(UpdateClient* client, Product* product, const ProfileSwitches* switches,
                           ErrorRecord* err) {
  ProductProfile* profile = nullptr;
  if (product == nullptr || switches == nullptr) return kSite.Missing(kLineProcessResponse, err);
  if (!TakeProfile(product, client, 0, &profile, err) || !ProfileReadDisallow(profile, err)) {
    return 0;
  }
  const bool collect = switches->response_received == 0 || switches->collect != 0;
  if (profile->disallow != 0 || !collect) return StripMachineFacts(product, client, err);
  for (std::uint32_t i = 0; i < kProfileSystemAttrCount; ++i) {
    if (switches->response_received != 0 && switches->requested[i] == 0) continue;
    if (!WriteSystemAttr(product, client, i, err)) return 0;
  }
  return ProfileSetAttribute(product, client, kProfileDefaultGroup, kTargetingProfile, "yes",
                             err) &&
         ProfileSetAttribute(product, client, kProfileDefaultGroup, kProductGuid, profile->code,
                             err) &&
         ProfileSetAttribute(product, client, kProfileDefaultGroup, kProductVersion,
                             profile->version, err);
}

int BuildProfileAttrMessage(Product* product, UpdateClient* client, std::uint32_t all,
                            std::uint32_t refresh, BinMessage** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || client == nullptr || out == nullptr) {
    return kSite.Missing(kLineBuildAttrMessage, err);
  }
  if (client->identity == nullptr) return kSite.Fail(kNoIdentity, kLineAttrMessageIdentity, err);
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, refresh, &profile, err)) return 0;
  if (refresh != 0) {
    const ProfileSwitches switches = profile->switches;
    if (!ProfileFillSystemAttrs(client, product, &switches, err)) return 0;
  }
  XmlStoreGroupList* groups = nullptr;
  if (!ProfileSelectPath(profile, nullptr, nullptr, err) ||
      !XmlStoreListGroups(profile->store, &groups, err)) {
    return 0;
  }
  // Disallow as the same read found it: one pass over the store instead of two.
  profile->disallow = StoredDisallow(groups);
  BinElement* entries = nullptr;
  ProfileSentAttr* sent = nullptr;
  std::uint32_t count = 0;
  int result = CollectAttributes(groups, all, profile->disallow, &entries, &sent, &count, err);
  FreeGroupList(&groups, nullptr);
  if (!result || entries == nullptr) {
    // Nothing goes out, so nothing waits to be marked sent.
    if (result) ProfileRememberSent(profile, nullptr, 0);
    return result;
  }
  BinMessage* message = nullptr;
  if (!RequestCreate(&message, client, product, msg_type::kProfileAttributes, err)) {
    ElemFree(&entries);
    result = 0;
  } else {
    // The message takes the element, also when it fails.
    result = ElemListTake(message->elements, entries, err) &&
             SigSignMessage(message, 0, client->identity, err);
  }
  if (!result) {
    MsgFree(&message);
    ProfileFreeSent(&sent, &count);
    return 0;
  }
  ProfileRememberSent(profile, sent, count);
  *out = message;
  return 1;
}

int ProfileBuildAttrMessage(Product* product, UpdateClient* client, std::uint32_t all,
                            ByteBuffer** out, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr || out == nullptr) {
    return kSite.Missing(kLineBuildAttrMessage, err);
  }
  BinMessage* message = nullptr;
  if (!BuildProfileAttrMessage(product, client, all != 0 ? 1 : 0, 0, &message, err)) return 0;
  if (message == nullptr) return 1;
  const int result = MsgToBuffer(message, out, err);
  MsgFree(&message);
  return result;
}

int ProfileBuildRequest(UpdateClient* client, Product* product, ByteBuffer** out,
                        ErrorRecord* err) {
  ErrClear(err);
  if (client == nullptr || product == nullptr || out == nullptr) {
    return kSite.Missing(kLineBuildRequest, err);
  }
  if (client->identity == nullptr) return kSite.Fail(kNoIdentity, kLineRequestIdentity, err);
  BinMessage* message = nullptr;
  if (!RequestCreate(&message, client, product, msg_type::kProfileRequest, err)) return 0;
  return SignedRequestBytes(&message, client->identity, out, err);
}

int ProfileProcessResponse(UpdateClient* client, Product* product, const std::uint8_t* bytes,
                           std::uint32_t length, ServerErrorList* errors, ErrorRecord* err) {
  ErrClear(err);
  if (client == nullptr || product == nullptr || bytes == nullptr || length == 0) {
    return kSite.Missing(kLineProcessResponse, err);
  }
  BinMessage* message = nullptr;
  if (!MsgParse(&message, bytes, length, err)) return 0;
  const std::uint32_t type = MsgGetType(message);
  int result = 0;
  ProductProfile* profile = nullptr;
  if (type == msg_type::kStatusReply) {
    if (TakeProfile(product, client, 0, &profile, err)) {
      profile->switches = ProfileSwitches{};
      result = ResponseStatus(message, nullptr, errors, err);
    }
  } else if (type != msg_type::kProfileResponse) {
    result = kSite.Fail(kTypeMismatch, type, kLineResponseType, err);
  } else if (client->identity == nullptr) {
    result = kSite.Fail(kNoIdentity, kLineProcessResponse, err);
  } else if (SigVerifyMessage(client->identity, bytes, WireLength(bytes), nullptr, err)) {
    // Only a response that verifies may change what the profile collects and sends.
    result = ActOnProfileResponse(client, product, message, err);
  }
  MsgFree(&message);
  return result;
}

int ProfileProcessAttrReply(Product* product, UpdateClient* client, const std::uint8_t* bytes,
                            std::uint32_t length, std::uint32_t* status, ServerErrorList* errors,
                            ErrorRecord* err) {
  ErrClear(err);
  if (status != nullptr) *status = 0;
  if (product == nullptr || client == nullptr || bytes == nullptr || length == 0) {
    return kSite.Missing(kLineAttrReply, err);
  }
  BinMessage* message = nullptr;
  if (!MsgParse(&message, bytes, length, err)) return 0;
  const std::uint32_t type = MsgGetType(message);
  int result = 0;
  if (type != msg_type::kStatusReply) {
    result = kSite.Fail(kStatusError, type, kLineAttrReplyType, err);
  } else {
    result = ResponseStatus(message, status, errors, err) && ProfileMarkSent(product, client, err);
  }
  MsgFree(&message);
  return result;
}
