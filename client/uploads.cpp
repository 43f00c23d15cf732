#include "client/uploads.h"

#include <cstdint>
#include <string>

#include "client/client.h"
#include "client/envelope.h"
#include "platform/byte_source.h"
#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/dict_api.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/core/typed_dict.h"
#include "services/core/utc_time.h"
#include "services/message/bin_message.h"
#include "services/message/element_list.h"
#include "services/message/message_list.h"
#include "services/signing/message_signing.h"
#include "services/store/store_io.h"

namespace {

constexpr ErrorSite kSite{unit::kUploads};

constexpr std::uint16_t kLineCreate = 52;
constexpr std::uint16_t kLineDestroy = 96;
constexpr std::uint16_t kLineAddEntry = 121;
constexpr std::uint16_t kLineFileMissing = 158;
constexpr std::uint16_t kLineFileEmpty = 166;
constexpr std::uint16_t kLineUnknownType = 212;
constexpr std::uint16_t kLineBuildRequest = 305;
constexpr std::uint16_t kLineEmptySet = 311;
constexpr std::uint16_t kLineBuildReport = 380;
constexpr std::uint16_t kLineProcess = 450;
constexpr std::uint16_t kLineWrongType = 478;
constexpr std::uint16_t kLineBadBody = 512;
constexpr std::uint16_t kLineTooManyEntries = 540;
constexpr std::uint16_t kLineGetStatus = 601;
constexpr std::uint16_t kLineGetCount = 611;
constexpr std::uint16_t kLineRemove = 621;
constexpr std::uint16_t kLineEntry = 650;
constexpr std::uint16_t kLineEntryIndex = 655;

constexpr std::uint32_t kNoEntries = 0x60000011;
constexpr std::uint32_t kFileMissingOrEmpty = 0x60000012;
constexpr std::uint32_t kWrongMessageType = 0x70000039;

// Body tags of the upload messages.
constexpr std::uint16_t kTagBody = 0x406F;
constexpr std::uint16_t kTagForm = 0x4070;
constexpr std::uint16_t kTagTime = 0x4071;
constexpr std::uint16_t kTagStatus = 0x4072;
constexpr std::uint16_t kTagEntry = 0x4073;
constexpr std::uint16_t kTagSize = 0x4074;
constexpr std::uint16_t kTagSizeLow = 0x4075;
constexpr std::uint16_t kTagSizeHigh = 0x4076;
constexpr std::uint16_t kTagName = 0x4077;
constexpr std::uint16_t kTagText1 = 0x4078;
constexpr std::uint16_t kTagText2 = 0x4079;
constexpr std::uint16_t kTagResultText = 0x407A;
constexpr std::uint16_t kTagResultCode = 0x407B;
constexpr std::uint16_t kTagAttribute = 0x407C;
constexpr std::uint16_t kTagAttributeType = 0x407D;
constexpr std::uint16_t kTagAttributeKey = 0x407E;
constexpr std::uint16_t kTagAttributeValue = 0x407F;

// Values of 0x4070.
constexpr std::uint32_t kFormRequest = 1;
constexpr std::uint32_t kFormReportWithSize = 2;
constexpr std::uint32_t kFormReportWithoutSize = 3;
constexpr std::uint32_t kFormResponse = 1;
constexpr std::uint32_t kStatusMax = 2;

constexpr char kTimeNotAvailable[] = "Time Not Available";

// A copy of `text`, or null for null.
int CopyText(const char* text, char** out, ErrorRecord* err) {
  *out = nullptr;
  return text == nullptr || PlatStrDup(text, out, err);
}

void FreeText(char** text) {
  TrackedFree(*text);
  *text = nullptr;
}

// ---------------------------------------------------------------------------------------
// Attributes.

// A new dictionary holding the items of `source` in its order.
int CopyAttributes(const DictApi* source, DictApi** out, ErrorRecord* err) {
  *out = nullptr;
  if (source == nullptr) return 1;
  DictApi* copy = nullptr;
  std::uint32_t count = 0;
  if (!DictApiGetCount(source, &count, err) || !DictApiCreate(&copy, err)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t type = 0;
    const char* key = nullptr;
    int done = DictApiGetTypeAt(source, i, &type, err);
    if (done && type == kDictItemString) {
      const char* value = nullptr;
      done = DictApiGetStringAt(source, i, &key, &value, err) &&
             DictApiAddString(copy, key, value, err);
    } else if (done && type == kDictItemU32) {
      std::uint32_t value = 0;
      done = DictApiGetU32At(source, i, &key, &value, err) && DictApiAddU32(copy, key, value, err);
    } else if (done) {
      done = kSite.FailIfKnown(err::kUnknownValueType, type, kLineUnknownType, err);
    }
    if (!done) {
      DictApiDestroy(&copy, nullptr);
      return 0;
    }
  }
  *out = copy;
  return 1;
}

void FreeAttributes(DictApi** attributes) {
  if (*attributes != nullptr) DictApiDestroy(attributes, nullptr);
  *attributes = nullptr;
}

// ---------------------------------------------------------------------------------------
// Entries.

void EntryFree(UploadEntry** entry) {
  if (*entry == nullptr) return;
  FreeText(&(*entry)->path);
  FreeText(&(*entry)->name);
  FreeText(&(*entry)->text1);
  FreeText(&(*entry)->text2);
  FreeText(&(*entry)->result_text);
  FreeAttributes(&(*entry)->attributes);
  TrackedFree(*entry);
  *entry = nullptr;
}

// The size of the caller's file. It is opened for reading only and only when it exists: the
// caller's files are never created, changed or deleted here.
int TakeFileSize(const char* path, UploadEntry* entry, ErrorRecord* err) {
  std::u16string wide;
  std::uint32_t error = StoreTextToWide(path, kStoreTextLimit, &wide);
  plat::ReadOnlyFile file;
  if (error == 0) error = file.Open(wide.c_str(), ~std::uint64_t{0});
  if (error != 0) return kSite.FailIfKnown(kFileMissingOrEmpty, error, kLineFileMissing, err);
  const std::uint64_t size = file.Size();
  file.Close();
  if (size == 0) return kSite.FailIfKnown(kFileMissingOrEmpty, kLineFileEmpty, err);
  entry->size_low = static_cast<std::uint32_t>(size);
  entry->size_high = static_cast<std::uint32_t>(size >> 32);
  return 1;
}

int AddFile(UploadSet* set, const char* path, const char* text1, const char* text2,
            const DictApi* attributes, ErrorRecord* err) {
  auto* entry = static_cast<UploadEntry*>(TrackedAllocZero(sizeof(UploadEntry), err));
  if (entry == nullptr) return 0;
  auto** slots =
      static_cast<UploadEntry**>(TrackedAlloc((set->count + 1) * sizeof(UploadEntry*), err));
  if (slots == nullptr || !TakeFileSize(path, entry, err) || !CopyText(path, &entry->path, err) ||
      !CopyText(text1, &entry->text1, err) || !CopyText(text2, &entry->text2, err) ||
      !CopyAttributes(attributes, &entry->attributes, err)) {
    TrackedFree(slots);
    EntryFree(&entry);
    return 0;
  }
  for (std::uint32_t i = 0; i < set->count; ++i) slots[i] = set->entries[i];
  slots[set->count] = entry;
  TrackedFree(set->entries);
  set->entries = slots;
  ++set->count;
  return 1;
}

// The entry at `index`, after the checks every entry accessor makes.
UploadEntry* EntryAt(const UploadSet* set, std::uint32_t index, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr) {
    kSite.Missing(kLineEntry, err);
    return nullptr;
  }
  if (index >= set->count) {
    kSite.FailIfKnown(err::kIndexOutOfBounds, index, kLineEntryIndex, err);
    return nullptr;
  }
  return set->entries[index];
}

void ClearResults(UploadSet* set) {
  set->status = 0;
  for (std::uint32_t i = 0; i < set->count; ++i) {
    set->entries[i]->result_code = 0;
    FreeText(&set->entries[i]->result_text);
  }
}

// ---------------------------------------------------------------------------------------
// Building the messages.

// Frees an element list on every way out.
struct ListGuard {
  BinElementList* list = nullptr;
  ~ListGuard() {
    if (list != nullptr) ElemListFree(&list, nullptr);
  }
};

int AddAttribute(BinElementList* entry_list, const DictApi* attributes, std::uint32_t index,
                 ErrorRecord* err) {
  ListGuard attribute;
  std::uint32_t type = 0;
  const char* key = nullptr;
  if (!DictApiGetTypeAt(attributes, index, &type, err) || !ElemListCreate(&attribute.list, err)) {
    return 0;
  }
  if (type == kDictItemString) {
    const char* value = nullptr;
    if (!DictApiGetStringAt(attributes, index, &key, &value, err) ||
        !ElemListAddString(attribute.list, kTagAttributeValue, value, err)) {
      return 0;
    }
  } else if (type == kDictItemU32) {
    std::uint32_t value = 0;
    if (!DictApiGetU32At(attributes, index, &key, &value, err) ||
        !ElemListAddU32(attribute.list, kTagAttributeValue, value, err)) {
      return 0;
    }
  } else {
    return kSite.FailIfKnown(err::kUnknownValueType, type, kLineUnknownType, err);
  }
  return ElemListAddU32(attribute.list, kTagAttributeType, type, err) &&
         ElemListAddString(attribute.list, kTagAttributeKey, key, err) &&
         ElemListAddList(entry_list, kTagAttribute, attribute.list, err);
}

int AddRequestEntry(BinElementList* body, const UploadEntry* entry, ErrorRecord* err) {
  ListGuard list;
  if (!ElemListCreate(&list.list, err) ||
      !ElemListAddString(list.list, kTagName, entry->name != nullptr ? entry->name : entry->path,
                         err) ||
      !ElemListAddString(list.list, kTagText1, entry->text1, err) ||
      !ElemListAddString(list.list, kTagText2, entry->text2, err)) {
    return 0;
  }
  std::uint32_t count = 0;
  if (entry->attributes != nullptr && !DictApiGetCount(entry->attributes, &count, err)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!AddAttribute(list.list, entry->attributes, i, err)) return 0;
  }
  return ElemListAddList(body, kTagEntry, list.list, err);
}

int AddReportEntry(BinElementList* body, const UploadEntry* entry, const char* text, bool with_size,
                   ErrorRecord* err) {
  ListGuard list;
  if (!ElemListCreate(&list.list, err) || !ElemListAddString(list.list, kTagText2, text, err) ||
      !ElemListAddU32(list.list, kTagResultCode, entry->result_code, err)) {
    return 0;
  }
  if (with_size) {
    ListGuard size;
    if (!ElemListCreate(&size.list, err) ||
        !ElemListAddU32(size.list, kTagSizeLow, entry->size_low, err) ||
        !ElemListAddU32(size.list, kTagSizeHigh, entry->size_high, err) ||
        !ElemListAddList(list.list, kTagSize, size.list, err)) {
      return 0;
    }
  }
  return ElemListAddList(body, kTagEntry, list.list, err);
}

// The body's head: the form and a time text.
int StartBody(BinElementList** body, std::uint32_t form, const char* time, ErrorRecord* err) {
  return ElemListCreate(body, err) && ElemListAddU32(*body, kTagForm, form, err) &&
         ElemListAddString(*body, kTagTime, time, err);
}

// Envelope, body, signature, bytes: the message is freed in every case.
int FinishMessage(UpdateClient* client, Product* product, const BinElementList* body,
                  ByteBuffer** out, ErrorRecord* err) {
  IdentityData* identity = nullptr;
  if (!ClientGetIdentity(client, &identity, err)) return 0;
  BinMessage* message = nullptr;
  const int done = RequestCreate(&message, client, product, msg_type::kUpload, err) &&
                   MsgAddList(message, kTagBody, body, err) &&
                   SigSignMessage(message, 0, identity, err) && MsgToBuffer(message, out, err);
  MsgFree(&message);
  return done;
}

// ---------------------------------------------------------------------------------------
// Reading the response.

// A u32 element, or a malformed body.
int ReadU32(const BinElement* element, std::uint32_t* value, ErrorRecord* err) {
  if (ElemType(element) != kElemU32) return kSite.FailIfKnown(err::kDataCorrupt, kLineBadBody, err);
  *value = ElemGetU32(element);
  return 1;
}

int ReadResponseEntry(const BinElement* element, UploadEntry* entry, ErrorRecord* err) {
  if (ElemType(element) != kElemList) {
    return kSite.FailIfKnown(err::kDataCorrupt, kLineBadBody, err);
  }
  ListGuard list;
  if (!ElemListFromElem(element, &list.list, err)) return 0;
  for (std::uint32_t i = 0; i < PtrArrayGetCount(list.list); ++i) {
    const auto* field = static_cast<const BinElement*>(PtrArrayGet(list.list, i, err));
    std::uint32_t value = 0;
    switch (ElemGetTag(field)) {
      case kTagStatus:
        if (!ReadU32(field, &value, err)) return 0;
        if (value > kStatusMax) {
          return kSite.FailIfKnown(err::kDataCorrupt, value, kLineBadBody, err);
        }
        break;
      case kTagResultCode:
        if (!ReadU32(field, &entry->result_code, err)) return 0;
        break;
      case kTagResultText: {
        const std::uint32_t type = ElemType(field);
        if (type != kElemString && type != kElemEmpty) {
          return kSite.FailIfKnown(err::kDataCorrupt, kLineBadBody, err);
        }
        const char* text = ElemGetString(field);
        FreeText(&entry->result_text);
        if (text != nullptr && *text != '\0' && !PlatStrDup(text, &entry->result_text, err)) {
          return 0;
        }
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

// The body of one verified 0x4012 message.
int ReadResponseBody(const BinMessage* message, UploadSet* set, ErrorRecord* err) {
  const BinElement* body = nullptr;
  for (std::uint32_t i = 0; i < MsgGetElemCount(message) && body == nullptr; ++i) {
    const BinElement* element = nullptr;
    if (!MsgGetElemAt(message, &element, i, err)) return 0;
    if (ElemGetTag(element) == kTagBody) body = element;
  }
  if (ElemType(body) != kElemList) return kSite.FailIfKnown(err::kDataCorrupt, kLineBadBody, err);
  ListGuard list;
  if (!ElemListFromElem(body, &list.list, err)) return 0;

  bool form_seen = false;
  std::uint32_t status = 0;
  std::uint32_t entries = 0;
  for (std::uint32_t i = 0; i < PtrArrayGetCount(list.list); ++i) {
    const auto* field = static_cast<const BinElement*>(PtrArrayGet(list.list, i, err));
    std::uint32_t value = 0;
    switch (ElemGetTag(field)) {
      case kTagForm:
        if (!ReadU32(field, &value, err)) return 0;
        if (value != kFormResponse) {
          return kSite.FailIfKnown(err::kDataCorrupt, value, kLineBadBody, err);
        }
        form_seen = true;
        break;
      case kTagStatus:
        if (!ReadU32(field, &status, err)) return 0;
        if (status > kStatusMax) {
          return kSite.FailIfKnown(err::kDataCorrupt, status, kLineBadBody, err);
        }
        break;
      case kTagEntry:
        if (entries >= set->count) {
          return kSite.FailIfKnown(err::kDataCorrupt, entries + 1, kLineTooManyEntries, err);
        }
        if (!ReadResponseEntry(field, set->entries[entries], err)) return 0;
        ++entries;
        break;
      default:
        break;
    }
  }
  if (!form_seen) return kSite.FailIfKnown(err::kDataCorrupt, kLineBadBody, err);
  set->status = status;
  return 1;
}

// One message of the response list, `bytes` its own serialised form.
int ProcessMessage(UploadSet* set, const IdentityData* identity, const BinMessage* message,
                   const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* status,
                   ServerErrorList* errors, bool* finished, ErrorRecord* err) {
  const std::uint32_t type = MsgGetType(message);
  if (type == msg_type::kStatusReply) {
    // A status reply ends the reading, with its own verdict.
    *finished = true;
    return ResponseStatus(message, status, errors, err);
  }
  if (!SigVerifyMessage(identity, bytes, length, nullptr, err)) return 0;
  if (type != msg_type::kUploadResponse) {
    return kSite.FailIfKnown(kWrongMessageType, type, kLineWrongType, err);
  }
  if (!ReadResponseBody(message, set, err)) return 0;
  *status = set->status;
  return 1;
}

// The response's messages in turn, until a status reply or a failure. Everything is given.
int ProcessResponse(UploadSet* set, const UpdateClient* client, const std::uint8_t* bytes,
                    std::uint32_t length, std::uint32_t* status, ServerErrorList* errors,
                    ErrorRecord* err) {
  *status = 0;
  BinMessageList* messages = nullptr;
  if (!MsgListParse(&messages, bytes, length, err)) return 0;
  IdentityData* identity = nullptr;
  int done = ClientGetIdentity(client, &identity, err);
  // The list parsed, so each message's length field lies within the bytes: each is
  // verified over its own bytes.
  std::uint32_t offset = 0;
  bool finished = false;
  for (std::uint32_t i = 0; done && !finished && i < MsgListGetCount(messages); ++i) {
    const auto* message = static_cast<const BinMessage*>(PtrArrayGet(messages, i, err));
    const std::uint32_t size = LoadU32BE(bytes + offset);
    done = message != nullptr && ProcessMessage(set, identity, message, bytes + offset, size,
                                                status, errors, &finished, err);
    offset += size;
  }
  MsgListFree(&messages, nullptr);
  return done;
}

}  // namespace

int UploadSetCreate(UploadSet** out, const UpdateClient* client, const Product* product,
                    const char* path, const char* text1, const char* text2,
                    const DictApi* attributes, ErrorRecord* err) {
  ErrClear(err);
  if (out == nullptr) return kSite.Missing(kLineCreate, err);
  *out = nullptr;
  if (client == nullptr || product == nullptr || path == nullptr) {
    return kSite.Missing(kLineCreate, err);
  }
  auto* set = static_cast<UploadSet*>(TrackedAllocZero(sizeof(UploadSet), err));
  if (set == nullptr) return 0;
  // A set whose time text cannot be made keeps none and is sent with kTimeNotAvailable; the
  // failure stays out of the record, where it would win over a later, real one.
  TimeFormatUtcNow(&set->time, nullptr);
  if (!AddFile(set, path, text1, text2, attributes, err)) {
    UploadSetDestroy(&set, nullptr);
    return 0;
  }
  *out = set;
  return 1;
}

int UploadSetDestroy(UploadSet** set, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr || *set == nullptr) return kSite.Missing(kLineDestroy, err);
  for (std::uint32_t i = 0; i < (*set)->count; ++i) EntryFree(&(*set)->entries[i]);
  TrackedFree((*set)->entries);
  TrackedFree((*set)->time);
  TrackedFree(*set);
  *set = nullptr;
  return 1;
}

int UploadSetAddEntry(UploadSet* set, const char* path, const char* text1, const char* text2,
                      const DictApi* attributes, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr || path == nullptr) return kSite.Missing(kLineAddEntry, err);
  return AddFile(set, path, text1, text2, attributes, err);
}

int UploadBuildRequest(const UploadSet* set, UpdateClient* client, Product* product,
                       ByteBuffer** out, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr || client == nullptr || product == nullptr || out == nullptr) {
    return kSite.Missing(kLineBuildRequest, err);
  }
  if (set->count == 0) return kSite.FailIfKnown(kNoEntries, kLineEmptySet, err);
  IdentityData* identity = nullptr;
  if (!ClientGetIdentity(client, &identity, err)) return 0;
  ListGuard body;
  if (!StartBody(&body.list, kFormRequest, set->time != nullptr ? set->time : kTimeNotAvailable,
                 err)) {
    return 0;
  }
  for (std::uint32_t i = 0; i < set->count; ++i) {
    if (!AddRequestEntry(body.list, set->entries[i], err)) return 0;
  }
  return FinishMessage(client, product, body.list, out, err);
}

int UploadBuildReport(const UploadSet* set, UpdateClient* client, Product* product,
                      std::uint32_t index, const char* text, std::uint32_t with_size,
                      ByteBuffer** out, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr || client == nullptr || product == nullptr || text == nullptr ||
      out == nullptr || index >= set->count) {
    return kSite.Missing(kLineBuildReport, err);
  }
  // Without a time text the report carries kTimeNotAvailable, as the set does.
  char* now = nullptr;
  TimeFormatUtcNow(&now, nullptr);
  ListGuard body;
  const bool sized = with_size != 0;
  const int done = StartBody(&body.list, sized ? kFormReportWithSize : kFormReportWithoutSize,
                             now != nullptr ? now : kTimeNotAvailable, err) &&
                   AddReportEntry(body.list, set->entries[index], text, sized, err) &&
                   FinishMessage(client, product, body.list, out, err);
  TrackedFree(now);
  return done;
}

int UploadProcessResponse(UploadSet* set, const UpdateClient* client, const Product* product,
                          const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* status,
                          ServerErrorList* errors, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr) return kSite.Missing(kLineProcess, err);
  const int done = client != nullptr && product != nullptr && bytes != nullptr && status != nullptr
                       ? ProcessResponse(set, client, bytes, length, status, errors, err)
                       : kSite.Missing(kLineProcess, err);
  // Whatever failed, no entry keeps a result of an earlier response.
  if (!done) ClearResults(set);
  return done;
}

int UploadSetGetStatus(const UploadSet* set, std::uint32_t* status, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr || status == nullptr) return kSite.Missing(kLineGetStatus, err);
  *status = set->status;
  return 1;
}

int UploadSetGetCount(const UploadSet* set, std::uint32_t* count, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr || count == nullptr) return kSite.Missing(kLineGetCount, err);
  *count = set->count;
  return 1;
}

int UploadSetRemoveEntry(UploadSet* set, std::uint32_t index, ErrorRecord* err) {
  ErrClear(err);
  if (set == nullptr) return kSite.Missing(kLineRemove, err);
  if (index >= set->count) {
    return kSite.FailIfKnown(err::kIndexOutOfBounds, index, kLineRemove, err);
  }
  EntryFree(&set->entries[index]);
  for (std::uint32_t i = index + 1; i < set->count; ++i) set->entries[i - 1] = set->entries[i];
  set->entries[--set->count] = nullptr;
  return 1;
}

int UploadEntryGetText1(const UploadSet* set, std::uint32_t index, char** out, ErrorRecord* err) {
  const UploadEntry* entry = EntryAt(set, index, err);
  if (out == nullptr) return kSite.Missing(kLineEntry, err);
  *out = nullptr;
  return entry != nullptr && CopyText(entry->text1, out, err);
}

int UploadEntryGetPath(const UploadSet* set, std::uint32_t index, char** out, ErrorRecord* err) {
  const UploadEntry* entry = EntryAt(set, index, err);
  if (out == nullptr) return kSite.Missing(kLineEntry, err);
  *out = nullptr;
  return entry != nullptr && CopyText(entry->path, out, err);
}

int UploadEntryGetName(const UploadSet* set, std::uint32_t index, char** out, ErrorRecord* err) {
  const UploadEntry* entry = EntryAt(set, index, err);
  if (out == nullptr) return kSite.Missing(kLineEntry, err);
  *out = nullptr;
  return entry != nullptr && CopyText(entry->name, out, err);
}

int UploadEntrySetName(UploadSet* set, std::uint32_t index, const char* name, ErrorRecord* err) {
  UploadEntry* entry = EntryAt(set, index, err);
  char* copy = nullptr;
  if (entry == nullptr || !CopyText(name, &copy, err)) return 0;
  FreeText(&entry->name);
  entry->name = copy;
  return 1;
}

int UploadEntryGetResult(const UploadSet* set, std::uint32_t index, char** text2,
                         char** result_text, ErrorRecord* err) {
  const UploadEntry* entry = EntryAt(set, index, err);
  if (text2 == nullptr || result_text == nullptr) return kSite.Missing(kLineEntry, err);
  *text2 = nullptr;
  *result_text = nullptr;
  if (entry == nullptr || !CopyText(entry->text2, text2, err)) return 0;
  if (!CopyText(entry->result_text, result_text, err)) {
    FreeText(text2);
    return 0;
  }
  return 1;
}

int UploadEntryGetResultCode(const UploadSet* set, std::uint32_t index, std::uint32_t* code,
                             ErrorRecord* err) {
  const UploadEntry* entry = EntryAt(set, index, err);
  if (code == nullptr) return kSite.Missing(kLineEntry, err);
  *code = 0;
  if (entry == nullptr) return 0;
  *code = entry->result_code;
  return 1;
}

int UploadEntryGetAttributes(const UploadSet* set, std::uint32_t index, std::uint32_t* count,
                             DictApi** attributes, ErrorRecord* err) {
  const UploadEntry* entry = EntryAt(set, index, err);
  if (count == nullptr || attributes == nullptr) return kSite.Missing(kLineEntry, err);
  *count = 0;
  *attributes = nullptr;
  if (entry == nullptr || !DictApiGetCount(entry->attributes, count, err)) return 0;
  *attributes = entry->attributes;
  return 1;
}

int UploadEntrySetAttributes(UploadSet* set, std::uint32_t index, const DictApi* attributes,
                             ErrorRecord* err) {
  UploadEntry* entry = EntryAt(set, index, err);
  DictApi* copy = nullptr;
  if (entry == nullptr || !CopyAttributes(attributes, &copy, err)) return 0;
  FreeAttributes(&entry->attributes);
  entry->attributes = copy;
  return 1;
}

int UploadEntryFreeAttributes(UploadSet* set, std::uint32_t index, ErrorRecord* err) {
  UploadEntry* entry = EntryAt(set, index, err);
  if (entry == nullptr) return 0;
  FreeAttributes(&entry->attributes);
  return 1;
}

DictApi* UploadEntryAttributesOf(const UploadSet* set, std::uint32_t index) {
  if (set == nullptr || index >= set->count) return nullptr;
  return set->entries[index]->attributes;
}
