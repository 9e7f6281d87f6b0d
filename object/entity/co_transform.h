// CoTransform: an entity's place in the world. A position and a rotation
// relative to an optional parent transform, with a cache of the world
// position and rotation that is refreshed only when someone reads it.
//
// Transforms form a hierarchy (attachments, carried props, riders on moving
// platforms). Every change of a transform makes it and all its descendants
// dirty and raises their change counts; GetChangeStamp sums the counts along
// the chain to the root, so an observer that remembers a stamp can skip an
// object whose chain did not move. A transform without a parent uses its
// local values as its world values.
//
// The physics and camera components derive from this class, so the entity's
// transform slot is filled by whichever of them it has.
//
// Ownership: the hierarchy links do not own anything; the entity owns its
// components. Destroying a transform detaches it and each of its children,
// all of which keep their world placement.
// Threads: written on the thread that steps the worlds. Worker tasks may
// read world values of clean transforms; a reader that finds a transform
// dirty refreshes its cache, so writes must not overlap with such tasks.
// Failures: SetParent refuses (with a warning, changing nothing) a parent
// that is the transform itself or one of its descendants.
#pragma once

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"

struct mat4;
struct Transform;

// The flags of CoTransform::Move.
enum TransformMoveFlag : u32 {
  // Add the offset, turned by the local rotation, and turn by the rotation.
  kMOVE_OffsetAndRotation = 0x1,
  // Only add the offset, turned by the local rotation.
  kMOVE_Offset = 0x2,
};

class CoTransform : public Component {
public:
  static constexpr const char* kTypeName = "CoTransform";
  static constexpr EntitySlot kEntitySlot = kSLOT_Transform;
  // "CoTransform": parent Component, a factory, Component's attribute list,
  // tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoTransform();
  // Detaches from the parent, then every child; all keep their world
  // placement.
  ~CoTransform() override;

  // --- Reading ---------------------------------------------------------
  const vec3& GetLocalPosition() const { return m_localPosition; }
  const quat& GetLocalRotation() const { return m_localRotation; }
  // Refresh the cache first when dirty; the local values without parent.
  vec3 GetWorldPosition();
  quat GetWorldRotation();
  // The world rotation applied to (0, 0, -1), (0, 1, 0), (1, 0, 0),
  // (-1, 0, 0) and (0, 0, 1).
  vec3 GetForward();
  vec3 GetUp();
  vec3 GetRight();
  vec3 GetLeft();
  vec3 GetZAxis();
  // The world rotation's matrix with the world position as row 3.
  void GetWorldMatrix(mat4& out);
  // Its rigid inverse: the transposed rotation with the translation
  // (-(p·row0), -(p·row1), -(p·row2)) for the world position p.
  void GetViewMatrix(mat4& out);
  // The world values without touching the cache: the cached ones when
  // clean, else computed from the chain as a refresh would compute them.
  // For readers outside the simulation (the frame build), whose reads must
  // not change the dirty flags and with them the change counts.
  void ReadWorldTransform(vec3& position, quat& rotation) const;
  // The sum of the change counts of this transform and all its ancestors
  // (64-bit, wrapping).
  u64 GetChangeStamp() const;
  u64 GetChangeCount() const { return m_changeCount; }
  bool IsDirty() const { return m_dirty != 0; }
  CoTransform* GetParent() const { return m_parent; }
  // True when the transform hangs on a parent that still belongs to an
  // entity.
  bool HasLiveParent() const { return m_parent != nullptr && m_parent->GetOwner() != nullptr; }
  // The owner of the topmost transform of the attachment chain (this
  // transform's own owner when it hangs on nothing).
  Entity* GetTopmostOwner() const;
  CoTransform* GetFirstChild() const { return m_firstChild; }
  CoTransform* GetNextSibling() const { return m_nextSibling; }
  // Appends every child, each followed by its own descendants (depth
  // first, children in list order: newest first).
  void CollectDescendants(Array<CoTransform*>& out) const;

  // --- Writing: each ends with this transform and its descendants dirty
  // and this transform's change count one higher. ----------------------
  void SetLocalTransform(const vec3& position, const quat& rotation);
  void SetLocalPosition(const vec3& position);
  // Nothing at all when the rotation equals the current one exactly;
  // otherwise stored normalised.
  void SetLocalRotation(const quat& rotation);
  // World values, turned into local ones relative to the parent.
  void SetWorldTransform(const vec3& position, const quat& rotation);
  // Rotation from the upper 3x3, position from the fourth row.
  void SetWorldMatrix(const mat4& matrix);
  void SetWorldPositionRotation(const quat& rotation, const vec3& position);
  void SetWorldPosition(const vec3& position);
  void SetWorldRotation(const quat& rotation);
  // SetWorldTransform without OnTransformChanged: for copying a simulated
  // pose back.
  void SetWorldTransformQuiet(const quat& rotation, const vec3& position);
  // kMOVE_OffsetAndRotation: the offset turned by the current local
  // rotation is added to the local position, and the rotation applied about
  // the transform's own axes. kMOVE_Offset alone: only the offset. Neither:
  // nothing.
  virtual void Move(const vec3& offset, const quat& rotation, u32 flags);
  // A step in which the animation did not move the transform; nothing in
  // the base.
  virtual void ClearRootMotion() {}

  // Attaches to a new parent (null: detaches). Without a local transform
  // the world placement is kept; with one, it becomes the local values.
  // Refused, with a warning, when the new parent is this transform or one
  // of its descendants.
  void SetParent(CoTransform* newParent, const Transform* local = nullptr);

  // Recomputes the world cache (the parent's first when it is dirty) and
  // clears the dirty flag.
  void UpdateWorldTransform();
  // Makes this transform dirty and, unless it was dirty already, every
  // descendant; raises this transform's change count by one.
  void MarkDirty();

protected:
  // The local values changed; nothing in the base.
  virtual void OnTransformChanged(bool positionChanged, bool rotationChanged);
  // The parent changed; the base calls OnTransformChanged(true, true).
  virtual void OnParentChanged(CoTransform* newParent, const Transform* local);

private:
  // The world values of this transform's locals under `parent`.
  void CombineWithParent(const Transform& parent, vec3& position, quat& rotation) const;
  // The parent's world transform, made current.
  void ParentWorld(vec3& position, quat& rotation) const;
  // The world values into local ones, stored, and invalidated.
  void StoreWorld(const vec3& position, const quat& rotation);
  void Unlink();
  bool IsSelfOrAncestorOf(const CoTransform* other) const;

  CoTransform* m_parent;
  CoTransform* m_nextSibling;
  CoTransform* m_firstChild;
  u64 m_changeCount;
  vec3 m_localPosition;
  quat m_localRotation;
  vec3 m_worldPosition;
  quat m_worldRotation;
  u8 m_dirty;
};

// The rotation of a transform's own normalisation: two Newton steps towards
// 1/|q| from 1, then w clamped to [-1, 1].
quat NormalizeTransformRotation(const quat& q);
// The unit quaternion of a rotation matrix's upper 3x3 (rows are the images
// of the axes), normalised with quat::Normalize.
quat QuatFromMatrixRotation(const mat4& matrix);
