#include "client/product.h"

#include <cstdint>

#include "client/client.h"
#include "client/language.h"
#include "client/machine_attrs.h"
#include "client/profile.h"
#include "client/store_results.h"
#include "client/update_list.h"
#include "client/usage_store.h"
#include "client/xml_store.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kSite{unit::kProduct};

constexpr std::uint16_t kLineNoCode = 183;
constexpr std::uint16_t kLineOpen = 588;
constexpr std::uint16_t kLineOpenNotRegistered = 605;
constexpr std::uint16_t kLineOpenVersion = 613;
constexpr std::uint16_t kLineOpenPlatform = 621;
constexpr std::uint16_t kLineOpenLanguage = 629;
constexpr std::uint16_t kLineDestroy = 658;
constexpr std::uint16_t kLineGetCode = 735;
constexpr std::uint16_t kLineSetVersion = 755;
constexpr std::uint16_t kLineGetVersion = 776;
constexpr std::uint16_t kLineNoVersion = 781;
constexpr std::uint16_t kLineSetLanguage = 801;
constexpr std::uint16_t kLineSetLanguageRule = 824;
constexpr std::uint16_t kLineGetLanguage = 852;
constexpr std::uint16_t kLineGetLanguageRule = 865;
constexpr std::uint16_t kLineSetPlatform = 886;
constexpr std::uint16_t kLineGetPlatform = 932;
constexpr std::uint16_t kLineRegister = 1054;
constexpr std::uint16_t kLineRegisterLanguage = 1085;
constexpr std::uint16_t kLineRegisterVersion = 1110;
constexpr std::uint16_t kLineRegisterPlatform = 1120;
constexpr std::uint16_t kLineRegisterLanguageDiffers = 1130;
constexpr std::uint16_t kLineUnregister = 1174;
constexpr std::uint16_t kLineSetAttribute = 1207;
constexpr std::uint16_t kLineGetAttribute = 1248;
constexpr std::uint16_t kLineAttachUpdateList = 1299;
constexpr std::uint16_t kLineGetUpdateList = 1315;
constexpr std::uint16_t kLineDetachUpdateList = 1338;

constexpr std::uint32_t kBadLanguage = 0x60000001;
constexpr std::uint32_t kNoCode = 0x60000004;
constexpr std::uint32_t kNoVersion = 0x60000005;
constexpr std::uint32_t kVersionDiffers = 0x6000000C;
constexpr std::uint32_t kLanguageDiffers = 0x6000000D;
constexpr std::uint32_t kPlatformDiffers = 0x6000000E;
constexpr std::uint32_t kNotRegistered = 0x6000000F;

// What the store reports for a collection or attribute that is not there.
constexpr std::uint32_t kStoreCollectionMissing = 0x730000A2;
constexpr std::uint32_t kStoreAttributeMissing = 0x730000A5;

constexpr char kCollectionName[] = "Product";
constexpr char kIdGroup[] = "ProductId";
constexpr char kCodeAttribute[] = "code";
constexpr char kVersionAttribute[] = "version";
constexpr char kLanguageAttribute[] = "language";
constexpr char kPlatformAttribute[] = "platform";
constexpr char kServerGroup[] = "Server";
constexpr char kServerAttribute[] = "server1";

// Replaces *slot with a copy of `text`.
int Replace(char** slot, const char* text, ErrorRecord* err) {
  char* copy = nullptr;
  if (!PlatStrDup(text, &copy, err)) return 0;
  TrackedFree(*slot);
  *slot = copy;
  return 1;
}

// A copy of `code` with a-f made upper case; every other byte stays.
int CopyUpperHex(const char* code, char** out, ErrorRecord* err) {
  if (!PlatStrDup(code, out, err)) return 0;
  for (char* c = *out; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
  }
  return 1;
}

Product* NewProduct(const char* code, ErrorRecord* err) {
  auto* product = static_cast<Product*>(TrackedAllocZero(sizeof(Product), err));
  if (product != nullptr && !CopyUpperHex(code, &product->code, err)) {
    TrackedFree(product);
    return nullptr;
  }
  return product;
}

// A store read that failed because the collection or attribute is not there, not because the
// store could not be read.
bool WasAbsent(const ErrorRecord* err) {
  const std::uint32_t code = ErrGetCode(err);
  return code == 0 || code == kStoreCollectionMissing || code == kStoreAttributeMissing;
}

// The product's own error in place of the store's report of something absent; a store that
// could not be read keeps its own error.
int AbsentAs(std::uint32_t code, std::uint16_t line, ErrorRecord* err) {
  if (!WasAbsent(err)) return 0;
  ErrClear(err);
  return kSite.FailIfKnown(code, line, err);
}

int SelectAttribute(XmlStore* store, const char* group, const char* attribute, ErrorRecord* err) {
  return XmlStoreSetGroupName(store, group, err) && XmlStoreSetAttributeName(store, attribute, err);
}

// Opens the product configuration (again: the session's storage directory may have changed)
// and selects Product/<code>/ProductId/code.
int SelectIdPath(Product* product, ErrorRecord* err) {
  if (product->code == nullptr) return kSite.FailIfKnown(kNoCode, kLineNoCode, err);
  return XmlStoreOpen(&product->store, xml_store_kind::kProductConfig, product->code, nullptr,
                      err) &&
         XmlStoreSetCollectionName(product->store, kCollectionName, err) &&
         XmlStoreSetCollectionId(product->store, product->code, err) &&
         SelectAttribute(product->store, kIdGroup, kCodeAttribute, err);
}

// The ProductId group as the store holds it, read in one pass that ends with the group; null
// when the Collection or the group is missing or the store cannot be read. Records nothing.
XmlStoreResultList* ListIdEntry(XmlStore* store) {
  XmlStoreResultList* stored = nullptr;
  if (XmlStoreSetGroupName(store, kIdGroup, nullptr)) XmlStoreListGroup(store, &stored, nullptr);
  return stored;
}

void FreeIdEntry(XmlStoreResultList** stored) {
  if (*stored != nullptr) FreeGroupResult(stored, nullptr);
}

// The first stored attribute of that name, as a write would find it; null when there is none.
const XmlStoreResult* FindStored(const XmlStoreResultList* stored, const char* attribute) {
  if (stored == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < stored->count; ++i) {
    if (PlatStrCmp(stored->items[i]->name, attribute) == 0) return stored->items[i];
  }
  return nullptr;
}

bool StoredEquals(const XmlStoreResultList* stored, const char* attribute, const char* value) {
  const XmlStoreResult* found = FindStored(stored, attribute);
  return found != nullptr && value != nullptr && PlatStrCmp(found->value, value) == 0;
}

int WriteId(XmlStore* store, const char* attribute, const char* value, ErrorRecord* err) {
  const std::uint32_t length = value != nullptr ? PlatStrLen(value) : 0;
  return XmlStoreSetAttributeName(store, attribute, err) &&
         XmlStoreSetAttribute(store, value, length, 0, 0, err);
}

// Whether the stored entry holds the product's code and version, with status 0, as
// EnsureIdEntry writes them.
bool HoldsCodeAndVersion(const XmlStoreResultList* stored, const Product* product) {
  const XmlStoreResult* code = FindStored(stored, kCodeAttribute);
  const XmlStoreResult* version = FindStored(stored, kVersionAttribute);
  return code != nullptr && code->status == 0 && version != nullptr && version->status == 0 &&
         StoredEquals(stored, kCodeAttribute, product->code) &&
         StoredEquals(stored, kVersionAttribute, product->version);
}

// The product's Collection with its code and version, made when missing. Expects the id path
// selected. Every attribute write parses the whole document, so when the store holds both
// already, with status 0, nothing is written: the writes would change nothing.
int EnsureIdEntry(Product* product, ErrorRecord* err) {
  if (!XmlStoreOpen(&product->store, xml_store_kind::kProductConfig, product->code, nullptr, err)) {
    return 0;
  }
  XmlStore* store = product->store;
  XmlStoreResultList* stored = ListIdEntry(store);
  const bool current = HoldsCodeAndVersion(stored, product);
  FreeIdEntry(&stored);
  return current || (XmlStoreCreateCollection(store, err) &&
                     WriteId(store, kCodeAttribute, product->code, err) &&
                     WriteId(store, kVersionAttribute, product->version, err));
}

// Writes each ProductId attribute unless the store holds that text already.
int SyncStore(Product* product, ErrorRecord* err) {
  if (!EnsureIdEntry(product, err)) return 0;
  XmlStore* store = product->store;
  XmlStoreResultList* stored = ListIdEntry(store);
  const char* const values[][2] = {{kCodeAttribute, product->code},
                                   {kVersionAttribute, product->version},
                                   {kLanguageAttribute, product->language},
                                   {kPlatformAttribute, product->platform}};
  int result = 1;
  for (const auto& [attribute, value] : values) {
    if (!StoredEquals(stored, attribute, value) && !WriteId(store, attribute, value, err)) {
      result = 0;
      break;
    }
  }
  FreeIdEntry(&stored);
  return result;
}

// Refuses the registration when the stored attribute can be read and differs from `value`.
int SameAsStored(const XmlStoreResultList* stored, const char* attribute, const char* value,
                 std::uint32_t code, std::uint16_t line, ErrorRecord* err) {
  const XmlStoreResult* found = FindStored(stored, attribute);
  return found != nullptr && PlatStrCmp(found->value, value) != 0
             ? kSite.FailIfKnown(code, line, err)
             : 1;
}

int ReadRegistered(XmlStore* store, const char* attribute, char** out, std::uint16_t line,
                   ErrorRecord* err) {
  std::uint32_t length = 0;
  if (!XmlStoreSetAttributeName(store, attribute, err)) return 0;
  return XmlStoreGetAttribute(store, out, &length, nullptr, err) ||
         AbsentAs(kNotRegistered, line, err);
}

int OpenRegistered(Product* product, ErrorRecord* err) {
  if (!SelectIdPath(product, err)) return 0;
  if (!XmlStoreCollectionExists(product->store, err)) {
    return AbsentAs(kNotRegistered, kLineOpenNotRegistered, err);
  }
  return ReadRegistered(product->store, kVersionAttribute, &product->version, kLineOpenVersion,
                        err) &&
         ReadRegistered(product->store, kPlatformAttribute, &product->platform, kLineOpenPlatform,
                        err) &&
         ReadRegistered(product->store, kLanguageAttribute, &product->language, kLineOpenLanguage,
                        err);
}

int Register(Product* product, UpdateClient* client, const char* version, const char* language,
             const char* platform, ErrorRecord* err) {
  if (!PlatStrDup(version, &product->version, err)) return 0;
  if (platform != nullptr ? !PlatStrDup(platform, &product->platform, err)
                          : !MachineAttrGetPlatform(&product->platform, err)) {
    return 0;
  }
  if (language != nullptr && !LanguageIsValid(language)) {
    return kSite.FailIfKnown(kBadLanguage, kLineRegisterLanguage, err);
  }
  if (!PlatStrDup(language != nullptr ? language : kDefaultLanguage, &product->language, err)) {
    return 0;
  }
  if (!SelectIdPath(product, err)) return 0;
  // Read from the whole document: one that does not parse fails the registration before
  // anything is written, as a write to it would, also when nothing needs writing.
  XmlStoreResultList* stored = nullptr;
  if (!XmlStoreFindGroup(product->store, &stored, err)) return 0;
  const int same = SameAsStored(stored, kVersionAttribute, product->version, kVersionDiffers,
                                kLineRegisterVersion, err) &&
                   SameAsStored(stored, kPlatformAttribute, product->platform, kPlatformDiffers,
                                kLineRegisterPlatform, err) &&
                   SameAsStored(stored, kLanguageAttribute, product->language, kLanguageDiffers,
                                kLineRegisterLanguageDiffers, err);
  // Nothing to write when the entry holds it all already: no further pass over the store.
  const bool current = same && HoldsCodeAndVersion(stored, product) &&
                       StoredEquals(stored, kLanguageAttribute, product->language) &&
                       StoredEquals(stored, kPlatformAttribute, product->platform);
  FreeIdEntry(&stored);
  if (!same) return 0;
  return ClientSyncMachineOs(client, err) && (current || SyncStore(product, err));
}

// The client's current product is the product it registered last. Each side names the other,
// so that whichever is destroyed first leaves nothing dangling in the other.
void LinkCurrent(Product* product, UpdateClient* client) {
  if (client->current_product != nullptr) client->current_product->current_of = nullptr;
  client->current_product = product;
  product->current_of = client;
}

void UnlinkCurrent(Product* product, UpdateClient* client) {
  if (product->current_of != nullptr) product->current_of->current_product = nullptr;
  if (client != nullptr && client->current_product == product) client->current_product = nullptr;
  product->current_of = nullptr;
}

// ---------------------------------------------------------------------------------------
// The parts that other components hang on a product go with it, each freed by its own
// component: the update list (UpdateListDestroy), the usage-data stores (InstrStoreClose) and
// the profile (ProfileDestroy).

void FreeStoreList(Product* product) {
  for (std::uint32_t i = 0; i < product->instr_store_count; ++i) {
    if (ProductInstrStore* entry = product->instr_stores[i]) {
      TrackedFree(entry->name);
      InstrStoreClose(&entry->store, nullptr);
      TrackedFree(entry);
    }
  }
  TrackedFree(product->instr_stores);
  product->instr_stores = nullptr;
  product->instr_store_count = product->instr_store_capacity = 0;
}

}  // namespace

int ProductOpen(Product** out, UpdateClient* client, const char* code, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || client == nullptr || code == nullptr) return kSite.Missing(kLineOpen, err);
  Product* product = NewProduct(code, err);
  if (product == nullptr) return 0;
  if (!OpenRegistered(product, err)) {
    ProductDestroy(&product, nullptr, nullptr);
    return 0;
  }
  *out = product;
  return 1;
}

int ProductRegister(Product** out, UpdateClient* client, const char* code, const char* version,
                    const char* language, const char* platform, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || client == nullptr || code == nullptr || version == nullptr) {
    return kSite.Missing(kLineRegister, err);
  }
  Product* product = NewProduct(code, err);
  if (product == nullptr) return 0;
  if (!Register(product, client, version, language, platform, err)) {
    // Never linked: the client keeps the product it had.
    ProductDestroy(&product, nullptr, nullptr);
    return 0;
  }
  LinkCurrent(product, client);
  *out = product;
  return 1;
}

int ProductDestroy(Product** holder, UpdateClient* client, ErrorRecord* err) {
  ErrClear(err);
  if (holder == nullptr || *holder == nullptr) return kSite.Missing(kLineDestroy, err);
  Product* product = *holder;
  UpdateListDestroy(&product->update_list);
  TrackedFree(product->code);
  TrackedFree(product->language);
  TrackedFree(product->version);
  TrackedFree(product->platform);
  FreeStoreList(product);
  int result = 1;
  if (product->profile != nullptr) result = ProfileDestroy(&product->profile, err);
  if (product->store != nullptr) result = XmlStoreClose(&product->store, 0, err) && result;
  UnlinkCurrent(product, client);
  TrackedFree(product);
  *holder = nullptr;
  return result;
}

int ProductUnregister(Product** holder, UpdateClient* client, ErrorRecord* err) {
  ErrClear(err);
  if (holder == nullptr) return kSite.Missing(kLineUnregister, err);
  if (*holder == nullptr) return 1;
  // A registration that cannot be removed keeps the product, so that its handle stays valid.
  if (!SelectIdPath(*holder, err) || !XmlStoreDeleteCollection((*holder)->store, err)) return 0;
  return ProductDestroy(holder, client, err);
}

int ProductGetCode(const Product* product, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || out == nullptr) return kSite.Missing(kLineGetCode, err);
  if (product->code == nullptr) return kSite.FailIfKnown(kNoCode, kLineNoCode, err);
  return PlatStrDup(product->code, out, err);
}

int ProductSetVersion(Product* product, const char* version, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || version == nullptr) return kSite.Missing(kLineSetVersion, err);
  return Replace(&product->version, version, err);
}

int ProductGetVersion(const Product* product, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || out == nullptr) return kSite.Missing(kLineGetVersion, err);
  if (product->version == nullptr) return kSite.FailIfKnown(kNoVersion, kLineNoVersion, err);
  return PlatStrDup(product->version, out, err);
}

int ProductSetLanguage(Product* product, const char* language, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr) return kSite.Missing(kLineSetLanguage, err);
  if (language == nullptr) language = kDefaultLanguage;
  if (!LanguageIsValid(language)) return kSite.FailIfKnown(kBadLanguage, kLineSetLanguageRule, err);
  if (product->language != nullptr && PlatStrCmp(product->language, language) == 0) return 1;
  return Replace(&product->language, language, err);
}

int ProductGetLanguage(const Product* product, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || out == nullptr) return kSite.Missing(kLineGetLanguage, err);
  const char* language = LanguageOrDefault(product->language);
  if (language == nullptr) return kSite.FailIfKnown(kBadLanguage, kLineGetLanguageRule, err);
  return PlatStrDup(language, out, err);
}

int ProductSetPlatform(Product* product, const char* platform, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr) return kSite.Missing(kLineSetPlatform, err);
  char* machine = nullptr;
  if (platform == nullptr) {
    if (!MachineAttrGetPlatform(&machine, err)) return 0;
    platform = machine;
  }
  int result = 1;
  if (product->platform == nullptr || PlatStrCmp(product->platform, platform) != 0) {
    result = Replace(&product->platform, platform, err);
  }
  TrackedFree(machine);
  return result;
}

int ProductGetPlatform(const Product* product, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || out == nullptr) return kSite.Missing(kLineGetPlatform, err);
  if (product->platform == nullptr) return MachineAttrGetPlatform(out, err);
  return PlatStrDup(product->platform, out, err);
}

int ProductSetAttribute(Product* product, const char* group, const char* attribute,
                        const char* value, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || group == nullptr || attribute == nullptr || value == nullptr) {
    return kSite.Missing(kLineSetAttribute, err);
  }
  return SelectIdPath(product, err) && EnsureIdEntry(product, err) &&
         SelectAttribute(product->store, group, attribute, err) &&
         XmlStoreSetAttribute(product->store, value, PlatStrLen(value), 0, 0, err);
}

int ProductGetAttribute(Product* product, const char* group, const char* attribute, char** out,
                        ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (product == nullptr || group == nullptr || attribute == nullptr || out == nullptr) {
    return kSite.Missing(kLineGetAttribute, err);
  }
  std::uint32_t length = 0;
  return SelectIdPath(product, err) && SelectAttribute(product->store, group, attribute, err) &&
         XmlStoreGetAttribute(product->store, out, &length, nullptr, err);
}

int ProductSetServer(Product* product, const char* address, ErrorRecord* err) {
  return ProductSetAttribute(product, kServerGroup, kServerAttribute, address, err);
}

int ProductGetServer(Product* product, char** out, ErrorRecord* err) {
  return ProductGetAttribute(product, kServerGroup, kServerAttribute, out, err);
}

int ProductAttachUpdateList(UpdateList* list, Product* product, ErrorRecord* err) {
  ErrClear(err);
  if (list == nullptr || product == nullptr) return kSite.Missing(kLineAttachUpdateList, err);
  product->update_list = list;
  return 1;
}

int ProductGetUpdateList(UpdateList** out, const Product* product, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || product == nullptr) return kSite.Missing(kLineGetUpdateList, err);
  *out = product->update_list;
  return *out != nullptr ? 1 : 0;
}

int ProductDetachUpdateList(Product* product, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr) return kSite.Missing(kLineDetachUpdateList, err);
  product->update_list = nullptr;
  return 1;
}

int ProductFindStoreEntry(InstrStoreRef** out, const Product* product, const char* name) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (product == nullptr) return 0;
  for (std::uint32_t i = 0; i < product->instr_store_count; ++i) {
    const ProductInstrStore* entry = product->instr_stores[i];
    if (entry == nullptr) continue;
    const bool match = name == nullptr
                           ? entry->name == nullptr
                           : entry->name != nullptr && PlatStrCmp(entry->name, name) == 0;
    if (match) {
      *out = entry->store;
      return 1;
    }
  }
  return 0;
}
