#include "services/core/tracked_alloc.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"

void TrackedAllocFailed(ErrorRecord* err, std::uint32_t error_number, std::uint16_t line) {
  ErrSetCallout(err, err::kOutOfMemory, error_number, unit::kHeap, line);
}
