// Loading entry points of the instance table, as the handle and manager
// code calls them.
//
// GetResourceInstance marks the row referenced (somebody asked for its
// object) and answers the loaded object. Requests, waiting and the
// resource thread arrive with the loader: until then a row whose object is
// not already installed answers null, at every priority.
//
// Threads: any. Failures: null.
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
                          u32 priority, bool reload, bool wait, bool allowNewRequest);
