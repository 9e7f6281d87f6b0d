// Loading entry points of the instance table, as the handle and manager
// code calls them.
//
// GetResourceInstance answers a row's loaded object; when there is none
// (or a reload is asked) it makes a load request for the I/O threads,
// raises the priority of one already pending (above low priority only),
// and with `wait` blocks until the row's load has ended, doing its work on
// the calling thread. A placeholder is never answered.
//
// Threads: any. Failures: null (no file, a failed file, a type whose
// manager refuses to initialise, a load that failed).
#pragma once

#include "core/types.h"

class Rs_InstanceMgr;
struct RsTypeDescriptor;

// Load priorities: 1000 blocks and is never cancelled or lowered; 50 or
// less is low priority; 10 is background preloading.
enum RsLoadPriority : u32 {
  kRsPriority_Background = 10,
  kRsPriority_Low = 50,
  kRsPriority_Default = 100,
  kRsPriority_Level = 500,
  kRsPriority_Blocking = 1000,
};

void* GetResourceInstance(Rs_InstanceMgr* table, u32 row, const RsTypeDescriptor* descriptor,
                          u32 priority, bool reload, bool wait, bool noNewRequest);

// What the main thread runs while it waits for every pending load (the
// window's message pump); null for none.
void SetLoadingMessagePump(void (*pump)());
