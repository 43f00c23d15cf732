// The update client's records: plain structs that the client's components share, with no
// behaviour of their own. Each component documents who owns what in the records it makes.
#pragma once

#include <cstdint>

#include "services/store/store_io.h"

// The longest store file name kept in a store, in bytes, without its NUL.
inline constexpr std::uint32_t kXmlStoreFileNameMax = 255;

// What the next store operation acts on: four owned texts, each may be null.
struct XmlStoreSelector {
  char* collection_name;
  char* collection_id;
  char* group_name;
  char* attribute_name;
};

// The handle on one store file (XmlStoreOpen / XmlStoreClose), of every client store kind:
// the name says XML, but a usage-data record file is an XmlStore too. No file is open between
// operations: `file` is set only while one runs.
struct XmlStore {
  StoreIoTable io;
  StoreHandle file;
  XmlStoreSelector* selector;                // owned
  std::uint32_t store_type;                  // store_type::k... of the path layer: 4, 5, 6 or 8
  char file_name[kXmlStoreFileNameMax + 1];  // only product profiles and record files have one
  std::uint32_t record_index;                // record files: the record a read returns
  std::uint32_t records_to_drop;             // record files: how many records a delete drops
};

// One attribute read from a store; name and value are owned.
struct XmlStoreResult {
  char* name;
  char* value;
  std::uint32_t value_length;  // bytes of value, without its NUL
  std::uint32_t status;
};

// The attributes of one group (for a record file: only the count, the number of records).
struct XmlStoreResultList {
  char* group_name;  // owned
  std::uint32_t count;
  std::uint32_t capacity;
  XmlStoreResult** items;  // owned, with the results
};

// Every group of one collection.
struct XmlStoreGroupList {
  std::uint32_t count;
  std::uint32_t capacity;
  XmlStoreResultList** groups;  // owned, with the groups
};

// ---------------------------------------------------------------------------------------
// The update client and its products (client/client.h, client/product.h).

struct IdentityData;
struct Product;
struct UpdateList;
struct SyncManifest;  // client/sync_manifest.h
// The parts that hang off a product belong to their own components, which define them: the
// product's profile of targeting attributes and the handle on one of its usage-data stores.
struct ProductProfile;
struct InstrStoreRef;

// One application's update client.
struct UpdateClient {
  char* host_id;             // owned: the host-id type in decimal, ":", the value
  char* os_version;          // owned: the OS version text of the machine attributes
  Product* current_product;  // not owned: the product registered last, until it is destroyed
  XmlStore* store;           // owned: the client configuration ("update.xml")
  IdentityData* identity;    // not owned, but counted in the identity's reference count
};

// One entry of a product's usage-data store list.
struct ProductInstrStore {
  char* name;            // owned; null for the store without a name
  InstrStoreRef* store;  // owned
};

// One registered product.
struct Product {
  char* code;               // owned: the product code with a-f made upper case
  char* version;            // owned
  char* language;           // owned: four decimal digits; "1033" when none is set
  char* platform;           // owned: the machine's platform ("WIN64") when none is set
  UpdateList* update_list;  // owned or null
  std::uint32_t instrumentation_max_size;  // byte limit of the usage-data stores; 0: none
  std::uint32_t instr_store_capacity;      // slots of instr_stores; grows by 10
  std::uint32_t instr_store_count;         // slots used
  ProductInstrStore** instr_stores;        // owned, with the entries
  ProductProfile* profile;                 // owned or null
  XmlStore* store;                         // owned: the product configuration ("productconfig.xml")
  // Not owned: the client whose current product this is, or null. The two pointers name each
  // other, so that whichever of the two goes first unlinks the other.
  UpdateClient* current_of;
};

// ---------------------------------------------------------------------------------------
// The items of an update response (client/update_list.h, client/items.h).

// The texts an item carries: 33 readable by index (0-32), 12 more only stored.
inline constexpr std::uint32_t kItemPropertyCount = 45;
inline constexpr std::uint32_t kItemReadableCount = 33;

// One targeting or script condition, in a chain in wire order.
struct ItemCondition {
  std::uint32_t id;
  char* keyword;  // owned or null
  std::uint32_t op;
  char* first;           // owned or null
  char* second;          // owned or null
  char* third;           // owned or null
  std::uint32_t result;  // odd: met
  ItemCondition* next;
};

// One group of condition ids: met when every id names a met condition.
struct ItemConditionGroup {
  std::uint32_t id_count;
  std::uint32_t* ids;  // owned; null when id_count is 0
  ItemConditionGroup* next;
};

struct ItemConditionSet {
  std::uint32_t condition_count;
  ItemCondition* conditions;   // owned chain
  ItemConditionGroup* groups;  // owned chain, in wire order
  // The conditions handed to the application (scripts); pointers into the chain above.
  std::uint32_t script_count;
  ItemCondition** script_conditions;  // owned array (not the conditions); null until the first
};

// One offered update or message.
struct UpdateItem {
  char* texts[kItemPropertyCount];  // owned or null; the order of kItemTags (update_list.h)
  // The texts read from the wire share this owned block; a text inside it is not freed alone.
  char* text_block;
  std::uint32_t text_block_size;
  ItemConditionSet* conditions;   // owned or null
  std::uint32_t status_reported;  // 1 once its receipt report was built
  SyncManifest* manifest;         // owned or null
};

// The items the last update response left for a product, which owns the list.
struct UpdateList {
  std::uint32_t count;
  std::uint32_t capacity;  // grows by 10
  UpdateItem** items;      // owned, with the items
};
