// A product's handle on one of its usage-data stores (the record files of client store kind
// 3), with the state of the upload in flight from it. The product keeps one per store name it
// has used and closes them when it is destroyed.
#pragma once

#include <cstdint>

#include "client/record_file.h"
#include "client/records.h"

struct ErrorRecord;

struct InstrStoreRef {
  XmlStore* store;  // owned; reopened when a delete closed it
  // The records at the front of the store that the last stored request took, each known by
  // its digest, and the size in the file, headers included, of those it carried (for a
  // record request: that request's length).
  RecordBatch taken;
  std::uint32_t request_bytes;
};

// Closes the store when there is one, forgets the batch in flight, frees the reference and
// nulls *ref; always 1.
int InstrStoreClose(InstrStoreRef** ref, ErrorRecord* err);
