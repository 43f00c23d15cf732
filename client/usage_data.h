// Usage data (unit 0x2003): records of named binary entries, stamped with the UTC time and
// three texts of the caller's, either sent at once in a usage-data request (message 0x4004)
// or stored in one of the product's usage-data stores (record files "<code>[-<name>].inst.bin")
// up to the product's InstrumentationMaxSize, and later sent in batches within a byte budget.
// Accepting the server's reply to a batch drops the records it carried from the front of the
// store, as long as they are still there; peeking reads the reply and drops nothing. Product
// objects and processes that share a store may send the same records twice, but none drops a
// record that it did not send.
//
// A record's stored form is its serialised 0x400D element: 0x400E time, 0x400F-0x4011 the
// texts, and 0x406A {0x406B {0x406C name, 0x406D data, 0x406E kind} per entry} when it has
// entries.
//
// Operations clear the error record on entry unless said otherwise and return 1 or 0; a
// missing argument is 0x70000001. A store is found by its name among the product's store
// references (null names the store without a name) and opened when it is not there; a store
// that a delete closed is opened again.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ByteBuffer;
struct ErrorRecord;
struct ServerErrorList;

struct InstrEntry {
  char* name;            // owned
  std::uint8_t* data;    // owned
  std::uint32_t length;  // not 0
  std::uint32_t kind;
};

struct InstrRecord {
  char* time;          // owned: the UTC time of creation, or "Time Not Available"
  char* text1;         // owned
  char* text2;         // owned
  char* text3;         // owned
  char* product_code;  // owned, never sent
  std::uint32_t entry_count;
  InstrEntry** entries;  // owned, exactly entry_count slots
};

// A new record; the client is required but not used.
int InstrRecordCreate(InstrRecord** out, Product* product, UpdateClient* client, const char* text1,
                      const char* text2, const char* text3, ErrorRecord* err);
int InstrRecordDestroy(InstrRecord** record, ErrorRecord* err);
// Appends an entry with copies of the name and the `length` (not 0) bytes of data.
int InstrRecordAddEntry(InstrRecord* record, const char* name, const std::uint8_t* data,
                        std::uint32_t length, std::uint32_t kind, ErrorRecord* err);

// Appends the record to the store. With InstrumentationMaxSize not 0, a record that would make
// the file (record headers not counted) larger than it is refused with 0x60000002 and nothing
// is written.
int InstrRecordStore(InstrRecord* record, Product* product, UpdateClient* client,
                     const char* store_name, ErrorRecord* err);
// A signed usage-data request carrying this one record (the store without a name remembers its
// length as its request bytes).
int InstrBuildRecordRequest(InstrRecord* record, Product* product, UpdateClient* client,
                            ByteBuffer** out, ErrorRecord* err);
// A signed usage-data request carrying the records from the front of the store whose size in
// the file, headers included, fits `budget` (0: every record). No record: 0x60000003; the
// first record alone over the budget: 0x70000002, then 0x60000003. The store's reference
// remembers the records taken, each by a digest of its bytes, and their size until an accept.
// A stored record that does not parse (an append cut short, damaged data) is never sent and
// not counted in the budget: the batch takes it, so that its accept drops it with the rest,
// and goes on behind it. Records taken that are all of that kind are dropped by the build
// itself, which then goes on as with the records behind them.
int InstrBuildStoredRequest(Product* product, UpdateClient* client, const char* store_name,
                            ByteBuffer** out, std::uint32_t budget, ErrorRecord* err);

inline constexpr std::uint32_t kInstrAccept = 0;
inline constexpr std::uint32_t kInstrPeek = 1;
// Reads the server's status reply (type 0; another type is 0x7000001C with the type as
// sub-code) into *status and `errors` (may be null); it must report success. Accept drops the
// records of the last stored request from the front of the store for as long as they are
// still the ones it took, and reports how many it dropped, the bytes sent and the size left
// in the file; once that drop is done the batch is spent, so a second accept drops nothing
// and writes none of the three. Peek drops nothing and reports 1 record, the bytes of the last
// request and 0 left.
int InstrProcessUploadResponse(Product* product, UpdateClient* client, const char* store_name,
                               const std::uint8_t* reply, std::uint32_t length,
                               std::int32_t* status, std::uint32_t* bytes_sent,
                               std::uint32_t* remaining, std::uint32_t* removed, std::uint32_t mode,
                               ServerErrorList* errors, ErrorRecord* err);

// The store file's size and, when `count` is given, its number of records. Does not clear the
// error record.
int InstrStoreGetCount(Product* product, UpdateClient* client, const char* store_name,
                       std::uint32_t* size, std::uint32_t* count, ErrorRecord* err);
// Empties the store file and closes the store; the reference forgets any upload in flight.
int InstrStoreDelete(Product* product, UpdateClient* client, const char* store_name,
                     ErrorRecord* err);
// Writes the limit into the profile ("Default"/"InstrumentationMaxSize", unsigned decimal) and,
// when that succeeded, onto the product.
int InstrSetMaxSize(Product* product, UpdateClient* client, std::uint32_t maximum,
                    ErrorRecord* err);

// The product's store references (the reference of an entry of that name, or none; 0
// without an error when there is none) and its limit.
int ProductFindInstrStore(InstrStoreRef** out, const Product* product, const char* store_name,
                          ErrorRecord* err);
int ProductGetInstrMaxSize(const Product* product, std::uint32_t* maximum, ErrorRecord* err);
int ProductSetInstrMaxSize(Product* product, std::uint32_t maximum, ErrorRecord* err);
