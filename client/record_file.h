// The usage-data record file: a flat file of records, each a 20-byte header ("ZYKP", the
// data length as u32 little-endian, 12 zero bytes) and its data, nothing before, between or
// after them. A header with data length 0 ends the sequence for every reader; the magic is
// not checked, except by a batch looking for the record behind a damaged one. The store's file
// is opened and closed by each operation; failures keep the codes the input/output table
// recorded, and reaching the end of the file records nothing.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ErrorRecord;

inline constexpr std::uint32_t kRecordHeaderSize = 20;

// Appends one record of `length` (non-zero) bytes; header and data go out in one write.
int AppendRecord(XmlStore* store, const void* data, std::uint32_t length, ErrorRecord* err);
// AppendRecord, unless the file's size and `length` (the new header not counted) would pass
// `limit` (0: none): then nothing is written, an empty file is deleted and *refused is 1. The
// size is read and the record appended while the file is held, so that processes appending
// to one store at once never pass the limit together.
int AppendRecordWithin(XmlStore* store, const void* data, std::uint32_t length, std::uint32_t limit,
                       std::uint32_t* refused, ErrorRecord* err);
// Record number store->record_index: its data in a new tracked buffer of exactly its length,
// and its size in the file (length + 20). 0 when there is no such record.
int ReadRecord(XmlStore* store, std::uint8_t** data, std::uint32_t* size, ErrorRecord* err);

// One record a batch took: its size in the file, header included, and a digest of those
// bytes, by which a later drop tells whether the file still begins with that record.
struct RecordMark {
  std::uint64_t digest;
  std::uint32_t size;
};

// The records a batch took from the front of the file, in file order.
struct RecordBatch {
  RecordMark* marks;  // owned (tracked heap), `capacity` slots
  std::uint32_t count;
  std::uint32_t capacity;
};

// Frees the marks and leaves the batch empty.
void RecordBatchClear(RecordBatch* batch);

// What a visitor makes of one record.
inline constexpr std::uint32_t kRecordTake = 0;     // the batch takes it
inline constexpr std::uint32_t kRecordStop = 1;     // the batch ends before it
inline constexpr std::uint32_t kRecordDamaged = 2;  // its data is no record

// Hands the records from the front of the file to `visit` in file order, in one pass while
// the file is held, each as its data (a block that lives for the call) and its length, and
// marks in `batch` (emptied first) each one that `visit` takes. Stops at the end of the file
// or at the record `visit` stops at. 1 unless the file cannot be read or `visit` fails, when
// the batch is left empty.
//
// A damaged record is marked too and the walk goes on behind it: one whose length runs past
// the end of the file (an append cut short) or a piece too short for a header, which `visit`
// never sees, or one whose data `visit` finds damaged. It ends at the next header after its own
// ("ZYKP", a length that is not 0, 12 zero bytes), when one lies before the end its length
// gives, so that a record appended after a torn one is found, not lost inside it. When the
// batch holds damaged records only, they are dropped before the file is let go and the batch
// is left empty.
using RecordVisitFn = int (*)(void* context, const std::uint8_t* data, std::uint32_t length,
                              std::uint32_t* verdict, ErrorRecord* err);
int TakeRecords(XmlStore* store, void* context, RecordVisitFn visit, RecordBatch* batch,
                ErrorRecord* err);
// Drops the records at the front of the file for as long as they are, in order, those that
// `batch` took (the same size and digest), while the file is held; records that others
// appended meanwhile stay, and so does the front when others dropped the batch's records
// first. *dropped is their number and *left the size of the file kept (0 when nothing is
// left: the file is then deleted). A failure leaves the file as it was and both outputs 0.
int DropTakenRecords(XmlStore* store, const RecordBatch* batch, std::uint32_t* dropped,
                     std::uint32_t* left, ErrorRecord* err);
// Drops the first store->records_to_drop records. The records after them are written to a
// new file that replaces the old one whole; when the file ends within those records, the
// file is deleted. A failure leaves the file as it was.
int DropLeadingRecords(XmlStore* store, ErrorRecord* err);
// The number of records as the count of a new result list (no group name, no items); a file
// that cannot be opened counts 0.
int CountRecords(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err);
