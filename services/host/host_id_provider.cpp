#include "services/host/host_id_provider.h"

#include <cstring>
#include <vector>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/host/host_id_collectors.h"
#include "services/host/host_id_value.h"
#include "services/store/current_session.h"

namespace {

constexpr std::uint16_t kLineFromType = 130;
constexpr std::uint16_t kLineFetchRaw = 861;
constexpr std::uint16_t kLineOpen = 72;
constexpr std::uint16_t kLineClose = 98;
constexpr std::uint16_t kLineGetHostIds = 219;
constexpr std::uint16_t kLineNotPresent = 134;
constexpr std::uint16_t kLineNotSupported = 213;

// A value made without HostIdValueCreate, which would clear the caller's error record.
HostIdValue* NewValue(std::uint32_t type, const char* text, ErrorRecord* err) {
  auto* value = static_cast<HostIdValue*>(MemAllocZero(sizeof(HostIdValue), err));
  if (value == nullptr) return nullptr;
  value->type = type;
  if (HostIdValueSetValue(value, text, err) == 0) {
    MemFree(value);
    return nullptr;
  }
  return value;
}

void FreeValue(HostIdValue** value) {
  // A null record: freeing a present value cannot fail, and the caller's record stays.
  if (*value != nullptr) HostIdValueFree(value, nullptr);
}

void HostIdValueVectorFree(std::vector<HostIdValue*>* values) {
  for (HostIdValue*& value : *values) FreeValue(&value);
  values->clear();
}

TextList HostIdListForType(std::uint32_t type) {
  return type == kHostIdTypeAdapterAddress ? ListEthernetHostIds() : TextList();
}

// Every identifier of `type` as a value; false when one cannot be made.
bool HostIdCollect(std::uint32_t type, const TextList& texts, std::vector<HostIdValue*>* values,
                   ErrorRecord* err) {
  for (const std::string& text : texts) {
    HostIdValue* value = NewValue(type, text.c_str(), err);
    if (value == nullptr) return false;
    values->push_back(value);
  }
  return true;
}

HostIdValue* HostIdGetFirst(std::uint32_t type, ErrorRecord* err) {
  std::vector<HostIdValue*> values;
  HostIdValue* first = nullptr;
  try {
    if (HostIdCollect(type, HostIdListForType(type), &values, err)) {
      if (values.empty()) {
        ErrSetCallout(err, err::kDeviceNotPresent, 0, unit::kHostIdPlatform, kLineNotPresent);
      } else {
        first = NewValue(type, values.front()->text, err);
      }
    }
  } catch (...) {
    HostIdValueVectorFree(&values);
    throw;
  }
  HostIdValueVectorFree(&values);
  return first;
}

}  // namespace

int HostIdProviderOpen(HostIdProvider** out, ErrorRecord* err) {
  if (out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kHostIdProvider, kLineOpen);
  }
  *out = static_cast<HostIdProvider*>(MemAllocZero(sizeof(HostIdProvider), err));
  return *out != nullptr ? 1 : 0;
}

int HostIdProviderClose(HostIdProvider** handle, ErrorRecord* err) {
  if (handle == nullptr || *handle == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kHostIdProvider, kLineClose);
  }
  FreeValue(&(*handle)->value);
  MemFree(*handle);
  *handle = nullptr;
  return 1;
}

int GetHostIds(HostIdProvider* handle, std::uint32_t type, const char** text, std::uint32_t* length,
               ErrorRecord* err) {
  if (handle == nullptr || text == nullptr || length == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kHostIdProvider, kLineGetHostIds);
  }
  HostIdValue* value = nullptr;
  const HostIdValue* custom = SessionGetCustomHostId();
  if (custom != nullptr && custom->type == type) {
    value = NewValue(type, custom->text, err);
  } else if (type == kHostIdTypeAdapterAddress) {
    value = HostIdGetFirst(type, err);
  } else {
    return ErrSetCallout(err, err::kDeviceNotSupported, 0, unit::kHostIdPlatform,
                         kLineNotSupported);
  }
  if (value == nullptr) return 0;
  FreeValue(&handle->value);
  handle->value = value;
  *text = value->text;
  *length = static_cast<std::uint32_t>(std::strlen(value->text) + 1);
  return 1;
}

int HostIdFetchRaw(std::uint32_t type, char** bytes, std::uint32_t* length, ErrorRecord* err) {
  if (bytes == nullptr || length == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kHostIdValue, kLineFetchRaw);
  }
  *bytes = nullptr;
  *length = 0;
  HostIdProvider* handle = nullptr;
  if (HostIdProviderOpen(&handle, err) == 0) return 0;
  const char* text = nullptr;
  std::uint32_t text_length = 0;
  char* copy = nullptr;
  try {
    if (GetHostIds(handle, type, &text, &text_length, err) != 0) {
      copy = static_cast<char*>(MemDup(text, text_length, err));
    }
  } catch (...) {
    HostIdProviderClose(&handle, nullptr);
    throw;
  }
  if (copy == nullptr) {
    HostIdProviderClose(&handle, nullptr);
    return 0;
  }
  if (HostIdProviderClose(&handle, err) == 0) {
    MemFree(copy);
    return 0;
  }
  *bytes = copy;
  *length = text_length;
  return 1;
}

int HostIdValueFromType(HostIdValue** out, std::uint32_t type, ErrorRecord* err) {
  if (out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kHostIdValue, kLineFromType);
  }
  *out = nullptr;
  char* fetched = nullptr;
  std::uint32_t length = 0;
  if (HostIdFetchRaw(type, &fetched, &length, err) == 0) return 0;
  HostIdValue* value = NewValue(type, fetched, err);
  MemFree(fetched);
  if (value == nullptr) return 0;
  *out = value;
  return 1;
}
