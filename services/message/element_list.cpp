#include "services/message/element_list.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/message/element_block.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineFromElem = 281;
constexpr std::uint16_t kLineListAdd = 310;
constexpr std::uint16_t kLineListNoOwner = 313;
constexpr std::uint16_t kLineListParse = 360;
constexpr std::uint16_t kLineListSerialize = 401;

}  // namespace

int ElemListCreate(BinElementList** out, ErrorRecord* err) {
  return PtrArrayCreate(out, ElemCloneItem, ElemFreeItem, CompareFirstU32, 0, err);
}

int ElemListFree(BinElementList** list, ErrorRecord* err) {
  // The list's own elements in one pass rather than a callback each.
  if (list != nullptr && *list != nullptr && (*list)->destroy == ElemFreeItem) {
    ElemFreeSlots((*list)->items, (*list)->count);
    (*list)->count = 0;
  }
  return PtrArrayDestroy(list, err);
}

int ElemListAdd(BinElementList* list, BinElement* element, ErrorRecord* err) {
  if (list == nullptr || element == nullptr) return kSite.MissingInternal(kLineListAdd, err);
  if (list->copy == nullptr) {
    if (list->destroy == nullptr) return kSite.MissingInternal(kLineListNoOwner, err);
    return ElemListPlace(list, element, err);
  }
  void* stored = list->copy(element, err);
  if (stored == nullptr) return 0;
  if (!ElemListPlace(list, static_cast<BinElement*>(stored), err)) {
    list->destroy(&stored, err, list);
    return 0;
  }
  return 1;
}

int ElemListTake(BinElementList* list, BinElement* element, ErrorRecord* err) {
  if (list == nullptr) {
    ElemFree(&element);
    return kSite.MissingInternal(kLineListAdd, err);
  }
  if (list->copy != nullptr && list->copy != ElemCloneItem) {
    const int result = ElemListAdd(list, element, err);
    ElemFree(&element);
    return result;
  }
  if (list->copy == nullptr && list->destroy == nullptr) {
    ElemFree(&element);
    return kSite.MissingInternal(kLineListNoOwner, err);
  }
  if (!ElemListPlace(list, element, err)) {
    ElemFree(&element);
    return 0;
  }
  return 1;
}

int ElemListAddU32(BinElementList* list, std::uint16_t tag, std::uint32_t number,
                   ErrorRecord* err) {
  if (list == nullptr) return kSite.MissingInternal(kLineListAdd, err);
  BinElement* element = ElemMake(tag, kElemU32, &number, 4, err);
  if (element == nullptr) return 0;
  return ElemListTake(list, element, err);
}

int ElemListAddString(BinElementList* list, std::uint16_t tag, const char* text, ErrorRecord* err) {
  if (list == nullptr) return kSite.MissingInternal(kLineListAdd, err);
  // No text leaves the element empty.
  BinElement* element = text == nullptr
                            ? ElemMake(tag, kElemEmpty, nullptr, 0, err)
                            : ElemMake(tag, kElemString, text, PlatStrLen(text) + 1, err);
  if (element == nullptr) return 0;
  return ElemListTake(list, element, err);
}

int ElemListAddList(BinElementList* list, std::uint16_t tag, const BinElementList* nested,
                    ErrorRecord* err) {
  if (list == nullptr) return kSite.MissingInternal(kLineListAdd, err);
  BinElement* element = nullptr;
  if (!ElemCreateList(&element, tag, nested, err)) return 0;
  return ElemListTake(list, element, err);
}

int ElemListAddBlob(BinElementList* list, std::uint16_t tag, const void* bytes, std::uint32_t count,
                    ErrorRecord* err) {
  if (list == nullptr) return kSite.MissingInternal(kLineListAdd, err);
  BinElement* element = nullptr;
  if (!ElemCreateBlob(&element, tag, bytes, count, err)) return 0;
  return ElemListTake(list, element, err);
}

int ElemListParse(BinElementList** out, const std::uint8_t* bytes, std::uint32_t count,
                  ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr || count == 0) {
    return kSite.MissingInternal(kLineListParse, err);
  }
  BinElementList* list = nullptr;
  if (!ElemListCreate(&list, err)) return 0;
  if (!ElemListParseInto(list, bytes, count, err)) {
    ElemListFree(&list, err);
    return 0;
  }
  *out = list;
  return 1;
}

int ElemListSerialize(const BinElementList* list, std::uint8_t* destination, std::uint32_t* size,
                      ErrorRecord* err) {
  if (list == nullptr) return kSite.MissingInternal(kLineListSerialize, err);
  const std::uint64_t needed = ElemListWireSize(list);
  const SizeQuery room = SizeQueryCheck(destination, size, needed, err);
  if (room != SizeQuery::kWrite) return room == SizeQuery::kAnswered ? 1 : 0;
  ElemListWrite(list, destination);
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int ElemListFromElem(const BinElement* element, BinElementList** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (element == nullptr || out == nullptr || element->type != kElemList) {
    return kSite.Fail(err::kInternalArgument, ElemType(element), kLineFromElem, err);
  }
  return ElemListParse(out, static_cast<const std::uint8_t*>(element->value.bytes), element->length,
                       err);
}
