// NavigationSystemGraph: the graph the path search walks. Only what the
// search's node table reads is here so far: the node groups and the node
// stride (the entries each group reserves).
//
// Ownership: the navigation system owns its graph; searches borrow it.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

struct NavigationNodeGroup {
  u32 firstNode = 0;
  u32 nodeCount = 0;
};

class NavigationSystemGraph {
public:
  Array<NavigationNodeGroup> nodeGroups{kMEMTAG_Navigation};
  // Entries each node group reserves in a search's node table.
  u32 nodeStride = 0;
};
