// MeshSet: the resource every drawn object names (RsRef<MeshSet>, type
// "MeshSet", extension "MshSt"): up to five levels of detail (LOD 0 the
// finest), each a mesh with its materials, with the object's visual type,
// bounds and the values the renderer needs before any mesh is loaded.
//
// Two text forms read through one attribute list: the authoring form
// names `LODs` (mesh references), and setting them computes the LOD cache,
// bounds, flags and mip constants from the meshes' munge-time data; the
// stored form carries that cache and every derived value, so loading it
// touches no mesh. `LODs` is never written.
//
// LODData keeps, beside what the text holds, the level's render reference
// count and last-use frame, which only the residency manager changes
// (under its bucket lock for the set's row).
//
// Ownership: loaded sets belong to the resource system. Threads: SetLODs
// blocks on loads (a thread that may wait for the resource threads); a
// loaded set is read from any thread. Failures: an invalid or unresolvable
// mesh leaves its entry at the default while the count still counts it; a
// material that does not load adds no flags; a stored cache size above 5
// reads as 5; a LODs list of more than five meshes keeps the first five.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "render/scene/visual_type.h"
#include "resource/types/rs_descriptor_registry.h"

class Attribute;
class Material;
class Mesh;
struct MeshData;

KW_TYPE_NAME(Mesh, "Mesh");

struct LODData {
  static constexpr const char* kTypeName = "LODData";
  static Array<Attribute*>* GetAttributes();

  LODData();

  RsRef<::Mesh> Mesh;
  Array<RsRef<Material>> Materials{kMEMTAG_Mesh};
  // Low 31 bits: render references; bit 31: not referenced since a reset.
  u32 residentCount = 0x80000000u;
  u32 lastUseFrame = 0;
  u16 Flags = 0;
  s16 MaxJoint = -1;
};
template <>
struct IsRelocatable<LODData> : std::true_type {};

class MeshSet {
public:
  static constexpr const char* kTypeName = "MeshSet";
  static Array<Attribute*>* GetAttributes();

  VisualType GetVisualType() const { return VisualType(visualType); }
  void SetVisualType(VisualType type) { visualType = u8(type); }
  Array<RsRef<::Mesh>> GetLODs() const;
  void SetLODs(const Array<RsRef<::Mesh>>& meshes);
  vec3 GetBoundingBoxScale() const { return boundingBoxScale; }
  // Stores the scale. Bounds that SetLODs computed become those bounds
  // scaled (setting a scale again, or reading it again, gives the same
  // bounds); bounds given whole, as a stored text gives them with the
  // scale they were written with, stay as they are.
  void SetBoundingBoxScale(const vec3& scale);
  Box3 GetCameraAlphaBoundingBox() const { return cameraAlphaBoxSet ? cameraAlphaBox : boundingBox; }
  void SetCameraAlphaBoundingBox(const Box3& box);

  // Entry count of the cache after reading (a stored count above 5 would
  // send readers past the cache).
  void ClampLODCount();

  u8 visualType = kVT_Default;
  u8 lodCount = 0;
  u8 blendShapeLOD = 0;
  u8 maxVisibleLOD = 4;
  u8 lodReadyBits = 0;
  bool hasFoliageSubsets = false;
  bool cameraAlphaBoxSet = false;
  f32 mipConstantUV0 = kLargestFloat;
  f32 mipConstantUV1 = kLargestFloat;
  Sphere boundingSphere;
  Box3 boundingBox;
  vec3 boundingBoxScale{1.0f, 1.0f, 1.0f};
  LODData lods[kMaxLODs];
  Box3 cameraAlphaBox;
  // The bounds SetLODs computed, before the scale.
  Box3 unscaledBox;
  f32 unscaledRadius = 0.0f;
  bool boundsComputed = false;
};

// Where SetLODs finds a mesh's munge-time data. The default resolves the
// mesh's resource name as a "MeshMunger" resource and loads it at blocking
// priority; kwmesh and the tests hand over records they built in memory.
using MeshDataSource = MeshData* (*)(RsRef<Mesh> mesh, void* context);
void SetMeshDataSource(MeshDataSource source, void* context);

// Registers "MeshSet" (later calls do nothing).
void RegisterMeshSetType();
RsTypeDescriptor* MeshSetTypeDescriptor();

template <>
struct RsTypeOf<MeshSet> {
  static RsTypeDescriptor* Descriptor() { return MeshSetTypeDescriptor(); }
};

// The set of a handle, loaded at blocking priority when absent; null for
// an invalid handle or a failed load.
MeshSet* GetMeshSet(RsRef<MeshSet> handle);
