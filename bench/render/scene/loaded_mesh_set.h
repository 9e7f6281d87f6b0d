// A resource table with one loaded mesh set of one level (a mesh object
// of its own, unit bounds), the residency manager and the texture-set
// table around it, for the render scene benchmarks; and the placement of
// an object in object data.
#pragma once

#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/mesh_set.h"
#include "render/scene/residency_manager.h"
#include "render/scene/texture_set.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "world/objects/object_data.h"

struct LoadedMeshSet {
  Rs_InstanceMgr table;
  RsRef<MeshSet> set;

  LoadedMeshSet() {
    RegisterMeshSetType();
    RegisterTextureType();
    table.Reset();
    CreateResidencyManager();
    TextureSet::InitTable();
    RsTypeDescriptor* setType = MeshSetTypeDescriptor();
    auto* loaded = static_cast<MeshSet*>(setType->Manager->CreateObject(setType));
    loaded->lods[0].Mesh = RsRef<Mesh>::FromRow(table.AddExternalInstance(MeshTypeDescriptor(), new Mesh()));
    loaded->lodCount = 1;
    loaded->boundingSphere.radius = 1.0f;
    loaded->boundingBox = Box3(vec3(-1, -1, -1), vec3(1, 1, 1));
    set = RsRef<MeshSet>::FromRow(table.AddExternalInstance(setType, loaded));
  }
  ~LoadedMeshSet() {
    ResidencyManager::ProcessDeferredReleases();
    DestroyResidencyManager();
    TextureSet::Purge();
    table.Shutdown();
  }
  LoadedMeshSet(const LoadedMeshSet&) = delete;
  LoadedMeshSet& operator=(const LoadedMeshSet&) = delete;
};

inline void PlaceObject(PlacementHeader& header, const vec3& position, f32 scale, u32 flags) {
  header.position[0] = position.x;
  header.position[1] = position.y;
  header.position[2] = position.z;
  header.scale = scale;
  header.flags = flags;
}
