#include "client/usage_data.h"

#include <cstdint>
#include <cstring>

#include "client/client.h"
#include "client/envelope.h"
#include "client/product.h"
#include "client/profile.h"
#include "client/record_file.h"
#include "client/store_results.h"
#include "client/usage_store.h"
#include "client/xml_store.h"
#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/core/utc_time.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"
#include "services/message/element_block.h"
#include "services/message/element_list.h"
#include "services/signing/message_signing.h"

namespace {

constexpr ErrorSite kSite{unit::kUsageData};

constexpr std::uint16_t kLineNoCode = 79;
constexpr std::uint16_t kLineOpen = 97;
constexpr std::uint16_t kLineEntriesToTlv = 133;
constexpr std::uint16_t kLineRecordToTlv = 179;
constexpr std::uint16_t kLineSerialize = 216;
constexpr std::uint16_t kLineAppend = 327;
constexpr std::uint16_t kLineTooLarge = 340;
constexpr std::uint16_t kLineWrongType = 369;
constexpr std::uint16_t kLineCreate = 392;
constexpr std::uint16_t kLineDestroy = 445;
constexpr std::uint16_t kLineAddEntry = 476;
constexpr std::uint16_t kLineStore = 553;
constexpr std::uint16_t kLineRecordRequest = 606;
constexpr std::uint16_t kLineRecordRequestIdentity = 612;
constexpr std::uint16_t kLineStoredRequest = 678;
constexpr std::uint16_t kLineStoredRequestIdentity = 684;
constexpr std::uint16_t kLineOverBudget = 745;
constexpr std::uint16_t kLineNothingTaken = 747;
constexpr std::uint16_t kLineStoredFailed = 758;
constexpr std::uint16_t kLineProcess = 787;
constexpr std::uint16_t kLineDelete = 897;
constexpr std::uint16_t kLineGetCount = 938;
constexpr std::uint16_t kLineSetMaxSize = 985;
constexpr std::uint16_t kLineAddStore = 1402;
constexpr std::uint16_t kLineFindStore = 1457;
constexpr std::uint16_t kLineGetMaxSize = 1515;
constexpr std::uint16_t kLineSetProductMaxSize = 1534;

constexpr std::uint32_t kTooLarge = 0x60000002;
constexpr std::uint32_t kNothingTaken = 0x60000003;
constexpr std::uint32_t kNoCode = 0x60000004;
constexpr std::uint32_t kStatusReplyExpected = 0x7000001C;

constexpr std::uint16_t kTagRecords = 0x400C;
constexpr std::uint16_t kTagRecord = 0x400D;
constexpr std::uint16_t kTagTime = 0x400E;
constexpr std::uint16_t kTagText1 = 0x400F;
constexpr std::uint16_t kTagText2 = 0x4010;
constexpr std::uint16_t kTagText3 = 0x4011;
constexpr std::uint16_t kTagEntries = 0x406A;
constexpr std::uint16_t kTagEntry = 0x406B;
constexpr std::uint16_t kTagEntryName = 0x406C;
constexpr std::uint16_t kTagEntryData = 0x406D;
constexpr std::uint16_t kTagEntryKind = 0x406E;

constexpr std::uint32_t kStoreListGrowth = 10;

constexpr char kTimeNotAvailable[] = "Time Not Available";
constexpr char kLogCollection[] = "ProductLog";
constexpr char kLogGroup[] = "Default";
constexpr char kMaxSizeAttribute[] = "InstrumentationMaxSize";

struct ListGuard {
  BinElementList* list = nullptr;
  ~ListGuard() {
    if (list != nullptr) ElemListFree(&list, nullptr);
  }
};

// ---------------------------------------------------------------------------------------
// Store references.

int ProductAddInstrStore(InstrStoreRef* ref, Product* product, const char* name, ErrorRecord* err) {
  if (ref == nullptr || product == nullptr) return kSite.Missing(kLineAddStore, err);
  InstrStoreRef* present = nullptr;
  if (ProductFindStoreEntry(&present, product, name)) return 1;
  if (product->instr_store_count == product->instr_store_capacity) {
    const std::uint32_t capacity = product->instr_store_capacity + kStoreListGrowth;
    auto** slots = static_cast<ProductInstrStore**>(
        TrackedAllocZero(capacity * sizeof(ProductInstrStore*), err));
    if (slots == nullptr) return 0;
    for (std::uint32_t i = 0; i < product->instr_store_count; ++i) {
      slots[i] = product->instr_stores[i];
    }
    TrackedFree(product->instr_stores);
    product->instr_stores = slots;
    product->instr_store_capacity = capacity;
  }
  auto* entry = static_cast<ProductInstrStore*>(TrackedAllocZero(sizeof(ProductInstrStore), err));
  if (entry == nullptr) return 0;
  if (name != nullptr && !PlatStrDup(name, &entry->name, err)) {
    TrackedFree(entry);
    return 0;
  }
  entry->store = ref;
  product->instr_stores[product->instr_store_count++] = entry;
  return 1;
}

int OpenStore(InstrStoreRef* ref, const Product* product, const char* name, ErrorRecord* err) {
  if (product->code == nullptr) return kSite.FailIfKnown(kNoCode, kLineNoCode, err);
  return XmlStoreOpen(&ref->store, xml_store_kind::kUsageData, product->code, name, err);
}

// A new reference with its store open, entered in the product's list. One that cannot be
// entered is closed again, so that no reference is left that nothing frees.
int InstrStoreOpen(InstrStoreRef** out, Product* product, UpdateClient* client, const char* name,
                   ErrorRecord* err) {
  if (out == nullptr || product == nullptr || client == nullptr) {
    return kSite.Missing(kLineOpen, err);
  }
  *out = nullptr;
  auto* ref = static_cast<InstrStoreRef*>(TrackedAllocZero(sizeof(InstrStoreRef), err));
  if (ref == nullptr) return 0;
  if (!OpenStore(ref, product, name, err) || !ProductAddInstrStore(ref, product, name, err)) {
    InstrStoreClose(&ref, nullptr);
    return 0;
  }
  *out = ref;
  return 1;
}

// The reference of the store of that name, its store open.
int FindOrOpen(InstrStoreRef** out, Product* product, UpdateClient* client, const char* name,
               ErrorRecord* err) {
  if (ProductFindStoreEntry(out, product, name)) {
    return (*out)->store != nullptr || OpenStore(*out, product, name, err);
  }
  return InstrStoreOpen(out, product, client, name, err);
}

int SelectProductLogPath(XmlStore* store, const char* code, ErrorRecord* err) {
  return XmlStoreSetCollectionName(store, kLogCollection, err) &&
         XmlStoreSetCollectionId(store, code, err) && XmlStoreSetGroupName(store, kLogGroup, err);
}

// ---------------------------------------------------------------------------------------
// The wire form.

int CopyText(const char* text, char** out, ErrorRecord* err) {
  return PlatStrDup(text, out, err);
}

int EntriesToTlv(BinElementList* record_list, const InstrRecord* record, ErrorRecord* err) {
  if (record_list == nullptr || record == nullptr) {
    return kSite.FailIfKnown(err::kInternalArgument, kLineEntriesToTlv, err);
  }
  ListGuard entries;
  if (!ElemListCreate(&entries.list, err)) return 0;
  for (std::uint32_t i = 0; i < record->entry_count; ++i) {
    const InstrEntry* entry = record->entries[i];
    ListGuard one;
    if (!ElemListCreate(&one.list, err) ||
        !ElemListAddString(one.list, kTagEntryName, entry->name, err) ||
        !ElemListAddBlob(one.list, kTagEntryData, entry->data, entry->length, err) ||
        !ElemListAddU32(one.list, kTagEntryKind, entry->kind, err) ||
        !ElemListAddList(entries.list, kTagEntry, one.list, err)) {
      return 0;
    }
  }
  return ElemListAddList(record_list, kTagEntries, entries.list, err);
}

// The elements inside 0x400D.
int RecordFields(const InstrRecord* record, BinElementList** out, ErrorRecord* err) {
  ListGuard fields;
  if (!ElemListCreate(&fields.list, err) ||
      !ElemListAddString(fields.list, kTagTime, record->time, err) ||
      !ElemListAddString(fields.list, kTagText1, record->text1, err) ||
      !ElemListAddString(fields.list, kTagText2, record->text2, err) ||
      !ElemListAddString(fields.list, kTagText3, record->text3, err) ||
      (record->entry_count != 0 && !EntriesToTlv(fields.list, record, err))) {
    return 0;
  }
  *out = fields.list;
  fields.list = nullptr;
  return 1;
}

// Adds the record's 0x400D element to `list`.
int RecordToTlv(BinElementList* list, const InstrRecord* record, ErrorRecord* err) {
  if (list == nullptr || record == nullptr) {
    return kSite.FailIfKnown(err::kInternalArgument, kLineRecordToTlv, err);
  }
  ListGuard fields;
  return RecordFields(record, &fields.list, err) &&
         ElemListAddList(list, kTagRecord, fields.list, err);
}

// The serialised 0x400D element in a new block.
int RecordSerialize(std::uint8_t** out, const InstrRecord* record, std::uint32_t* length,
                    ErrorRecord* err) {
  *out = nullptr;
  *length = 0;
  if (record == nullptr) return kSite.FailIfKnown(err::kInternalArgument, kLineSerialize, err);
  ListGuard fields;
  BinElement* element = nullptr;
  std::uint32_t size = 0;
  int done = RecordFields(record, &fields.list, err) &&
             ElemCreateList(&element, kTagRecord, fields.list, err) &&
             ElemSerialize(element, nullptr, &size, err);
  std::uint8_t* bytes = nullptr;
  if (done) {
    bytes = static_cast<std::uint8_t*>(TrackedAlloc(size, err));
    done = bytes != nullptr && ElemSerialize(element, bytes, &size, err);
  }
  ElemFree(&element);
  if (!done) {
    TrackedFree(bytes);
    return 0;
  }
  *out = bytes;
  *length = size;
  return 1;
}

// The records a stored request carries from the front of the store: their elements back to
// back, written in the block of the 0x400C element that will carry them (room for a
// BinElement, then its value), so that a batch of many records costs no element and no copy
// of its own per record.
struct Batch {
  void* block;             // owned; null until the first record
  std::uint32_t filled;    // bytes of the value written
  std::uint32_t last_tag;  // of the last record written
  bool in_tag_order;       // every record's tag at least that of the one before
  std::uint32_t budget;    // 0: no limit
  std::uint32_t sent;
  std::uint32_t total;  // their size in the file, headers included
  bool over_budget;

  ~Batch() { TrackedFree(block); }

  std::uint8_t* Value() const { return static_cast<std::uint8_t*>(block) + sizeof(BinElement); }

  // Room for `count` more bytes of value, the block growing by doubling.
  std::uint8_t* Room(std::uint32_t count, ErrorRecord* err) {
    const std::uint64_t size = sizeof(BinElement) + std::uint64_t{filled} + count;
    if (size > UINT32_MAX / 2) {
      kSite.FailIfKnown(err::kOutOfMemory, kLineTooLarge, err);
      return nullptr;
    }
    const auto needed = static_cast<std::uint32_t>(size);
    void* grown = block == nullptr ? TrackedAlloc(needed > kFirstRoom ? needed : kFirstRoom, err)
                                   : TrackedGrowZero(block, needed, 2 * needed, err);
    if (grown == nullptr) return nullptr;
    block = grown;
    return Value() + filled;
  }

  // Writes the record's element as an element list holds it: a list, and every type whose
  // value is kept as it is, goes as its bytes; a text or an empty element as ElemParse reads
  // it.
  int Write(const std::uint8_t* data, std::uint32_t length, ErrorRecord* err) {
    const std::uint32_t type = data[6];
    std::uint32_t size = LoadU32BE(data);
    BinElement* parsed = nullptr;
    if (type == kElemString || type == kElemEmpty) {
      if (!ElemParse(&parsed, data, length, err)) return 0;
      size = kElemHeaderSize + parsed->length;
    }
    std::uint8_t* at = Room(size, err);
    if (at != nullptr) {
      if (parsed != nullptr) {
        ElemWrite(parsed, at);
      } else {
        std::memcpy(at, data, size);
      }
      filled += size;
      const std::uint32_t tag = LoadU16BE(data + 4);
      if (tag < last_tag) in_tag_order = false;
      last_tag = tag;
    }
    ElemFree(&parsed);
    return at != nullptr ? 1 : 0;
  }

  // Adds the 0x400C element to the message, which takes the block. Records out of tag order,
  // which only records the library did not write can be, go through a list, which places
  // them as it places every element.
  int AddTo(BinMessage* message, ErrorRecord* err) {
    if (!in_tag_order) {
      ListGuard list;
      return ElemListCreate(&list.list, err) &&
             ElemListParseInto(list.list, Value(), filled, err) &&
             MsgAddList(message, kTagRecords, list.list, err);
    }
    auto* element = static_cast<BinElement*>(block);
    block = nullptr;
    element->tag = kTagRecords;
    element->type = kElemList;
    element->length = filled;
    element->placement = kElemValueInside;
    element->value.bytes = element + 1;
    return ElemListTake(message->elements, element, err);
  }

  static constexpr std::uint32_t kFirstRoom = 4096;
};

// Whether `count` bytes are elements back to back that each pass ElemParse's checks, lists
// opened `depth` levels down at most.
bool ElementsParse(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t depth) {
  for (std::uint32_t at = 0; at < count;) {
    if (count - at < 4) return false;
    const std::uint32_t length = LoadU32BE(bytes + at);
    ElemFault fault{};
    if (length > count - at || !ElemCheckWire(bytes + at, length, &fault)) return false;
    if (bytes[at + 6] == kElemList &&
        (depth == 0 ||
         !ElementsParse(bytes + at + kElemHeaderSize, length - kElemHeaderSize, depth - 1))) {
      return false;
    }
    at += length;
  }
  return true;
}

// A stored record's element, the one that is sent, parses down to its last nested element,
// with lists nested no deeper than a signed request can carry them inside its 0x400C list. A
// torn append that another filled up, or damaged data, does not: the server could not read
// it, and the request could not be signed.
bool RecordParses(const std::uint8_t* data, std::uint32_t length) {
  if (length < kElemHeaderSize) return false;
  const std::uint32_t element = LoadU32BE(data);
  return element >= kElemHeaderSize && element <= length &&
         ElementsParse(data, element, kCanonicalMaxDepth - 1);
}

int TakeRecord(void* context, const std::uint8_t* data, std::uint32_t length,
               std::uint32_t* verdict, ErrorRecord* err) {
  auto* batch = static_cast<Batch*>(context);
  // Never sent and not counted in the budget; it goes with the batch.
  if (!RecordParses(data, length)) {
    *verdict = kRecordDamaged;
    return 1;
  }
  const std::uint32_t size = length + kRecordHeaderSize;
  const std::uint32_t next = batch->total + size;
  if (size < length || next < batch->total || (batch->budget != 0 && next > batch->budget)) {
    batch->over_budget = true;
    *verdict = kRecordStop;
    return 1;
  }
  if (!batch->Write(data, length, err)) return 0;
  batch->total = next;
  ++batch->sent;
  *verdict = kRecordTake;
  return 1;
}

// Signs and serialises the message: it is freed in every case.
int FinishRequest(BinMessage** message, const IdentityData* identity, ByteBuffer** out,
                  ErrorRecord* err) {
  const int done = SigSignMessage(*message, 0, identity, err) && MsgToBuffer(*message, out, err);
  MsgFree(message);
  return done;
}

void FreeEntry(InstrEntry** entry) {
  if (*entry == nullptr) return;
  TrackedFree((*entry)->name);
  TrackedFree((*entry)->data);
  TrackedFree(*entry);
  *entry = nullptr;
}

// Unsigned decimal text of `value`.
void FormatUnsigned(std::uint32_t value, char (&text)[11]) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
}

}  // namespace

int InstrRecordCreate(InstrRecord** out, Product* product, UpdateClient* client, const char* text1,
                      const char* text2, const char* text3, ErrorRecord* err) {
  ErrClear(err);
  if (out == nullptr || product == nullptr || client == nullptr || text1 == nullptr ||
      text2 == nullptr || text3 == nullptr) {
    return kSite.Missing(kLineCreate, err);
  }
  *out = nullptr;
  auto* record = static_cast<InstrRecord*>(TrackedAllocZero(sizeof(InstrRecord), err));
  if (record == nullptr) return 0;
  if (!TimeFormatUtcNow(&record->time, nullptr) &&
      !CopyText(kTimeNotAvailable, &record->time, err)) {
    InstrRecordDestroy(&record, nullptr);
    return 0;
  }
  if (product->code == nullptr) {
    InstrRecordDestroy(&record, nullptr);
    return kSite.FailIfKnown(kNoCode, kLineNoCode, err);
  }
  if (!CopyText(product->code, &record->product_code, err) ||
      !CopyText(text1, &record->text1, err) || !CopyText(text2, &record->text2, err) ||
      !CopyText(text3, &record->text3, err)) {
    InstrRecordDestroy(&record, nullptr);
    return 0;
  }
  *out = record;
  return 1;
}

int InstrRecordDestroy(InstrRecord** holder, ErrorRecord* err) {
  ErrClear(err);
  if (holder == nullptr || *holder == nullptr) return kSite.Missing(kLineDestroy, err);
  InstrRecord* record = *holder;
  TrackedFree(record->time);
  TrackedFree(record->text1);
  TrackedFree(record->text2);
  TrackedFree(record->text3);
  TrackedFree(record->product_code);
  for (std::uint32_t i = 0; i < record->entry_count; ++i) FreeEntry(&record->entries[i]);
  TrackedFree(record->entries);
  TrackedFree(record);
  *holder = nullptr;
  return 1;
}

int InstrRecordAddEntry(InstrRecord* record, const char* name, const std::uint8_t* data,
                        std::uint32_t length, std::uint32_t kind, ErrorRecord* err) {
  ErrClear(err);
  if (record == nullptr || name == nullptr || data == nullptr || length == 0) {
    return kSite.Missing(kLineAddEntry, err);
  }
  auto* entry = static_cast<InstrEntry*>(TrackedAllocZero(sizeof(InstrEntry), err));
  if (entry == nullptr) return 0;
  entry->data = static_cast<std::uint8_t*>(TrackedAlloc(length, err));
  auto** slots = entry->data == nullptr
                     ? nullptr
                     : static_cast<InstrEntry**>(
                           TrackedAlloc((record->entry_count + 1) * sizeof(InstrEntry*), err));
  if (slots == nullptr || !PlatStrDup(name, &entry->name, err)) {
    TrackedFree(slots);
    FreeEntry(&entry);
    return 0;
  }
  MemCopy(entry->data, data, length);
  entry->length = length;
  entry->kind = kind;
  for (std::uint32_t i = 0; i < record->entry_count; ++i) slots[i] = record->entries[i];
  slots[record->entry_count] = entry;
  TrackedFree(record->entries);
  record->entries = slots;
  ++record->entry_count;
  return 1;
}

int InstrRecordStore(InstrRecord* record, Product* product, UpdateClient* client,
                     const char* store_name, ErrorRecord* err) {
  ErrClear(err);
  if (record == nullptr || product == nullptr || client == nullptr) {
    return kSite.Missing(kLineStore, err);
  }
  if (product->code == nullptr) return kSite.FailIfKnown(kNoCode, kLineNoCode, err);
  InstrStoreRef* ref = nullptr;
  if (!FindOrOpen(&ref, product, client, store_name, err) ||
      !SelectProductLogPath(ref->store, product->code, err) ||
      !XmlStoreCreateCollection(ref->store, err)) {
    return 0;
  }
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
  if (!RecordSerialize(&bytes, record, &length, err)) return 0;
  std::uint32_t refused = 0;
  int done = AppendRecordWithin(ref->store, bytes, length, product->instrumentation_max_size,
                                &refused, err);
  if (done && refused) done = kSite.FailIfKnown(kTooLarge, kLineTooLarge, err);
  TrackedFree(bytes);
  if (!done && ErrGetCode(err) == 0) kSite.FailIfKnown(err::kInternalArgument, kLineAppend, err);
  return done;
}

int InstrBuildRecordRequest(InstrRecord* record, Product* product, UpdateClient* client,
                            ByteBuffer** out, ErrorRecord* err) {
  ErrClear(err);
  if (record == nullptr || product == nullptr || client == nullptr || out == nullptr) {
    return kSite.Missing(kLineRecordRequest, err);
  }
  IdentityData* identity = nullptr;
  if (!ClientGetIdentity(client, &identity, err)) {
    return kSite.FailIfKnown(0x60000008, kLineRecordRequestIdentity, err);
  }
  InstrStoreRef* ref = nullptr;
  BinMessage* message = nullptr;
  ListGuard records;
  if (!FindOrOpen(&ref, product, client, nullptr, err) ||
      !RequestCreate(&message, client, product, msg_type::kUsageData, err)) {
    return 0;
  }
  if (!ElemListCreate(&records.list, err) || !RecordToTlv(records.list, record, err) ||
      !MsgAddList(message, kTagRecords, records.list, err)) {
    MsgFree(&message);
    return 0;
  }
  if (!FinishRequest(&message, identity, out, err)) return 0;
  ref->request_bytes = BufferGetLength(*out);
  return 1;
}

int InstrBuildStoredRequest(Product* product, UpdateClient* client, const char* store_name,
                            ByteBuffer** out, std::uint32_t budget, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr || out == nullptr) {
    return kSite.Missing(kLineStoredRequest, err);
  }
  IdentityData* identity = nullptr;
  if (!ClientGetIdentity(client, &identity, err)) {
    return kSite.FailIfKnown(0x60000008, kLineStoredRequestIdentity, err);
  }
  InstrStoreRef* ref = nullptr;
  if (!FindOrOpen(&ref, product, client, store_name, err)) return 0;
  RecordBatchClear(&ref->taken);
  ref->request_bytes = 0;

  BinMessage* message = nullptr;
  int done = RequestCreate(&message, client, product, msg_type::kUsageData, err) &&
             SelectProductLogPath(ref->store, product->code, err);
  Batch batch{};
  batch.in_tag_order = true;
  batch.budget = budget;
  done = done && TakeRecords(ref->store, &batch, TakeRecord, &ref->taken, err);
  const std::uint32_t sent = batch.sent;
  const std::uint32_t total = batch.total;
  const bool over_budget = batch.over_budget;
  if (done && sent != 0) {
    done = batch.AddTo(message, err) && FinishRequest(&message, identity, out, err);
  } else if (done) {
    done = over_budget ? kSite.FailIfKnown(err::kBufferTooSmallPublic, kLineOverBudget, err)
                       : kSite.FailIfKnown(kNothingTaken, kLineNothingTaken, err);
  }
  MsgFree(&message);
  if (!done) {
    RecordBatchClear(&ref->taken);
    // Set on top of the first error; the held-error rule decides which one the record keeps.
    kSite.FailIfKnown(kNothingTaken, kLineStoredFailed, err);
    return 0;
  }
  ref->request_bytes = total;
  return 1;
}

int InstrProcessUploadResponse(Product* product, UpdateClient* client, const char* store_name,
                               const std::uint8_t* reply, std::uint32_t length,
                               std::int32_t* status, std::uint32_t* bytes_sent,
                               std::uint32_t* remaining, std::uint32_t* removed, std::uint32_t mode,
                               ServerErrorList* errors, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr || reply == nullptr || length == 0 ||
      status == nullptr || bytes_sent == nullptr || remaining == nullptr || removed == nullptr) {
    return kSite.Missing(kLineProcess, err);
  }
  *status = 0;
  BinMessage* message = nullptr;
  if (!MsgParse(&message, reply, length, err)) return 0;
  const std::uint32_t type = MsgGetType(message);
  std::uint32_t value = 0;
  int done = type == msg_type::kStatusReply
                 ? ResponseStatus(message, &value, errors, err)
                 : kSite.FailIfKnown(kStatusReplyExpected, type, kLineWrongType, err);
  *status = static_cast<std::int32_t>(value);
  MsgFree(&message);
  InstrStoreRef* ref = nullptr;
  if (!done || !FindOrOpen(&ref, product, client, store_name, err)) return 0;

  if (mode == kInstrPeek) {
    *removed = 1;
    *remaining = 0;
    *bytes_sent = ref->request_bytes;
    return 1;
  }
  if (ref->taken.count == 0) return 1;
  // Only the front records that are still those the batch took go: another product object
  // or process may have dropped them, or emptied the store, since the batch was built.
  std::uint32_t dropped = 0;
  std::uint32_t left = 0;
  if (!DropTakenRecords(ref->store, &ref->taken, &dropped, &left, err)) return 0;
  *removed = dropped;
  *bytes_sent = ref->request_bytes;
  *remaining = left;
  RecordBatchClear(&ref->taken);
  ref->request_bytes = 0;
  return 1;
}

int InstrStoreGetCount(Product* product, UpdateClient* client, const char* store_name,
                       std::uint32_t* size, std::uint32_t* count, ErrorRecord* err) {
  if (size != nullptr) *size = 0;
  if (count != nullptr) *count = 0;
  if (product == nullptr || client == nullptr || size == nullptr) {
    return kSite.Missing(kLineGetCount, err);
  }
  InstrStoreRef* ref = nullptr;
  if (!FindOrOpen(&ref, product, client, store_name, err) ||
      !StorageFileSize(ref->store, size, err)) {
    return 0;
  }
  // An empty store has no file, and listing it would make one.
  if (count == nullptr || *size == 0) return 1;
  XmlStoreResultList* list = nullptr;
  if (!SelectProductLogPath(ref->store, product->code, err) ||
      !XmlStoreListGroup(ref->store, &list, nullptr)) {
    return 0;
  }
  const int done = GetListField(list, count, nullptr);
  FreeGroupResult(&list, nullptr);
  return done;
}

int InstrStoreDelete(Product* product, UpdateClient* client, const char* store_name,
                     ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr) return kSite.Missing(kLineDelete, err);
  InstrStoreRef* ref = nullptr;
  if (!FindOrOpen(&ref, product, client, store_name, err)) return 0;
  RecordBatchClear(&ref->taken);
  ref->request_bytes = 0;
  if (product->code == nullptr) return kSite.FailIfKnown(kNoCode, kLineNoCode, err);
  return SelectProductLogPath(ref->store, product->code, err) && XmlStoreClose(&ref->store, 1, err);
}

int InstrSetMaxSize(Product* product, UpdateClient* client, std::uint32_t maximum,
                    ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr) return kSite.Missing(kLineSetMaxSize, err);
  char text[11];
  FormatUnsigned(maximum, text);
  if (!ProfileSetAttribute(product, client, kProfileDefaultGroup, kMaxSizeAttribute, text, err)) {
    return 0;
  }
  product->instrumentation_max_size = maximum;
  return 1;
}

int ProductFindInstrStore(InstrStoreRef** out, const Product* product, const char* store_name,
                          ErrorRecord* err) {
  if (out == nullptr || product == nullptr) return kSite.Missing(kLineFindStore, err);
  return ProductFindStoreEntry(out, product, store_name);
}

int ProductGetInstrMaxSize(const Product* product, std::uint32_t* maximum, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || maximum == nullptr) return kSite.Missing(kLineGetMaxSize, err);
  *maximum = product->instrumentation_max_size;
  return 1;
}

int ProductSetInstrMaxSize(Product* product, std::uint32_t maximum, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr) return kSite.Missing(kLineSetProductMaxSize, err);
  product->instrumentation_max_size = maximum;
  return 1;
}
