// Ambient scattered meshes: the small plants and stones strewn over a
// terrain tile without being placed one by one.
//
// AmbMeshDefinition ("AmbMeshDefinition", extension "AmbDf", a text
// resource) describes one kind of plant: up to three mesh variants, how
// often each is used, its density, scale range, fade distance and how the
// terrain's texture layers affect it. Its text form keeps the meshes under
// the "_NonMagicalMesh" keys; the "Mesh" keys are the editing entry points
// that also keep HasWindResponse in step with the mesh's foliage words.
//
// AmbTileData ("AmbTileData", extension "amb", compiled only) belongs to
// one world tile: its AmbMeshData entries pair a definition with the
// density texture and channel that say where the plant grows, and at run
// time it carries the render batches built for the tile. Each batch's GPU
// buffer is never freed directly: tear-down hands it to the graphics
// manager's release list, which the device thread empties.
//
// Compiled form of AmbTileData (little-endian words, single-byte bools,
// references as counted names): "AMBT", the entry count, per entry "AMBM",
// Definition, DensityTexture, DensityChannel, DensityScale, _NumMesh, the
// three _Meshes, the three _HasWindResponse bytes; then TerrainScale (three
// floats), TileData and "AMBE". A count larger than the bytes left could
// hold, a wrong tag or a short block refuses the whole resource.
//
// Ownership: the resource system owns loaded objects (AmbMeshRsManager,
// memory tag 16). Threads: tile data is created, filled and destroyed on
// the thread that owns the tile render kinds (the render thread while it
// runs); definitions load where text objects are built. Failures: a
// refused compiled form yields no object; text errors count in the stream.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/device/texture_ref.h"
#include "object/reflection/type_identity.h"
#include "render/environment/tile_render_refs.h"
#include "resource/types/rs_manager.h"

class Attribute;
class EndianStream;
class InputDataStream;
class Mesh;
class OutputDataStream;
class RsCacheHelper;
class VertexStream;
struct TileData;

class AmbMeshDefinition {
public:
  static constexpr const char* kTypeName = "AmbMeshDefinition";
  static constexpr u32 kMeshSlots = 3;
  static Array<Attribute*>* GetAttributes();

  RsRef<Mesh> GetMesh() const { return meshes[0]; }
  RsRef<Mesh> GetMesh1() const { return meshes[1]; }
  RsRef<Mesh> GetMesh2() const { return meshes[2]; }
  void SetMesh(const RsRef<Mesh>& mesh) { SetMeshSlot(0, mesh); }
  void SetMesh1(const RsRef<Mesh>& mesh) { SetMeshSlot(1, mesh); }
  void SetMesh2(const RsRef<Mesh>& mesh) { SetMeshSlot(2, mesh); }
  // Stores the reference in the slot; when it names a mesh that resolves
  // and loads, HasWindResponse[slot] becomes whether some entry of the mesh
  // has a foliage word and some entry a wind binding (its third byte). An
  // empty or unresolved reference keeps the old flag. A slot past the
  // third does nothing.
  void SetMeshSlot(u32 slot, RsRef<Mesh> mesh);

  RsRef<Mesh> meshes[kMeshSlots];
  u8 MeshFreq[4] = {1, 1, 1, 0};
  f32 DensityMax = 1.0f;
  f32 ScaleMin = 1.0f;
  f32 ScaleMax = 1.0f;
  f32 FadeDistance = 50.0f;
  f32 FadeRange = 20.0f;
  f32 TextureFreq0 = 0.0f;
  f32 TextureFreq1 = 0.0f;
  f32 TextureFreq2 = 0.0f;
  f32 TextureFreq3 = 0.0f;
  f32 HeightScale0 = 1.0f;
  f32 HeightScale1 = 1.0f;
  f32 HeightScale2 = 1.0f;
  f32 HeightScale3 = 1.0f;
  f32 MeshTerrainInfluence[kMeshSlots] = {0.0f, 0.0f, 0.0f};
  f32 MeshAOInfluence[kMeshSlots] = {0.0f, 0.0f, 0.0f};
  bool HasWindResponse[kMeshSlots] = {false, false, false};
};

// Whether the mesh's foliage words give it a wind response (the rule of
// AmbMeshDefinition::SetMeshSlot); false for no mesh.
bool MeshHasWindResponse(const Mesh* mesh);

KW_TYPE_NAME(AmbMeshDefinition, "AmbMeshDefinition");

template <>
struct RsTypeOf<AmbMeshDefinition> {
  static RsTypeDescriptor* Descriptor();
};

// One scattered instance as the batches keep it.
struct AmbMeshInstance {
  f32 words[12] = {};
};
static_assert(sizeof(AmbMeshInstance) == 48, "instances are 48 bytes");

// One plant of a tile: its definition, where it grows and, at run time,
// the instances and indices built for each mesh slot.
struct AmbMeshData {
  static constexpr const char* kTypeName = "AmbMeshData";
  static Array<Attribute*>* GetAttributes();

  AmbMeshData() = default;
  // Every field, the six run-time arrays into new storage of their own.
  AmbMeshData(const AmbMeshData& other) { *this = other; }
  AmbMeshData& operator=(const AmbMeshData& other);

  RsRef<AmbMeshDefinition> Definition;
  RsRef<Texture> DensityTexture;
  u32 DensityChannel = 0;
  f32 DensityScale = 1.0f;
  u32 _NumMesh = 0;
  RsRef<Mesh> _Meshes[AmbMeshDefinition::kMeshSlots];
  Array<AmbMeshInstance> instances[AmbMeshDefinition::kMeshSlots] = {
      Array<AmbMeshInstance>(kMEMTAG_AmbMesh), Array<AmbMeshInstance>(kMEMTAG_AmbMesh),
      Array<AmbMeshInstance>(kMEMTAG_AmbMesh)};
  Array<u16> indices[AmbMeshDefinition::kMeshSlots] = {Array<u16>(kMEMTAG_AmbMesh), Array<u16>(kMEMTAG_AmbMesh),
                                                       Array<u16>(kMEMTAG_AmbMesh)};
  bool _HasWindResponse[AmbMeshDefinition::kMeshSlots] = {false, false, false};
};

KW_TYPE_NAME(AmbMeshData, "AmbMeshData");
template <>
struct IsRelocatable<AmbMeshData> : std::true_type {};

// A tile's render batch: its instances and the one GPU buffer listed with
// the graphics manager.
struct AmbRenderBatch {
  u16 instanceCount = 0;
  AmbMeshInstance* instances = nullptr;  // memory tag 16
  VertexStream* buffer = nullptr;
};

class AmbTileData {
public:
  static constexpr const char* kTypeName = "AmbTileData";
  static Array<Attribute*>* GetAttributes();

  AmbTileData() = default;
  virtual ~AmbTileData();
  AmbTileData(const AmbTileData&) = delete;
  AmbTileData& operator=(const AmbTileData&) = delete;

  // Hands every batch's buffer to the graphics manager's release list,
  // frees the batches and every run-time array, then MeshData.
  void TearDown();
  // A batch of `count` instances (zeroed) around `buffer` (may be null),
  // owned by the tile from now on; null when memory runs out.
  AmbRenderBatch* AddBatch(u16 count, VertexStream* buffer);

  Array<AmbMeshData> MeshData{kMEMTAG_AmbMesh};
  vec3 TerrainScale{0.0f, 0.0f, 0.0f};
  RsRef<::TileData> TileData;

  // Run-time state of the scatter; empty until it is built.
  Array<u32> scatterCells{kMEMTAG_AmbMesh};
  Array<u32> scatterOrder{kMEMTAG_AmbMesh};
  s32 builtCells = 0;
  s32 builtInstances = 0;
  Array<AmbRenderBatch*> batches{kMEMTAG_AmbMesh};
  s32 drawnBatches = 0;
};

// Creates empty tile data (memory tag 16), reads and writes the compiled
// form, tears objects down and estimates their memory.
class AmbMeshRsManager : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // 80 for the object; with batches, 164 + 56 + 24 per instance more for
  // each batch.
  u32 GetMemorySize(const void* object) override;

  // The compiled form into and out of a stream; Read fills `tile` and
  // answers false (tile partly filled) when the form is refused.
  static bool Read(EndianStream& in, RsCacheHelper& references, AmbTileData& tile);
  static bool WriteCompiled(EndianStream& out, RsCacheHelper& references, const AmbTileData& tile);
};

// The definitions' text functions (as the type registry takes them).
void WriteAmbMeshDefinitionText(const void* object, OutputDataStream& stream);
void ReadAmbMeshDefinitionText(void** object, InputDataStream& stream);

// Registers "AmbMeshDefinition" and "AmbTileData"; later calls do nothing.
void RegisterAmbientMeshTypes();
RsTypeDescriptor* AmbTileDataTypeDescriptor();
