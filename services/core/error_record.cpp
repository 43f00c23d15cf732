#include "services/core/error_record.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/hex_digits.h"
#include "services/core/tracked_heap.h"

namespace {

bool IsInternal(std::uint32_t code) {
  return code >= err::kInternalFirst && code <= err::kInternalLast;
}

bool IsPublicOrClient(std::uint32_t code) {
  return (code >= err::kPublicFirst && code <= err::kPublicLast) ||
         (code >= err::kClientFirst && code <= err::kClientLast);
}

std::uint32_t Location(std::uint16_t unit, std::uint16_t line) {
  return static_cast<std::uint32_t>(unit) << 16 | line;
}

// The record's own blocks; a failure to get one is never reported into a record.
void* Allocate(std::uint32_t size, bool zero) {
  return TrackedHeapAlloc(size, zero, nullptr);
}

void DropTextForm(ErrorRecord* record) {
  TrackedFree(record->text_form);
  record->text_form = nullptr;
}

// Moves the held error into a new chain node; without memory for one the held error is lost.
void Push(ErrorRecord* record) {
  auto* node = static_cast<ErrorNode*>(Allocate(sizeof(ErrorNode), false));
  if (node != nullptr) {
    *node = {record->code, record->sub_code, record->location, record->text, record->chain};
    record->chain = node;
  } else {
    TrackedFree(record->text);
  }
  record->code = record->sub_code = record->location = 0;
  record->text = nullptr;
  DropTextForm(record);
}

// Whether the held-error rule would store a new error now.
bool WouldStore(const ErrorRecord* record) {
  return record != nullptr && (record->code == 0 || IsInternal(record->code));
}

// The held-error rule. Takes ownership of `text` (tracked heap), which is freed when the
// error is not stored.
int SetHeld(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code, std::uint32_t location,
            char* text) {
  if (!WouldStore(record)) {
    TrackedFree(text);
    return 0;
  }
  if (record->code != 0) Push(record);
  TrackedFree(record->text);
  record->code = code;
  record->sub_code = sub_code;
  record->location = location;
  record->text = text;
  DropTextForm(record);
  return 0;
}

char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = std::strlen(text);
  if (length >= UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(Allocate(static_cast<std::uint32_t>(length + 1), false));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Zeroes the held data bytes and gives them back.
void DropData(ErrorRecord* record) {
  if (record->data != nullptr) std::memset(record->data, 0, record->data_length);
  TrackedFree(record->data);
  record->data = nullptr;
  record->data_length = 0;
}

// Holds min(length, capacity) bytes of `data` in a block of exactly that size; without memory
// for the block the record holds no data. `data` may be the record's own.
void CopyData(ErrorRecord* record, const void* data, std::uint32_t length) {
  if (record == nullptr) return;
  if (data == nullptr) length = 0;
  if (length > record->data_capacity) length = record->data_capacity;
  std::uint8_t* held = nullptr;
  if (length != 0) {
    held = static_cast<std::uint8_t*>(Allocate(length, false));
    if (held != nullptr) std::memcpy(held, data, length);
  }
  DropData(record);
  if (held == nullptr) return;
  record->data = held;
  record->data_length = length;
}

char* AppendError(char* out, std::uint32_t code, std::uint32_t sub_code, std::uint32_t location,
                  const char* text) {
  *out++ = '[';
  out = U32ToHex(out, code);
  *out++ = ',';
  out = U32ToHex(out, sub_code);
  *out++ = ',';
  out = U32ToHex(out, location);
  if (text != nullptr) {
    auto length = static_cast<std::uint32_t>(std::strlen(text));
    *out++ = ',';
    out = U32ToHex(out, length);
    *out++ = ',';
    std::memcpy(out, text, length);
    out += length;
  }
  *out++ = ']';
  return out;
}

}  // namespace

int ErrCreate(ErrorRecord** out, std::uint32_t data_capacity) {
  if (out == nullptr) return 0;
  *out = nullptr;
  auto* record = static_cast<ErrorRecord*>(Allocate(sizeof(ErrorRecord), true));
  if (record == nullptr) return 0;
  record->data_capacity = data_capacity;
  *out = record;
  return 1;
}

int ErrDestroy(ErrorRecord** record) {
  if (record == nullptr || *record == nullptr) return 0;
  ErrClear(*record);
  TrackedFree(*record);
  *record = nullptr;
  return 1;
}

void ErrClear(ErrorRecord* record) {
  if (record == nullptr) return;
  for (ErrorNode* node = record->chain; node != nullptr;) {
    ErrorNode* next = node->next;
    TrackedFree(node->text);
    TrackedFree(node);
    node = next;
  }
  TrackedFree(record->text);
  DropTextForm(record);
  record->code = record->sub_code = record->location = 0;
  record->text = nullptr;
  record->chain = nullptr;
  DropData(record);  // a cleared record holds no data, not a run of zero bytes
}

int ErrSet(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code, std::uint16_t unit,
           std::uint16_t line) {
  return SetHeld(record, code, sub_code, Location(unit, line), nullptr);
}

int ErrorSetText(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                 std::uint32_t location, const char* text, std::uint32_t adopt) {
  char* owned = nullptr;
  if (adopt != 0) {
    owned = const_cast<char*>(text);
  } else if (WouldStore(record)) {
    owned = CopyText(text);
  }
  return SetHeld(record, code, sub_code, location, owned);
}

int ErrSetWithText(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                   std::uint16_t unit, std::uint16_t line, const char* text, std::uint32_t adopt) {
  return ErrorSetText(record, code, sub_code, Location(unit, line), text, adopt);
}

int ErrSetIfKnown(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                  std::uint16_t unit, std::uint16_t line) {
  if (!IsPublicOrClient(code) && !IsInternal(code)) return 0;
  return ErrSet(record, code, sub_code, unit, line);
}

int ErrSetCallout(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                  std::uint16_t unit, std::uint16_t line) {
  if (record == nullptr) return 0;
  if (record->code != 0) Push(record);
  if ((code & err::kCalloutBits) != err::kCalloutBits) {
    code = err::kCalloutBadCode;
  } else if ((unit & err::kCalloutUnitBit) != err::kCalloutUnitBit) {
    code = err::kCalloutBadUnit;
  }
  record->code = code;
  record->sub_code = sub_code;
  record->location = Location(unit, line);
  DropTextForm(record);
  return 0;
}

int ErrSetCalloutWithData(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                          std::uint16_t unit, std::uint16_t line, const void* data,
                          std::uint32_t length) {
  ErrSetCallout(record, code, sub_code, unit, line);
  CopyData(record, data, length);
  return 0;
}

int ErrSetRaw(ErrorRecord* record, std::uint16_t code, std::uint32_t sub_code,
              std::uint16_t location) {
  if (record == nullptr) return 0;
  if (record->code != 0) Push(record);
  record->code = code;
  record->sub_code = sub_code;
  record->location = location;
  DropTextForm(record);
  return 0;
}

int ErrSetRawWithData(ErrorRecord* record, std::uint16_t code, std::uint32_t sub_code,
                      std::uint16_t location, const void* data, std::uint32_t length) {
  ErrSetRaw(record, code, sub_code, location);
  CopyData(record, data, length);
  return 0;
}

std::uint32_t ErrGetCode(const ErrorRecord* record) {
  return record == nullptr ? err::kBadParameter : record->code;
}
std::uint32_t ErrGetSubCode(const ErrorRecord* record) {
  return record == nullptr ? 0xFFFFFFFF : record->sub_code;
}
std::uint32_t ErrGetLocation(const ErrorRecord* record) {
  return record == nullptr ? 0xFFFFFFFF : record->location;
}
std::uint16_t ErrGetUnit(const ErrorRecord* record) {
  return record == nullptr ? 0 : static_cast<std::uint16_t>(record->location >> 16);
}
std::uint16_t ErrGetLine(const ErrorRecord* record) {
  return record == nullptr ? 0 : static_cast<std::uint16_t>(record->location & 0xFFFF);
}
const std::uint8_t* ErrGetData(const ErrorRecord* record) {
  return record == nullptr ? nullptr : record->data;
}
std::uint32_t ErrGetDataLength(const ErrorRecord* record) {
  return record == nullptr ? 0 : record->data_length;
}

int ErrGetClass(const ErrorRecord* record) {
  if (record == nullptr) return kErrClassNullRecord;
  std::uint32_t code = record->code;
  if (IsPublicOrClient(code)) return kErrClassPublic;
  if (IsInternal(code)) return kErrClassInternal;
  if ((code & err::kCalloutBits) == err::kCalloutBits) return kErrClassCallout;
  if (code != 0 || record->sub_code != 0 || record->location != 0) return kErrClassOther;
  return kErrClassNone;
}

const char* ErrSerialize(ErrorRecord* record) {
  if (record == nullptr) return nullptr;
  if (record->text_form != nullptr) return record->text_form;

  // Room for the header, per error three 8-digit numbers with brackets and commas, per text
  // its length field and bytes, the closing bracket and the NUL.
  std::uint64_t size = 31 + 28;
  if (record->text != nullptr) size += 9 + std::strlen(record->text);
  for (const ErrorNode* node = record->chain; node != nullptr; node = node->next) {
    size += 28;
    if (node->text != nullptr) size += 9 + std::strlen(node->text);
  }
  if (size > UINT32_MAX) return nullptr;
  auto* form = static_cast<char*>(Allocate(static_cast<std::uint32_t>(size), true));
  if (form == nullptr) return nullptr;

  static constexpr char kHeader[] = "[1,7E2,2,1";
  std::memcpy(form, kHeader, sizeof(kHeader) - 1);
  char* out = form + sizeof(kHeader) - 1;
  out = AppendError(out, record->code, record->sub_code, record->location, record->text);
  for (const ErrorNode* node = record->chain; node != nullptr; node = node->next) {
    out = AppendError(out, node->code, node->sub_code, node->location, node->text);
  }
  *out = ']';
  record->text_form = form;
  return form;
}
