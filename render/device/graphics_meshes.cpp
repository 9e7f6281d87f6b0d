// The graphics manager's meshes: the procedural-mesh list.
#include "core/memory/memory.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/mesh.h"

Mesh* GraphicsManager::AddProceduralMesh() {
  Mesh* mesh = new Mesh;
  if (mesh == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  m_meshes.PushBack(mesh);
  return mesh;
}

void GraphicsManager::RemoveProceduralMesh(Mesh* mesh) { m_meshes.RemoveValue(mesh); }
