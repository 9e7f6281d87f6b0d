/*
 * Turns an entity's local position and rotation into world values and back, with a world cache
 * that is filled on demand. The setters store local values, call MarkDirty and, apart from the
 * quiet one, OnTransformChanged. The world getters test the dirty flag and call
 * UpdateWorldTransform, which climbs through ParentWorld to a clean ancestor or the root and
 * combines on the way back. This rests on one rule: below a dirty transform there is no clean one.
 * SetParent makes and breaks the hierarchy links, also for the destructor.
 */
#include "object/entity/co_transform.h"

#include <cmath>

#include "core/log/log.h"
#include "core/math/mat4.h"

// The input must be close to unit length. For a squared length of 1.21, e is 0.605, f goes from
// 0.895 to about 0.9088, and the length 1.1 becomes about 0.9996. A squared length of 3 would make
// f, and so the whole result, zero.
quat NormalizeTransformRotation(const quat& q) {
  const f32 e = (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) * 0.5f;
  f32 f = 1.5f - e;
  f = f * (1.5f - f * f * e);
  quat r(q.x * f, q.y * f, q.z * f, q.w * f);
  // Rounding can push w just past 1, outside the domain of acos, which is the usual way from w to
  // an angle.
  if (r.w < -1.0f) r.w = -1.0f;
  if (r.w > 1.0f) r.w = 1.0f;
  return r;
}

quat QuatFromMatrixRotation(const mat4& matrix) {
  // The inverse of the matrix of a unit quaternion (rows (1 - 2(y² + z²),
  // 2(xy + zw), 2(xz - yw)) and so on), taken from the largest of w, x, y, z
  // so that the division stays well away from zero.
  const f32(&m)[4][4] = matrix.m;
  const f32 trace = m[0][0] + m[1][1] + m[2][2];
  quat q;
  // For a rotation matrix the trace is 4w² - 1, so a positive one means w² > 1/4; otherwise x², y²
  // or z² is at least 1/4. Either way s is at least 2. The identity has trace 3, giving s = 4 and
  // w = 1. A half turn about x has the diagonal (1, -1, -1) and trace -1, so the next branch gives
  // s = 4 and x = 1.
  if (trace > 0.0f) {
    const f32 s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
    q = quat((m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, 0.25f * s);
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const f32 s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;  // 4x
    q = quat(0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] - m[2][1]) / s);
  } else if (m[1][1] > m[2][2]) {
    const f32 s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;  // 4y
    q = quat((m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[2][0] - m[0][2]) / s);
  } else {
    const f32 s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;  // 4z
    q = quat((m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s);
  }
  return quat::Normalize(q);
}

RTTIType* CoTransform::GetStaticType() {
  return StaticTypeRecord<CoTransform>(&Component::GetStaticType, &ClassFactory<CoTransform>,
                                       &CoTransform::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoTransform::GetAttributes() { return Component::GetAttributes(); }

// Starts clean, because without a parent the getters return the local values. The cache is first
// needed after SetParent, which marks it dirty.
CoTransform::CoTransform()
    : m_parent(nullptr),
      m_nextSibling(nullptr),
      m_firstChild(nullptr),
      m_changeCount(0),
      m_localPosition(),
      m_localRotation(quat::Identity()),
      m_worldPosition(),
      m_worldRotation(quat::Identity()),
      m_dirty(0) {
  Type = GetStaticType();
}

// Each call on a child unlinks it and so moves m_firstChild on, which ends the loop. This
// transform has become a root by then, so its local values already are the world values its
// children read.
CoTransform::~CoTransform() {
  SetParent(nullptr, nullptr);
  while (m_firstChild != nullptr) m_firstChild->SetParent(nullptr, nullptr);
}

// --- Reading ---------------------------------------------------------------

vec3 CoTransform::GetWorldPosition() {
  if (m_dirty) UpdateWorldTransform();
  // UpdateWorldTransform leaves the world members of a root unfilled, so the local values have to
  // be chosen here.
  return m_parent != nullptr ? m_worldPosition : m_localPosition;
}

quat CoTransform::GetWorldRotation() {
  if (m_dirty) UpdateWorldTransform();
  return m_parent != nullptr ? m_worldRotation : m_localRotation;
}

vec3 CoTransform::GetForward() { return quat::Rotate(GetWorldRotation(), vec3(0, 0, -1)); }
vec3 CoTransform::GetUp() { return quat::Rotate(GetWorldRotation(), vec3(0, 1, 0)); }
vec3 CoTransform::GetRight() { return quat::Rotate(GetWorldRotation(), vec3(1, 0, 0)); }
vec3 CoTransform::GetLeft() { return quat::Rotate(GetWorldRotation(), vec3(-1, 0, 0)); }
vec3 CoTransform::GetZAxis() { return quat::Rotate(GetWorldRotation(), vec3(0, 0, 1)); }

void CoTransform::GetWorldMatrix(mat4& out) {
  const quat rotation = GetWorldRotation();
  out = mat4::FromQuatPosition(rotation, GetWorldPosition());
}

void CoTransform::GetViewMatrix(mat4& out) {
  mat4 world;
  GetWorldMatrix(world);
  out = mat4::RigidInverse(world);
}

u64 CoTransform::GetChangeStamp() const {
  u64 stamp = 0;
  // One count is not enough: a parent written twice without a read in between gains 2, but its
  // child only 1, since the second MarkDirty stops at the parent. The child's stamp still rises
  // with both writes, by 3 in all.
  for (const CoTransform* t = this; t != nullptr; t = t->m_parent) stamp += t->m_changeCount;
  return stamp;
}

// Null when the topmost transform belongs to no entity.
Entity* CoTransform::GetTopmostOwner() const {
  const CoTransform* top = this;
  while (top->m_parent != nullptr) top = top->m_parent;
  return top->GetOwner();
}

void CoTransform::CollectDescendants(Array<CoTransform*>& out) const {
  for (CoTransform* child = m_firstChild; child != nullptr; child = child->m_nextSibling) {
    out.PushBack(child);
    child->CollectDescendants(out);
  }
}

// --- Cache -----------------------------------------------------------------

void CoTransform::MarkDirty() {
  if (!m_dirty) {
    m_dirty = 1;
    // A child that is dirty already has a dirty subtree: it only counts.
    for (CoTransform* child = m_firstChild; child != nullptr; child = child->m_nextSibling)
      child->MarkDirty();
  }
  // Stands outside the test so that a second write before the next read still changes the stamp.
  ++m_changeCount;
}

void CoTransform::UpdateWorldTransform() {
  if (m_parent != nullptr) {
    Transform parent;
    // Makes the parent clean before this transform is, which keeps a clean transform from hanging
    // below a dirty one.
    ParentWorld(parent.position, parent.rotation);
    CombineWithParent(parent, m_worldPosition, m_worldRotation);
  }
  // Needed for a root too: if its flag stayed set, the next MarkDirty would not reach children
  // that were refreshed meanwhile.
  m_dirty = 0;
}

// Climbs to the first root or clean transform and combines on the way back with the same
// arithmetic as a refresh. Nothing is stored, so a dirty chain is computed anew on each call.
void CoTransform::ReadWorldTransform(vec3& position, quat& rotation) const {
  if (m_parent == nullptr) {
    position = m_localPosition;
    rotation = m_localRotation;
    return;
  }
  if (!m_dirty) {
    position = m_worldPosition;
    rotation = m_worldRotation;
    return;
  }
  Transform parent;
  m_parent->ReadWorldTransform(parent.position, parent.rotation);
  CombineWithParent(parent, position, rotation);
}

void CoTransform::CombineWithParent(const Transform& parent, vec3& position, quat& rotation) const {
  Transform local;
  local.position = m_localPosition;
  local.rotation = m_localRotation;
  const Transform world = Transform::Combine(parent, local);
  position = world.position;
  // Products of unit quaternions drift slightly from unit length. Correcting at each level keeps
  // the error from growing down a long chain, and so small a drift suits the quick normalisation.
  rotation = NormalizeTransformRotation(world.rotation);
}

// Callers must have checked that there is a parent. Although const, this can refresh the parent's
// cache; the first call does so and the second then just reads it.
void CoTransform::ParentWorld(vec3& position, quat& rotation) const {
  position = m_parent->GetWorldPosition();
  rotation = m_parent->GetWorldRotation();
}

// --- Writing ---------------------------------------------------------------

void CoTransform::SetLocalTransform(const vec3& position, const quat& rotation) {
  m_localPosition = position;
  // Stored as given, unlike in SetLocalRotation, so the caller has to pass a unit quaternion.
  m_localRotation = rotation;
  MarkDirty();
  OnTransformChanged(true, true);
}

void CoTransform::SetLocalPosition(const vec3& position) {
  m_localPosition = position;
  MarkDirty();
  OnTransformChanged(true, false);
}

void CoTransform::SetLocalRotation(const quat& rotation) {
  // SetWorldRotation ends here as well, so an unchanged rotation leaves the stamps alone and calls
  // no hook.
  if (rotation == m_localRotation) return;
  m_localRotation = NormalizeTransformRotation(rotation);
  MarkDirty();
  OnTransformChanged(false, true);
}

// Leaves the hook to the caller, which is the whole difference between SetWorldTransform and the
// quiet variant. Under an unturned parent at (10, 0, 0), the world position (12, 0, 0) is stored
// as (2, 0, 0).
void CoTransform::StoreWorld(const vec3& position, const quat& rotation) {
  if (m_parent != nullptr) {
    Transform parent;
    ParentWorld(parent.position, parent.rotation);
    Transform world;
    world.position = position;
    world.rotation = rotation;
    const Transform local = Transform::Relative(parent, world);
    m_localPosition = local.position;
    m_localRotation = quat::Normalize(local.rotation);
  } else {
    m_localPosition = position;
    m_localRotation = rotation;
  }
  MarkDirty();
}

void CoTransform::SetWorldTransform(const vec3& position, const quat& rotation) {
  StoreWorld(position, rotation);
  OnTransformChanged(true, true);
}

// The upper 3x3 must be a pure rotation, as a transform has no scale to hold anything else.
void CoTransform::SetWorldMatrix(const mat4& matrix) {
  const vec3 position(matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]);
  SetWorldTransform(position, QuatFromMatrixRotation(matrix));
}

void CoTransform::SetWorldPositionRotation(const quat& rotation, const vec3& position) {
  SetWorldTransform(position, rotation);
}

void CoTransform::SetWorldPosition(const vec3& position) {
  if (m_parent != nullptr) {
    vec3 parentPosition;
    quat parentRotation;
    ParentWorld(parentPosition, parentRotation);
    // The conjugate of a unit quaternion is its inverse. With the parent at (10, 0, 0) and turned
    // by half a turn about y, the world position (12, 0, 0) gives the offset (2, 0, 0) and the
    // local position (-2, 0, 0). The local rotation is not touched.
    m_localPosition = quat::Rotate(quat::Conjugate(parentRotation), position - parentPosition);
  } else {
    m_localPosition = position;
  }
  MarkDirty();
  OnTransformChanged(true, false);
}

void CoTransform::SetWorldRotation(const quat& rotation) {
  quat local = rotation;
  if (m_parent != nullptr) {
    vec3 parentPosition;
    quat parentRotation;
    ParentWorld(parentPosition, parentRotation);
    // World is parent times local, so the parent's inverse has to stand on the left.
    local = quat::Normalize(quat::Multiply(quat::Conjugate(parentRotation), rotation));
  }
  SetLocalRotation(local);
}

void CoTransform::SetWorldTransformQuiet(const quat& rotation, const vec3& position) {
  StoreWorld(position, rotation);
}

void CoTransform::Move(const vec3& offset, const quat& rotation, u32 flags) {
  // Tested first, so it wins when both flags are set.
  if (flags & kMOVE_OffsetAndRotation) {
    // The offset turns with the rotation from before the move.
    m_localPosition = m_localPosition + quat::Rotate(m_localRotation, offset);
    // Multiplying on the right turns about the transform's own axes. Normalising each time keeps
    // many small turns from adding up their rounding errors.
    m_localRotation = quat::Normalize(quat::Multiply(m_localRotation, rotation));
    MarkDirty();
    OnTransformChanged(true, true);
  } else if (flags & kMOVE_Offset) {
    m_localPosition = m_localPosition + quat::Rotate(m_localRotation, offset);
    MarkDirty();
    OnTransformChanged(true, false);
  }
}

// --- Hierarchy -------------------------------------------------------------

bool CoTransform::IsSelfOrAncestorOf(const CoTransform* other) const {
  for (const CoTransform* t = other; t != nullptr; t = t->m_parent)
    if (t == this) return true;
  return false;
}

// Here link is the address of the pointer that leads to this transform, so the first child needs
// no special case: taking B out of A, B, C makes A's m_nextSibling point to C. m_parent stays set
// and is replaced by SetParent.
void CoTransform::Unlink() {
  if (m_parent == nullptr) return;
  CoTransform** link = &m_parent->m_firstChild;
  while (*link != nullptr && *link != this) link = &(*link)->m_nextSibling;
  if (*link == this) *link = m_nextSibling;
  m_nextSibling = nullptr;
}

void CoTransform::SetParent(CoTransform* newParent, const Transform* local) {
  // With the same parent the list order stays as it is, and new local values are stored without a
  // call to either hook.
  if (newParent == m_parent) {
    if (local != nullptr) {
      m_localPosition = local->position;
      m_localRotation = local->rotation;
      MarkDirty();
    }
    return;
  }
  // A parent below this transform would close a loop that invalidation and
  // the cache refresh would follow for ever.
  if (newParent != nullptr && IsSelfOrAncestorOf(newParent)) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning,
               "CoTransform::SetParent: the new parent is this transform or one of its "
               "descendants; the hierarchy is left unchanged");
    return;
  }

  // Has to be read before the links change; afterwards the old local values would be combined with
  // the new parent.
  const vec3 worldPosition = GetWorldPosition();
  const quat worldRotation = GetWorldRotation();
  Unlink();
  m_parent = newParent;
  if (newParent != nullptr) {
    m_nextSibling = newParent->m_firstChild;
    newParent->m_firstChild = this;
  }

  if (local == nullptr) {
    // Calls OnTransformChanged, and the base OnParentChanged calls it again. In the branch below
    // it is reached through OnParentChanged alone.
    SetWorldTransform(worldPosition, worldRotation);
    OnParentChanged(newParent, nullptr);
  } else {
    m_localPosition = local->position;
    m_localRotation = local->rotation;
    MarkDirty();
    OnParentChanged(newParent, local);
  }
}

void CoTransform::OnTransformChanged(bool, bool) {}

// An override that does not call this one must handle the move itself when SetParent was given a
// local transform.
void CoTransform::OnParentChanged(CoTransform*, const Transform*) { OnTransformChanged(true, true); }
