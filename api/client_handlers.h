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

// The operations' own argument order, from the request's field order.
namespace client_handlers {

inline int ClientCreate(ErrorRecord* err, UpdateClient** client) {
  return ::ClientCreate(client, err);
}

inline int ClientGetHostId(UpdateClient* client, ErrorRecord* err, char** text) {
  return ::ClientGetHostId(client, text, err);
}

inline int ClientGetOsVersion(UpdateClient* client, ErrorRecord* err, char** text) {
  return ::ClientGetOsVersion(client, text, err);
}

inline int ClientGetAttribute(UpdateClient* client, const char* group, const char* attribute,
                              ErrorRecord* err, char** value) {
  return ::ClientGetAttribute(client, group, attribute, value, err);
}

inline int ProductOpen(UpdateClient* client, const char* code, ErrorRecord* err,
                       Product** product) {
  return ::ProductOpen(product, client, code, err);
}

inline int ProductRegister(UpdateClient* client, const char* code, const char* version,
                           const char* language, const char* platform, ErrorRecord* err,
                           Product** product) {
  return ::ProductRegister(product, client, code, version, language, platform, err);
}

inline int ProductGetCode(Product* product, ErrorRecord* err, char** text) {
  return ::ProductGetCode(product, text, err);
}

inline int ProductGetVersion(Product* product, ErrorRecord* err, char** text) {
  return ::ProductGetVersion(product, text, err);
}

inline int ProductGetLanguage(Product* product, ErrorRecord* err, char** text) {
  return ::ProductGetLanguage(product, text, err);
}

inline int ProductGetPlatform(Product* product, ErrorRecord* err, char** text) {
  return ::ProductGetPlatform(product, text, err);
}

inline int ProductGetAttribute(Product* product, const char* group, const char* attribute,
                               ErrorRecord* err, char** value) {
  return ::ProductGetAttribute(product, group, attribute, value, err);
}

inline int ProductGetServer(Product* product, ErrorRecord* err, char** address) {
  return ::ProductGetServer(product, address, err);
}

}  // namespace client_handlers

// clang-format off
inline constexpr HandlerRow kClientHandlers[] = {
    Row<Opcode::kClientCreate, In<Handle<ErrorRecord>>, Out<Ok, NewHandle<UpdateClient>>,
        client_handlers::ClientCreate, SessionLock::kHeld>(),
    Row<Opcode::kClientDestroy, In<Destroyed<UpdateClient>, Handle<ErrorRecord>>,
        Out<Ok, Zero32>, ClientDestroy, SessionLock::kHeld>(),
    Row<Opcode::kClientGetHostId, In<Handle<UpdateClient>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ClientGetHostId, SessionLock::kHeld>(),
    Row<Opcode::kClientGetOsVersion, In<Handle<UpdateClient>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ClientGetOsVersion, SessionLock::kHeld>(),
    Row<Opcode::kClientSetIdentity,
        In<Handle<UpdateClient>, Handle<IdentityData>, Handle<ErrorRecord>>, Out<Ok>,
        ClientSetIdentity>(),
    Row<Opcode::kClientSetAttribute,
        In<Handle<UpdateClient>, Text, Text, Text, Handle<ErrorRecord>>, Out<Ok>,
        ClientSetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kClientGetAttribute, In<Handle<UpdateClient>, Text, Text, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ClientGetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kProductOpen, In<Handle<UpdateClient>, Text, Handle<ErrorRecord>>,
        Out<Ok, NewHandle<Product>>, client_handlers::ProductOpen, SessionLock::kHeld>(),
    Row<Opcode::kProductDestroy,
        In<Destroyed<Product>, Handle<UpdateClient>, Handle<ErrorRecord>>, Out<Ok, Zero32>,
        ProductDestroy>(),
    Row<Opcode::kProductGetCode, In<Handle<Product>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ProductGetCode, SessionLock::kHeld>(),
    Row<Opcode::kProductSetVersion, In<Handle<Product>, Text, Handle<ErrorRecord>>,
        Out<Ok>, ProductSetVersion, SessionLock::kHeld>(),
    Row<Opcode::kProductGetVersion, In<Handle<Product>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ProductGetVersion, SessionLock::kHeld>(),
    Row<Opcode::kProductSetLanguage, In<Handle<Product>, Text, Handle<ErrorRecord>>,
        Out<Ok>, ProductSetLanguage, SessionLock::kHeld>(),
    Row<Opcode::kProductGetLanguage, In<Handle<Product>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ProductGetLanguage, SessionLock::kHeld>(),
    Row<Opcode::kProductSetPlatform, In<Handle<Product>, Text, Handle<ErrorRecord>>,
        Out<Ok>, ProductSetPlatform, SessionLock::kHeld>(),
    Row<Opcode::kProductGetPlatform, In<Handle<Product>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ProductGetPlatform, SessionLock::kHeld>(),
    Row<Opcode::kProductRegister,
        In<Handle<UpdateClient>, Text, Text, Text, Text, Handle<ErrorRecord>>,
        Out<Ok, NewHandle<Product>>, client_handlers::ProductRegister, SessionLock::kHeld>(),
    // A registration that cannot be removed keeps the product and its handle.
    Row<Opcode::kProductUnregister,
        In<Destroyed<Product>, Handle<UpdateClient>, Handle<ErrorRecord>>, Out<Ok, Zero32>,
        ProductUnregister, SessionLock::kHeld>(),
    Row<Opcode::kProductSetAttribute,
        In<Handle<Product>, Text, Text, Text, Handle<ErrorRecord>>, Out<Ok>,
        ProductSetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kProductGetAttribute,
        In<Handle<Product>, Text, Text, Handle<ErrorRecord>>, Out<Ok, OwnedText>,
        client_handlers::ProductGetAttribute, SessionLock::kHeld>(),
    Row<Opcode::kProductSetServer, In<Handle<Product>, Text, Handle<ErrorRecord>>,
        Out<Ok>, ProductSetServer, SessionLock::kHeld>(),
    Row<Opcode::kProductGetServer, In<Handle<Product>, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, client_handlers::ProductGetServer, SessionLock::kHeld>(),
};
// clang-format on

}  // namespace tzv
