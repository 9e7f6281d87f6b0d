/*
 * Keeps the trees in a stored frame that differs from the caller's by m_shift. Calls that take a
 * box or a ray subtract the shift before the library sees it, and getAabb adds it back. The fixed
 * box belongs to the caller's frame, so setAabb and ShiftOrigin test against it only in that
 * frame. An override that skips the conversion shows no error until the first shift.
 */
#include "physics/bounded_broadphase.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>

#include <algorithm>

namespace {

// Hands each leaf the ray reaches to the ray's own test.
struct BoundedRayLeaf : btDbvt::ICollide {
  explicit BoundedRayLeaf(btBroadphaseRayCallback& callback) : callback(callback) {}
  void Process(const btDbvtNode* leaf) override { callback.process(static_cast<btBroadphaseProxy*>(leaf->data)); }
  btBroadphaseRayCallback& callback;
};

}  // namespace

btBoundedDbvtBroadphase::btBoundedDbvtBroadphase(const btVector3& worldMin, const btVector3& worldMax,
                                                 btOverlappingPairCache* pairCache)
    : btDbvtBroadphase(pairCache), m_worldMin(worldMin), m_worldMax(worldMax) {}

bool btBoundedDbvtBroadphase::IsInside(const btVector3& lo, const btVector3& hi) const {
  // Both corners have to be in the caller's frame. A touching face passes: with m_worldMax.x() at
  // 100, a hi.x() of 100 is inside. A NaN coordinate fails its comparison, so that box counts as
  // outside.
  return lo.x() >= m_worldMin.x() && hi.x() <= m_worldMax.x() && lo.z() >= m_worldMin.z() &&
         hi.z() <= m_worldMax.z() && lo.y() >= m_worldMin.y() && hi.y() <= m_worldMax.y();
}

btBroadphaseProxy* btBoundedDbvtBroadphase::createProxy(const btVector3& aabbMin, const btVector3& aabbMax,
                                                        int shapeType, void* userPtr, int group, int mask,
                                                        btDispatcher* dispatcher) {
  return btDbvtBroadphase::createProxy(aabbMin - m_shift, aabbMax - m_shift, shapeType, userPtr, group, mask,
                                       dispatcher);
}

void btBoundedDbvtBroadphase::setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
                                      btDispatcher* dispatcher) {
  btDbvtBroadphase::setAabb(proxy, aabbMin - m_shift, aabbMax - m_shift, dispatcher);
  // The library's proxy is updated first, so a callback that calls getAabb reads the new box.
  if (m_callback != nullptr && !IsInside(aabbMin, aabbMax)) m_callback->OutOfBounds(proxy);
}

void btBoundedDbvtBroadphase::getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const {
  btDbvtBroadphase::getAabb(proxy, aabbMin, aabbMax);
  aabbMin += m_shift;
  aabbMax += m_shift;
}

// The ray's box extents are relative to the ray and stay as given. The
// library's own walk shares one stack between all threads; each walk here
// has its own on the caller's stack (it takes the heap only for trees
// deeper than the room).
void btBoundedDbvtBroadphase::rayTest(const btVector3& rayFrom, const btVector3& rayTo,
                                      btBroadphaseRayCallback& callback, const btVector3& aabbMin,
                                      const btVector3& aabbMax) {
  const btDbvtNode* room[btDbvt::DOUBLE_STACKSIZE];
  btAlignedObjectArray<const btDbvtNode*> stack;
  stack.initializeFromBuffer(room, 0, btDbvt::DOUBLE_STACKSIZE);
  BoundedRayLeaf leaf(callback);
  // A translation leaves the ray's direction and length alone, so the callback's inverse
  // direction, signs and lambda stay valid.
  const btVector3 from = rayFrom - m_shift;
  const btVector3 to = rayTo - m_shift;
  for (btDbvt& tree : m_sets)
    tree.rayTestInternal(tree.m_root, from, to, callback.m_rayDirectionInverse, callback.m_signs,
                         callback.m_lambda_max, aabbMin, aabbMax, stack, leaf);
}

void btBoundedDbvtBroadphase::aabbTest(const btVector3& aabbMin, const btVector3& aabbMax,
                                       btBroadphaseAabbCallback& callback) {
  btDbvtBroadphase::aabbTest(aabbMin - m_shift, aabbMax - m_shift, callback);
}

void btBoundedDbvtBroadphase::getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const {
  aabbMin = m_worldMin;
  aabbMax = m_worldMax;
}

// A node's box holds the boxes below it, so a subtree inside the bounds is
// not walked.
void btBoundedDbvtBroadphase::ShiftOrigin(const btVector3& offset, btVector3& applied,
                                          std::vector<btCollisionObject*>& outside) {
  // With no shift before, an offset of 5 in x makes a box stored at 2..4 read back as 7..9. The
  // objects' own transforms are not changed here.
  m_shift += offset;
  applied = offset;
  const size_t first = outside.size();
  for (const btDbvt& tree : m_sets) {
    if (tree.m_root != nullptr) m_walk.push_back(tree.m_root);
    while (!m_walk.empty()) {
      const btDbvtNode* node = m_walk.back();
      m_walk.pop_back();
      // The library may store a node's volume larger than its proxy's box. Passing this test
      // therefore clears the whole subtree, but a leaf that fails it still needs the exact test on
      // the proxy's box below.
      if (IsInside(node->volume.Mins() + m_shift, node->volume.Maxs() + m_shift)) continue;
      if (node->isinternal()) {
        m_walk.push_back(node->childs[0]);
        m_walk.push_back(node->childs[1]);
        continue;
      }
      const auto* proxy = static_cast<const btBroadphaseProxy*>(node->data);
      if (!IsInside(proxy->m_aabbMin + m_shift, proxy->m_aabbMax + m_shift))
        outside.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
    }
  }
  // The walk's order depends on the shape of the trees, so the new entries are sorted by world
  // index. Those already in the list before the call keep their places.
  std::sort(outside.begin() + std::ptrdiff_t(first), outside.end(),
            [](const btCollisionObject* a, const btCollisionObject* b) {
              return a->getWorldArrayIndex() < b->getWorldArrayIndex();
            });
}
