/*
 * Manages the memory behind the automation types: texts, variants and exception records. A text is
 * one heap block of header, units and NUL, and a Bstr points at the units, so the length and free
 * calls step back to the header. They therefore accept only null or a pointer that the allocation
 * functions here returned. Clearing a variant or a record gives up what it owns and zeroes it, so
 * clearing it again does no harm.
 */
#include "platform/script/automation.h"

#include <cstring>

#include "platform/heap.h"

namespace plat {
namespace {

// Lengths are kept in bytes, as the Windows layout has them, so a text holds at most this
// many units.
constexpr std::uint32_t kMaxBstrUnits = 0x7FFFFFF0u / sizeof(char16_t);

struct BstrHeader {
  std::uint32_t padding;  // keeps the units 8-byte aligned
  std::uint32_t bytes;
};

BstrHeader* HeaderOf(Bstr text) {
  return reinterpret_cast<BstrHeader*>(reinterpret_cast<unsigned char*>(text) - sizeof(BstrHeader));
}

}  // namespace

Bstr SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  std::uint32_t length = 0;
  while (text[length] != 0) {
    if (++length > kMaxBstrUnits) return nullptr;
  }
  return SysAllocStringLen(text, length);
}

Bstr SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  if (length > kMaxBstrUnits) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(char16_t);
  // "ab" takes 8 + 4 + 2 = 14 bytes, and the header records 4. The second argument asks for zeroed
  // memory when there is no text to copy.
  void* block = HeapAlloc(sizeof(BstrHeader) + bytes + sizeof(char16_t), text == nullptr);
  if (block == nullptr) return nullptr;
  auto* header = static_cast<BstrHeader*>(block);
  header->padding = 0;
  header->bytes = static_cast<std::uint32_t>(bytes);
  auto* units = reinterpret_cast<char16_t*>(header + 1);
  if (text != nullptr && length != 0) std::memcpy(units, text, bytes);
  units[length] = 0;
  return units;
}

void SysFreeString(Bstr text) {
  if (text != nullptr) HeapFree(HeaderOf(text));
}

// Read from the header, so NULs inside the text count.
std::uint32_t SysStringLen(Bstr text) {
  return text == nullptr ? 0 : HeaderOf(text)->bytes / sizeof(char16_t);
}

// Frees nothing, so a variant that owns something must go through VariantClear.
void VariantInit(Variant* variant) {
  std::memset(variant, 0, sizeof *variant);
}

HResult VariantClear(Variant* variant) {
  if (variant == nullptr) return kEInvalidArg;
  if (variant->vt == VT_BSTR) {
    SysFreeString(variant->bstrVal);
  } else if (variant->vt == VT_DISPATCH && variant->pdispVal != nullptr) {
    variant->pdispVal->Release();
  }
  VariantInit(variant);
  return kSOk;
}

HResult VariantCopy(Variant* destination, const Variant* source) {
  if (destination == nullptr || source == nullptr) return kEInvalidArg;
  if (destination == source) return kSOk;
  // `destination` must already be initialized, since its old contents are released here.
  VariantClear(destination);
  if (source->vt == VT_BSTR) {
    Bstr copy = nullptr;
    if (source->bstrVal != nullptr) {
      // Copied by length, so NULs inside the text survive.
      copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (copy == nullptr) return kEOutOfMemory;
    }
    *destination = *source;
    // Replaces the pointer just copied from `source`, so that each variant frees its own text.
    destination->bstrVal = copy;
    return kSOk;
  }
  *destination = *source;
  if (source->vt == VT_DISPATCH && source->pdispVal != nullptr) source->pdispVal->AddRef();
  return kSOk;
}

void ExcepInfoClear(ExcepInfo* info) {
  if (info == nullptr) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  std::memset(info, 0, sizeof *info);
}

}  // namespace plat
