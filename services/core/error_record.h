// The error record: every plain function of the services and the update client takes one as
// its last argument, clears it on entry (public operations) and reports failure into it.
//
// Every operation accepts a null record: setters then do nothing, getters return their
// documented default. Setters always return 0, so a failing function can return the
// setter's result as its own.
#pragma once

#include <cstdint>

#include "services/core/error_codes.h"

struct ErrorNode {  // a pushed, earlier error; same leading fields as the record
  std::uint32_t code;
  std::uint32_t sub_code;
  std::uint32_t location;
  char* text;
  ErrorNode* next;
};

struct ErrorRecord {
  std::uint32_t code;      // 0 = no error
  std::uint32_t sub_code;  // as a rule the Windows or runtime error of the failed call
  std::uint32_t location;  // unit << 16 | line
  char* text;              // optional, owned
  ErrorNode* chain;        // newest pushed error first, owned
  std::uint32_t data_capacity;
  std::uint32_t data_length;
  std::uint8_t* data;  // exactly data_length bytes, or null when none are held; owned
  char* text_form;     // cached ErrSerialize result, owned; null when not built
};

// Error classes reported by ErrGetClass.
enum ErrClass : int {
  kErrClassNone = 0,
  kErrClassPublic = 1,
  kErrClassInternal = 2,
  kErrClassOther = 3,
  kErrClassCallout = 4,
  kErrClassNullRecord = -1,
};

// Creates a zero-filled record that takes up to `data_capacity` bytes of extra data. The bytes
// are allocated when data is held, as many as are held, so a record costs what it holds and
// never its declared capacity. On failure *out is null and 0 is returned.
int ErrCreate(ErrorRecord** out, std::uint32_t data_capacity);
// Frees the record and everything it owns; nulls *record. 0 for a null pointer or record.
int ErrDestroy(ErrorRecord** record);
// Drops the error, its text, the chain and the cached text form; zeroes the held data bytes,
// gives them back and resets the data length to 0.
void ErrClear(ErrorRecord* record);

// Held-error rule: an empty record takes the error; a held internal error is pushed onto the
// chain and replaced; any other held error stays (the first one wins).
[[gnu::cold]] int ErrSet(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                         std::uint16_t unit, std::uint16_t line);
// As ErrSet with a ready location and a text. adopt 0 copies the text; adopt 1 hands over
// `text`, which must come from the tracked heap (freed here when not stored).
[[gnu::cold]] int ErrorSetText(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                               std::uint32_t location, const char* text, std::uint32_t adopt);
[[gnu::cold]] int ErrSetWithText(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                                 std::uint16_t unit, std::uint16_t line, const char* text,
                                 std::uint32_t adopt);
// ErrSet only for codes of the public, update-client and internal families.
[[gnu::cold]] int ErrSetIfKnown(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                                std::uint16_t unit, std::uint16_t line);
// A failed platform call: any held error is pushed; the code must carry the callout bits and
// the unit bit 0x4000, else 0x70000041 / 0x70000042 is stored in its place.
[[gnu::cold]] int ErrSetCallout(ErrorRecord* record, std::uint32_t code, std::uint32_t sub_code,
                                std::uint16_t unit, std::uint16_t line);
[[gnu::cold]] int ErrSetCalloutWithData(ErrorRecord* record, std::uint32_t code,
                                        std::uint32_t sub_code, std::uint16_t unit,
                                        std::uint16_t line, const void* data, std::uint32_t length);
// The application's own status: pushes any held error, stores code and location as given.
int ErrSetRaw(ErrorRecord* record, std::uint16_t code, std::uint32_t sub_code,
              std::uint16_t location);
int ErrSetRawWithData(ErrorRecord* record, std::uint16_t code, std::uint32_t sub_code,
                      std::uint16_t location, const void* data, std::uint32_t length);

// An error site: the unit of one source file, or of one part of it, bound once so that a
// failure names only its line id and the record:
//   constexpr ErrorSite kSite{unit::kProduct};
//   if (out == nullptr) return kSite.Missing(kLineCreate, err);
// A location is unit << 16 | line id. A line id is not a source line but a small number fixed
// per unit (the kLine... constants beside each site); callers and tests see it, so it stays as
// it is whatever becomes of the code around it. Each setter is the record setter of its kind
// (ErrSet unless its name says otherwise) and returns 0.
struct ErrorSite {
  std::uint16_t unit;

  // A required argument of a public operation is missing or unusable (0x70000001).
  [[gnu::cold]] int Missing(std::uint16_t line, ErrorRecord* err) const {
    return ErrSet(err, err::kBadParameter, 0, unit, line);
  }
  // ... of an internal function (0x72000003).
  [[gnu::cold]] int MissingInternal(std::uint16_t line, ErrorRecord* err) const {
    return ErrSet(err, err::kInternalArgument, 0, unit, line);
  }
  [[gnu::cold]] int Fail(std::uint32_t code, std::uint16_t line, ErrorRecord* err) const {
    return ErrSet(err, code, 0, unit, line);
  }
  [[gnu::cold]] int Fail(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line,
                         ErrorRecord* err) const {
    return ErrSet(err, code, sub_code, unit, line);
  }
  // Codes of the other families are not recorded (ErrSetIfKnown).
  [[gnu::cold]] int FailIfKnown(std::uint32_t code, std::uint16_t line, ErrorRecord* err) const {
    return ErrSetIfKnown(err, code, 0, unit, line);
  }
  [[gnu::cold]] int FailIfKnown(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line,
                                ErrorRecord* err) const {
    return ErrSetIfKnown(err, code, sub_code, unit, line);
  }
  // A failed platform call (ErrSetCallout).
  [[gnu::cold]] int Callout(std::uint32_t code, std::uint16_t line, ErrorRecord* err) const {
    return ErrSetCallout(err, code, 0, unit, line);
  }
  [[gnu::cold]] int Callout(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line,
                            ErrorRecord* err) const {
    return ErrSetCallout(err, code, sub_code, unit, line);
  }
  [[gnu::cold]] int CalloutWithData(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line,
                                    const void* data, std::uint32_t length,
                                    ErrorRecord* err) const {
    return ErrSetCalloutWithData(err, code, sub_code, unit, line, data, length);
  }
};

std::uint32_t ErrGetCode(const ErrorRecord* record);      // 0x70000001 for null
std::uint32_t ErrGetSubCode(const ErrorRecord* record);   // 0xFFFFFFFF for null
std::uint32_t ErrGetLocation(const ErrorRecord* record);  // 0xFFFFFFFF for null
std::uint16_t ErrGetUnit(const ErrorRecord* record);      // 0 for null
std::uint16_t ErrGetLine(const ErrorRecord* record);      // 0 for null
const std::uint8_t* ErrGetData(const ErrorRecord* record);
std::uint32_t ErrGetDataLength(const ErrorRecord* record);
int ErrGetClass(const ErrorRecord* record);

// The text form "[1,7E2,2,1[code,sub,location(,len,text)]...]", owned and cached by the
// record; null for a null record or when it cannot be allocated.
const char* ErrSerialize(ErrorRecord* record);

// The message text of a code from the message registry: "Success" for 0, "Internal." for
// the internal family, "Unknown." for a code without an entry. Never null.
const char* ErrMessageText(std::uint32_t code);
