// The element list of a collision-shape resource: the placed collision of
// an area as a list of (transform, shape) pairs, from which the holder of
// the area makes one static body per element.
//
// The root of a resource's shape tree is a CollisionShapeNode; a node
// holds the elements, or, for a terrain shape, the heightfield shape. Stored shapes cannot be built yet (the loader knows
// only the null shape), so element lists exist only when code builds them
// in memory.
//
// Ownership: a node owns its element list, not the shapes it names nor
// its heightfield shape (their
// creator deletes them after the bodies that use them are gone). Threads:
// whoever holds the resource locked. Failures: a resource without a tree or
// without elements has no list (null).
#pragma once

#include "core/containers/array.h"
#include "physics/rigid_body.h"

class KWSampledHeightFieldShape;
class btCollisionShape;
struct CollisionShape;

struct CollisionShapeElement {
  BodyTransform transform;
  btCollisionShape* shape = nullptr;
};

struct CollisionShapeNode {
  Array<CollisionShapeElement> elements{kMEMTAG_StaticCollision};
  KWSampledHeightFieldShape* heightField = nullptr;
};

// The elements of the resource's tree; null when it holds none.
const Array<CollisionShapeElement>* GetCollisionShapeElements(const CollisionShape* shape);
