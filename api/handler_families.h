// Every family's rows, gathered in the order of ZYK_HANDLER_FAMILIES (api/opcodes.h): what
// the opcode table is assembled from, and what the reference (tools/api_reference) and the
// tests walk.
#pragma once

#include <span>

#include "api/client_handlers.h"
#include "api/dict_handlers.h"
#include "api/error_handlers.h"
#include "api/handler_row.h"
#include "api/identity_handlers.h"
#include "api/item_handlers.h"
#include "api/opcodes.h"
#include "api/profile_handlers.h"
#include "api/script_condition_handlers.h"
#include "api/server_error_handlers.h"
#include "api/session_handlers.h"
#include "api/upload_handlers.h"
#include "api/usage_handlers.h"

namespace tzv {

struct FamilyRows {
  HandlerFamily family;
  std::span<const HandlerRow> rows;
};

inline constexpr FamilyRows kFamilies[] = {
#define ZYK_FAMILY_ROWS(family) {HandlerFamily::k##family, k##family##Handlers},
    ZYK_HANDLER_FAMILIES(ZYK_FAMILY_ROWS)
#undef ZYK_FAMILY_ROWS
};

// The row of `opcode`; null for an opcode without one.
constexpr const HandlerRow* FindRow(Opcode opcode) {
  for (const FamilyRows& family : kFamilies) {
    for (const HandlerRow& row : family.rows) {
      if (row.opcode == opcode) return &row;
    }
  }
  return nullptr;
}

}  // namespace tzv
