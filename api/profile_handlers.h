// Handler rows of the product profile: its attributes and groups, the Disallow switch, the
// attribute message and its reply, the profile request and response. None takes the session
// lock: the profile store's rewrites keep every process's edit on their own.
#pragma once

#include <cstdint>

#include "api/handler_frame.h"
#include "client/profile.h"
#include "client/profile_exchange.h"
#include "client/records.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"

namespace tzv {

namespace profile_handlers {

// Signed on the wire, unsigned in the operation.
inline int BuildAttrMessage(Product* product, UpdateClient* client, std::int32_t all,
                            ByteBuffer** message, ErrorRecord* err) {
  return ProfileBuildAttrMessage(product, client, static_cast<std::uint32_t>(all), message, err);
}

// The status before the server error list.
inline int ProcessAttrReply(Product* product, UpdateClient* client, const std::uint8_t* reply,
                            std::uint32_t length, ServerErrorList* errors, std::int32_t* status,
                            ErrorRecord* err) {
  std::uint32_t read = 0;
  const int result = ProfileProcessAttrReply(product, client, reply, length, &read, errors, err);
  *status = static_cast<std::int32_t>(read);
  return result;
}

// Whatever follows the error record's handle is not read: the profile is never restricted
// here.
inline int Create(Product* product, UpdateClient* client, ErrorRecord* err) {
  return ProfileCreate(product, client, 0, err);
}

inline int SetDisallow(Product* product, UpdateClient* client, std::int32_t disallow,
                       ErrorRecord* err) {
  return ProfileSetDisallow(product, client, static_cast<std::uint32_t>(disallow), err);
}

inline int GetDisallow(Product* product, UpdateClient* client, std::int32_t* disallow,
                       ErrorRecord* err) {
  std::uint32_t read = 0;
  const int result = ProfileGetDisallow(product, client, &read, err);
  *disallow = static_cast<std::int32_t>(read);
  return result;
}

}  // namespace profile_handlers

// clang-format off
inline constexpr HandlerRow kProfileHandlers[] = {
    Row<Opcode::kProfileDeleteGroup, In<Handle<Product>, Handle<UpdateClient>, Text, Err>,
        Out<Ok>, ProfileDeleteGroup>(),
    Row<Opcode::kProfileSetAttribute,
        In<Handle<Product>, Handle<UpdateClient>, Text, Text, Text, Err>,
        Out<Ok>, ProfileSetAttribute>(),
    Row<Opcode::kProfileGetAttribute, In<Handle<Product>, Handle<UpdateClient>, Text, Text, Err>,
        Out<Ok, OwnedText>, ProfileGetAttribute>(),
    Row<Opcode::kProfileDeleteAttribute, In<Handle<Product>, Handle<UpdateClient>, Text, Text, Err>,
        Out<Ok>, ProfileDeleteAttribute>(),
    Row<Opcode::kProfileBuildAttrMessage, In<Handle<Product>, Handle<UpdateClient>, I32, Err>,
        Out<Ok, Buffer>, profile_handlers::BuildAttrMessage>(),
    Row<Opcode::kProfileProcessAttrReply,
        In<Handle<Product>, Handle<UpdateClient>, Bytes, Handle<ServerErrorList>, Err>,
        Out<Ok, I32>, profile_handlers::ProcessAttrReply>(),
    Row<Opcode::kProfileCreate, In<Handle<Product>, Handle<UpdateClient>, Err>,
        Out<Ok>, profile_handlers::Create>(),
    Row<Opcode::kProfileSetDisallow, In<Handle<Product>, Handle<UpdateClient>, I32, Err>,
        Out<Ok>, profile_handlers::SetDisallow>(),
    Row<Opcode::kProfileGetDisallow, In<Handle<Product>, Handle<UpdateClient>, Err>,
        Out<Ok, I32>, profile_handlers::GetDisallow>(),
    Row<Opcode::kProfileBuildRequest, In<Handle<UpdateClient>, Handle<Product>, Err>,
        Out<Ok, Buffer>, ProfileBuildRequest>(),
    Row<Opcode::kProfileProcessResponse,
        In<Handle<UpdateClient>, Handle<Product>, Bytes, Handle<ServerErrorList>, Err>,
        Out<Ok>, ProfileProcessResponse>(),
};
// clang-format on

}  // namespace tzv
