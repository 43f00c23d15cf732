// The usage-data record file: a flat file of records, each a 20-byte header ("ZYKP", the
// data length as u32 little-endian, 12 zero bytes) and its data, nothing before, between or
// after them. A header with data length 0 ends the sequence for every reader; the magic is
// not checked. The store's file is opened and closed by each operation; failures keep the
// codes the input/output table recorded, and reaching the end of the file records nothing.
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
// Hands the records to `visit` in file order, in one pass over the file while it is held, each
// as its data (a block that lives for the call) and its length; stops at the end of the file
// or when `visit` sets *stop. 1 unless the file cannot be read or `visit` fails.
using RecordVisitFn = int (*)(void* context, const std::uint8_t* data, std::uint32_t length,
                              std::uint32_t* stop, ErrorRecord* err);
int ForEachRecord(XmlStore* store, void* context, RecordVisitFn visit, ErrorRecord* err);
// Drops the first store->records_to_drop records. The records after them are written to a
// new file that replaces the old one whole; when the file ends within those records, the
// file is deleted. A failure leaves the file as it was.
int DropLeadingRecords(XmlStore* store, ErrorRecord* err);
// The number of records as the count of a new result list (no group name, no items); a file
// that cannot be opened counts 0.
int CountRecords(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err);
