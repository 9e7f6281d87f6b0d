// Asking the resource system to stream a resource in ahead of its use.
//
// RequestResourceLoad queues a load of a resource that is not loaded and
// referenced, at the priority of a preload level (0-3: 10, 100, 500, 1000;
// higher indexes count as 3), without waiting. A resource that is loaded
// and referenced is left alone, unless a low-priority request for it is
// still pending (that request is raised). Asking marks the resource
// referenced, so that its row counts as loaded and referenced once the load
// has ended.
//
// Threads: any (the instance table locks). Failures: invalid handles, rows
// of unregistered types and a missing instance table do nothing.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"

void RequestResourceLoad(s32 handle, u32 priorityIndex);

template <class T>
void RequestResourceLoad(RsRef<T> ref, u32 priorityIndex) {
  RequestResourceLoad(ref.Handle(), priorityIndex);
}
