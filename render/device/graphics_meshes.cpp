// The graphics manager's meshes: the procedural-mesh list, the screen
// quad, and the default resources with the sky box it builds itself.
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Handle slots: Box, Sphere, Capsule, Cylinder, Cone.
const char* const kDefaultModelNames[5] = {
    "Renderer/Model/Box.dae",      "Renderer/Model/Sphere.dae", "Renderer/Model/Capsule.dae",
    "Renderer/Model/Cylinder.dae", "Renderer/Model/Cone.dae",
};
// Resolved in the order Box, Sphere, Cylinder, Cone, Capsule.
constexpr u32 kResolveOrder[5] = {0, 1, 3, 4, 2};
// Object slots Box, Sphere, Capsule, Cone, Cylinder, by handle slot.
constexpr u32 kObjectSlot[5] = {0, 1, 2, 4, 3};
const char* const kSkyDomeName = "Renderer/Model/SkyDome";

// Four vertices for each of the six faces, in the order y = -1, y = 1, z = -1, x = 1, z = 1, x =
// -1. Every corner appears three times, once for each face that meets there.
constexpr f32 kSkyBoxPositions[24][3] = {
    {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1},  {-1, 1, -1}, {1, 1, -1}, {-1, 1, 1},  {1, 1, 1},
    {1, -1, -1},  {-1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {1, -1, 1},  {1, -1, -1}, {1, 1, 1},  {1, 1, -1},
    {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1}, {1, 1, 1},   {-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1},
};
// Two triangles a face: face f uses vertices 4f to 4f + 3, so the third face (z = -1) takes 8 to
// 11. The winding matters because the box is seen from within: by the right-hand rule each
// triangle's normal points inwards, as 2, 3, 0 on the y = -1 face gives +y.
constexpr u16 kSkyBoxIndices[36] = {2,  3,  0,  1,  0,  3,  5,  7,  4,  6,  4,  7,  8,  10, 9,  11, 9,  10,
                                    12, 14, 13, 15, 13, 14, 16, 18, 17, 19, 17, 18, 20, 22, 21, 23, 21, 22};

// A null mesh is skipped silently, so a default model that failed to load shows up only as a
// missing log line.
void LogMesh(const char* name, const Mesh* mesh) {
  if (mesh == nullptr) return;
  Log::Print(kLOGCHAN_2, kLOG_Info, "meshes: %s, %u subsets, %u materials", name, mesh->subsets.Count(),
             mesh->materials.Count());
}

}  // namespace

Mesh* GraphicsManager::AddProceduralMesh() {
  Mesh* mesh = new Mesh;
  if (mesh == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  m_meshes.PushBack(mesh);
  return mesh;
}

// Takes the mesh off the list without deleting it; whoever owns the mesh still has to destroy it.
void GraphicsManager::RemoveProceduralMesh(Mesh* mesh) { m_meshes.RemoveValue(mesh); }

void GraphicsManager::CreateScreenQuad() {
  static const f32 kPositions[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  // Corner 3 comes before corner 2 so that the four indices, taken as a strip, cover the unit
  // square: (0,0), (0,1), (1,0), then (0,1), (1,0), (1,1).
  static const u16 kIndices[4] = {0, 1, 3, 2};
  m_screenQuad = CreateVertexStream(kVB_Static, {kPositions, 4, kVERTTYPE_Position}, kMEMTAG_Graphics);
  m_screenQuadIndices = CreateIndexBuffer({kIndices, 4, 0, 3});
}

// Builds the box in code and enters material and mesh in the instance table, so that both can be
// reached by handle like loaded resources. Without a table the objects still exist, but the subset
// gets an empty material reference and m_skyBox stays -16; ReleaseDefaultMeshes then destroys them
// directly.
void GraphicsManager::BuildSkyBoxMesh() {
  RsTypeDescriptor* materialType = MaterialTypeDescriptor();
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  m_skyBoxMaterial = static_cast<Material*>(materialType->Manager->CreateObject(materialType));
  if (m_skyBoxMaterial == nullptr) return;
  m_skyBoxMaterial->SetShader(GetPredefinedShaderId(kSHADER_RenderSkyBox));
  RsRef<Material> material;
  if (table != nullptr) {
    m_skyBoxMaterialRow = table->AddExternalInstance(materialType, m_skyBoxMaterial);
    if (m_skyBoxMaterialRow != Rs_InstanceMgr::kNoRow) material = RsRef<Material>::FromRow(m_skyBoxMaterialRow);
  }
  m_skyBoxMesh = AddProceduralMesh();
  // The material and its row stay set on this path; ReleaseDefaultMeshes frees them even when
  // there is no mesh.
  if (m_skyBoxMesh == nullptr) return;
  const MeshBox box{vec4(-1, -1, -1, 0), vec4(1, 1, 1, 0)};
  m_skyBoxMesh->AddSubset(box, vec3(), 0, material, {kSkyBoxPositions, 24, kVERTTYPE_Position},
                          {kSkyBoxIndices, 36, 0, 2});
  m_skyBoxMesh->box = box;
  m_skyBoxMesh->sphereCentre = vec3(0, 0, 0);
  // The square root of 3, the distance from the centre to a corner such as (1, 1, 1), so the
  // sphere just encloses the box.
  m_skyBoxMesh->sphereRadius = 1.7320508f;
  if (table != nullptr) {
    const u32 row = table->AddExternalInstance(MeshTypeDescriptor(), m_skyBoxMesh);
    if (row != Rs_InstanceMgr::kNoRow) {
      // The manager and the mesh itself keep the same handle; the later lock, unlock and unload
      // all find the row through m_skyBox.
      m_skyBox = RsRef<Mesh>::FromRow(row).Handle();
      m_skyBoxMesh->handle = RsRef<Mesh>(m_skyBox);
    }
  }
}

// Works in passes: resolve the names, ask for the loads, then lock and keep the object pointers.
// Each successful lock here is paired with an unlock in ReleaseDefaultMeshes.
void GraphicsManager::LoadDefaultResources() {
  LoadEffects();
  CreateScreenQuad();
  ResolveDefaultTextures();
  RsTypeDescriptor* meshType = MeshTypeDescriptor();
  for (u32 slot : kResolveOrder) m_defaultModels[slot] = ResolveResourceIdLocked(kDefaultModelNames[slot], meshType);
  BuildSkyBoxMesh();
  m_skyDome = ResolveResourceIdLocked(kSkyDomeName, meshType);

  for (u32 i = 0; i < 5; ++i) RsRef<Texture>(m_defaultTextures[i]).RequestLoadWithPriority(3);
  for (u32 i = 0; i < 5; ++i) RsRef<Mesh>(m_defaultModels[i]).Get();
  RsRef<Mesh>(m_skyBox).Get();
  RsRef<Mesh>(m_skyDome).Get();

  LockDefaultTextures();
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table != nullptr) {
    for (u32 i = 0; i < 5; ++i) {
      const RsRef<Mesh> handle(m_defaultModels[i]);
      // A name that did not resolve leaves its object slot null, which is what GetDefaultModel
      // then returns.
      if (!handle.IsValid()) continue;
      // Handles and objects are ordered differently: Cylinder is handle slot 3 but object slot 4,
      // and Cone the reverse. Indexing both arrays with i would swap the two.
      m_defaultModelObjects[kObjectSlot[i]] = static_cast<Mesh*>(table->Lock(handle.Row(), meshType));
      LogMesh(kDefaultModelNames[i], m_defaultModelObjects[kObjectSlot[i]]);
      // Released only when it loaded (ReleaseDefaultMeshes): the pin of a
      // lock that got nothing goes back now.
      if (m_defaultModelObjects[kObjectSlot[i]] == nullptr) table->Unlock(handle.Row(), meshType);
    }
    // The returned pointer is not needed, since BuildSkyBoxMesh already stored the mesh; the lock
    // is taken for its pin, which ReleaseDefaultMeshes gives back before unloading the row.
    if (RsRef<Mesh>(m_skyBox).IsValid()) table->Lock(RsRef<Mesh>(m_skyBox).Row(), meshType);
    if (RsRef<Mesh>(m_skyDome).IsValid()) {
      m_skyDomeMesh = static_cast<Mesh*>(table->Lock(RsRef<Mesh>(m_skyDome).Row(), meshType));
      if (m_skyDomeMesh == nullptr) table->Unlock(RsRef<Mesh>(m_skyDome).Row(), meshType);
    }
  }
  LogMesh("sky box", m_skyBoxMesh);
  LogMesh(kSkyDomeName, m_skyDomeMesh);

  if (m_skyBoxMesh != nullptr)
    for (const RsRef<Material>& material : m_skyBoxMesh->materials)
      if (material.IsValid()) material.RequestLoad();
  // Only materials that are not loaded yet are fetched, by row through the table, so this step
  // needs the table as well as the mesh.
  if (m_skyDomeMesh != nullptr && table != nullptr)
    for (const RsRef<Material>& material : m_skyDomeMesh->materials)
      if (material.IsValid() && material.GetIfLoaded() == nullptr)
        GetResourceInstance(table, material.Row(), MaterialTypeDescriptor(), kRsPriority_Default, false, false, false);
}

void GraphicsManager::ReleaseDefaultMeshes() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  RsTypeDescriptor* meshType = MeshTypeDescriptor();
  for (u32 i = 0; i < 5; ++i) {
    const RsRef<Mesh> handle(m_defaultModels[i]);
    // A non-null object is the record that a pin is still held. The row comes from the handle, so
    // the unlock has to precede the reset to -16.
    if (m_defaultModelObjects[kObjectSlot[i]] != nullptr && table != nullptr) table->Unlock(handle.Row(), meshType);
    m_defaultModelObjects[kObjectSlot[i]] = nullptr;
    m_defaultModels[i] = -16;
  }
  if (m_skyDomeMesh != nullptr && table != nullptr) table->Unlock(RsRef<Mesh>(m_skyDome).Row(), meshType);
  m_skyDomeMesh = nullptr;
  m_skyDome = -16;
  // The sky box and its material go now, while the device lives, not
  // whenever the table shuts down.
  if (m_skyBoxMesh != nullptr) {
    // A mesh with a row is destroyed through the table, after its pin is returned; one that never
    // got a row is known to the manager alone and is deleted here.
    if (table != nullptr && RsRef<Mesh>(m_skyBox).IsValid()) {
      const u32 row = RsRef<Mesh>(m_skyBox).Row();
      table->Unlock(row, meshType);
      table->UnloadRow(row, meshType, false, false, false);
    } else {
      RemoveProceduralMesh(m_skyBoxMesh);
      delete m_skyBoxMesh;
    }
  }
  RsTypeDescriptor* materialType = MaterialTypeDescriptor();
  // Comes after the mesh, whose subset refers to this material. The row decides the route:
  // unloading through the table if it was entered there, otherwise straight back to the material
  // type's manager.
  if (m_skyBoxMaterial != nullptr) {
    if (table != nullptr && m_skyBoxMaterialRow != Rs_InstanceMgr::kNoRow)
      table->UnloadRow(m_skyBoxMaterialRow, materialType, false, false, false);
    else
      materialType->Manager->DestroyObject(materialType, m_skyBoxMaterial);
  }
  m_skyBoxMaterialRow = Rs_InstanceMgr::kNoRow;
  m_skyBoxMesh = nullptr;
  m_skyBoxMaterial = nullptr;
  m_skyBox = -16;
  // RetireVertexStream receives the pointer by value, so the member has to be cleared separately.
  if (m_screenQuad != nullptr) RetireVertexStream(m_screenQuad);
  m_screenQuad = nullptr;
  ReleaseIndexBuffer(&m_screenQuadIndices);
}
