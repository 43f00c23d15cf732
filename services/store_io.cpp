#include "services/store_io.h"
int FileStoreFillTable(StoreIoTable*, ErrorRecord*) { return 1; }
int MemStoreFillTable(StoreIoTable*, std::uint32_t, ErrorRecord*) { return 1; }
