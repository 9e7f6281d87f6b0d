/*
 * Describes ambient mesh definitions, tile entries and tile data to the attribute system, and
 * moves tile data to and from its compiled form. Definitions travel as text through their
 * attribute table, while tiles use a tagged binary layout in which Read and WriteCompiled must
 * name the same fields in the same order. Setting a mesh through the editing attributes also
 * derives its wind flag. Batches added to a tile belong to it until TearDown, which the destructor
 * runs. RegisterAmbientMeshTypes makes both resource types known to the registry.
 */
#include "render/environment/amb_tile_data.h"

#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "object/reflection/container_kinds.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/vertex_stream.h"
#include "render/environment/tile_compiled_form.h"
#include "render/scene/mesh_set.h"  // the reference name of Mesh
#include "resource/handles/rs_handle.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_output_order.h"
#include "world/tiles/tile_data.h"

namespace {

// The stored sizes seed the definitions' name hashes; they are constants.
constexpr u32 kAmbMeshDefinitionObjectSize = 96;
// GetMemorySize also starts from this figure, so its estimate does not follow sizeof(AmbTileData)
// when the class changes.
constexpr u32 kAmbTileDataObjectSize = 80;

// The letters read from the high byte down. Stored as a little-endian word, "AMBT" lies in the
// file as 54 42 4D 41, so a hex dump shows "TBMA".
constexpr u32 kAmbTileTag = 0x414D4254;   // "AMBT"
constexpr u32 kAmbEntryTag = 0x414D424D;  // "AMBM"
constexpr u32 kAmbEndTag = 0x414D4245;    // "AMBE"
// The least an entry takes: tag, two empty names, three words, three empty
// names and three bytes.
constexpr u32 kAmbEntryMinimumBytes = 4 + 4 + 4 + 12 + 12 + 3;

RsObjectManager<AmbMeshDefinition> g_ambMeshDefinitionManager(kMEMTAG_AmbMesh);
AmbMeshRsManager g_ambTileManager;

RsTypeDescriptor g_ambMeshDefinitionDescriptor{"AmbMeshDefinition",
                                               "AmbDf",
                                               "Ambient Mesh Definition",
                                               kAmbMeshDefinitionObjectSize,
                                               kRSC_Render,
                                               kRSF_ResourceThread,
                                               0,
                                               kRSK_Text,
                                               &g_ambMeshDefinitionManager};
// Native kind, unlike the definition's text kind: the registration at the end passes no text
// functions for it, and its content goes through g_ambTileManager.
RsTypeDescriptor g_ambTileDescriptor{"AmbTileData",
                                     "amb",
                                     "Tile Ambient Mesh Data",
                                     kAmbTileDataObjectSize,
                                     kRSC_Render,
                                     kRSF_OwnerThread | kRSF_Unloadable | kRSF_Streamed,
                                     0,
                                     kRSK_Native,
                                     &g_ambTileManager};

// The clear mask is applied last, so a bit named in both arguments ends up cleared. Flags 0101
// with set 0010 and cleared 0001 become 0110. Null passes straight through, which lets a call wrap
// an Add call directly.
Attribute* SetFlags(Attribute* attribute, u32 set, u32 cleared) {
  if (attribute != nullptr) attribute->Flags = (attribute->Flags | set) & ~cleared;
  return attribute;
}

// T cannot be deduced from the arguments, so callers name it. T, count and offset must agree with
// the field itself; nothing here checks them against it.
template <class T>
Attribute* AddFixedArray(Array<Attribute*>& list, u32 count, const char* name, s32 offset) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<T>(count, name, nullptr, offset));
}

// The stored keys address the mesh slots by offset, so a value arriving through them does not run
// SetMeshSlot and leaves HasWindResponse alone. The accessor entries further down do run it.
void AmbMeshDefinitionTable(Array<Attribute*>& list) {
  using D = AmbMeshDefinition;
  using MeshRef = RsRef<Mesh>;
  // One name per mesh slot: the loop indexes this list up to kMeshSlots, so raising that constant
  // without adding a name would read past the end.
  const char* const stored[] = {"_NonMagicalMesh", "_NonMagicalMesh1", "_NonMagicalMesh2"};
  for (u32 i = 0; i < D::kMeshSlots; ++i)
    SetFlags(AddReferenceAttribute<MeshRef>(list, KW_ATTRIBUTE_OFFSET(D, meshes) + s32(i * sizeof(MeshRef)),
                                            stored[i]),
             0, kATTR_Flag2);
  // The editing entry points: never written, they keep the wind flags.
  SetFlags(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<MeshRef, D>("Mesh", &D::GetMesh, &D::SetMesh)),
           0, kATTR_Saved);
  SetFlags(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<MeshRef, D>("Mesh1", &D::GetMesh1, &D::SetMesh1)),
           0, kATTR_Saved);
  SetFlags(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<MeshRef, D>("Mesh2", &D::GetMesh2, &D::SetMesh2)),
           0, kATTR_Saved);
  // Four elements to match the u8[4] field, not kMeshSlots, which is three.
  AddFixedArray<u8>(list, 4, "MeshFreq", KW_ATTRIBUTE_OFFSET(D, MeshFreq));
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, DensityMax), "DensityMax")
      ->SetDescription("Maximal density for this plant in plants per square meter");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, ScaleMin), "ScaleMin");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, ScaleMax), "ScaleMax");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, FadeDistance), "FadeDistance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, FadeRange), "FadeRange");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, TextureFreq0), "TextureFreq0");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, TextureFreq1), "TextureFreq1");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, TextureFreq2), "TextureFreq2");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, TextureFreq3), "TextureFreq3");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, HeightScale0), "HeightScale0");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, HeightScale1), "HeightScale1");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, HeightScale2), "HeightScale2");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, HeightScale3), "HeightScale3");
  AddFixedArray<f32>(list, D::kMeshSlots, "MeshTerrainInfluence", KW_ATTRIBUTE_OFFSET(D, MeshTerrainInfluence));
  AddFixedArray<f32>(list, D::kMeshSlots, "MeshAOInfluence", KW_ATTRIBUTE_OFFSET(D, MeshAOInfluence));
  // SetMeshSlot derives these flags from the mesh, so the entry is marked read-only.
  SetFlags(AddFixedArray<bool>(list, D::kMeshSlots, "HasWindResponse", KW_ATTRIBUTE_OFFSET(D, HasWindResponse)),
           kATTR_ReadOnly, kATTR_Flag2);
}

// The per-slot instances and indices get no attribute. They are run-time data, absent from the
// compiled form too, and only operator= carries them from one entry to another.
void AmbMeshDataTable(Array<Attribute*>& list) {
  using D = AmbMeshData;
  AddReferenceAttribute<RsRef<AmbMeshDefinition>>(list, KW_ATTRIBUTE_OFFSET(D, Definition), "Definition");
  SetFlags(AddReferenceAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(D, DensityTexture), "DensityTexture"), 0,
           kATTR_Flag10);
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(D, DensityChannel), "DensityChannel");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, DensityScale), "DensityScale")
      ->SetDescription("Scale value for the density in the AmbMeshDefinition");
  SetFlags(AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(D, _NumMesh), "_NumMesh"), kATTR_ReadOnly,
           kATTR_Flag2);
  SetFlags(AddFixedArray<RsRef<Mesh>>(list, AmbMeshDefinition::kMeshSlots, "_Meshes", KW_ATTRIBUTE_OFFSET(D, _Meshes)),
           kATTR_ReadOnly, kATTR_Flag2);
  SetFlags(AddFixedArray<bool>(list, AmbMeshDefinition::kMeshSlots, "_HasWindResponse",
                               KW_ATTRIBUTE_OFFSET(D, _HasWindResponse)),
           kATTR_ReadOnly, kATTR_Flag2);
}

// Lists just the fields that the compiled form holds. Batches, scatter arrays and the built
// counters are run-time state and stay outside reflection.
void AmbTileDataTable(Array<Attribute*>& list) {
  using T = AmbTileData;
  AddReferenceAttribute<Array<AmbMeshData>>(list, KW_ATTRIBUTE_OFFSET(T, MeshData), "MeshData");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(T, TerrainScale), "TerrainScale");
  AddReferenceAttribute<RsRef<::TileData>>(list, KW_ATTRIBUTE_OFFSET(T, TileData), "TileData");
}

// Stops at the first short read; values before that point have already been overwritten, so a
// caller must discard the target on false.
bool ReadF32s(EndianStream& in, f32* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (in.ReadF32(values[i]) != 1) return false;
  return true;
}

// Reads into plain bytes first because a bool may only hold 0 or 1, while the stream can hold any
// byte: a stored 2 becomes true. On failure the target values are untouched.
bool ReadBytes(EndianStream& in, bool* values, u32 count) {
  u8 raw[AmbMeshDefinition::kMeshSlots] = {};
  // The count test comes first, so a count above three returns before Transfer could write beyond
  // raw.
  if (count > AmbMeshDefinition::kMeshSlots || in.Transfer(raw, count) != count) return false;
  for (u32 i = 0; i < count; ++i) values[i] = raw[i] != 0;
  return true;
}

}  // namespace

RsTypeDescriptor* RsTypeOf<AmbMeshDefinition>::Descriptor() { return &g_ambMeshDefinitionDescriptor; }
RsTypeDescriptor* AmbTileDataTypeDescriptor() { return &g_ambTileDescriptor; }

// --- AmbMeshDefinition ------------------------------------------------------------

Array<Attribute*>* AmbMeshDefinition::GetAttributes() {
  return ClassAttributeList<AmbMeshDefinition>(&AmbMeshDefinitionTable);
}

bool MeshHasWindResponse(const Mesh* mesh) {
  if (mesh == nullptr) return false;
  // The two flags may come from different entries.
  bool foliage = false;
  bool windBound = false;
  for (const MeshSubset* entry : mesh->subsets) {
    if (entry == nullptr) continue;
    // A word of 0xFFFFFFFF means no foliage here, yet it passes the next test. A mesh with nothing
    // but such words still answers false, since this flag is never set.
    if (entry->foliageWord != 0xFFFFFFFFu) foliage = true;
    // Looks at bits 16 to 23 only: 0x00050000 counts as bound, 0x05000005 does not.
    if ((entry->foliageWord & 0xFF0000u) != 0) windBound = true;
  }
  return foliage && windBound;
}

void AmbMeshDefinition::SetMeshSlot(u32 slot, RsRef<Mesh> mesh) {
  if (slot >= kMeshSlots) return;
  // Stored before the checks, so the slot keeps the reference even if it cannot be resolved. Each
  // early return below leaves the wind flag as it was, including when the slot is emptied.
  meshes[slot] = mesh;
  if (!mesh.IsValid()) return;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table's size before it is used to look up a name.
  if (table == nullptr || mesh.Row() >= table->GetRowCount()) return;
  // The reference is resolved again by its name, so that a handle of
  // another type that happens to share the row never answers.
  char name[kMaxResourceName] = {};
  const char* stored = table->GetResourceName(mesh.Row());
  if (stored == nullptr || stored[0] == '\0') return;
  // Copies at most one byte less than the buffer. The array starts zeroed, so the last byte stays
  // a terminator even for a name that fills it; a longer name is cut.
  std::strncpy(name, stored, sizeof name - 1);
  const RsRef<Mesh> resolved(ResolveResourceIdLocked(name, MeshTypeDescriptor()));
  if (!resolved.IsValid()) return;
  const Mesh* object = resolved.Get();
  if (object == nullptr) return;
  HasWindResponse[slot] = MeshHasWindResponse(object);
}

void WriteAmbMeshDefinitionText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AmbMeshDefinition>(object, stream);
}

void ReadAmbMeshDefinitionText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AmbMeshDefinition>(object, stream);
}

// --- AmbMeshData ------------------------------------------------------------------

Array<Attribute*>* AmbMeshData::GetAttributes() { return ClassAttributeList<AmbMeshData>(&AmbMeshDataTable); }

// The copy constructor in the header also comes through here, after the default member
// initializers have given the arrays their memory tag. A field added to the struct must be added
// here as well, or copies will silently keep its default.
AmbMeshData& AmbMeshData::operator=(const AmbMeshData& other) {
  // Needed because the loop empties each target array before appending. On self-assignment that
  // would wipe the source first.
  if (this == &other) return *this;
  Definition = other.Definition;
  DensityTexture = other.DensityTexture;
  DensityChannel = other.DensityChannel;
  DensityScale = other.DensityScale;
  _NumMesh = other._NumMesh;
  for (u32 i = 0; i < AmbMeshDefinition::kMeshSlots; ++i) {
    _Meshes[i] = other._Meshes[i];
    // Element by element into storage of the target's own.
    instances[i].SetCount(0);
    instances[i].Append(other.instances[i].Data(), other.instances[i].Count(), true);
    indices[i].SetCount(0);
    indices[i].Append(other.indices[i].Data(), other.indices[i].Count(), true);
    _HasWindResponse[i] = other._HasWindResponse[i];
  }
  return *this;
}

// --- AmbTileData ------------------------------------------------------------------

Array<Attribute*>* AmbTileData::GetAttributes() { return ClassAttributeList<AmbTileData>(&AmbTileDataTable); }

// TearDown leaves the arrays empty and the counters at zero, so an earlier explicit call does no
// harm: the loop then finds no batches to release.
AmbTileData::~AmbTileData() { TearDown(); }

// The tile takes over the buffer only on success. When null comes back, no batch was listed and
// the buffer is still the caller's to release.
AmbRenderBatch* AmbTileData::AddBatch(u16 count, VertexStream* buffer) {
  void* memory = MemNew(sizeof(AmbRenderBatch), kMEMTAG_AmbMesh);
  if (memory == nullptr) return nullptr;
  auto* batch = ::new (memory) AmbRenderBatch();
  if (count != 0) {
    // The product is formed in size_t; the largest count, 65535, needs 65535 * 48 = 3145680 bytes.
    // With a count of zero the pointer stays null, which TearDown accepts.
    batch->instances =
        static_cast<AmbMeshInstance*>(MemAlloc(size_t(count) * sizeof(AmbMeshInstance), 16, kMEMTAG_AmbMesh));
    if (batch->instances == nullptr) {
      // The batch holds only plain members, so its memory can be returned without a destructor
      // call. It is not in the list yet, so nothing else refers to it.
      MemFree(memory);
      return nullptr;
    }
    // MemAlloc hands back raw storage; constructing each element is what zeroes its twelve floats.
    for (u32 i = 0; i < count; ++i) ::new (&batch->instances[i]) AmbMeshInstance();
  }
  batch->instanceCount = count;
  batch->buffer = buffer;
  // Listed last, once the batch is complete, so TearDown and GetMemorySize never meet a half-built
  // one.
  batches.PushBack(batch);
  return batch;
}

void AmbTileData::TearDown() {
  GraphicsManager* graphics = GraphicsManager::Get();
  for (AmbRenderBatch* batch : batches) {
    if (batch == nullptr) continue;
    // The buffer may still be drawn by a frame in flight: the graphics
    // manager frees it once the device thread flushes its release list.
    if (batch->buffer != nullptr && graphics != nullptr) {
      // Must come before the batch is freed, because it receives the address of a pointer inside
      // the batch. The count goes up just for buffers really handed over.
      graphics->ReleaseVertexStream(&batch->buffer);
      CountTileRenderBufferReturned();
    }
    batch->buffer = nullptr;
    if (batch->instances != nullptr) MemFree(batch->instances);
    batch->instances = nullptr;
    MemFree(batch);
  }
  // Frees the array of pointers alone; the batches they pointed to went in the loop above.
  batches.Free();
  scatterCells.Free();
  scatterOrder.Free();
  builtCells = 0;
  builtInstances = 0;
  drawnBatches = 0;
  MeshData.Free();
}

// --- AmbMeshRsManager -------------------------------------------------------------

void* AmbMeshRsManager::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(AmbTileData), kMEMTAG_AmbMesh);
  if (memory == nullptr) return nullptr;
  // Counted after the allocation succeeded. DestroyObject ignores null, so created and destroyed
  // counts stay paired.
  CountTileRenderCreated(kTileRenderAmbient);
  return ::new (memory) AmbTileData();
}

void AmbMeshRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  // The size has to be taken before the destructor runs: TearDown empties the batch list, and the
  // estimate would then fall to the bare 80 bytes.
  CountTileRenderDestroyed(kTileRenderAmbient, GetMemorySize(object));
  // The object was built by placement new in MemNew storage, so it is ended by an explicit
  // destructor call followed by MemFree, not by delete.
  static_cast<AmbTileData*>(object)->~AmbTileData();
  MemFree(object);
}

bool AmbMeshRsManager::Read(EndianStream& in, RsCacheHelper& references, AmbTileData& tile) {
  u32 count = 0;
  if (!in.ExpectU32(kAmbTileTag) || in.ReadU32(count) != 1) return false;
  const s64 left = in.GetFile().Remaining();
  // Stops a damaged count before it drives the Reserve below. The minimum entry is 39 bytes, so
  // with 100 bytes left at most 100 / 39 = 2 entries pass and a count of 3 is refused. A negative
  // remainder skips the test, as the cast would turn it into a huge number.
  if (left >= 0 && u64(count) > u64(left) / kAmbEntryMinimumBytes) return false;
  tile.MeshData.SetCount(0);
  tile.MeshData.Reserve(count);
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  const RsTypeDescriptor* meshType = MeshTypeDescriptor();
  for (u32 i = 0; i < count; ++i) {
    // The new slot is constructed before any field is read, so a refusal part way through still
    // leaves a proper entry for MeshData to destroy.
    AmbMeshData* entry = tile.MeshData.PushBackSlot();
    if (entry == nullptr) return false;
    ::new (entry) AmbMeshData();
    if (!in.ExpectU32(kAmbEntryTag)) return false;
    entry->Definition = RsRef<AmbMeshDefinition>(references.ReadReference(in, &g_ambMeshDefinitionDescriptor));
    entry->DensityTexture = RsRef<Texture>(references.ReadReference(in, textureType));
    if (in.ReadU32(entry->DensityChannel) != 1 || in.ReadF32(entry->DensityScale) != 1 ||
        in.ReadU32(entry->_NumMesh) != 1)
      return false;
    // The form holds three mesh names whatever _NumMesh says, so each one is read to keep the
    // stream in step.
    for (RsRef<Mesh>& mesh : entry->_Meshes) mesh = RsRef<Mesh>(references.ReadReference(in, meshType));
    if (!ReadBytes(in, entry->_HasWindResponse, AmbMeshDefinition::kMeshSlots)) return false;
    // ReadReference returns just a handle, with no success flag. The stream's error state is what
    // reveals a broken name, and testing it per entry ends the loop early.
    if (in.GetFile().HasError()) return false;
  }
  // The components are read one by one, so the code does not depend on x, y and z lying next to
  // each other in vec3.
  if (!ReadF32s(in, &tile.TerrainScale.x, 1) || !ReadF32s(in, &tile.TerrainScale.y, 1) ||
      !ReadF32s(in, &tile.TerrainScale.z, 1))
    return false;
  tile.TileData = RsRef<::TileData>(references.ReadReference(in, RsTypeOf<::TileData>::Descriptor()));
  // The end tag confirms that the fields lined up with the form. A stream error raised by the last
  // reference also refuses the tile.
  return in.ExpectU32(kAmbEndTag) && !in.GetFile().HasError();
}

// After the first failure ok stays false and short-circuiting skips the remaining writes, though
// the loops still run. A tile without entries and with an empty TileData name takes 4 + 4 + 12 + 4
// + 4 = 28 bytes.
bool AmbMeshRsManager::WriteCompiled(EndianStream& out, RsCacheHelper& references, const AmbTileData& tile) {
  bool ok = out.WriteU32(kAmbTileTag) == 1 && out.WriteU32(tile.MeshData.Count()) == 1;
  for (const AmbMeshData& entry : tile.MeshData) {
    ok = ok && out.WriteU32(kAmbEntryTag) == 1 && references.WriteReference(out, entry.Definition.Handle()) &&
         references.WriteReference(out, entry.DensityTexture.Handle()) && out.WriteU32(entry.DensityChannel) == 1 &&
         out.WriteF32(entry.DensityScale) == 1 && out.WriteU32(entry._NumMesh) == 1;
    for (const RsRef<Mesh>& mesh : entry._Meshes) ok = ok && references.WriteReference(out, mesh.Handle());
    // The flags go out as explicit 0 or 1 bytes, so the form does not depend on the size of bool.
    u8 wind[AmbMeshDefinition::kMeshSlots];
    for (u32 i = 0; i < AmbMeshDefinition::kMeshSlots; ++i) wind[i] = entry._HasWindResponse[i] ? 1 : 0;
    ok = ok && out.Transfer(wind, sizeof wind) == sizeof wind;
  }
  ok = ok && out.WriteF32(tile.TerrainScale.x) == 1 && out.WriteF32(tile.TerrainScale.y) == 1 &&
       out.WriteF32(tile.TerrainScale.z) == 1 && references.WriteReference(out, tile.TileData.Handle());
  return ok && out.WriteU32(kAmbEndTag) == 1;
}

// Hands on only the main files; the parameters, extra file and source file play no part.
void* AmbMeshRsManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8*, MemFile*,
                                  Array<MemFile*>& mainFiles, File*) {
  return ReadCompiledTile<AmbTileData>(*this, helper, descriptor, mainFiles);
}

bool AmbMeshRsManager::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object,
                             u8*, File*, File* mainFile) {
  return WriteCompiledTile<AmbTileData, AmbMeshRsManager>(helper, object, mainFile, kMEMTAG_AmbMesh);
}

// An estimate, not a measurement: one batch of 100 instances gives 80 + 164 + 56 + 2400 = 2700.
// The 48-byte instances held by the batches and the MeshData arrays are not included.
u32 AmbMeshRsManager::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  const auto& tile = *static_cast<const AmbTileData*>(object);
  // Each batch: its record, its buffer's bookkeeping and 24 bytes of
  // buffer per instance.
  u64 size = kAmbTileDataObjectSize;
  for (const AmbRenderBatch* batch : tile.batches)
    if (batch != nullptr) size += 164 + 56 + u64(batch->instanceCount) * 24;
  // Summed in 64 bits and capped, so a very large tile reports the maximum instead of wrapping to
  // a small size.
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(size);
}

void RegisterAmbientMeshTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The attribute lists are requested before the descriptors are registered. AmbMeshData has no
  // descriptor of its own and appears only inside AmbTileData, so this is the one place here that
  // asks for its list by name.
  AmbMeshDefinition::GetAttributes();
  AmbMeshData::GetAttributes();
  AmbTileData::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_ambMeshDefinitionDescriptor, &AmbMeshDefinition::GetAttributes,
                                  &WriteAmbMeshDefinitionText, &ReadAmbMeshDefinitionText);
  // No attribute or text functions are given: tile data exists in compiled form only.
  Rs_DescriptorRegistry::Register(&g_ambTileDescriptor, nullptr, nullptr, nullptr);
}
