// Handler rows of the update client and its products. They read and write the stores that
// other processes of the same publisher share, so all of them hold the session lock, except
// attaching an identity and destroying a product, which touch no store.
#pragma once

#include "api/handler_frame.h"
#include "client/client.h"
#include "client/product.h"
#include "client/records.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"

namespace tzv {

// A new product's slot comes first in the operations, before what they take from the request.
namespace client_handlers {

inline int ProductOpen(UpdateClient* client, const char* code, Product** product,
                       ErrorRecord* err) {
  return ::ProductOpen(product, client, code, err);
}

inline int ProductRegister(UpdateClient* client, const char* code, const char* version,
                           const char* language, const char* platform, Product** product,
                           ErrorRecord* err) {
  return ::ProductRegister(product, client, code, version, language, platform, err);
}

}  // namespace client_handlers

// clang-format off
inline constexpr HandlerRow kClientHandlers[] = {
    Row<Opcode::kClientCreate, In<Err>,
        Out<Ok, NewHandle<UpdateClient>>, ClientCreate, SessionLock::kHeld>(),
    Row<Opcode::kClientDestroy, In<Destroyed<UpdateClient>, Err>,
        Out<Ok, Zero32>, ClientDestroy, SessionLock::kHeld>(),
    Row<Opcode::kClientGetHostId, In<Handle<UpdateClient>, Err>,
        Out<Ok, OwnedText>, ClientGetHostId, SessionLock::kHeld>(),
    Row<Opcode::kClientGetOsVersion, In<Handle<UpdateClient>, Err>,
        Out<Ok, OwnedText>, ClientGetOsVersion, SessionLock::kHeld>(),
    Row<Opcode::kClientSetIdentity, In<Handle<UpdateClient>, Handle<IdentityData>, Err>,
        Out<Ok>, ClientSetIdentity>(),
    Row<Opcode::kClientSetAttribute, In<Handle<UpdateClient>, Text, Text, Text, Err>,
        Out<Ok>, ClientSetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kClientGetAttribute, In<Handle<UpdateClient>, Text, Text, Err>,
        Out<Ok, OwnedText>, ClientGetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kProductOpen, In<Handle<UpdateClient>, Text, Err>,
        Out<Ok, NewHandle<Product>>, client_handlers::ProductOpen, SessionLock::kHeld>(),
    Row<Opcode::kProductDestroy, In<Destroyed<Product>, Handle<UpdateClient>, Err>,
        Out<Ok, Zero32>, ProductDestroy>(),
    Row<Opcode::kProductGetCode, In<Handle<Product>, Err>,
        Out<Ok, OwnedText>, ProductGetCode, SessionLock::kHeld>(),
    Row<Opcode::kProductSetVersion, In<Handle<Product>, Text, Err>,
        Out<Ok>, ProductSetVersion, SessionLock::kHeld>(),
    Row<Opcode::kProductGetVersion, In<Handle<Product>, Err>,
        Out<Ok, OwnedText>, ProductGetVersion, SessionLock::kHeld>(),
    Row<Opcode::kProductSetLanguage, In<Handle<Product>, Text, Err>,
        Out<Ok>, ProductSetLanguage, SessionLock::kHeld>(),
    Row<Opcode::kProductGetLanguage, In<Handle<Product>, Err>,
        Out<Ok, OwnedText>, ProductGetLanguage, SessionLock::kHeld>(),
    Row<Opcode::kProductSetPlatform, In<Handle<Product>, Text, Err>,
        Out<Ok>, ProductSetPlatform, SessionLock::kHeld>(),
    Row<Opcode::kProductGetPlatform, In<Handle<Product>, Err>,
        Out<Ok, OwnedText>, ProductGetPlatform, SessionLock::kHeld>(),
    Row<Opcode::kProductRegister, In<Handle<UpdateClient>, Text, Text, Text, Text, Err>,
        Out<Ok, NewHandle<Product>>, client_handlers::ProductRegister, SessionLock::kHeld>(),
    // A registration that cannot be removed keeps the product and its handle.
    Row<Opcode::kProductUnregister, In<Destroyed<Product>, Handle<UpdateClient>, Err>,
        Out<Ok, Zero32>, ProductUnregister, SessionLock::kHeld>(),
    Row<Opcode::kProductSetAttribute, In<Handle<Product>, Text, Text, Text, Err>,
        Out<Ok>, ProductSetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kProductGetAttribute, In<Handle<Product>, Text, Text, Err>,
        Out<Ok, OwnedText>, ProductGetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kProductSetServer, In<Handle<Product>, Text, Err>,
        Out<Ok>, ProductSetServer, SessionLock::kHeld>(),
    Row<Opcode::kProductGetServer, In<Handle<Product>, Err>,
        Out<Ok, OwnedText>, ProductGetServer, SessionLock::kHeld>(),
};
// clang-format on

}  // namespace tzv
