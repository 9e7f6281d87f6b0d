// ObjectData: everything placed in one area of a level (entities made
// from prototypes, meshes and trees by visual type, occluders, effects,
// lights, sound emitters, navigation-mesh pieces and the static collision
// shape of the placed objects), and the manager that reads and writes its
// tagged chunk format.
//
// The object only holds records; whoever instantiates it (level, tile,
// scope) builds entities and render instances from them. Every record
// begins with a PlacementHeader. Files are little-endian; every field is
// decoded and encoded one value at a time, never by copying a file block
// over a structure. The writer swaps every value (version and tags too)
// only when the resource system's big-endian output switch is on.
//
// Ownership: an ObjectData and all its records and arrays live under
// memory tag Level; the manager creates and destroys them. Prototype
// placements hold one prototype reference each. Resource references in
// the records are counted by the resource system, not released here.
// Threads: loads and writes run where the resource system builds or
// writes resources; a loaded object is only read. Failures: ReadObjectData
// answers false for a missing tag, a count larger than the bytes left, a
// short read or a wrong closing tag; the manager then destroys the
// half-read object and the load yields none. A prototype placement whose
// text names no known prototype loads without one and is reported (one
// warning naming the placement and the prototype).
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class EndianStream;
class RsCacheHelper;
class RTTIPrototype;
struct RsTypeDescriptor;
class MeshSet;
class Effect;
class Texture;
class NavMeshData;
struct CollisionShape;

// The sections of meshes and trees, one per visual type 0-13.
constexpr u32 kObjectDataSectionCount = 14;

// Binary tags: four characters read big-endian, so their bytes appear
// reversed in a little-endian file.
enum ObjectDataTag : u32 {
  kOBJD_Open = 0x6F626A64,    // 'objd'
  kOBJD_Close = 0x646A626F,   // the opening tag's bytes reversed
  kOBJD_Prototypes = 0x70726F74,  // 'prot'
  kOBJD_Meshes = 0x6D657368,  // 'mesh'
  kOBJD_Trees = 0x74726565,   // 'tree'
  kOBJD_Occluders = 0x6F63636C,  // 'occl'
  kOBJD_Effects = 0x65666374,  // 'efct'
  kOBJD_Lights = 0x6C696774,  // 'ligt'
  kOBJD_Sounds = 0x736F7564,  // 'soud'
  kOBJD_NavMeshes = 0x6E61766D,  // 'navm'
};

// The newest version this loader reads and the one the writer writes.
constexpr u32 kObjectDataVersion = 1;

// Buffer sizes of the strings in a file, terminator included; longer
// strings are cut and the rest skipped.
constexpr u32 kObjectDataPrototypeTextMax = 2048;
constexpr u32 kObjectDataSoundNameMax = 256;
constexpr u32 kObjectDataNavMeshNameMax = 261;

struct PlacementHeader {
  f32 position[3] = {0, 0, 0};
  f32 rotation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
  f32 scale = 1;
  u32 placementId = 0;
  // Bit 0: mesh-instance flag; bit 1: created entity persists; bit 3:
  // occludes objects; bit 4: occludes shadow casters.
  u32 flags = 0;
};
static_assert(sizeof(PlacementHeader) == 40, "a placement header mirrors its 40 stored bytes");

struct PrototypePlacement {
  PlacementHeader header{{0, 0, 0}, {0, 0, 0, 1}, 1, 0, 2};
  Name name;
  RTTIPrototype* prototype = nullptr;  // one reference held
};

struct MeshPlacement {
  PlacementHeader header;
  RsRef<MeshSet> meshSet;
  u32 value = 0x3F800000u;  // the bits of 1.0f; stored, not used
};

struct TreeWind {
  f32 vector[3] = {1, 0, 0};
  f32 WindResponseMag = 1.0f;
  f32 BranchWindResponseMag = 0.3f;
  f32 WindResponseFreq[2] = {0.4f, 0.9f};
  f32 BranchFlutter = 1.0f;
  f32 LeafFlutter = 1.5f;
  f32 BranchFreq = 0.5f;
  f32 LeafFreq = 1.0f;
  f32 BranchBendRange[2] = {-1.0f, 1.0f};
  f32 LeafBendRange[2] = {-0.2f, 0.0f};
  f32 BranchWavelength = 0.1f;
  f32 LeafWavelength = 1.0f;
};
static_assert(sizeof(TreeWind) == 68, "the wind block mirrors its 68 stored bytes");

struct TreePlacement {
  PlacementHeader header;
  RsRef<MeshSet> meshSet;
  u32 value = 0x3F800000u;
  TreeWind wind;
};

struct OccluderPlacement {
  PlacementHeader header;
  f32 matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // rotation rows, centre
  f32 halfExtents[3] = {0, 0, 0};
};

struct EffectPlacement {
  PlacementHeader header;
  RsRef<Effect> effect;
  s32 visualType = -1;  // -1 keeps the effect component's own default
};

// The projected light's texture reference (the member keeps its name).
using LightTextureRef = RsRef<Texture>;

struct LightPlacement {
  PlacementHeader header;
  // Common block.
  f32 Position[3] = {0, 0, 0};
  f32 Color[3] = {0, 0, 0};
  u32 commonReserved[3] = {0, 0, 0};
  f32 Brightness = 0;
  f32 FlickerRate = 0;
  f32 FlickerScale = 0;
  // Not carried by the file: the light's defaults.
  f32 ShadowAttenuation = 1;
  f32 SpecularIntensity = 0;
  u8 AllowSubtractiveBlend = 0;
  u8 AffectStaticOnly = 0;
  // Point-light block.
  f32 InnerColor[3] = {0, 0, 0};
  f32 InnerBrightness = 0;
  f32 InnerRadius = 0;
  f32 OuterRadius = 0;
  // Projected-light block.
  LightTextureRef Texture;
  f32 ProjectionVector[3] = {0, 0, 0};
  f32 UpVector[3] = {0, 0, 0};
  f32 Diameter = 0;
  f32 FarDistance = 0;
  f32 NearDistance = 0;
  f32 FadeInDistance = 1;  // not carried by the file
  f32 FieldOfView = 0;
  u32 projectedReserved = 0;

  // A light with a texture is projected; without one it is a point light.
  bool IsProjected() const { return Texture.IsValid(); }
};

struct SoundPlacement {
  PlacementHeader header;
  Name cue;
  s32 reserved = -1;
  u8 reservedByte = 0;
};

struct NavMeshPlacement {
  PlacementHeader header;
  Name name;  // stays empty
  RsRef<NavMeshData> navMesh;
};

template <>
struct IsRelocatable<SoundPlacement> : std::true_type {};
template <>
struct IsRelocatable<NavMeshPlacement> : std::true_type {};

struct ObjectDataBounds {
  f32 minimum[3] = {0, 0, 0};
  f32 maximum[3] = {0, 0, 0};
};

struct ObjectData {
  static constexpr const char* kTypeName = "ObjectData";

  ObjectData();
  ~ObjectData();
  ObjectData(const ObjectData&) = delete;
  ObjectData& operator=(const ObjectData&) = delete;

  f32 headerVector[3] = {0, 0, 0};
  Array<PrototypePlacement*> prototypes;
  Array<MeshPlacement> meshes[kObjectDataSectionCount];
  Array<TreePlacement> trees[kObjectDataSectionCount];
  ObjectDataBounds bounds[kObjectDataSectionCount];
  Array<EffectPlacement> effects;
  Array<LightPlacement> lights;
  Array<SoundPlacement> sounds;
  Array<OccluderPlacement> occluders;
  Array<NavMeshPlacement> navMeshes;
  RsRef<CollisionShape> collision;

  // Every placement of every list and section.
  u32 PlacementCount() const;
};

template <>
struct RsTypeOf<ObjectData> {
  static RsTypeDescriptor* Descriptor();
};

// A new empty object data (tag Level); null when it cannot be allocated.
ObjectData* CreateObjectData();
// Releases every prototype reference and Name and frees the object.
void DestroyObjectData(ObjectData* data);
// The object's size with every record's.
u32 GetObjectDataSize(const ObjectData& data);

// Fills `data` from the stream (read little-endian); true only when every
// part was read and the closing tag matched.
bool ReadObjectData(ObjectData& data, u32 version, RsCacheHelper& references, EndianStream& stream);
// Writes the version-1 body (no version word) through the stream's byte
// order; false when a write came up short.
bool WriteObjectData(const ObjectData& data, RsCacheHelper& references, EndianStream& stream);

// Loads a whole stored object data (version word first) from memory; null
// for a version above 1 or any failure.
ObjectData* LoadObjectDataFromMemory(const void* bytes, u32 size, RsCacheHelper& references);
// Appends the whole stored form (version word first) to `out`; the
// big-endian output switch decides the byte order.
bool WriteObjectDataToBytes(const ObjectData& data, RsCacheHelper& references, Array<u8>& out);

class ObjectDataRsManager : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  u32 GetMemorySize(const void* object) override;
};

// The load priority of a preload level 0-3: 10, 100, 500, 1000.
u32 ObjectDataPreloadPriority(u32 level);
// Requests a load of the handle's object data at the level's priority;
// nothing when it is referenced and loaded and the level is at most 1 (at
// most 0 while a low-priority load of it is pending).
void PreloadObjectData(RsRef<ObjectData> handle, u32 level);
// The loaded object (a blocking load when absent); null for an invalid
// handle or a failed load.
ObjectData* GetObjectData(RsRef<ObjectData> handle);

// Registers the type "ObjectData" ("ObjDt", "Object Data"); a second call
// does nothing.
void RegisterObjectDataType();
