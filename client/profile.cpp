#include "client/profile.h"

#include <cstdint>

#include "client/language.h"
#include "client/machine_attrs.h"
#include "client/store_results.h"
#include "client/xml_store.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kSite{unit::kProfile};

constexpr std::uint16_t kLineSelect = 109;
constexpr std::uint16_t kLineNoCode = 185;
constexpr std::uint16_t kLineNoVersion = 191;
constexpr std::uint16_t kLineSetAttribute = 522;
constexpr std::uint16_t kLineDeleteGroup = 583;
constexpr std::uint16_t kLineGetAttribute = 663;
constexpr std::uint16_t kLineSetDisallow = 1073;
constexpr std::uint16_t kLineGetDisallow = 1109;
constexpr std::uint16_t kLineDestroy = 1136;

constexpr std::uint32_t kNoCode = 0x60000004;
constexpr std::uint32_t kNoVersion = 0x60000005;

constexpr char kCollectionName[] = "ProductProfile";
constexpr char kDeletedValue[] = " ";
constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";

bool Empty(const char* text) {
  return text == nullptr || *text == '\0';
}

bool IsIdentifying(const char* name) {
  for (const char* identifying : kProfileIdentifying) {
    if (PlatStrCmp(name, identifying) == 0) return true;
  }
  return false;
}

void FreeProfile(ProductProfile* profile) {
  TrackedFree(profile->code);
  TrackedFree(profile->version);
  ProfileFreeSent(&profile->sent, &profile->sent_count);
  TrackedFree(profile);
}

// The stored value and status of the selected attribute, read without recording anything;
// 0 when it cannot be read.
int ReadSelected(XmlStore* store, char** value, std::uint32_t* status) {
  std::uint32_t length = 0;
  return XmlStoreGetAttribute(store, value, &length, status, nullptr);
}

// The product's profile; a new one is made with `restricted`.
int TakeProfile(Product* product, UpdateClient* client, std::uint32_t restricted,
                ProductProfile** out, ErrorRecord* err) {
  if (product->profile == nullptr && !ProfileCreate(product, client, restricted, err)) return 0;
  *out = product->profile;
  return 1;
}

int MakeProfile(Product* product, ErrorRecord* err) {
  auto* profile = static_cast<ProductProfile*>(TrackedAllocZero(sizeof(ProductProfile), err));
  if (profile == nullptr) return 0;
  int result = 1;
  if (product->code == nullptr) {
    result = kSite.Fail(kNoCode, kLineNoCode, err);
  } else if (product->version == nullptr) {
    result = kSite.Fail(kNoVersion, kLineNoVersion, err);
  }
  result =
      result && PlatStrDup(product->code, &profile->code, err) &&
      PlatStrDup(product->version, &profile->version, err) &&
      XmlStoreOpen(&profile->store, xml_store_kind::kProductProfile, profile->code, nullptr, err) &&
      ProfileSelectPath(profile, nullptr, nullptr, err) &&
      XmlStoreCreateCollection(profile->store, err);
  if (!result) {
    ProfileDestroy(&profile, nullptr);
    return 0;
  }
  product->profile = profile;
  return 1;
}

}  // namespace

int ProfileSelectPath(ProductProfile* profile, const char* group, const char* name,
                      ErrorRecord* err) {
  if (profile == nullptr || profile->code == nullptr || profile->version == nullptr) {
    return kSite.Missing(kLineSelect, err);
  }
  // Opened again: the session's storage directory may have changed since.
  return XmlStoreOpen(&profile->store, xml_store_kind::kProductProfile, profile->code, nullptr,
                      err) &&
         XmlStoreSetCollectionName(profile->store, kCollectionName, err) &&
         XmlStoreSetCollectionId(profile->store, profile->code, err) &&
         XmlStoreSetGroupName(profile->store, group, err) &&
         XmlStoreSetAttributeName(profile->store, name, err);
}

int ProfileCreate(Product* product, UpdateClient* client, std::uint32_t restricted,
                  ErrorRecord* err) {
  if (product == nullptr) return kSite.Missing(kLineSelect, err);
  const bool made = product->profile == nullptr;
  if (made && !MakeProfile(product, err)) return 0;
  // Disallow first, so that a disallowed profile never gets identifying defaults.
  if (!ProfileReadDisallow(product->profile, err) ||
      !ProfileFillDefaults(product, client, restricted, err)) {
    if (made) ProfileDestroy(&product->profile, nullptr);
    return 0;
  }
  return 1;
}

int ProfileDestroy(ProductProfile** holder, ErrorRecord* err) {
  if (holder == nullptr || *holder == nullptr) return kSite.Missing(kLineDestroy, err);
  ProductProfile* profile = *holder;
  int result = 1;
  if (profile->store != nullptr) result = XmlStoreClose(&profile->store, 0, err);
  FreeProfile(profile);
  *holder = nullptr;
  return result;
}

int ProfileFillDefaults(Product* product, UpdateClient* client, std::uint32_t restricted,
                        ErrorRecord* err) {
  ProductProfile* profile = product->profile;
  MachineAttrList* list = nullptr;
  std::uint32_t count = 0;
  // As the product's getter has it: a stored text that breaks the rule gives no LANGUAGE.
  const char* language = LanguageOrDefault(product->language);
  if (!MachineAttrListBuild(language, &list, &count, err)) return 0;
  const bool all = restricted == 0 && profile->disallow == 0;
  int result = 1;
  for (std::uint32_t i = 0; result && i < count; ++i) {
    const char* name = nullptr;
    const char* value = nullptr;
    if (!GetAttributePair(list, i, &name, &value)) continue;
    if (PlatStrCmp(name, kProfileSegment) == 0) {
      char* stored = nullptr;
      std::uint32_t status = 0;
      const bool kept = ProfileSelectPath(profile, kProfileDefaultGroup, name, err) &&
                        ReadSelected(profile->store, &stored, &status) && status != kProfileDeleted;
      TrackedFree(stored);
      if (kept) continue;
    } else if (!all && IsIdentifying(name)) {
      continue;
    }
    result = ProfileSetAttribute(product, client, kProfileDefaultGroup, name, value, err);
  }
  FreeAttributeList(&list);
  return result;
}

int ProfileWriteAttr(Product* product, UpdateClient* /*client*/, const char* group,
                     const char* name, const char* value, std::uint32_t status, ErrorRecord* err) {
  if (product == nullptr || Empty(group) || Empty(name) || Empty(value)) {
    return kSite.Missing(kLineSetAttribute, err);
  }
  return ProfileSelectPath(product->profile, group, name, err) &&
         XmlStoreSetAttribute(product->profile->store, value, PlatStrLen(value), 0, status, err);
}

int ProfileReadDisallow(ProductProfile* profile, ErrorRecord* err) {
  if (!ProfileSelectPath(profile, kProfileDefaultGroup, kProfileDisallow, err)) return 0;
  char* value = nullptr;
  std::uint32_t status = 0;
  profile->disallow = ReadSelected(profile->store, &value, &status) && status != kProfileDeleted &&
                              PlatStrCmp(value, kTrue) == 0
                          ? 1
                          : 0;
  TrackedFree(value);
  return 1;
}

int ProfileGetAttribute(Product* product, UpdateClient* client, const char* group, const char* name,
                        char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || Empty(group) || Empty(name) || out == nullptr) {
    return kSite.Missing(kLineGetAttribute, err);
  }
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, 0, &profile, err) ||
      !ProfileSelectPath(profile, group, name, err)) {
    return 0;
  }
  char* value = nullptr;
  std::uint32_t length = 0;
  std::uint32_t status = 0;
  if (!XmlStoreGetAttribute(profile->store, &value, &length, &status, err)) return 0;
  if (status == kProfileDeleted) {
    // Absent to the caller; not a failure of the store.
    TrackedFree(value);
    ErrClear(err);
    return 0;
  }
  *out = value;
  return 1;
}

int ProfileSetAttribute(Product* product, UpdateClient* client, const char* group, const char* name,
                        const char* value, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || Empty(group) || Empty(name) || Empty(value)) {
    return kSite.Missing(kLineSetAttribute, err);
  }
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, 0, &profile, err) ||
      !ProfileSelectPath(profile, group, name, err)) {
    return 0;
  }
  char* stored = nullptr;
  std::uint32_t status = 0;
  const bool same = ReadSelected(profile->store, &stored, &status) && status != kProfileDeleted &&
                    PlatStrCmp(stored, value) == 0;
  TrackedFree(stored);
  if (same) return 1;
  return ProfileWriteAttr(product, client, group, name, value, kProfileToSend, err);
}

int ProfileDeleteAttribute(Product* product, UpdateClient* client, const char* group,
                           const char* name, ErrorRecord* err) {
  char* value = nullptr;
  if (!ProfileGetAttribute(product, client, group, name, &value, err)) return 0;
  TrackedFree(value);
  return ProfileWriteAttr(product, client, group, name, kDeletedValue, kProfileDeleted, err);
}

int ProfileDeleteGroup(Product* product, UpdateClient* client, const char* group,
                       ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || Empty(group)) return kSite.Missing(kLineDeleteGroup, err);
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, 0, &profile, err) ||
      !ProfileSelectPath(profile, group, nullptr, err)) {
    return 0;
  }
  XmlStoreResultList* attributes = nullptr;
  if (!XmlStoreListGroup(profile->store, &attributes, err)) return 0;
  int result = 1;
  for (std::uint32_t i = 0; result && i < attributes->count; ++i) {
    result = ProfileWriteAttr(product, client, group, attributes->items[i]->name, kDeletedValue,
                              kProfileDeleted, err);
  }
  FreeGroupResult(&attributes, nullptr);
  return result;
}

int ProfileGetDisallow(Product* product, UpdateClient* client, std::uint32_t* out,
                       ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = 0;
  if (product == nullptr || out == nullptr) return kSite.Missing(kLineGetDisallow, err);
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, 0, &profile, err) || !ProfileReadDisallow(profile, err)) {
    return 0;
  }
  *out = profile->disallow;
  return 1;
}

int ProfileSetDisallow(Product* product, UpdateClient* client, std::uint32_t value,
                       ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr) return kSite.Missing(kLineSetDisallow, err);
  const std::uint32_t disallow = value != 0 ? 1 : 0;
  ProductProfile* profile = nullptr;
  if (!TakeProfile(product, client, disallow, &profile, err)) return 0;
  if (profile->disallow == disallow) return 1;
  if (!ProfileWriteAttr(product, client, kProfileDefaultGroup, kProfileDisallow,
                        disallow != 0 ? kTrue : kFalse, kProfileToSend, err)) {
    return 0;
  }
  profile->disallow = disallow;
  return 1;
}

void ProfileFreeSent(ProfileSentAttr** sent, std::uint32_t* count) {
  if (*sent != nullptr) {
    for (std::uint32_t i = 0; i < *count; ++i) {
      // A group's text goes with the last of the entries that share it.
      if (i + 1 == *count || (*sent)[i + 1].group != (*sent)[i].group) {
        TrackedFree((*sent)[i].group);
      }
      TrackedFree((*sent)[i].name);
      TrackedFree((*sent)[i].value);
    }
    TrackedFree(*sent);
  }
  *sent = nullptr;
  *count = 0;
}

void ProfileRememberSent(ProductProfile* profile, ProfileSentAttr* sent, std::uint32_t count) {
  ProfileFreeSent(&profile->sent, &profile->sent_count);
  profile->sent = sent;
  profile->sent_count = count;
}

int ProfileMarkSent(Product* product, UpdateClient* client, ErrorRecord* err) {
  if (product == nullptr) return kSite.Missing(kLineSetAttribute, err);
  ProductProfile* profile = product->profile;
  if (profile == nullptr) return 1;
  int result = 1;
  for (std::uint32_t i = 0; i < profile->sent_count; ++i) {
    const ProfileSentAttr& sent = profile->sent[i];
    if (!ProfileSelectPath(profile, sent.group, sent.name, err)) return 0;
    char* stored = nullptr;
    std::uint32_t status = 0;
    const bool unchanged = ReadSelected(profile->store, &stored, &status) &&
                           status == kProfileToSend && PlatStrCmp(stored, sent.value) == 0;
    TrackedFree(stored);
    if (unchanged) {
      result =
          ProfileWriteAttr(product, client, sent.group, sent.name, sent.value, kProfileSent, err);
    }
  }
  ProfileFreeSent(&profile->sent, &profile->sent_count);
  return result;
}
