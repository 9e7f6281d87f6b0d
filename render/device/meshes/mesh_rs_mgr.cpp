/*
 * Connects meshes and munge-time mesh data to the resource system through two managers and their
 * type descriptors. Loading runs from Construct, which wraps the rest of the main file in a
 * stream, to Load, which creates the mesh in the graphics manager and reads it. Write goes the
 * other way, through a memory buffer. RegisterMeshTypes makes both descriptors known, and loading
 * a mesh needs a graphics manager to exist.
 */
#include "render/device/meshes/mesh_rs_mgr.h"

#include <cstring>

#include "core/memory/memory.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/graphics_manager.h"
#include "render/device/munge_attribute.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_data.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"

namespace {

MeshRsMgr g_meshManager;
MeshMungerRsMgr g_meshMungerManager;

// The descriptors store the addresses of the managers above; all four have static storage, so the
// pointers hold for the whole run.
RsTypeDescriptor g_meshDescriptor{"Mesh", "Mesh", "Mesh Data", u32(sizeof(Mesh)), kRSC_Render, 0x4191, 0,
                                  kRSK_Native, &g_meshManager};
RsTypeDescriptor g_meshMungerDescriptor{"MeshMunger", "MsMng", "Munge-time mesh data", u32(sizeof(MeshData)),
                                        kRSC_Render, 0x10C, 0, kRSK_Native, &g_meshMungerManager};

void MeshMungeParamsTable(Array<Attribute*>& list) {
  using P = MeshRsMgr::MungeParams;
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, Optimize), "Optimize", true);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, UseEdge), "UseEdge", false);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, UseCompression), "UseCompression", true);
}

}  // namespace

KW_TYPE_NAME(MeshRsMgr::MungeParams, "MeshRsMgr::MungeParams");

RTTIType* MeshRsMgr::MungeParams::GetStaticType() {
  return StaticTypeRecord<MungeParams>(&RsMungeParams::GetStaticType, &ClassFactory<MungeParams>,
                                       &MungeParams::GetAttributes, kMEMTAG_Attribute);
}

Array<Attribute*>* MeshRsMgr::MungeParams::GetAttributes() {
  return ClassAttributeList<MungeParams, RsMungeParams>(&MeshMungeParamsTable);
}

// Load gets its meshes from the graphics manager, so initialization fails without one.
bool MeshRsMgr::Initialize() { return GraphicsManager::Get() != nullptr; }

Mesh* MeshRsMgr::Load(s32 handle, EndianStream& in, RsCacheHelper& references) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return nullptr;
  Mesh* mesh = graphics->AddProceduralMesh();
  if (mesh == nullptr) return nullptr;
  // The mesh is already listed with the graphics manager here, so a failed read must go through
  // Destroy and not a bare delete.
  if (!mesh->Read(in, references)) {
    Destroy(mesh);
    return nullptr;
  }
  // Only an odd handle is kept as the mesh's own reference: 7 is stored, 8 leaves it empty.
  mesh->handle = (handle & 1) != 0 ? RsRef<Mesh>(handle) : RsRef<Mesh>();
  return mesh;
}

void MeshRsMgr::Destroy(Mesh* mesh) {
  if (mesh == nullptr) return;
  // Removed from the graphics manager before the delete, so that no pointer to a freed mesh stays
  // in it. Without a manager, only the delete is left to do.
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->RemoveProceduralMesh(mesh);
  delete mesh;
}

void MeshRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) { Destroy(static_cast<Mesh*>(object)); }

void* MeshRsMgr::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile*,
                           Array<MemFile*>& mainFiles, File*) {
  MainFileSpan rest;
  if (!RestOfMainFile(mainFiles, &rest)) return nullptr;
  MemReader reader(rest.data, rest.length);
  // False selects little-endian input; Write passes the output byte order in the same place.
  EndianStream in(reader, false);
  return Load(helper.GetHandle(), in, helper);
}

// Serializes into memory first, so a mesh that fails to write leaves the main file untouched.
bool MeshRsMgr::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object,
                      u8* outParams, File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  const Mesh& mesh = *static_cast<const Mesh*>(object);
  Array<u8> bytes{kMEMTAG_Mesh};
  ArrayWriter writer(bytes);
  EndianStream out(writer, Rs_IsBigEndianOutput());
  if (!mesh.Write(out, helper)) return false;
  // The mesh's size is what the result reports.
  if (outParams != nullptr) {
    const u64 size = mesh.GetMemorySize();
    // Copies eight bytes, so outParams needs that much room but no particular alignment.
    std::memcpy(outParams, &size, sizeof size);
  }
  // A short write counts as failure.
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

// Provides one block for the whole main file. A size of u32(-1) adds no segment, and neither does
// a failed allocation.
void MeshRsMgr::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  if (mainSize == u32(-1)) return;
  // An empty file still gets a real 16-byte block, while its segment keeps the length 0.
  void* block = MemAlloc(mainSize != 0 ? mainSize : 16, 16, kMEMTAG_Mesh);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

void MeshRsMgr::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Cleared so that a second call does not free the block again; the entries themselves stay in
    // the array.
    segment.base = nullptr;
  }
}

u32 MeshRsMgr::GetMemorySize(const void* object) {
  return object != nullptr ? static_cast<const Mesh*>(object)->GetMemorySize() : 0;
}

void MeshRsMgr::OnBlockingWait(s32, const RsTypeDescriptor*) { PumpDeviceResources(); }

void* MeshMungerRsMgr::CreateObject(const RsTypeDescriptor*) { return CreateMeshData(); }

void MeshMungerRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  // Has to stay paired with CreateMeshData above, as the record comes from MemNew and not from
  // plain new.
  DestroyMeshData(static_cast<MeshData*>(object));
}

RsTypeDescriptor* MeshTypeDescriptor() { return &g_meshDescriptor; }
RsTypeDescriptor* MeshMungerTypeDescriptor() { return &g_meshMungerDescriptor; }

void RegisterMeshTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Called for its effect, the result being unused: the attribute list is requested before the
  // descriptors are registered.
  MeshRsMgr::MungeParams::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_meshDescriptor, nullptr, nullptr, nullptr);
  Rs_DescriptorRegistry::Register(&g_meshMungerDescriptor, nullptr, nullptr, nullptr);
}
