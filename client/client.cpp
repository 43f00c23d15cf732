#include "client/client.h"

#include <cstdint>

#include "client/machine_attrs.h"
#include "client/xml_store.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/host/host_id_provider.h"
#include "services/host/host_id_value.h"
#include "services/signing/identity_data.h"

namespace {

constexpr ErrorSite kSite{unit::kClient};

constexpr std::uint16_t kLineCreate = 344;
constexpr std::uint16_t kLineDestroy = 383;
constexpr std::uint16_t kLineGetHostId = 419;
constexpr std::uint16_t kLineNoHostId = 429;
constexpr std::uint16_t kLineGetOsVersion = 444;
constexpr std::uint16_t kLineSetIdentity = 462;
constexpr std::uint16_t kLineGetIdentity = 482;
constexpr std::uint16_t kLineNoIdentity = 488;
constexpr std::uint16_t kLineSetAttribute = 511;
constexpr std::uint16_t kLineGetAttribute = 551;

constexpr std::uint32_t kNoIdentity = 0x60000008;

constexpr char kCollectionName[] = "Client";
constexpr char kCollectionId[] = "Default";
constexpr char kHostIdGroup[] = "HostID";
constexpr char kHostIdAttribute[] = "id";
constexpr char kMachineOsGroup[] = "MachineOS";
constexpr char kMachineOsAttribute[] = "version";

int SelectCollection(XmlStore* store, ErrorRecord* err) {
  return XmlStoreSetCollectionName(store, kCollectionName, err) &&
         XmlStoreSetCollectionId(store, kCollectionId, err);
}

int SelectAttribute(XmlStore* store, const char* group, const char* attribute, ErrorRecord* err) {
  return SelectCollection(store, err) && XmlStoreSetGroupName(store, group, err) &&
         XmlStoreSetAttributeName(store, attribute, err);
}

// Writes `value` into the selected attribute unless the store holds that text already, so
// that a client whose settings are stored rewrites nothing.
int WriteUnlessStored(XmlStore* store, const char* value, ErrorRecord* err) {
  char* stored = nullptr;
  std::uint32_t length = 0;
  // Missing or unreadable both mean "write"; the write reports what is wrong.
  XmlStoreGetAttribute(store, &stored, &length, nullptr, nullptr);
  const bool same = stored != nullptr && value != nullptr && PlatStrCmp(stored, value) == 0;
  TrackedFree(stored);
  if (same) return 1;
  const std::uint32_t value_length = value != nullptr ? PlatStrLen(value) : 0;
  return XmlStoreSetAttribute(store, value, value_length, 0, 0, err);
}

// The stored host id; else "<type>:<text>" of the custom host id (type 8); else of the
// first adapter address (type 3), whose failure is the result.
int LoadHostId(UpdateClient* client, ErrorRecord* err) {
  if (ClientGetAttribute(client, kHostIdGroup, kHostIdAttribute, &client->host_id, nullptr)) {
    return 1;
  }
  HostIdValue* value = nullptr;
  if (!HostIdValueFromType(&value, kHostIdTypeCustom, nullptr) &&
      !HostIdValueFromType(&value, kHostIdTypeAdapterAddress, err)) {
    return 0;
  }
  char* prefix = nullptr;
  const int result =
      PlatIntConcatStr(":", static_cast<std::int32_t>(HostIdValueGetType(value)), &prefix, err) &&
      PlatStrConcat(prefix, HostIdValueGetText(value), &client->host_id, err);
  TrackedFree(prefix);
  HostIdValueFree(&value, nullptr);
  return result;
}

int CopyText(const char* text, char** out, std::uint16_t line, ErrorRecord* err) {
  if (text == nullptr) return kSite.Missing(line, err);
  return PlatStrDup(text, out, err);
}

}  // namespace

int ClientCreate(UpdateClient** out, ErrorRecord* err) {
  ErrClear(err);
  if (out == nullptr) return kSite.Missing(kLineCreate, err);
  *out = nullptr;
  auto* client = static_cast<UpdateClient*>(TrackedAllocZero(sizeof(UpdateClient), err));
  if (client == nullptr) return 0;
  if (!XmlStoreOpen(&client->store, xml_store_kind::kClientConfig, nullptr, nullptr, err) ||
      !MachineAttrGet(kMachineAttrOsVersion, &client->os_version, err) ||
      !LoadHostId(client, err)) {
    ClientDestroy(&client, nullptr);
    return 0;
  }
  *out = client;
  return 1;
}

int ClientDestroy(UpdateClient** holder, ErrorRecord* err) {
  ErrClear(err);
  if (holder == nullptr || *holder == nullptr) return kSite.Missing(kLineDestroy, err);
  UpdateClient* client = *holder;
  if (client->current_product != nullptr) client->current_product->current_of = nullptr;
  // The count was taken when the identity was attached; it cannot be missing.
  if (client->identity != nullptr) IdentityRelease(client->identity, nullptr);
  TrackedFree(client->os_version);
  TrackedFree(client->host_id);
  int result = 1;
  if (client->store != nullptr) result = XmlStoreClose(&client->store, 0, err);
  TrackedFree(client);
  *holder = nullptr;
  return result;
}

int ClientGetHostId(const UpdateClient* client, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (client == nullptr || out == nullptr) return kSite.Missing(kLineGetHostId, err);
  return CopyText(client->host_id, out, kLineNoHostId, err);
}

int ClientGetOsVersion(const UpdateClient* client, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (client == nullptr || out == nullptr) return kSite.Missing(kLineGetOsVersion, err);
  return CopyText(client->os_version, out, kLineGetOsVersion, err);
}

int ClientSetIdentity(UpdateClient* client, IdentityData* identity, ErrorRecord* err) {
  ErrClear(err);
  if (client == nullptr || identity == nullptr) return kSite.Missing(kLineSetIdentity, err);
  if (!IdentityAddRef(identity, err)) return 0;
  if (client->identity != nullptr) IdentityRelease(client->identity, nullptr);
  client->identity = identity;
  return 1;
}

int ClientGetIdentity(const UpdateClient* client, IdentityData** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (client == nullptr || out == nullptr) return kSite.Missing(kLineGetIdentity, err);
  if (client->identity == nullptr) {
    return kSite.FailIfKnown(kNoIdentity, kLineNoIdentity, err);
  }
  *out = client->identity;
  return 1;
}

int ClientSetAttribute(UpdateClient* client, const char* group, const char* attribute,
                       const char* value, ErrorRecord* err) {
  ErrClear(err);
  if (client == nullptr || group == nullptr || attribute == nullptr || value == nullptr ||
      *value == '\0') {
    return kSite.Missing(kLineSetAttribute, err);
  }
  return ClientSyncStore(client, err) && SelectAttribute(client->store, group, attribute, err) &&
         XmlStoreSetAttribute(client->store, value, PlatStrLen(value), 0, 0, err);
}

int ClientGetAttribute(UpdateClient* client, const char* group, const char* attribute, char** out,
                       ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (client == nullptr || group == nullptr || attribute == nullptr || out == nullptr) {
    return kSite.Missing(kLineGetAttribute, err);
  }
  std::uint32_t length = 0;
  return SelectAttribute(client->store, group, attribute, err) &&
         XmlStoreGetAttribute(client->store, out, &length, nullptr, err);
}

int ClientSyncStore(UpdateClient* client, ErrorRecord* err) {
  if (client == nullptr) return kSite.Missing(kLineSetAttribute, err);
  // Opened again: the session's storage directory may have changed since the last call.
  return SelectAttribute(client->store, kHostIdGroup, kHostIdAttribute, err) &&
         XmlStoreOpen(&client->store, xml_store_kind::kClientConfig, nullptr, nullptr, err) &&
         XmlStoreCreateCollection(client->store, err) &&
         WriteUnlessStored(client->store, client->host_id, err);
}

int ClientSyncMachineOs(UpdateClient* client, ErrorRecord* err) {
  return ClientSyncStore(client, err) &&
         SelectAttribute(client->store, kMachineOsGroup, kMachineOsAttribute, err) &&
         WriteUnlessStored(client->store, client->os_version, err);
}
