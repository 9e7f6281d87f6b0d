/*
 * Manages Bullet shape trees through the 32-bit word kept in each shape's user index: marking,
 * releasing, scaled copying, and finding which word belongs to a hit. Marking and releasing both
 * go through VisitCollisionShapeTree, which differs only in whether the callback runs before or
 * after the children. The owned flag in a shape's word tells release whether the point or mesh
 * buffers go with the shape. Hit lookup answers from the part and triangle indices of the original
 * cast where they suffice; otherwise it repeats the cast against each child of a compound and
 * descends into the nearest one.
 */
#include "physics/shapes/collision_shapes.h"

#include <cstring>
#include <new>

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexPointCloudShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <btBulletDynamicsCommon.h>

#include "physics/shapes/kw_triangle_index_vertex_array.h"

u32 GetShapeUserWord(const btCollisionShape* shape) { return shape != nullptr ? u32(shape->getUserIndex()) : 0; }

// Bullet stores the user index as an int; the casts here and in GetShapeUserWord carry the same 32
// bits both ways, so a word with its top bit set survives. Null is ignored, which lets
// CopyShapeScaled pass on a failed copy.
void SetShapeUserWord(btCollisionShape* shape, u32 word) {
  if (shape != nullptr) shape->setUserIndex(int(word));
}

// Bullet starts a shape's user index at -1, which reads as 0xFFFFFFFF: each flag bit set, the
// owned flag included. Without this reset, ReleaseOne would free buffers the shape does not own.
btCollisionShape* AdoptNewShape(btCollisionShape* shape) {
  SetShapeUserWord(shape, 0);
  return shape;
}

// Walks depth first: pre sees a compound before its children, post after them. A post callback may
// delete the shape it is given, because the parent is still alive and only its child pointers are
// read afterwards. A child shared by two compounds is visited once for each.
void VisitCollisionShapeTree(btCollisionShape* shape, ShapeVisitFunction pre, ShapeVisitFunction post, void* user) {
  if (shape == nullptr) return;
  if (pre != nullptr) pre(shape, user);
  if (shape->getShapeType() == kSHAPE_Compound) {
    auto* compound = static_cast<btCompoundShape*>(shape);
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
      VisitCollisionShapeTree(compound->getChildShape(i), pre, post, user);
  }
  if (post != nullptr) post(shape, user);
}

namespace {

// Adds the bits to the word and leaves those already there; `user` points to the u32 that
// MarkShapeTree holds on its stack during the walk.
void MarkShape(btCollisionShape* shape, void* user) {
  SetShapeUserWord(shape, GetShapeUserWord(shape) | *static_cast<const u32*>(user));
}

// Runs as a post callback, so a compound's children are gone before the compound itself; Bullet's
// compound does not delete them. Buffers must be fetched before the shape is deleted, since the
// shape holds the only route to them used here.
void ReleaseOne(btCollisionShape* shape, void*) {
  if ((GetShapeUserWord(shape) & kShapeOwnedFlag) != 0) {
    if (shape->getShapeType() == kSHAPE_PointCloud) {
      btAlignedFree(static_cast<btConvexPointCloudShape*>(shape)->getUnscaledPoints());
    } else if (shape->getShapeType() == kSHAPE_TriangleMesh) {
      btStridingMeshInterface* mesh = static_cast<btBvhTriangleMeshShape*>(shape)->getMeshInterface();
      if (mesh != nullptr) {
        for (int part = 0; part < mesh->getNumSubParts(); ++part) {
          // The mesh interface only points at its vertex and index blocks, so both are collected
          // and freed for each sub-part before the interface goes. They must have come from
          // btAlignedAlloc, as CopyMeshScaled's do.
          unsigned char* vertices = nullptr;
          unsigned char* indices = nullptr;
          int vertexCount = 0, vertexStride = 0, indexStride = 0, faceCount = 0;
          PHY_ScalarType vertexType, indexType;
          mesh->getLockedVertexIndexBase(&vertices, vertexCount, vertexType, vertexStride, &indices, indexStride,
                                         faceCount, indexType, part);
          btAlignedFree(vertices);
          btAlignedFree(indices);
          mesh->unLockVertexBase(part);
        }
        delete mesh;
      }
    }
  }
  delete shape;
}

btVector3 Scaled(const btVector3& v, f32 scale) { return v * btScalar(scale); }

// The scaled copy of a triangle mesh: every sub-part's vertex and index
// bytes in new 16-byte-aligned blocks, each vertex's position scaled. Only
// float positions of at least three floats can be scaled in place; other
// sources give null rather than writing past a vertex.
btCollisionShape* CopyMeshScaled(const btBvhTriangleMeshShape* source, f32 scale) {
  const btStridingMeshInterface* mesh = source->getMeshInterface();
  if (mesh == nullptr) return nullptr;
  // Null when the source is a plain Bullet mesh; its sub-parts then get word 0 in the copy.
  const auto* words = dynamic_cast<const KWTriangleIndexVertexArray*>(mesh);
  auto* copy = new KWTriangleIndexVertexArray();
  if (copy == nullptr) return nullptr;
  bool ok = true;
  for (int part = 0; part < mesh->getNumSubParts() && ok; ++part) {
    const unsigned char* vertices = nullptr;
    const unsigned char* indices = nullptr;
    int vertexCount = 0, vertexStride = 0, indexStride = 0, faceCount = 0;
    PHY_ScalarType vertexType, indexType;
    mesh->getLockedReadOnlyVertexIndexBase(&vertices, vertexCount, vertexType, vertexStride, &indices, indexStride,
                                           faceCount, indexType, part);
    const size_t vertexBytes = size_t(vertexCount) * size_t(vertexStride);
    const size_t indexBytes = size_t(faceCount) * size_t(indexStride);
    // The byte counts above are computed before this check, but are used only once negative counts
    // and strides have been ruled out here.
    if (vertexType != PHY_FLOAT || vertexStride < int(3 * sizeof(float)) || vertexCount < 0 || faceCount < 0 ||
        indexStride < 0) {
      ok = false;
    } else {
      // An empty sub-part still gets a 16-byte block, so a null result can only mean that the
      // allocation failed.
      auto* newVertices = static_cast<unsigned char*>(btAlignedAlloc(vertexBytes > 0 ? vertexBytes : 16, 16));
      auto* newIndices = static_cast<unsigned char*>(btAlignedAlloc(indexBytes > 0 ? indexBytes : 16, 16));
      if (newVertices == nullptr || newIndices == nullptr) {
        btAlignedFree(newVertices);
        btAlignedFree(newIndices);
        ok = false;
      } else {
        if (vertexBytes > 0) std::memcpy(newVertices, vertices, vertexBytes);
        if (indexBytes > 0) std::memcpy(newIndices, indices, indexBytes);
        // Scales the first three floats of each vertex and keeps whatever follows them. With a
        // stride of 16, vertex 2 has bytes 32 to 43 scaled and bytes 44 to 47 copied as they were.
        // Going through memcpy avoids relying on the alignment of the vertex.
        for (int v = 0; v < vertexCount; ++v) {
          float position[3];
          unsigned char* at = newVertices + size_t(v) * size_t(vertexStride);
          std::memcpy(position, at, sizeof position);
          for (float& coordinate : position) coordinate *= scale;
          std::memcpy(at, position, sizeof position);
        }
        btIndexedMesh indexed;
        indexed.m_numTriangles = faceCount;
        indexed.m_triangleIndexBase = newIndices;
        indexed.m_triangleIndexStride = indexStride;
        indexed.m_numVertices = vertexCount;
        indexed.m_vertexBase = newVertices;
        indexed.m_vertexStride = vertexStride;
        indexed.m_vertexType = vertexType;
        indexed.m_indexType = indexType;
        // From here the copy's mesh array refers to the two blocks, which is how the failure path
        // below finds them. A sub-part that failed was never added, so its blocks are freed where
        // it fails.
        copy->AddIndexedMeshWithWord(indexed, indexType, words != nullptr ? words->GetSubPartWord(part) : 0);
      }
    }
    mesh->unLockReadOnlyVertexBase(part);
  }
  btBvhTriangleMeshShape* shape = nullptr;
  // A mesh without sub-parts gives null as well. The two true arguments ask for a quantized
  // bounding volume tree, built at once from the scaled vertices, so the vertices must be final by
  // now.
  if (ok && copy->getNumSubParts() > 0) shape = new btBvhTriangleMeshShape(copy, true, true);
  if (shape == nullptr) {
    // Free what was copied so far: the arrays, then the interface.
    for (int part = 0; part < copy->getNumSubParts(); ++part) {
      btAlignedFree(const_cast<unsigned char*>(copy->getIndexedMeshArray()[part].m_vertexBase));
      btAlignedFree(const_cast<unsigned char*>(copy->getIndexedMeshArray()[part].m_triangleIndexBase));
    }
    delete copy;
    return nullptr;
  }
  // Marks the new blocks as belonging to the shape, so that ReleaseOne frees them along with the
  // interface.
  SetShapeUserWord(shape, kShapeOwnedFlag);
  return shape;
}

}  // namespace

void MarkShapeTree(btCollisionShape* shape, u32 bits) { VisitCollisionShapeTree(shape, &MarkShape, nullptr, &bits); }

void ReleaseShape(btCollisionShape* shape) { VisitCollisionShapeTree(shape, nullptr, &ReleaseOne, nullptr); }

// Builds a new tree of the same kind with sizes and child offsets multiplied by `scale`; the
// source is left unchanged. Null comes back for a null source, a shape type without a case, or a
// failed copy. Shapes that leave the switch by break take over the source's word at the end, while
// meshes and compounds return early with a word of their own.
btCollisionShape* CopyShapeScaled(const btCollisionShape* shape, f32 scale) {
  if (shape == nullptr) return nullptr;
  const u32 word = GetShapeUserWord(shape);
  btCollisionShape* copy = nullptr;
  switch (shape->getShapeType()) {
    case kSHAPE_Box: {
      const auto* box = static_cast<const btBoxShape*>(shape);
      auto* made = new btBoxShape(Scaled(box->getImplicitShapeDimensions(), scale));
      // The margin stays the source's: the outer half extents scale, the
      // rounding does not.
      if (made != nullptr) made->setMargin(box->getMargin());
      copy = made;
      break;
    }
    case kSHAPE_Triangle: {
      const auto* triangle = static_cast<const btTriangleShape*>(shape);
      copy = new btTriangleShape(Scaled(triangle->m_vertices1[0], scale),
                                                Scaled(triangle->m_vertices1[1], scale),
                                                Scaled(triangle->m_vertices1[2], scale));
      break;
    }
    case kSHAPE_ConvexHull: {
      const auto* hull = static_cast<const btConvexHullShape*>(shape);
      // Bullet's hull copies the points it is given, so no buffer is needed here. The points go in
      // unscaled and the scale goes into the local scaling, so it is applied once.
      auto* made = new btConvexHullShape(reinterpret_cast<const btScalar*>(hull->getUnscaledPoints()), hull->getNumPoints(),
                            sizeof(btVector3));
      if (made != nullptr) made->setLocalScaling(Scaled(hull->getLocalScaling(), scale));
      copy = made;
      break;
    }
    case kSHAPE_PointCloud: {
      const auto* cloud = static_cast<const btConvexPointCloudShape*>(shape);
      const int count = cloud->getNumPoints();
      // Unlike the hull, a point cloud keeps the pointer it is given, so the copy needs its own
      // block. The count of at least 1 avoids a zero-byte request for an empty cloud.
      auto* points = static_cast<btVector3*>(btAlignedAlloc(size_t(count > 0 ? count : 1) * sizeof(btVector3), 16));
      if (points == nullptr) return nullptr;
      for (int i = 0; i < count; ++i) points[i] = cloud->getUnscaledPoints()[i];
      auto* made = new btConvexPointCloudShape(points, count, Scaled(cloud->getLocalScaling(), scale));
      if (made == nullptr) btAlignedFree(points);
      copy = made;
      break;
    }
    case kSHAPE_Sphere: {
      const auto* sphere = static_cast<const btSphereShape*>(shape);
      // Folds the source's local scaling into the radius: radius 0.5 with scaling 2 and scale 3
      // gives 3, and the copy's own local scaling stays 1.
      copy = new btSphereShape(sphere->getImplicitShapeDimensions().x() * sphere->getLocalScaling().x() * scale);
      break;
    }
    case kSHAPE_Capsule: {
      const auto* capsule = static_cast<const btCapsuleShape*>(shape);
      const int up = capsule->getUpAxis();
      const btScalar radius = capsule->getImplicitShapeDimensions()[(up + 2) % 3];
      const btScalar halfHeight = capsule->getImplicitShapeDimensions()[up];
      // The constructor takes the full distance between the cap centres, hence the doubling: a
      // half height of 1 at scale 2 is passed as 4.
      copy = new btCapsuleShape(radius * scale, halfHeight * scale * 2);
      break;
    }
    case kSHAPE_Cylinder: {
      const auto* cylinder = static_cast<const btCylinderShape*>(shape);
      auto* made = new btCylinderShape(Scaled(cylinder->getImplicitShapeDimensions(), scale));
      if (made != nullptr) made->setMargin(cylinder->getMargin());
      copy = made;
      break;
    }
    case kSHAPE_TriangleMesh:
      // Returns directly so that the word assignment after the switch cannot overwrite the owned
      // flag set on the mesh copy.
      return CopyMeshScaled(static_cast<const btBvhTriangleMeshShape*>(shape), scale);
    case kSHAPE_Compound: {
      const auto* compound = static_cast<const btCompoundShape*>(shape);
      auto* made = new btCompoundShape(true, compound->getNumChildShapes());
      if (made == nullptr) return nullptr;
      SetShapeUserWord(made, 0);
      for (int i = 0; i < compound->getNumChildShapes(); ++i) {
        btCollisionShape* child = CopyShapeScaled(compound->getChildShape(i), scale);
        // A child that cannot be copied is left out and the rest are kept, so child indices in the
        // copy can be lower than in the source.
        if (child == nullptr) continue;
        btTransform local = compound->getChildTransform(i);
        // Only the offset scales; the child's rotation stays, and its size was already scaled by
        // the recursive call.
        local.setOrigin(Scaled(local.getOrigin(), scale));
        made->addChildShape(local, child);
      }
      return made;
    }
    default:
      return nullptr;
  }
  SetShapeUserWord(copy, word);
  return copy;
}

// Bullet numbers its convex shape types below 20, and such a shape has one word for its whole
// surface. A triangle mesh has a word for each sub-part instead. Other types, compounds included,
// answer 0; ResolveHitWord opens compounds before it calls this.
u32 GetHitShapeWord(const btCollisionShape* shape, int subPart) {
  if (shape == nullptr) return 0;
  const int type = shape->getShapeType();
  if (type < 20) return GetShapeUserWord(shape);
  if (type == kSHAPE_TriangleMesh) {
    const auto* mesh = static_cast<const btBvhTriangleMeshShape*>(shape);
    const auto* words = dynamic_cast<const KWTriangleIndexVertexArray*>(mesh->getMeshInterface());
    return words != nullptr ? words->GetSubPartWord(subPart) : 0;
  }
  return 0;
}

namespace {

// What a cast against one shape reported last: the closest hit so far.
struct ShapeHitInfo {
  bool hit = false;
  int part = -1;
  int triangle = -1;

  // Copies the two indices because Bullet may pass a pointer to a temporary. A convex shape hit
  // directly comes without info, which becomes -1 and -1.
  void Note(const btCollisionWorld::LocalShapeInfo* info) {
    hit = true;
    part = info != nullptr ? info->m_shapePart : -1;
    triangle = info != nullptr ? info->m_triangleIndex : -1;
  }
};

struct ShapeRayProbe : btCollisionWorld::RayResultCallback {
  ShapeHitInfo info;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool) override {
    info.Note(result.m_localShapeInfo);
    // Lowering the closest fraction makes Bullet report only nearer hits from then on, so the last
    // hit noted is the closest one.
    m_closestHitFraction = result.m_hitFraction;
    m_collisionObject = result.m_collisionObject;
    return m_closestHitFraction;
  }
};

struct ShapeSweepProbe : btCollisionWorld::ConvexResultCallback {
  ShapeHitInfo info;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool) override {
    info.Note(result.m_localShapeInfo);
    m_closestHitFraction = result.m_hitFraction;
    return m_closestHitFraction;
  }
};

// Casts against one child shape placed at `transform`: whether it is hit,
// where along the cast, and what the library said of the hit.
using ShapeCast = bool (*)(const void* cast, const btCollisionObject* object, const btCollisionShape* shape,
                           const btTransform& transform, btScalar* fraction, ShapeHitInfo* info);

bool CastRayAtShape(const void* cast, const btCollisionObject* object, const btCollisionShape* shape,
                    const btTransform& transform, btScalar* fraction, ShapeHitInfo* info) {
  // The cast is an array of two transforms, start then end, as ResolveRayHitWord lays it out.
  // ShapeCast passes it untyped so that rays and sweeps share one resolver, and each cast function
  // must be paired with its own data.
  const auto* segment = static_cast<const btTransform*>(cast);
  ShapeRayProbe probe;
  btCollisionWorld::rayTestSingle(segment[0], segment[1], const_cast<btCollisionObject*>(object),
                                  shape, transform, probe);
  *fraction = probe.m_closestHitFraction;
  *info = probe.info;
  return probe.info.hit;
}

struct SweepCast {
  const btConvexShape* shape;
  btTransform from;
  btTransform to;
};

bool CastSweepAtShape(const void* cast, const btCollisionObject* object, const btCollisionShape* shape,
                      const btTransform& transform, btScalar* fraction, ShapeHitInfo* info) {
  const auto* sweep = static_cast<const SweepCast*>(cast);
  ShapeSweepProbe probe;
  btCollisionObjectWrapper wrapper(nullptr, shape, object, transform, -1, -1);
  btCollisionWorld::objectQuerySingleInternal(sweep->shape, sweep->from, sweep->to, &wrapper, probe, 0.0f);
  *fraction = probe.m_closestHitFraction;
  *info = probe.info;
  return probe.info.hit;
}

// Looking at direct children is enough, since a deeper compound can only be reached through one of
// them.
bool CompoundHasNestedCompound(const btCompoundShape* compound) {
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    if (compound->getChildShape(i)->getShapeType() == kSHAPE_Compound) return true;
  return false;
}

// Finds the word for a hit on a shape placed at `transform`, going down one compound level per
// call. The indices must come from a cast against this same shape.
u32 ResolveHitWord(const void* cast, ShapeCast castAt, const btCollisionObject* object, const btCollisionShape* shape,
                   const btTransform& transform, int shapePart, int triangleIndex) {
  const int type = shape->getShapeType();
  if (type != kSHAPE_Compound) return GetHitShapeWord(shape, shapePart);
  const auto* compound = static_cast<const btCompoundShape*>(shape);
  // A convex child says its index (the part is then -1); with no nested
  // compound that index is this compound's child.
  if (shapePart == -1 && triangleIndex >= 0 && triangleIndex < compound->getNumChildShapes() &&
      !CompoundHasNestedCompound(compound)) {
    const btCollisionShape* child = compound->getChildShape(triangleIndex);
    // A child that is not convex needs its sub-part, which the child index does not give, so it
    // goes on to the casts below.
    if (child->getShapeType() < 20) return GetShapeUserWord(child);
  }
  int best = -1;
  btScalar bestFraction = 1.0f;
  ShapeHitInfo bestInfo;
  for (int i = 0; i < compound->getNumChildShapes(); ++i) {
    btScalar fraction = 1.0f;
    ShapeHitInfo info;
    // Child transforms are relative to the compound, so they are combined with its placement
    // before casting in world space.
    const btTransform childTransform = transform * compound->getChildTransform(i);
    if (!castAt(cast, object, compound->getChildShape(i), childTransform, &fraction, &info)) continue;
    // The first hit is taken whatever its fraction; later ones must be strictly nearer. Children
    // hit at 0.6, 0.3 and 0.3 leave the second as best, so a tie goes to the lower index.
    if (best < 0 || fraction < bestFraction) {
      best = i;
      bestFraction = fraction;
      bestInfo = info;
    }
  }
  if (best < 0) return 0;
  // Passes on the indices from the new cast, not the caller's: those described the whole compound,
  // these describe the chosen child alone.
  return ResolveHitWord(cast, castAt, object, compound->getChildShape(best),
                        transform * compound->getChildTransform(best), bestInfo.part, bestInfo.triangle);
}

}  // namespace

// `from` and `to` are the world-space ends of the ray that made the hit. A compound may be cast
// against again at the object's current transform, so resolve the word before the object moves. An
// object without a shape answers 0.
u32 ResolveRayHitWord(const btCollisionObject* object, const btVector3& from, const btVector3& to, int shapePart,
                      int triangleIndex) {
  if (object == nullptr || object->getCollisionShape() == nullptr) return 0;
  btTransform segment[2];
  segment[0].setIdentity();
  segment[0].setOrigin(from);
  segment[1].setIdentity();
  segment[1].setOrigin(to);
  return ResolveHitWord(segment, &CastRayAtShape, object, object->getCollisionShape(), object->getWorldTransform(),
                        shapePart, triangleIndex);
}

u32 ResolveSweepHitWord(const btCollisionObject* object, const btConvexShape* cast, const btTransform& from,
                        const btTransform& to, int shapePart, int triangleIndex) {
  if (object == nullptr || object->getCollisionShape() == nullptr || cast == nullptr) return 0;
  // Keeps a pointer to the moving shape and copies of both transforms; it has to last only for the
  // call below.
  const SweepCast sweep{cast, from, to};
  return ResolveHitWord(&sweep, &CastSweepAtShape, object, object->getCollisionShape(), object->getWorldTransform(),
                        shapePart, triangleIndex);
}
