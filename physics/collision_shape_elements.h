// The element list of a collision-shape resource: the placed collision of
// an area as a list of (transform, shape) pairs, from which the holder of
// the area makes one static body per element.
//
// The root of a resource's shape tree is a CollisionShapeNode: the tree's
// root shape, its elements (each child of a compound root with its
// transform, or the root alone), and, for a terrain shape, the heightfield
// shape. Nodes of loaded resources are built by the loader and live as
// long as their bundle; tests and tools build nodes in memory.
//
// Ownership: a node owns its element list, not the shapes it names nor
// its heightfield shape (a loaded bundle owns those; a node built in
// memory leaves them to its creator, who deletes them after the bodies
// that use them are gone). Threads: whoever holds the resource locked.
// Failures: a resource without a tree or without elements has no list
// (null).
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
  btCollisionShape* root = nullptr;
  Array<CollisionShapeElement> elements{kMEMTAG_StaticCollision};
  KWSampledHeightFieldShape* heightField = nullptr;
};

// Fills a node's elements and heightfield from its root.
void BuildCollisionShapeElements(CollisionShapeNode* node);
// The elements of the resource's tree; null when it holds none.
const Array<CollisionShapeElement>* GetCollisionShapeElements(const CollisionShape* shape);
