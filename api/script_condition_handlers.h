// Handler row of the script conditions: an update item's "WIN-VBSCRIPT" condition, evaluated
// for the application.
#pragma once

#include <cstdint>
#include <cstring>

#include "api/handler_frame.h"
#include "client/script_condition.h"
#include "services/core/error_record.h"

namespace tzv {

namespace script_condition_handlers {

inline constexpr char kVbScriptKeyword[] = "WIN-VBSCRIPT";

// Only the exact keyword runs a script; any other leaves the error record as it was.
inline int EvaluateVbScript(const char* keyword, const char* script, const char* function_name,
                            const char* argument, std::uint8_t* result, ErrorRecord* err) {
  if (keyword == nullptr || std::strcmp(keyword, kVbScriptKeyword) != 0) return 0;
  std::uint32_t met = 0;
  const int ok = CondEvaluateVbScript(script, function_name, argument, &met, err);
  *result = static_cast<std::uint8_t>(met);
  return ok;
}

}  // namespace script_condition_handlers

// clang-format off
inline constexpr HandlerRow kScriptConditionHandlers[] = {
    Row<Opcode::kCondEvaluateVbScript, In<Text, Text, Text, Text, Err>,
        Out<Ok, U8>, script_condition_handlers::EvaluateVbScript>(),
};
// clang-format on

}  // namespace tzv
