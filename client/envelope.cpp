#include "client/envelope.h"

#include <cstdint>
#include <string>

#include "client/client.h"
#include "client/product.h"
#include "platform/byte_source.h"
#include "platform/known_folders.h"
#include "platform/module_table.h"
#include "platform/path.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_message.h"
#include "services/message/element_list.h"
#include "services/message/request_message.h"
#include "services/message/server_error.h"
#include "services/signing/identity_data.h"

namespace {

constexpr std::uint16_t kUnitRequest = unit::kUsageData;  // the envelope's builder shares it
constexpr std::uint16_t kLineRequestCreate = 119;
constexpr std::uint16_t kLineNoMessage = 215;
constexpr std::uint16_t kLineBadStatus = 234;
constexpr std::uint16_t kLineNoStatus = 249;

constexpr std::uint32_t kStatusError = 0x7000001C;

constexpr std::uint32_t kPinBufferSize = kTestUpdateMaxBytes + 2;

// Builds the element list, hands it to the message as one list element, frees it.
template <typename Fill>
int AddListElement(BinMessage* message, std::uint16_t tag, Fill fill, ErrorRecord* err) {
  BinElementList* list = nullptr;
  if (!ElemListCreate(&list, err)) return 0;
  const int result = fill(list) && MsgAddList(message, tag, list, err);
  ElemListFree(&list, nullptr);
  return result;
}

// The file in `folder` (Windows form), when it opens: 1 and its text (or null) in *out.
int ReadTestPinFrom(const std::u16string& folder, char** out) {
  std::u16string path = folder;
  path += u'\\';
  for (const char* c = kTestUpdateFileName; *c != '\0'; ++c) path += static_cast<char16_t>(*c);
  plat::ReadOnlyFile file;
  if (file.Open(path.c_str(), UINT64_MAX) != 0) return 0;
  char buffer[kPinBufferSize] = {};
  const std::uint64_t size = file.Size();
  const auto count =
      static_cast<std::uint32_t>(size < kTestUpdateMaxBytes ? size : kTestUpdateMaxBytes);
  if (count == 0 || file.Read(0, buffer, count) == 0) PlatStrDup(buffer, out, nullptr);
  file.Close();
  return 1;
}

// The three folders, in search order; an empty text for one that cannot be found.
std::u16string WindowsParentFolder() {
  char16_t folder[plat::kMaxPath] = {};
  const std::uint32_t length = plat::GetWindowsDirectoryW(folder, plat::kMaxPath);
  if (length == 0 || length >= plat::kMaxPath) return {};
  plat::PathRemoveFileSpecW(folder);
  return folder;
}

std::u16string DocumentsFolder() {
  plat::ItemIdList* list = nullptr;
  if (plat::SHGetSpecialFolderLocation(plat::kCsidlPersonal, &list) != plat::kSOk) return {};
  char16_t folder[plat::kMaxPath] = {};
  const bool found = plat::SHGetPathFromIDListW(list, folder);
  plat::CoTaskMemFree(list);
  return found ? folder : std::u16string();
}

std::u16string ExecutableFolder() {
  char16_t folder[plat::kMaxPath] = {};
  const std::uint32_t length = plat::GetModuleFileNameW(nullptr, folder, plat::kMaxPath);
  // A cut path would name another folder.
  if (length == 0 || length >= plat::kMaxPath) return {};
  plat::PathRemoveFileSpecW(folder);
  return folder;
}

struct EnvelopeCopies {
  char* host_id = nullptr;
  char* os_version = nullptr;
  char* code = nullptr;
  char* version = nullptr;
  char* language = nullptr;
  char* platform = nullptr;
  char* test_update = nullptr;
  ~EnvelopeCopies() {
    for (char* text : {host_id, os_version, code, version, language, platform, test_update}) {
      TrackedFree(text);
    }
  }
};

int FillEnvelope(BinMessage* message, UpdateClient* client, Product* product, std::uint32_t type,
                 ErrorRecord* err) {
  EnvelopeCopies copies;
  IdentityData* identity = nullptr;
  if (!MsgAddU32(message, envelope_tag::kType, type, err) ||
      !ClientGetIdentity(client, &identity, err) ||
      !ClientGetHostId(client, &copies.host_id, err) ||
      !ClientGetOsVersion(client, &copies.os_version, err) ||
      !EnvelopeClientElem(message, copies.host_id, copies.os_version, identity, err)) {
    return 0;
  }
  if (!ProductGetCode(product, &copies.code, err) ||
      !ProductGetVersion(product, &copies.version, err) ||
      !ProductGetLanguage(product, &copies.language, err) ||
      !ProductGetPlatform(product, &copies.platform, err) ||
      !EnvelopeProductElem(message, copies.code, copies.version, copies.language, copies.platform,
                           err)) {
    return 0;
  }
  if (type == msg_type::kUpdateCheck && ReadTestUpdatePin(product, client, &copies.test_update) &&
      copies.test_update != nullptr) {
    return MsgAddString(message, envelope_tag::kTestUpdate, copies.test_update, err);
  }
  return 1;
}

}  // namespace

int RequestCreate(BinMessage** out, UpdateClient* client, Product* product, std::uint32_t type,
                  ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || client == nullptr || product == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kUnitRequest, kLineRequestCreate);
  }
  BinMessage* message = nullptr;
  if (!MsgCreate(&message, err)) return 0;
  if (!FillEnvelope(message, client, product, type, err)) {
    MsgFree(&message);
    return 0;
  }
  *out = message;
  return 1;
}

int EnvelopeClientElem(BinMessage* message, const char* host_id, const char* os_version,
                       const IdentityData* identity, ErrorRecord* err) {
  return AddListElement(
      message, envelope_tag::kClient,
      [&](BinElementList* list) {
        return ElemListAddString(list, envelope_tag::kPublisher, IdentityGetVendorName(identity),
                                 err) &&
               ElemListAddString(list, envelope_tag::kHostId, host_id, err) &&
               ElemListAddString(list, envelope_tag::kIdentityText,
                                 IdentityGetTag128String(identity), err) &&
               ElemListAddString(list, envelope_tag::kOsVersion, os_version, err);
      },
      err);
}

int EnvelopeProductElem(BinMessage* message, const char* code, const char* version,
                        const char* language, const char* platform, ErrorRecord* err) {
  return AddListElement(
      message, envelope_tag::kProduct,
      [&](BinElementList* list) {
        return ElemListAddString(list, envelope_tag::kProductCode, code, err) &&
               ElemListAddString(list, envelope_tag::kProductVersion, version, err) &&
               ElemListAddString(list, envelope_tag::kProductLanguage, language, err) &&
               ElemListAddString(list, envelope_tag::kProductPlatform, platform, err);
      },
      err);
}

int ReadTestUpdatePin(const Product* /*product*/, const UpdateClient* /*client*/, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  for (std::u16string (*folder_of)() : {WindowsParentFolder, DocumentsFolder, ExecutableFolder}) {
    const std::u16string folder = folder_of();
    if (!folder.empty() && ReadTestPinFrom(folder, out)) return 1;
  }
  return 0;
}

int ResponseStatus(const BinMessage* message, std::uint32_t* status, ServerErrorList* errors,
                   ErrorRecord* err) {
  if (status != nullptr) *status = 0;
  if (message == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kProduct, kLineNoMessage);
  }
  bool seen = false;
  const std::uint32_t count = MsgGetElemCount(message);
  for (std::uint32_t i = 0; i < count; ++i) {
    const BinElement* element = nullptr;
    if (!MsgGetElemAt(message, &element, i, err)) return 0;
    const std::uint32_t tag = ElemGetTag(element);
    if (tag == kTagServerErrors && errors != nullptr) {
      if (!ServerErrorListFill(errors, element, err)) return 0;
    } else if (tag == envelope_tag::kStatus || tag == envelope_tag::kStatusAlt) {
      ErrClear(err);
      seen = true;
      const std::uint32_t value = ElemGetU32(element);
      if (status != nullptr) *status = value;
      if (value == kServerStatusSuccess) return 1;
      ErrSet(err, kStatusError, value, unit::kProduct, kLineBadStatus);
    }
  }
  if (seen) return 0;
  return ErrSet(err, kStatusError, 0, unit::kProduct, kLineNoStatus);
}
