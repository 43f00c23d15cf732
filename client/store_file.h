// The file of a store, reached through the store's input/output table: opened by name for
// one operation and closed at its end. Failures keep the codes the table recorded.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ErrorRecord;

// Opens the store's file (created when missing) into store->file.
int StoreFileOpen(XmlStore* store, ErrorRecord* err);
// Closes store->file when it is open; 1 when nothing was open.
int StoreFileClose(XmlStore* store, ErrorRecord* err);
// The size of the open file.
int StoreFileSize(XmlStore* store, std::uint32_t* size, ErrorRecord* err);
// The first `size` bytes of the open file in a new tracked buffer of size + 1 bytes, with a
// NUL after them.
int StoreFileReadAll(XmlStore* store, std::uint32_t size, char** text, ErrorRecord* err);
// Replaces the open file's whole contents; the name holds the old or the new bytes at every
// instant, and the store keeps holding the file.
int StoreFileReplace(XmlStore* store, const void* data, std::uint32_t count, ErrorRecord* err);
// Deletes the open file while it is held, so that nothing written meanwhile is lost with it.
int StoreFileRemoveOpen(XmlStore* store, ErrorRecord* err);
