// The memory implementation of the store input/output table (unit 0x4007): a session
// without a storage directory keeps its stores as MemoryStoreBuffer records in its memory
// store, for the life of the session (MemStoreFillTable in services/store/store_io.h fills
// every slot). The open-file handle is the record itself; closing leaves it in the store.
//
// Stores opened by (store type, id) are the records of that key. Stores opened by name are
// the records of (store type, file name): for the types that take a name (6 to 8) the name
// given, or the type's name, with the type's name extension (".xml" for 8), as the file
// implementation's path has it; every other type has the one file named after the type. The
// folder takes no part. Rename moves a file name to another, the texts being the file names
// (the folder part of a path is empty without a storage directory). Information has no high
// part; set attributes does nothing. Replace and delete of an open file work on the record the
// handle is; their names take no part.
//
// Bytes past a record's size are always zero, so growing a file, by writing past its end or
// by a new size, never shows earlier contents.
#pragma once

#include "services/store/store_io.h"
