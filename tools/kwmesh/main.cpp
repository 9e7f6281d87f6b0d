// kwmesh: writes the renderer's default models, and with a mesh set folder
// and the data folder also the props' and characters' models described in
// the data folder's MeshSources, and the sample level's mesh sets.
// Usage: kwmesh <model folder> [<mesh set folder> <data folder>]
#include <cstdio>
#include <string>

#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tools/kwmesh/kwmesh.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: kwmesh <model folder> [<mesh set folder> <data folder>]\n");
    return 2;
  }
  RegisterResourceTypes();
  RegisterMaterialType();
  RegisterMeshTypes();
  ComputeLayoutHashes();
  // The buffers are built on the null device.
  gfx::UseNullApi(gfx::NullConfig());
  s32 width = 64, height = 64;
  if (GraphicsManager::Create(&width, &height, kDISPLAY_BareDevice, nullptr) == nullptr) {
    std::fprintf(stderr, "kwmesh: no device\n");
    return 1;
  }
  std::string error;
  const bool written =
      kwmesh::WriteModels(argv[1], &error) &&
      (argc < 4 || (kwmesh::WriteShapes(argv[3], argv[1], &error) && kwmesh::WriteMeshSets(argv[3], argv[2], &error)));
  DestroyGraphicsManager();
  if (!written) {
    std::fprintf(stderr, "kwmesh: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
