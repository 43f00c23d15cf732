// The test seams of the platform layer, gathered for tests. Each is declared in its own
// module's header; production code never includes this file.
#pragma once

#include "platform/clock.h"
#include "platform/cryptoapi.h"
#include "platform/file.h"
#include "platform/file_time.h"
#include "platform/heap.h"
#include "platform/known_folders.h"
#include "platform/locale_info.h"
#include "platform/module_table.h"
#include "platform/named_lock.h"
#include "platform/net_links.h"
#include "platform/reg_text.h"
#include "platform/registry.h"
#include "platform/script/vbs_value.h"
#include "platform/time_zone.h"
#include "platform/trust.h"
#include "platform/winsock.h"
#include "platform/xdg.h"
