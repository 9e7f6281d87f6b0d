// The game's layer over the physics library's collision shapes: the user
// word each shape carries, a walk over a shape and its compound children,
// marking and releasing shape trees the game made itself, uniformly scaled
// copies, and the word a ray or sweep hit reports.
//
// A shape's user word is the library's user index read as u32; the game
// never stores a pointer there. Bit 29 (kShapeOwnedFlag) marks a shape
// the game allocated together with its side arrays (the copied vertex and
// index arrays of a mesh copy, the copied points of a point-cloud copy);
// bits 16-23 hold the PhysicalMaterialType of the surface. Every shape the
// game makes starts with the word 0 (the library starts at -1).
//
// A triangle mesh's sub-parts carry one word each, of the same form, in a
// KWTriangleIndexVertexArray; a hit on a mesh reports its sub-part's word.
//
// Ownership: a copy belongs to whoever asked for it; compounds do not own
// their children, so trees are released child by child (ReleaseShape).
// Shapes loaded from bundles are never released here. Threads: any, on
// shapes nobody else changes. Failures: a failed allocation or a source
// the copy cannot read gives null for that node.
#pragma once

#include "core/types.h"

class btCollisionShape;

constexpr u32 kShapeOwnedFlag = 0x20000000u;

// The library's shape type numbers the game switches on.
enum ShapeKind : int {
  kSHAPE_Box = 0,
  kSHAPE_Triangle = 1,
  kSHAPE_ConvexHull = 4,
  kSHAPE_PointCloud = 5,
  kSHAPE_Sphere = 8,
  kSHAPE_Capsule = 10,
  kSHAPE_Cylinder = 13,
  kSHAPE_TriangleMesh = 21,
  kSHAPE_HeightField = 24,
  kSHAPE_Compound = 31,
};

u32 GetShapeUserWord(const btCollisionShape* shape);
void SetShapeUserWord(btCollisionShape* shape, u32 word);
// A shape new from the library gets the game's starting word 0.
btCollisionShape* AdoptNewShape(btCollisionShape* shape);

// Bits 16-23 of a word.
constexpr u32 ShapeWordMaterial(u32 word) { return (word >> 16) & 0xffu; }

using ShapeVisitFunction = void (*)(btCollisionShape* shape, void* user);
// Nothing for a null shape; otherwise pre(shape) when given, each compound
// child in child order, then post(shape) when given: children are
// post-visited before their parent.
void VisitCollisionShapeTree(btCollisionShape* shape, ShapeVisitFunction pre, ShapeVisitFunction post, void* user);
// ORs `bits` into the word of every shape of the tree.
void MarkShapeTree(btCollisionShape* shape, u32 bits);
// Releases a tree the game made: each shape after its children; an owned
// point cloud frees its points, an owned mesh its copied arrays and its
// mesh interface; then the shape is deleted.
void ReleaseShape(btCollisionShape* shape);
// A new tree that is `shape` scaled by `scale`, or null for the kinds that
// cannot be copied (heightfields among them) and for a mesh whose vertices
// are not float triples.
btCollisionShape* CopyShapeScaled(const btCollisionShape* shape, f32 scale);

// The word a hit on `shape` reports: a convex shape's (type below 20, also
// as a compound child: pass the child) own word, a triangle mesh's word of
// sub-part `subPart`; 0 for anything else.
u32 GetHitShapeWord(const btCollisionShape* shape, int subPart);

class btCollisionObject;
class btConvexShape;
class btTransform;
class btVector3;

// The word a ray's closest hit on `object` reports, from what the library
// said of the hit (its shape part and triangle index). Compounds do not
// say which child was struck when it was a mesh or a nested compound's
// child: the segment (library frame) is then cast against the children
// again to find it.
u32 ResolveRayHitWord(const btCollisionObject* object, const btVector3& from, const btVector3& to, int shapePart,
                      int triangleIndex);
// The same for a convex sweep of `cast` from `from` to `to`.
u32 ResolveSweepHitWord(const btCollisionObject* object, const btConvexShape* cast, const btTransform& from,
                        const btTransform& to, int shapePart, int triangleIndex);
