#include "effects/co_render_mesh.h"

#include <algorithm>
#include <cmath>

#include "object/entity/co_transform.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/mesh_set.h"
#include "render/scene/scene_graph.h"

namespace {

RenderMeshSkeletonLookup g_skeletonLookup = nullptr;

RenderMeshSkeleton LookUpSkeleton(Entity* owner) {
  return g_skeletonLookup != nullptr && owner != nullptr ? g_skeletonLookup(owner) : RenderMeshSkeleton();
}

}  // namespace

void SetRenderMeshSkeletonLookup(RenderMeshSkeletonLookup lookup) { g_skeletonLookup = lookup; }

RTTIType* CoRenderMesh::GetStaticType() {
  return StaticTypeRecord<CoRenderMesh>(&Component::GetStaticType, &ClassFactory<CoRenderMesh>,
                                        &CoRenderMesh::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRenderMesh::GetAttributes() {
  return ClassAttributeList<CoRenderMesh, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoRenderMesh, Active), "Active");
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<RsRef<::MeshSet>, CoRenderMesh>(
                           "MeshSet", &CoRenderMesh::GetMeshSet, &CoRenderMesh::SetMeshSet));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, CoRenderMesh>(
                           "ShadowCaster", &CoRenderMesh::IsShadowCaster, &CoRenderMesh::SetShadowCaster));
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoRenderMesh, CelShaded), "CelShaded");
  });
}

CoRenderMesh::CoRenderMesh() {
  Type = GetStaticType();
  world = kOwnersWorld;
}

CoRenderMesh::~CoRenderMesh() { Unregister(); }

void CoRenderMesh::Register() {
  if (m_registered) return;
  if (SceneGraph* scene = SceneGraph::Get()) {
    scene->AddRenderMesh(this);
    m_registered = true;
  }
}

void CoRenderMesh::Unregister() {
  if (!m_registered) return;
  if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveRenderMesh(this);
  m_registered = false;
}

void CoRenderMesh::TrackTransform(CoTransform* transform) {
  m_transform = transform;
  // The next build recomputes.
  if (transform != nullptr) m_seenStamp = transform->GetChangeStamp() - 1;
}

void CoRenderMesh::OnAttached() {
  Component::OnAttached();
  TrackTransform(GetOwner()->GetComponent<CoTransform>());
  Register();
}

void CoRenderMesh::OnDetached() {
  instance.drawn = false;
  Unregister();
  // The requested and the current level are let go; the mesh set stays
  // for a later attach.
  instance.SetLOD(-1);
  instance.ApplyLOD(-1);
  m_transform = nullptr;
  Component::OnDetached();
}

void CoRenderMesh::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  if (peer != nullptr && GetOwner() != nullptr && peer == GetOwner()->GetComponent<CoTransform>())
    TrackTransform(static_cast<CoTransform*>(peer));
}

void CoRenderMesh::OnPeerRemoved(Component* peer) {
  if (peer != nullptr && peer == m_transform) m_transform = nullptr;
  Component::OnPeerRemoved(peer);
}

bool CoRenderMesh::SyncTransform() {
  if (!Active || m_transform == nullptr) return false;
  const u64 stamp = m_transform->GetChangeStamp();
  if (stamp == m_seenStamp && (instance.flags & MeshInstance::kFlagBoundsValid) != 0) {
    // The sun moves while the mesh stands still.
    RefreshShadowSweep();
    return false;
  }
  m_seenStamp = stamp;
  mat4 matrix;
  m_transform->GetWorldMatrix(matrix);
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) matrix.m[row][column] *= instance.scale;
  instance.worldMatrix = matrix;
  instance.UpdateWorldBounds();

  const MeshSet* set = instance.GetResolvedSet();
  flags &= ~(kFlagHasBounds | kFlagCastsShadows);
  if ((instance.flags & MeshInstance::kFlagBoundsValid) != 0) flags |= kFlagHasBounds;
  if (HasFlag(kFlagShadowCaster)) flags |= kFlagCastsShadows;
  worldSphere = instance.worldSphere;
  worldBox = instance.worldBox;
  RefreshShadowSweep();
  visualType = instance.visualType;
  meshSetLODCount = set != nullptr ? set->lodCount : 0;
  return true;
}

void CoRenderMesh::SetShadowCaster(bool on) {
  if (!on) {
    SetFlag(kFlagShadowCaster, false);
    return;
  }
  SetFlag(kFlagShadowCaster, true);
  // Bit 16 is the instance's bounds-valid mark: the next build recomputes
  // the bounds even when the transform did not move.
  SetFlag(kFlagShadowReceiver, false);
}

void CoRenderMesh::RefreshShadowSweep() {
  const vec3 centre = worldSphere.centre;
  instance.shadowLength = 0.0f;
  sweptCapsule = {centre, centre, worldSphere.radius};
  SceneGraph* scene = SceneGraph::Get();
  if (!HasFlag(kFlagShadowCaster) || scene == nullptr) return;
  // The shadow reaches from the mesh's size and its height above the
  // ground, taken as the bottom of its world box (where a character's feet
  // stand); the sweep follows the sunlight so that the cascades its shadow
  // falls into draw it.
  const LightingEnvironment& lighting = scene->GetLightingEnvironment();
  const f32 height = std::max(centre.y - worldBox.min.y, 0.0f);
  const f32 length = (worldSphere.radius + height) * ShadowLengthFactor(lighting.shadowDirection);
  if (!std::isfinite(length)) return;
  instance.shadowLength = length;
  sweptCapsule.b = centre + lighting.sunDirection * length;
}

s32 CoRenderMesh::GetOwnerWorld() const {
  const Entity* owner = GetOwner();
  const SimWorld* simWorld = owner != nullptr ? owner->GetWorld() : nullptr;
  return simWorld != nullptr ? s32(simWorld->GetWorldType()) : 0;
}

bool CoRenderMesh::HasLiveParent() const { return m_transform != nullptr && m_transform->HasLiveParent(); }

CoRenderMesh* CoRenderMesh::FindRootRenderMesh() const {
  CoRenderMesh* root = nullptr;
  for (CoTransform* t = m_transform != nullptr ? m_transform->GetParent() : nullptr; t != nullptr; t = t->GetParent())
    if (Entity* owner = t->GetOwner())
      if (CoRenderMesh* mesh = owner->GetComponent<CoRenderMesh>()) root = mesh;
  return root;
}

u8* CoRenderMesh::GetSkeletonAnimationLOD(u32& levels) {
  // Characters animate as a whole: the word belongs to the skeleton at
  // the top of the attachment chain.
  const RenderMeshSkeleton top = LookUpSkeleton(m_transform != nullptr ? m_transform->GetTopmostOwner() : nullptr);
  levels = top.levels;
  return top.animationLOD;
}

RenderMeshSource CoRenderMesh::GetMeshSource() {
  RenderMeshSource source;
  source.instance = &instance;
  source.opacity = opacity;
  if (CoRenderMesh* root = FindRootRenderMesh()) source.root = &root->instance;
  const RenderMeshSkeleton own = LookUpSkeleton(GetOwner());
  source.skeleton = own.skeleton;
  source.skeletonLOD = own.animationLOD;
  source.skeletonLevels = u8(std::min<u32>(own.levels, 255));
  return source;
}
