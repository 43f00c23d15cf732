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

// The handle on one store file (XmlStoreOpen / XmlStoreClose). No file is open between
// operations: `file` is set only while one runs.
struct XmlStore {
  StoreIoTable io;
  StoreHandle file;
  XmlStoreSelector* selector;                // owned
  std::uint32_t store_type;                  // store_kind::k... of the path layer: 4, 5, 6 or 8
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
