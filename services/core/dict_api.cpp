#include "services/core/dict_api.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/core/typed_dict.h"

namespace {

constexpr ErrorSite kSite{unit::kDictApi};

constexpr std::uint16_t kLineCreate = 39;
constexpr std::uint16_t kLineDestroy = 61;
constexpr std::uint16_t kLineAddU32 = 85;
constexpr std::uint16_t kLineAddString = 102;
constexpr std::uint16_t kLineGetU32At = 121;
constexpr std::uint16_t kLineGetStringAt = 140;
constexpr std::uint16_t kLineGetU32 = 158;
constexpr std::uint16_t kLineGetString = 176;
constexpr std::uint16_t kLineSetU32 = 194;
constexpr std::uint16_t kLineSetString = 211;
constexpr std::uint16_t kLineGetTypeAt = 229;
constexpr std::uint16_t kLineGetType = 247;
constexpr std::uint16_t kLineRemoveAt = 264;
constexpr std::uint16_t kLineRemove = 281;
constexpr std::uint16_t kLineGetCount = 298;
constexpr std::uint16_t kLineContains = 316;

// Clears the record and reports a missing or empty holder; true when the call may go on.
bool Ready(const DictApi* holder, std::uint16_t line, ErrorRecord* err) {
  ErrClear(err);
  if (holder != nullptr && holder->dict != nullptr) return true;
  kSite.Missing(line, err);
  return false;
}

}  // namespace

int DictApiCreate(DictApi** out, ErrorRecord* err) {
  ErrClear(err);
  if (out == nullptr) return kSite.Missing(kLineCreate, err);
  *out = nullptr;
  auto* holder = static_cast<DictApi*>(TrackedAllocZero(sizeof(DictApi), err));
  if (holder == nullptr) return 0;
  if (!DictCreate(&holder->dict, err)) {
    TrackedFree(holder);
    return 0;
  }
  *out = holder;
  return 1;
}

int DictApiDestroy(DictApi** holder, ErrorRecord* err) {
  if (!Ready(holder == nullptr ? nullptr : *holder, kLineDestroy, err)) return 0;
  DictDestroy(&(*holder)->dict, err);
  TrackedFree(*holder);
  *holder = nullptr;
  return 1;
}

int DictApiAddU32(DictApi* holder, const char* key, std::uint32_t value, ErrorRecord* err) {
  if (!Ready(holder, kLineAddU32, err)) return 0;
  return DictAddU32(holder->dict, key, value, err);
}

int DictApiAddString(DictApi* holder, const char* key, const char* value, ErrorRecord* err) {
  if (!Ready(holder, kLineAddString, err)) return 0;
  return DictAddString(holder->dict, key, value, err);
}

int DictApiGetU32At(const DictApi* holder, std::uint32_t index, const char** key,
                    std::uint32_t* value, ErrorRecord* err) {
  if (!Ready(holder, kLineGetU32At, err)) return 0;
  return DictGetU32At(holder->dict, index, key, value, err);
}

int DictApiGetStringAt(const DictApi* holder, std::uint32_t index, const char** key,
                       const char** value, ErrorRecord* err) {
  if (!Ready(holder, kLineGetStringAt, err)) return 0;
  return DictGetStringAt(holder->dict, index, key, value, err);
}

int DictApiGetU32(const DictApi* holder, const char* key, std::uint32_t* value, ErrorRecord* err) {
  if (!Ready(holder, kLineGetU32, err)) return 0;
  return DictGetU32(holder->dict, key, value, err);
}

int DictApiGetString(const DictApi* holder, const char* key, const char** value, ErrorRecord* err) {
  if (!Ready(holder, kLineGetString, err)) return 0;
  return DictGetString(holder->dict, key, value, err);
}

int DictApiSetU32(DictApi* holder, const char* key, std::uint32_t value, ErrorRecord* err) {
  if (!Ready(holder, kLineSetU32, err)) return 0;
  return DictSetU32(holder->dict, key, value, err);
}

int DictApiSetString(DictApi* holder, const char* key, const char* value, ErrorRecord* err) {
  if (!Ready(holder, kLineSetString, err)) return 0;
  return DictSetString(holder->dict, key, value, err);
}

int DictApiGetTypeAt(const DictApi* holder, std::uint32_t index, std::uint32_t* type,
                     ErrorRecord* err) {
  if (!Ready(holder, kLineGetTypeAt, err)) return 0;
  return DictTypeAt(holder->dict, index, type, err);
}

int DictApiGetType(const DictApi* holder, const char* key, std::uint32_t* type, ErrorRecord* err) {
  if (!Ready(holder, kLineGetType, err)) return 0;
  return DictTypeOf(holder->dict, key, type, err);
}

int DictApiRemoveAt(DictApi* holder, std::uint32_t index, ErrorRecord* err) {
  if (!Ready(holder, kLineRemoveAt, err)) return 0;
  return DictRemoveAt(holder->dict, index, err);
}

int DictApiRemove(DictApi* holder, const char* key, ErrorRecord* err) {
  if (!Ready(holder, kLineRemove, err)) return 0;
  return DictRemove(holder->dict, key, err);
}

int DictApiGetCount(const DictApi* holder, std::uint32_t* count, ErrorRecord* err) {
  if (!Ready(holder, kLineGetCount, err)) return 0;
  return DictCount(holder->dict, count, err);
}

int DictApiContains(const DictApi* holder, const char* key, std::uint32_t* found,
                    ErrorRecord* err) {
  if (!Ready(holder, kLineContains, err)) return 0;
  return DictContains(holder->dict, key, found, err);
}
