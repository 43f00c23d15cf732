#include "services/message/version_element.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/message/bin_message.h"
#include "services/message/element_list.h"

namespace {

constexpr std::uint16_t kLineBuild = 31;

constexpr std::uint32_t kLibraryMajor = 2018;
constexpr std::uint32_t kLibraryMinor = 2;
constexpr std::uint32_t kLibraryPatch = 1;

}  // namespace

int VersionElemBuild(BinMessage* message, std::uint32_t major, std::uint32_t minor,
                     std::uint32_t patch, ErrorRecord* err) {
  if (message == nullptr)
    return ErrSet(err, err::kInternalArgument, 0, unit::kVersionElem, kLineBuild);
  BinElementList* numbers = nullptr;
  if (!ElemListCreate(&numbers, err)) return 0;
  const int ok = ElemListAddU32(numbers, kTagVersionMajor, major, err) &&
                 ElemListAddU32(numbers, kTagVersionMinor, minor, err) &&
                 ElemListAddU32(numbers, kTagVersionPatch, patch, err) &&
                 MsgAddList(message, kTagVersion, numbers, err);
  ElemListFree(&numbers, err);
  return ok ? 1 : 0;
}

int AddClientLibraryVersion(BinMessage* message, ErrorRecord* err) {
  return VersionElemBuild(message, kLibraryMajor, kLibraryMinor, kLibraryPatch, err);
}
