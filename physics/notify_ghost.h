// NotifyGhost: the pair-caching ghost of a region: after the library's own
// bookkeeping of an overlapping pair that begins or ends, it tells its
// listener (when one is set).
//
// Included by sources that link the physics library: it pulls in the
// library's headers. Ownership: its region. Threads: the pair callbacks run
// while the world steps or a broadphase box moves.
#pragma once

#include "physics/collision_filter_bullet.h"
#include "physics/region_listener.h"

class NotifyGhost : public KWPairCachingGhostObject {
public:
  void addOverlappingObjectInternal(btBroadphaseProxy* other, btBroadphaseProxy* thisProxy = nullptr) override {
    KWPairCachingGhostObject::addOverlappingObjectInternal(other, thisProxy);
    if (listener != nullptr) listener->OnOverlapBegin(other);
  }
  void removeOverlappingObjectInternal(btBroadphaseProxy* other, btDispatcher* dispatcher,
                                       btBroadphaseProxy* thisProxy = nullptr) override {
    KWPairCachingGhostObject::removeOverlappingObjectInternal(other, dispatcher, thisProxy);
    if (listener != nullptr) listener->OnOverlapEnd(other);
  }

  RegionListener::GhostListener* listener = nullptr;
};
