// btBoundedDbvtBroadphase: the library's dynamic-tree broadphase with the
// physics world's fixed box added (local frame, centred on the origin).
//
// Every proxy whose box is set to something not wholly inside the box
// (faces count as inside) is reported to the installed callback, at each
// such update. The library asks for the broadphase's extent and gets the
// fixed box. ShiftOrigin moves every proxy by an offset without touching
// the trees: the trees keep every box less the sum of the shifts so far,
// and everything that comes in or goes out is converted here.
//
// Ray walks keep one node stack per thread, so casts may run on several
// threads at once while nothing changes the trees.
//
// Ownership: the physics world's context owns it; the callback is not
// owned. Included by the physics library's sources and tests only.
#pragma once

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

#include <vector>

class btCollisionObject;

class btBoundedDbvtBroadphase : public btDbvtBroadphase {
public:
  class BroadphaseCallback {
  public:
    virtual ~BroadphaseCallback() = default;
    virtual void OutOfBounds(btBroadphaseProxy* proxy) = 0;
  };

  // Null pair cache: the broadphase makes its own.
  btBoundedDbvtBroadphase(const btVector3& worldMin, const btVector3& worldMax, btOverlappingPairCache* pairCache);

  void SetCallback(BroadphaseCallback* callback) { m_callback = callback; }

  btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType, void* userPtr,
                                 int group, int mask, btDispatcher* dispatcher) override;
  void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
               btDispatcher* dispatcher) override;
  void getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const override;
  void rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& callback,
               const btVector3& aabbMin, const btVector3& aabbMax) override;
  void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) override;
  void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override;

  // Moves every proxy by `offset`, stores the offset applied and appends
  // the objects whose moved box is no longer wholly inside, in the order
  // the world holds them.
  void ShiftOrigin(const btVector3& offset, btVector3& applied, std::vector<btCollisionObject*>& outside);

  bool IsInside(const btVector3& aabbMin, const btVector3& aabbMax) const;

private:
  btVector3 m_worldMin;
  btVector3 m_worldMax;
  btVector3 m_shift{0, 0, 0};
  BroadphaseCallback* m_callback = nullptr;
  std::vector<const btDbvtNode*> m_walk;  // kept between shifts
};
