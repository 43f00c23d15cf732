// Server error details (units 177 public operations, 176 details, 37 filling): the code,
// sub-code and text with which a server response explains a failure, collected in a list
// that the application creates, hands to the response readers and reads back.
//
// Wire form: tag 124 (list) holding tag-125 lists, each with 129 u32 code (not 0), 126 u32
// sub-code and 127 text; other tags are ignored, and of a repeated tag the later one counts.
#pragma once

#include <cstdint>

struct BinElement;
struct ErrorRecord;
struct PtrArray;

inline constexpr std::uint16_t kTagServerErrors = 124;
inline constexpr std::uint16_t kTagServerError = 125;
inline constexpr std::uint16_t kTagServerErrorSubCode = 126;
inline constexpr std::uint16_t kTagServerErrorText = 127;
inline constexpr std::uint16_t kTagServerErrorCode = 129;

struct ServerErrorDetail {
  std::uint32_t code;
  std::uint32_t sub_code;
  char* text;  // owned
};

struct ServerErrorList {
  PtrArray* details;  // ServerErrorDetail pointers in the order read; owned
};

// Create, destroy, count and item clear the error record; a missing list or out pointer is
// 0x70000001.
int ServerErrorListCreate(ServerErrorList** out, ErrorRecord* err);
// Frees every detail and the list and nulls *list.
int ServerErrorListDestroy(ServerErrorList** list, ErrorRecord* err);
int ServerErrorListGetCount(const ServerErrorList* list, std::uint32_t* count, ErrorRecord* err);
// The outputs are cleared first; an index at or past the count is 0x70000014. The text stays
// owned by the list. The outputs come in the order in which the reply carries them.
int ServerErrorListGetItem(const ServerErrorList* list, std::uint32_t index,
                           std::uint32_t* sub_code, const char** text, std::uint32_t* code,
                           ErrorRecord* err);

// Appends the details of a tag-124 element. A null list or element, or an element that is not
// a list, is 0x72000003; so is a nested element other than a tag-125 list, a code of 0, or a
// code, sub-code or text of the wrong type. A tag-125 list without its code, sub-code or text
// is 0x70000004. The first failure stops: details appended before it stay.
int ServerErrorListFill(ServerErrorList* list, const BinElement* element, ErrorRecord* err);
