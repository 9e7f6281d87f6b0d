// The scene graph's own resources: the debug shapes, the decal quad and
// the projected decals, the ocean grid and the current ocean, and the
// frame passes' lookup textures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <bit>
#include <new>

#include "core/memory/memory.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "render/device/texture_ref.h"
#include "render/device/textures/texture_format.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/environment/ocean_data.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/resources/scene_meshes.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Adding a decal to a full list frees the oldest ones until the count is below this, so the newest
// decal gets in and the list never exceeds 256.
constexpr u32 kMaxDecals = 256;
// Decal ranges shorter than this are stored as -1 instead of a reciprocal, which keeps the
// division away from zero.
constexpr f32 kSmallRange = 0.00001f;
constexpr u32 kTriangleList = 2;
constexpr u32 kTriangleStrip = 3;

// A material made at run time, registered as an external instance.
void MakeMaterial(Material*& material, u32& row) {
  RsTypeDescriptor* type = MaterialTypeDescriptor();
  material = static_cast<Material*>(type->Manager->CreateObject(type));
  // Set before the table is consulted, so a material made without an instance table keeps kNoRow.
  // DestroyOwnMaterial relies on that to pick how the material is destroyed.
  row = Rs_InstanceMgr::kNoRow;
  if (material == nullptr) return;
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) row = table->AddExternalInstance(type, material);
}

// A material without a row gives an empty handle, so the mesh is still built, only without a
// material reference.
RsRef<Material> MaterialHandle(u32 row) {
  return row != Rs_InstanceMgr::kNoRow ? RsRef<Material>::FromRow(row) : RsRef<Material>();
}

MeshBox BoxOf(const Box3& box) { return {vec4(box.min.x, box.min.y, box.min.z, 0), vec4(box.max.x, box.max.y, box.max.z, 0)}; }

// Adds a procedural mesh holding one subset and gives the subset and the mesh the same box.
// Returns null when there is no graphics manager or no mesh could be made; callers store the
// result directly, so their member is then null. A mesh returned here must be destroyed through
// DestroyOwnMesh, which also takes it off the manager.
Mesh* AddMesh(const Box3& box, const vec3& centre, f32 radius, RsRef<Material> material,
              const VertexStreamDesc& vertices, const IndexBufferDesc& indices) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return nullptr;
  Mesh* mesh = graphics->AddProceduralMesh();
  if (mesh == nullptr) return nullptr;
  mesh->AddSubset(BoxOf(box), vec3(), 0, material, vertices, indices);
  mesh->box = BoxOf(box);
  mesh->sphereCentre = centre;
  mesh->sphereRadius = radius;
  return mesh;
}

// The ocean's three textures pinned (+1) or unpinned (-1).
void PinOceanTextures(const OceanData* ocean, bool pin) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor();
  if (ocean == nullptr || table == nullptr || type == nullptr) return;
  for (const RsRef<Texture>* texture : {&ocean->NormalMapTexture, &ocean->FoamTexture, &ocean->DepthTexture}) {
    if (!texture->IsValid() || texture->Row() >= table->GetRowCount()) continue;
    if (pin)
      table->Lock(texture->Row(), type);
    else
      table->Unlock(texture->Row(), type);
  }
}

}  // namespace

// The mesh leaves the graphics manager before it is deleted, so the manager is not left with a
// pointer to freed memory. Clearing the caller's pointer makes a second call harmless.
void SceneGraph::DestroyOwnMesh(Mesh*& mesh) {
  if (mesh == nullptr) return;
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->RemoveProceduralMesh(mesh);
  delete mesh;
  mesh = nullptr;
}

// A material with a row belongs to the instance table and is unloaded through it; one without a
// row is handed straight back to its type's manager. Taking both paths would destroy it twice.
void SceneGraph::DestroyOwnMaterial(OwnMaterial& own) {
  if (own.material == nullptr) return;
  RsTypeDescriptor* type = MaterialTypeDescriptor();
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table != nullptr && own.row != Rs_InstanceMgr::kNoRow)
    table->UnloadRow(own.row, type, false, false, false);
  else
    type->Manager->DestroyObject(type, own.material);
  own = OwnMaterial();
}

// Can be called again to rebuild: the old meshes go first, while the material is made once and
// reused. Without a graphics manager both mesh pointers stay null.
void SceneGraph::CreateDebugShapes() {
  DestroyOwnMesh(m_debugBox);
  DestroyOwnMesh(m_debugSphere);
  if (GraphicsManager::Get() == nullptr) return;
  if (m_debugMaterial.material == nullptr) {
    MakeMaterial(m_debugMaterial.material, m_debugMaterial.row);
    if (m_debugMaterial.material != nullptr) {
      m_debugMaterial.material->SetRoughness(0.25f);
      m_debugMaterial.material->flags |= kMTRL_DoubleSided;
    }
  }
  const RsRef<Material> material = MaterialHandle(m_debugMaterial.row);
  Array<DebugShapeVertex> vertices(kMEMTAG_SceneGraph);
  Array<u32> indices(kMEMTAG_SceneGraph);
  BuildDebugBox(vertices, indices);
  const Box3 box(vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f));
  // The radius is the half diagonal of the unit box: sqrt(0.25 + 0.25 + 0.25) = 0.8660254, so the
  // sphere just encloses the corners.
  m_debugBox = AddMesh(box, vec3(), 0.8660254f, material, {vertices.Data(), vertices.Count(), kVERTTYPE_DeferredLight},
                       {indices.Data(), indices.Count(), 1, kTriangleList});
  BuildDebugSphere(vertices, indices);
  const f32 r = DebugSphereRadius();
  m_debugSphere = AddMesh(Box3(vec3(-r, -r, -r), vec3(r, r, r)), vec3(), r, material,
                          {vertices.Data(), vertices.Count(), kVERTTYPE_DeferredLight},
                          {indices.Data(), indices.Count(), 1, kTriangleList});
}

// Rebuilds the one quad mesh for decals and keeps its material between calls. The quad spans 0 to
// 1 in x and y with a corner at the origin, which is why BuildDecalRecord has to shift each decal
// by half its size.
void SceneGraph::CreateQuadMesh() {
  DestroyOwnMesh(m_decalQuad);
  if (GraphicsManager::Get() == nullptr) return;
  if (m_decalMaterial.material == nullptr) {
    MakeMaterial(m_decalMaterial.material, m_decalMaterial.row);
    if (m_decalMaterial.material != nullptr)
      m_decalMaterial.material->SetShader(InternShaderName("RenderMesh", true));
  }
  DecalQuadVertex vertices[kDecalQuadVertexCount];
  u16 indices[kDecalQuadVertexCount];
  BuildDecalQuad(vertices, indices);
  // The third index field goes with the index width: 0 here for u16 indices, 1 for the u32 arrays
  // of the other meshes. Change the two together.
  m_decalQuad = AddMesh(Box3(vec3(0, 0, 0), vec3(1, 1, 0)), vec3(0.5f, 0.5f, 0.0f), kDecalQuadRadius,
                        MaterialHandle(m_decalMaterial.row), {vertices, kDecalQuadVertexCount, kVERTTYPE_Mesh_Expand},
                        {indices, kDecalQuadVertexCount, 0, kTriangleStrip});
}

void SceneGraph::CreateOceanGrid() {
  DestroyOwnMesh(m_oceanGrid);
  Array<vec3> vertices(kMEMTAG_SceneGraph);
  Array<u32> indices(kMEMTAG_SceneGraph);
  Box3 box;
  f32 rows[kOceanGridSize];
  BuildOceanGrid(vertices, indices, rows, box);
  // Copied before the graphics check, so the row values are there even when no mesh can be made.
  std::copy(rows, rows + kOceanGridSize, m_oceanRows);
  if (GraphicsManager::Get() == nullptr) return;
  if (m_oceanMaterial.material == nullptr) {
    MakeMaterial(m_oceanMaterial.material, m_oceanMaterial.row);
    if (m_oceanMaterial.material != nullptr) {
      m_oceanMaterial.material->SetShader(InternShaderName("RenderOcean", true));
      m_oceanMaterial.material->incandescence = 1.0f;
    }
  }
  const vec3 centre = (box.min + box.max) * 0.5f;
  // The sphere is centred on the box and reaches its corners: a box from (0, 0, 0) to (6, 0, 8)
  // gives centre (3, 0, 4) and radius 5.
  m_oceanGrid = AddMesh(box, centre, ((box.max - box.min) * 0.5f).Length(), MaterialHandle(m_oceanMaterial.row),
                        {vertices.Data(), vertices.Count(), kVERTTYPE_Position},
                        {indices.Data(), indices.Count(), 1, kTriangleList});
}

// Only textures that are still null are created, so a repeated call keeps the existing ones and
// tries again for one that failed.
void SceneGraph::CreateLookupTextures() {
  GraphicsManager* graphics = GraphicsManager::Get();
  TextureRegistry* textures = graphics != nullptr ? graphics->GetTextureRegistry() : nullptr;
  if (textures == nullptr) return;
  if (m_lookupTexture == nullptr) m_lookupTexture = textures->Create(textures->Live(), 256, 16, kTEXFMT_8888, 1, 0);
  if (m_cubeTexture == nullptr) m_cubeTexture = textures->CreateCube128(textures->Live(), 5);
}

void SceneGraph::CreateBlankTexture() {
  GraphicsManager* graphics = GraphicsManager::Get();
  TextureRegistry* textures = graphics != nullptr ? graphics->GetTextureRegistry() : nullptr;
  if (textures == nullptr || m_blankTexture != nullptr) return;
  m_blankTexture = textures->Create(textures->Live(), 256, 256, kTEXFMT_8888, 1, 0x100);
  if (m_blankTexture == nullptr) return;
  u8* bits = nullptr;
  u32 pitch = 0;
  if (m_blankTexture->Lock(0, &bits, &pitch) && bits != nullptr) {
    // Cleared row by row because the pitch may be larger than the 256 * 4 = 1024 bytes of texels
    // in a row.
    for (u32 y = 0; y < 256; ++y) std::memset(bits + size_t(y) * pitch, 0, 256 * 4);
    m_blankTexture->Unlock();
  }
}

// Meshes are destroyed before the materials, since they were built with handles to them.
// DestroyDecals covers the decal quad, so it is not listed with the other meshes.
void SceneGraph::ReleaseOwnResources() {
  DestroyDecals();
  DestroyOwnMesh(m_debugBox);
  DestroyOwnMesh(m_debugSphere);
  DestroyOwnMesh(m_oceanGrid);
  DestroyOwnMaterial(m_debugMaterial);
  DestroyOwnMaterial(m_decalMaterial);
  DestroyOwnMaterial(m_oceanMaterial);
  if (GraphicsManager* graphics = GraphicsManager::Get()) {
    graphics->ReleaseTexture(&m_lookupTexture);
    graphics->ReleaseTexture(&m_cubeTexture);
    graphics->ReleaseTexture(&m_blankTexture);
  }
}

// The records came from MemAlloc and are freed without a destructor call, so ProjectedDecal must
// not come to own anything that needs one. The quad goes too and needs CreateQuadMesh again; its
// material stays.
void SceneGraph::DestroyDecals() {
  for (ProjectedDecal* decal : m_decals) MemFree(decal);
  m_decals.SetCount(0);
  DestroyOwnMesh(m_decalQuad);
}

// Works out a decal's placement and packs its timing. As AddDecal passes them, a is the lifetime,
// b the fade-in time and c the fade-out time. The direction is expected to have unit length,
// because its y is used as the cosine of the tilt.
ProjectedDecal SceneGraph::BuildDecalRecord(const vec3& position, const vec3& direction, f32 a, f32 b, f32 c,
                                            f32 scaleX, f32 scaleY, f32 angle, RsRef<Material> material,
                                            u32 userValue) {
  ProjectedDecal record;
  // The tilt carries +Y onto the direction; none when it already points
  // up.
  mat4 tilt = mat4::Identity();
  if (!(direction.y > 0.999f)) {
    vec3 axis(-direction.z, 0.0f, direction.x);
    f32 length = axis.Length();
    // The axis shrinks to nothing when the direction has no horizontal part; dividing by 1 then
    // avoids a division by zero.
    if (length < 0.00001f) length = 1.0f;
    axis = axis / length;
    // For direction (1, 0, 0) the axis is (0, 0, 1) and the angle -90 degrees, which turns +Y onto
    // +X. The clamp keeps acos from returning NaN when rounding pushes y slightly past 1 or -1.
    const f32 degrees = -std::acos(std::clamp(direction.y, -1.0f, 1.0f)) * 57.29578f;
    tilt = mat4::FromAxisAngle({axis, degrees});
  }
  // In the quad's own space first: the turn about its normal, then the
  // quarter turn that lays the quad's normal onto +Y, then the tilt (row
  // vectors: the leftmost applies first), so the quad always lies across
  // the direction.
  mat4 m = mat4::Identity();
  RotateMatrixZ(m, angle);
  RotateMatrixX(m, 90.0f);
  m = m * tilt;
  // Scaling rows 0 and 1 after the rotations stretches the quad along its own x and y axes,
  // whatever way it faces. Row 2 needs no scale because the quad is flat.
  for (int j = 0; j < 3; ++j) {
    m.m[0][j] *= scaleX;
    m.m[1][j] *= scaleY;
  }
  // The quad's centre (0.5, 0.5, 0) maps to half of row 0 plus half of row 1, so subtracting that
  // puts the centre on the position. It must follow the scaling, or the offset would be that of an
  // unscaled quad.
  const vec3 translation = position - (m.Row3(0) + m.Row3(1)) * 0.5f;
  m.m[3][0] = translation.x;
  m.m[3][1] = translation.y;
  m.m[3][2] = translation.z;
  record.placement = m;
  record.material = material;
  record.value = a;
  // A range of 0.5 is stored as 2. A real range never gives a negative reciprocal, so -1 stays
  // distinct as the mark for no range.
  record.inverseRange1 = b >= kSmallRange ? 1.0f / b : -1.0f;
  record.inverseRange2 = c >= kSmallRange ? 1.0f / c : -1.0f;
  record.age = 0.0f;
  record.userValue = userValue;
  return record;
}

// Refuses the decal, leaving the list untouched, unless the material and its first texture are
// both loaded already. The list holds pointers to separately allocated records, which it owns.
bool SceneGraph::AddProjectedDecal(RsRef<Material> material, const vec3& position, const vec3& direction, f32 a,
                                   f32 b, f32 c, f32 scaleX, f32 scaleY, f32 angle, u32 userValue) {
  const Material* loaded = material.IsValid() ? material.GetIfLoaded() : nullptr;
  if (loaded == nullptr) return false;
  const RsRef<Texture> diffuse = loaded->textures[0];
  if (!diffuse.IsValid() || diffuse.GetIfLoaded() == nullptr) return false;
  // New decals are appended and removals keep the order, so index 0 is the oldest.
  while (m_decals.Count() >= kMaxDecals) {
    MemFree(m_decals[0]);
    m_decals.RemoveAt(0);
  }
  void* block = MemAlloc(sizeof(ProjectedDecal), 16, kMEMTAG_SceneGraph);
  if (block == nullptr) return false;
  m_decals.PushBack(new (block) ProjectedDecal(
      BuildDecalRecord(position, direction, a, b, c, scaleX, scaleY, angle, material, userValue)));
  return true;
}

// The alpha travels as raw float bits in the integer user value, and DecalEntry turns it back. A
// plain numeric conversion would cut 0.5 down to 0.
bool SceneGraph::AddDecal(RsRef<Material> material, const vec3& point, const vec3& normal, f32 lifetime,
                          f32 fadeInTime, f32 fadeOutTime, const vec2& size, f32 rotation, f32 alpha) {
  return AddProjectedDecal(material, point, normal, lifetime, fadeInTime, fadeOutTime, size.x, size.y, rotation,
                           std::bit_cast<u32>(alpha));
}

void SceneGraph::AgeDecals(f32 dt) {
  // The index advances only when the decal stays; after a removal the next decal has moved into
  // the same slot.
  for (u32 i = 0; i < m_decals.Count();) {
    ProjectedDecal* decal = m_decals[i];
    decal->age += dt;
    // A lifetime of zero or less never expires by age; such a decal stays until the cap pushes it
    // out or DestroyDecals runs. With a lifetime of 2 and steps of 0.5, a decal goes on the fourth
    // call.
    if (decal->value > 0.0f && decal->age >= decal->value) {
      MemFree(decal);
      m_decals.RemoveAt(i);  // keeps the order: the oldest stays first
      continue;
    }
    ++i;
  }
}

// fadeIn and fadeOut receive the stored reciprocals, or -1, not times. The user value is read as
// float bits, so callers using AddProjectedDecal directly must pass it in that form.
SceneDecal SceneGraph::DecalEntry(const ProjectedDecal& decal) {
  SceneDecal entry;
  entry.placement = decal.placement;
  entry.material = decal.material;
  entry.lifetime = decal.value;
  entry.fadeIn = decal.inverseRange1;
  entry.fadeOut = decal.inverseRange2;
  entry.age = decal.age;
  entry.intensity = std::bit_cast<f32>(decal.userValue);
  return entry;
}

void SceneGraph::SetOcean(RsRef<OceanData> ocean) {
  // The new pins come first, so the same ocean set again never drops to
  // zero in between.
  if (ocean.IsValid()) PinOceanTextures(::GetOceanData(ocean), true);
  // Unpinning reads the textures from the old ocean again, so its texture handles must not change
  // while it is set, or the pins would no longer balance. Passing an invalid handle just releases
  // the old ocean.
  if (m_ocean.IsValid()) PinOceanTextures(::GetOceanData(m_ocean), false);
  m_ocean = ocean;
}

// The leading :: picks the free function; without it the name would find this member, which takes
// no argument.
OceanData* SceneGraph::GetOceanData() const { return ::GetOceanData(m_ocean); }
