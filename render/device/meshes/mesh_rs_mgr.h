// MeshRsMgr: the manager of the resource type "Mesh" (extension "Mesh"):
// it reads the binary "mesh" record into a Mesh listed with the graphics
// manager, writes meshes back (byte-swapped for a big-endian target) and
// destroys them. MeshMungerRsMgr makes and destroys the munge-time
// "MeshMunger" records (MeshData); it neither loads nor writes them.
//
// MungeParams is the converter's record, reflected so that its text can be
// read and written; nothing here consults its values.
//
// Threads: the thread that owns the device (the type is bound to it).
// Failures: a load that fails answers null, and the half-built mesh has
// left the graphics manager's list.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_munge_params.h"

class EndianStream;
class Mesh;
struct MeshData;

class MeshRsMgr : public RsManager {
public:
  class MungeParams : public RsMungeParams {
  public:
    static constexpr const char* kTypeName = "MeshRsMgr::MungeParams";
    RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    bool Optimize = true;
    bool UseEdge = false;
    bool UseCompression = true;
  };

  bool Initialize() override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  u32 GetMemorySize(const void* object) override;
  void OnBlockingWait(s32 handle, const RsTypeDescriptor* descriptor) override;

  // The load itself: a new mesh in the graphics manager's list read from
  // the stream (little-endian), its handle the row's; null when the record
  // is refused (the mesh is gone again).
  static Mesh* Load(s32 handle, EndianStream& in, RsCacheHelper& references);
  // Takes the mesh off the graphics manager's list and destroys it.
  static void Destroy(Mesh* mesh);
};

class MeshMungerRsMgr : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
};

// Registers "Mesh" and "MeshMunger" with the munge parameters; later
// calls do nothing.
void RegisterMeshTypes();
RsTypeDescriptor* MeshTypeDescriptor();
RsTypeDescriptor* MeshMungerTypeDescriptor();

template <>
struct RsTypeOf<Mesh> {
  static RsTypeDescriptor* Descriptor() { return MeshTypeDescriptor(); }
};
template <>
struct RsTypeOf<MeshData> {
  static RsTypeDescriptor* Descriptor() { return MeshMungerTypeDescriptor(); }
};
