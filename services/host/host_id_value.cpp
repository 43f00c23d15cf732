#include "services/host/host_id_value.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"

namespace {

constexpr std::uint16_t kLineCreate = 59;
constexpr std::uint16_t kLineFree = 87;
constexpr std::uint16_t kLineSetNoValue = 105;

char* CopyText(const char* text, ErrorRecord* err) {
  return static_cast<char*>(MemDup(text, static_cast<std::uint32_t>(std::strlen(text) + 1), err));
}

}  // namespace

int HostIdValueCreate(HostIdValue** out, std::uint32_t type, const char* text, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || text == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kHostIdValue, kLineCreate);
  }
  auto* value = static_cast<HostIdValue*>(MemAllocZero(sizeof(HostIdValue), err));
  if (value == nullptr) return 0;
  value->type = type;
  value->text = CopyText(text, err);
  if (value->text == nullptr) {
    MemFree(value);
    return 0;
  }
  *out = value;
  return 1;
}

int HostIdValueFree(HostIdValue** value, ErrorRecord* err) {
  ErrClear(err);
  if (value == nullptr || *value == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kHostIdValue, kLineFree);
  }
  MemFree((*value)->text);
  MemFree(*value);
  *value = nullptr;
  return 1;
}

int HostIdValueSetValue(HostIdValue* value, const char* text, ErrorRecord* err) {
  if (text == nullptr) return 1;
  if (value == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kHostIdValue, kLineSetNoValue);
  }
  // Copy first: a failed copy keeps the old text, and `text` may be the old text itself.
  char* copy = CopyText(text, err);
  if (copy == nullptr) return 0;
  MemFree(value->text);
  value->text = copy;
  return 1;
}

const char* HostIdValueGetText(const HostIdValue* value) {
  return value == nullptr ? nullptr : value->text;
}

std::uint32_t HostIdValueGetType(const HostIdValue* value) {
  return value == nullptr ? 0 : value->type;
}
