// The kinds of object a handle can name, one row each: the object's type and its kind number
// together (HandleKindOf), and how a session that ends destroys what is still registered
// (kHandleKinds). A handler names a handle by its object type only, so a type and a kind
// cannot be paired wrongly, and a type without a row does not compile.
//
// Adding a kind: one HandleKindOf specialisation below and its place in kHandleKinds.
#pragma once

#include <array>
#include <cstdint>

#include "client/client.h"
#include "client/product.h"
#include "client/records.h"
#include "client/uploads.h"
#include "client/usage_data.h"
#include "services/core/dict_api.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"
#include "services/signing/identity_data.h"
#include "session/handle_registry.h"

namespace tzv {

template <typename T>
struct HandleKindOf;  // no definition: an object type without a kind

// Kind number and destroy operation of one kind. Destroy frees the object as its destroy
// opcode would; it is only called for owned handles.
template <typename T, HandleKind Kind, void (*DestroyObject)(T*)>
struct HandleKindRow {
  using Object = T;
  static constexpr HandleKind kKind = Kind;
  static void Destroy(void* object) { DestroyObject(static_cast<T*>(object)); }
};

namespace kinds {
inline void DestroyErrorRecord(ErrorRecord* record) {
  ErrDestroy(&record);
}
inline void DestroyIdentity(IdentityData* identity) {
  IdentityDestroy(&identity, nullptr);
}
inline void DestroyClient(UpdateClient* client) {
  ClientDestroy(&client, nullptr);
}
// Without its client's handle: the product unlinks itself from the client that has it as
// its current product, if that client is still there.
inline void DestroyProduct(Product* product) {
  ProductDestroy(&product, nullptr, nullptr);
}
inline void DestroyServerErrorList(ServerErrorList* list) {
  ServerErrorListDestroy(&list, nullptr);
}
inline void DestroyUsageRecord(InstrRecord* record) {
  InstrRecordDestroy(&record, nullptr);
}
inline void DestroyUploadSet(UploadSet* set) {
  UploadSetDestroy(&set, nullptr);
}
inline void DestroyDictionary(DictApi* dict) {
  DictApiDestroy(&dict, nullptr);
}
}  // namespace kinds

template <>
struct HandleKindOf<ErrorRecord>
    : HandleKindRow<ErrorRecord, kHandleErrorRecord, kinds::DestroyErrorRecord> {};
template <>
struct HandleKindOf<IdentityData>
    : HandleKindRow<IdentityData, kHandleIdentity, kinds::DestroyIdentity> {};
template <>
struct HandleKindOf<UpdateClient>
    : HandleKindRow<UpdateClient, kHandleUpdateClient, kinds::DestroyClient> {};
template <>
struct HandleKindOf<Product> : HandleKindRow<Product, kHandleProduct, kinds::DestroyProduct> {};
template <>
struct HandleKindOf<ServerErrorList>
    : HandleKindRow<ServerErrorList, kHandleServerErrorList, kinds::DestroyServerErrorList> {};
template <>
struct HandleKindOf<InstrRecord>
    : HandleKindRow<InstrRecord, kHandleUsageRecord, kinds::DestroyUsageRecord> {};
template <>
struct HandleKindOf<UploadSet>
    : HandleKindRow<UploadSet, kHandleUploadSet, kinds::DestroyUploadSet> {};
template <>
struct HandleKindOf<DictApi> : HandleKindRow<DictApi, kHandleDictionary, kinds::DestroyDictionary> {
};

template <typename T>
inline constexpr HandleKind kKindOf = HandleKindOf<T>::kKind;

struct HandleKindEntry {
  HandleKind kind;
  void (*destroy)(void* object);
};

template <typename T>
constexpr HandleKindEntry KindEntry() {
  return {HandleKindOf<T>::kKind, &HandleKindOf<T>::Destroy};
}

// The order in which a session that ends destroys its objects: an object that may refer to
// others (a product to its client, a client to its identity) comes before them. Borrowed
// handles (an upload entry's dictionary) are only released: their objects go with their owners.
inline constexpr std::array kHandleKinds{
    // clang-format off
    KindEntry<InstrRecord>(),
    KindEntry<UploadSet>(),
    KindEntry<DictApi>(),
    KindEntry<Product>(),
    KindEntry<UpdateClient>(),
    KindEntry<IdentityData>(),
    KindEntry<ServerErrorList>(),
    KindEntry<ErrorRecord>(),
    // clang-format on
};

}  // namespace tzv
