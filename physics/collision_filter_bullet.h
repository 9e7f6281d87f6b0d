// The collision filter where the physics library meets it: the program's
// overlap filter for pair caches, and the base every ray, convex and
// contact result callback of the program derives from, so that one test
// (CollisionTest over the layer table) decides which pairs exist and what
// each query sees, instead of the library's own group-and-mask test.
//
// Install GetCollisionOverlapFilter() on every pair cache the program makes:
// a world's, and each pair-caching ghost's, which KWPairCachingGhostObject
// does for every ghost the program creates. Derive query callbacks from
// KWFilteredCallback<library callback>; a callback that must skip more
// (ghosts without flag 0x100) asks the base as its last step.
//
// Included by the physics library's sources and tests only: it pulls in
// the library's headers. Threads: as CollisionTest.
#pragma once

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletCollisionCommon.h>

#include "physics/collision_filter.h"

// The word a broadphase proxy keeps; 0 for no proxy.
inline u32 GetProxyCollisionWord(const btBroadphaseProxy* proxy) {
  if (proxy == nullptr) return 0;
  return JoinCollisionWord(proxy->m_collisionFilterGroup, proxy->m_collisionFilterMask);
}

class KWbtOverlapFilterCallback : public btOverlapFilterCallback {
public:
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override {
    return table != nullptr &&
           CollisionTest(GetProxyCollisionWord(proxy0), GetProxyCollisionWord(proxy1), table);
  }

  const u32* table = nullptr;
};

// The one instance of the program.
KWbtOverlapFilterCallback& GetCollisionOverlapFilter();

// The query rule: the object's proxy word against the query's word.
bool CollisionQueryAccepts(const btBroadphaseProxy* objectProxy, int queryGroup, int queryMask);

template <class Callback>
class KWFilteredCallback : public Callback {
public:
  using Callback::Callback;

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return CollisionQueryAccepts(proxy, this->m_collisionFilterGroup, this->m_collisionFilterMask);
  }

  // The query's word, split the way the library keeps it.
  void SetQueryWord(u32 word) {
    this->m_collisionFilterGroup = CollisionWordGroupHalf(word);
    this->m_collisionFilterMask = CollisionWordMaskHalf(word);
  }
};

// The pair-caching ghost the program creates: its own pair cache asks the
// filter too. Without it the cache applies the stock group-and-mask test
// to pairs the world's cache already let through, and a ghost would miss
// an overlap CollisionTest allows.
class KWPairCachingGhostObject : public btPairCachingGhostObject {
public:
  KWPairCachingGhostObject() { getOverlappingPairCache()->setOverlapFilterCallback(&GetCollisionOverlapFilter()); }
};
