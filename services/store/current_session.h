// What the plain-function layers may ask of the session whose call is running: its store
// paths, store tables, memory files and custom host id. The session layer implements these;
// below it nothing else of a session is visible.
#pragma once

#include <cstdint>
#include <string>

#include "services/store/memory_store.h"

struct ErrorRecord;
struct HostIdValue;
struct StoreIoTable;

// A store file's path: UTF-16 code units, no terminator.
using WidePath = std::u16string;

// Without a current context the first three fail with 0x7200007c and the last three yield
// none. The heap hooks charge the current session, if any.
int SessionHasStorageDirectory(bool* has_directory, ErrorRecord* err);
int SessionSelectStoreIoTable(StoreIoTable* table, ErrorRecord* err);
WidePath SessionGetStorePath(std::uint32_t store_type, std::uint32_t store_id, ErrorRecord* err);
MemoryStoreBuffer* SessionGetMemoryFile(std::uint32_t store_type, std::uint32_t store_id);
// The whole memory store, for the files that the memory implementation opens by name.
MemoryStore* SessionGetMemoryStore();
const HostIdValue* SessionGetCustomHostId();
void SessionAllocHook(std::uint32_t serial, std::uint32_t size);
void SessionFreeHook(std::uint32_t serial, std::uint32_t size);
