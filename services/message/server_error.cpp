#include "services/message/server_error.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/message/bin_element.h"
#include "services/message/element_list.h"

namespace {

// Public operations (unit 177).
constexpr std::uint16_t kLineCreate = 41;
constexpr std::uint16_t kLineDestroy = 68;
constexpr std::uint16_t kLineCount = 90;
constexpr std::uint16_t kLineItem = 110;
// Details (unit 176).
constexpr std::uint16_t kLineDetailCode = 30;
constexpr std::uint16_t kLineDetailText = 34;
// Filling (unit 37).
constexpr std::uint16_t kLineFillArgument = 52;
constexpr std::uint16_t kLineFillNotDetail = 66;
constexpr std::uint16_t kLineFillMissing = 80;
constexpr std::uint16_t kLineFillSubCode = 86;

int FreeDetail(void** slot, ErrorRecord* /*err*/, PtrArray* /*array*/) {
  auto* detail = static_cast<ServerErrorDetail*>(*slot);
  if (detail != nullptr) MemFree(detail->text);
  MemFree(detail);
  *slot = nullptr;
  return 1;
}

// A new detail from the elements of one tag-125 list.
ServerErrorDetail* CreateDetail(const BinElement* code, std::uint32_t sub_code,
                                const BinElement* text, ErrorRecord* err) {
  if (ElemGetU32(code) == 0) {
    ErrSet(err, err::kInternalArgument, ElemType(code), unit::kServerErrorDetail, kLineDetailCode);
    return nullptr;
  }
  if (ElemType(text) != kElemString) {
    ErrSet(err, err::kInternalArgument, ElemType(text), unit::kServerErrorDetail, kLineDetailText);
    return nullptr;
  }
  auto* detail = static_cast<ServerErrorDetail*>(MemAllocZero(sizeof(ServerErrorDetail), err));
  if (detail == nullptr) return nullptr;
  detail->code = ElemGetU32(code);
  detail->sub_code = sub_code;
  if (!PlatStrDup(ElemGetString(text), &detail->text, err)) {
    MemFree(detail);
    return nullptr;
  }
  return detail;
}

// One tag-125 list appended to `list`.
int AppendDetail(ServerErrorList* list, const BinElement* nested, ErrorRecord* err) {
  if (ElemGetTag(nested) != kTagServerError || ElemType(nested) != kElemList) {
    return ErrSet(err, err::kInternalArgument, ElemGetTag(nested), unit::kServerErrorFill,
                  kLineFillNotDetail);
  }
  BinElementList* fields = nullptr;
  if (!ElemListFromElem(nested, &fields, err)) return 0;
  const BinElement* code = nullptr;
  const BinElement* sub_code = nullptr;
  const BinElement* text = nullptr;
  for (std::uint32_t i = 0; i < fields->count; ++i) {
    const auto* field = static_cast<const BinElement*>(fields->items[i]);
    switch (ElemGetTag(field)) {
      case kTagServerErrorCode:
        code = field;
        break;
      case kTagServerErrorSubCode:
        sub_code = field;
        break;
      case kTagServerErrorText:
        text = field;
        break;
      default:
        break;
    }
  }
  int ok = 1;
  if (code == nullptr || sub_code == nullptr || text == nullptr) {
    ok = ErrSet(err, err::kDataCorrupt, 0, unit::kServerErrorFill, kLineFillMissing);
  } else if (ElemType(sub_code) != kElemU32) {
    // Read as a number it would pass for 0, a sub-code the server never sent.
    ok = ErrSet(err, err::kInternalArgument, ElemType(sub_code), unit::kServerErrorFill,
                kLineFillSubCode);
  } else {
    ServerErrorDetail* detail = CreateDetail(code, ElemGetU32(sub_code), text, err);
    ok = detail != nullptr && PtrArrayAppend(list->details, detail, nullptr, err);
    if (!ok && detail != nullptr) {
      void* slot = detail;
      FreeDetail(&slot, err, list->details);
    }
  }
  ElemListFree(&fields, err);
  return ok;
}

}  // namespace

int ServerErrorListCreate(ServerErrorList** out, ErrorRecord* err) {
  ErrClear(err);
  if (out == nullptr)
    return ErrSet(err, err::kBadParameter, 0, unit::kServerErrorList, kLineCreate);
  *out = nullptr;
  auto* list = static_cast<ServerErrorList*>(MemAllocZero(sizeof(ServerErrorList), err));
  if (list == nullptr) return 0;
  if (!PtrArrayCreate(&list->details, nullptr, FreeDetail, nullptr, 0, err)) {
    MemFree(list);
    return 0;
  }
  *out = list;
  return 1;
}

int ServerErrorListDestroy(ServerErrorList** list, ErrorRecord* err) {
  ErrClear(err);
  if (list == nullptr || *list == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kServerErrorList, kLineDestroy);
  }
  if (!PtrArrayDestroy(&(*list)->details, err)) return 0;
  MemFree(*list);
  *list = nullptr;
  return 1;
}

int ServerErrorListGetCount(const ServerErrorList* list, std::uint32_t* count, ErrorRecord* err) {
  ErrClear(err);
  if (count != nullptr) *count = 0;
  if (list == nullptr || count == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kServerErrorList, kLineCount);
  }
  *count = PtrArrayGetCount(list->details);
  return 1;
}

int ServerErrorListGetItem(const ServerErrorList* list, std::uint32_t index,
                           std::uint32_t* sub_code, const char** text, std::uint32_t* code,
                           ErrorRecord* err) {
  ErrClear(err);
  if (sub_code != nullptr) *sub_code = 0;
  if (text != nullptr) *text = nullptr;
  if (code != nullptr) *code = 0;
  if (list == nullptr || sub_code == nullptr || text == nullptr || code == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kServerErrorList, kLineItem);
  }
  const auto* detail =
      static_cast<const ServerErrorDetail*>(PtrArrayGet(list->details, index, err));
  if (detail == nullptr) return 0;
  *sub_code = detail->sub_code;
  *text = detail->text;
  *code = detail->code;
  return 1;
}

int ServerErrorListFill(ServerErrorList* list, const BinElement* element, ErrorRecord* err) {
  if (list == nullptr || element == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kServerErrorFill, kLineFillArgument);
  }
  BinElementList* nested = nullptr;
  if (!ElemListFromElem(element, &nested, err)) return 0;
  int ok = 1;
  for (std::uint32_t i = 0; ok && i < nested->count; ++i) {
    ok = AppendDetail(list, static_cast<const BinElement*>(nested->items[i]), err);
  }
  ElemListFree(&nested, err);
  return ok;
}
