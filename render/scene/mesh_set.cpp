/*
 * Derives and holds what a renderer needs to know about a set of meshes, one mesh per level of
 * detail, and registers that record as a text resource. Assigning the level list pulls each mesh's
 * data through a replaceable source and rebuilds materials, flags, bounds and texel constants from
 * it. Reading a stored set can instead fill those results directly through the attribute list,
 * after which the level count is clamped. The bounds scale works from unscaled copies taken when
 * the levels were last computed, so it changes the bounds only after that has happened.
 */
#include "render/scene/mesh_set.h"

#include <algorithm>
#include <cmath>

#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh_data.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/texture.h"
#include "render/scene/texture_set.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_object_manager.h"

namespace {

class MeshSetRsMgr : public RsObjectManager<MeshSet> {
public:
  MeshSetRsMgr() : RsObjectManager<MeshSet>(kMEMTAG_SceneGraph) {}
};

MeshSetRsMgr g_meshSetManager;

// The address of this descriptor is the type's identity: registration and the lookup in GetMeshSet
// both pass it.
RsTypeDescriptor g_meshSetDescriptor{"MeshSet",
                                     "MshSt",
                                     "Describes a set of meshes.",
                                     static_cast<u32>(sizeof(MeshSet)),
                                     kRSC_Render,
                                     0,
                                     8,
                                     kRSK_Text,
                                     &g_meshSetManager};

// The mesh and its data are two resources under one name, so the mesh's row is turned into a name
// and that name is resolved again under the munger type. The load blocks. An invalid handle, a row
// outside the table, an empty name or an unresolved name gives null, which SetLODs takes as a
// level without data.
MeshData* MungeDataByName(RsRef<Mesh> mesh, void*) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || !mesh.IsValid() || mesh.Row() >= table->GetRowCount()) return nullptr;
  const char* name = table->GetResourceName(mesh.Row());
  if (name == nullptr || name[0] == '\0') return nullptr;
  const RsTypeDescriptor* munger = MeshMungerTypeDescriptor();
  const s32 handle = ResolveResourceIdLocked(name, munger);
  // Bit 0 marks a resolved handle and the row starts at bit 4: 0x51 loads row 5, while 0x50 is
  // rejected.
  if ((u32(handle) & 1u) == 0) return nullptr;
  return static_cast<MeshData*>(
      GetResourceInstance(table, u32(handle) >> 4, munger, kRsPriority_Blocking, false, true, false));
}

MeshDataSource g_meshDataSource = &MungeDataByName;
void* g_meshDataContext = nullptr;

// Bits in clear are removed before those in set are added, so a bit named in both ends up set.
template <class T>
Attribute* Member(Array<Attribute*>& list, s32 offset, const char* name, u32 clear = 0, u32 set = 0) {
  Attribute* attribute = AddReferenceAttribute<T>(list, offset, name);
  if (attribute != nullptr) attribute->Flags = (attribute->Flags & ~clear) | set;
  return attribute;
}

Box3 Union(const Box3& a, const Box3& b) {
  return Box3(vec3(std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)),
              vec3(std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)));
}

}  // namespace

// A new entry is dated 0x10000000 frames back rather than zero, so it starts out as long unused.
// SetLODs resets entries through this constructor too.
LODData::LODData() : lastUseFrame(GetTextureRenderFrame() - 0x10000000u) {}

Array<Attribute*>* LODData::GetAttributes() {
  return ClassAttributeList<LODData>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<::Mesh>>(list, KW_ATTRIBUTE_OFFSET(LODData, Mesh), "Mesh");
    AddReferenceAttribute<Array<RsRef<Material>>>(list, KW_ATTRIBUTE_OFFSET(LODData, Materials), "Materials");
    AddReferenceAttribute<u16>(list, KW_ATTRIBUTE_OFFSET(LODData, Flags), "Flags");
    AddReferenceAttribute<s16>(list, KW_ATTRIBUTE_OFFSET(LODData, MaxJoint), "MaxJoint");
  });
}

Array<Attribute*>* MeshSet::GetAttributes() {
  return ClassAttributeList<MeshSet>([](Array<Attribute*>& list) {
    using M = MeshSet;
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<VisualType, M>("VisualType", &M::GetVisualType,
                                                                                &M::SetVisualType));
    Member<u8>(list, KW_ATTRIBUTE_OFFSET(M, maxVisibleLOD), "MaxVisibleLOD");
    // Writing this attribute runs SetLODs and recomputes everything. It is not saved; the cache
    // and the derived members below expose the results themselves.
    if (Attribute* lods = AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<RsRef<::Mesh>>, M>(
                                                 "LODs", &M::GetLODs, &M::SetLODs)))
      lods->Flags &= ~u32(kATTR_Saved);
    // Maps straight onto the entries, so filling it bypasses SetLODs and leaves boundsComputed as
    // it was.
    if (Attribute* cache = AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<LODData>(
                                                  kMaxLODs, "_NonMagicalLODCache", nullptr,
                                                  KW_ATTRIBUTE_OFFSET(M, lods))))
      cache->Flags &= ~u32(kATTR_Flag2);
    Member<u8>(list, KW_ATTRIBUTE_OFFSET(M, lodCount), "_NonMagicalLODCacheSize", kATTR_Flag2, kATTR_ReadOnly);
    Member<bool>(list, KW_ATTRIBUTE_OFFSET(M, hasFoliageSubsets), "HasFoliageSubsets", 0, kATTR_ReadOnly);
    Member<u8>(list, KW_ATTRIBUTE_OFFSET(M, blendShapeLOD), "BlendshapeLOD", 0, kATTR_ReadOnly);
    Member<Box3>(list, KW_ATTRIBUTE_OFFSET(M, boundingBox), "BoundingBox", 0, kATTR_ReadOnly);
    Member<Sphere>(list, KW_ATTRIBUTE_OFFSET(M, boundingSphere), "BoundingSphere", 0, kATTR_ReadOnly);
    Member<f32>(list, KW_ATTRIBUTE_OFFSET(M, mipConstantUV0), "MipConstantUV0", kATTR_Flag2, kATTR_ReadOnly);
    // Stored files name the first constant twice; the second name keeps it.
    Member<f32>(list, KW_ATTRIBUTE_OFFSET(M, mipConstantUV0), "_MipConstantUV1", kATTR_Flag2, kATTR_ReadOnly);
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, M>("BoundingBoxScale", &M::GetBoundingBoxScale,
                                                                         &M::SetBoundingBoxScale));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Box3, M>(
                           "CameraAlphaBoundingBox", &M::GetCameraAlphaBoundingBox, &M::SetCameraAlphaBoundingBox));
  });
}

// Levels that failed to load are returned as invalid handles, which keeps each index equal to its
// level. The second bound matters while a count read from text has not been clamped yet.
Array<RsRef<Mesh>> MeshSet::GetLODs() const {
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  for (u32 i = 0; i < lodCount && i < u32(kMaxLODs); ++i) meshes.PushBack(lods[i].Mesh);
  return meshes;
}

// Rebuilds every entry and the values derived from them. Meshes past kMaxLODs are dropped. A level
// whose mesh is invalid or has no data keeps a default entry but still counts in lodCount, so
// later levels do not shift down.
void MeshSet::SetLODs(const Array<RsRef<Mesh>>& meshes) {
  for (LODData& entry : lods) entry = LODData();
  const u32 count = std::min(meshes.Count(), u32(kMaxLODs));
  lodCount = u8(count);
  blendShapeLOD = 0;
  // Starting from the largest float lets the minimum below work, and the value stays there when no
  // part is measured.
  mipConstantUV0 = kLargestFloat;
  mipConstantUV1 = kLargestFloat;
  bool first = true;
  for (u32 i = 0; i < count; ++i) {
    if (!meshes[i].IsValid()) continue;
    const MeshData* data = g_meshDataSource(meshes[i], g_meshDataContext);
    if (data == nullptr) continue;
    Box3 box;
    Sphere sphere;
    MeshData::ComputeBounds(*data, box, sphere);
    // The first level that has data seeds the bounds, not necessarily level 0: if level 0 is
    // missing, level 1 does it.
    if (first) {
      boundingBox = box;
      boundingSphere = sphere;
    } else {
      boundingBox = Union(boundingBox, box);
      const f32 apart = (sphere.centre - boundingSphere.centre).Length();
      boundingSphere.radius = std::max({boundingSphere.radius, sphere.radius, apart});
    }
    LODData& entry = lods[i];
    entry.Mesh = meshes[i];
    entry.Materials = data->materials;
    entry.Flags = 0;
    entry.MaxJoint = s16(MeshData::MaxBoneIndex(*data));
    for (const RsRef<Material>& material : entry.Materials)
      if (material.IsValid()) entry.Flags = u16(entry.Flags | Material::GetMeshFlags(material.Get()));
    // Ends as the highest level with blend shapes: shapes on levels 0 and 2 give 2. Zero can mean
    // level 0 only or none at all.
    for (const MeshDataPart* part : data->parts)
      if (part != nullptr && part->blendShapes.Count() != 0 && i > blendShapeLOD) blendShapeLOD = u8(i);
    // Texel constants come from the first level with data alone, as the smallest value over its
    // parts.
    if (first) {
      for (const MeshDataPart* part : data->parts) {
        if (part == nullptr) continue;
        f32 uv0 = kLargestFloat;
        f32 uv1 = kLargestFloat;
        MeshData::TexelDensity(*part, uv0, uv1);
        mipConstantUV0 = std::min(mipConstantUV0, uv0);
        mipConstantUV1 = std::min(mipConstantUV1, uv1);
      }
    }
    first = false;
  }
  // The unscaled copies must be taken, and boundsComputed set, before the scale is applied: the
  // setter reads the copies and returns early without the flag.
  unscaledBox = boundingBox;
  unscaledRadius = boundingSphere.radius;
  boundsComputed = true;
  SetBoundingBoxScale(boundingBoxScale);
}

// Scales the box about its own centre, always from the unscaled copies, so repeated calls do not
// compound. An x range of 2 to 6 with scale 2 has centre 4 and half size 2, giving 0 to 8. The
// sphere keeps its centre and grows by the largest factor: radius 5 with scale (1, 2, 3) becomes
// 15.
void MeshSet::SetBoundingBoxScale(const vec3& scale) {
  boundingBoxScale = scale;
  // Scaling the bounds as they stand would scale them again on every read
  // of a text that holds the scale.
  if (!boundsComputed) return;
  const vec3 centre = (unscaledBox.min + unscaledBox.max) * 0.5f;
  const vec3 half = (unscaledBox.max - unscaledBox.min) * 0.5f;
  const vec3 scaled(half.x * scale.x, half.y * scale.y, half.z * scale.z);
  boundingBox.min = centre - scaled;
  boundingBox.max = centre + scaled;
  boundingSphere.radius = unscaledRadius * std::max({scale.x, scale.y, scale.z});
}

void MeshSet::SetCameraAlphaBoundingBox(const Box3& box) {
  cameraAlphaBox = box;
  cameraAlphaBoxSet = true;
}

// Runs after a set is read from text, where the count is written straight into the member with no
// range check.
void MeshSet::ClampLODCount() {
  if (lodCount > kMaxLODs) lodCount = kMaxLODs;
}

// A null source restores the lookup by name and drops the context with it. Sets already computed
// are not rebuilt.
void SetMeshDataSource(MeshDataSource source, void* context) {
  g_meshDataSource = source != nullptr ? source : &MungeDataByName;
  g_meshDataContext = source != nullptr ? context : nullptr;
}

void RegisterMeshSetType() {
  static bool registered = false;
  if (registered) return;
  // Set before the calls below, so a nested call returns at once instead of registering twice.
  registered = true;
  RegisterVisualTypeEnum();
  RegisterMeshTypes();
  RegisterMaterialType();
  MeshSet::GetAttributes();
  // The intern table and its shared empty set live as long as the program.
  TextureSet::InitTable();
  Rs_DescriptorRegistry::Register(&g_meshSetDescriptor, &MeshSet::GetAttributes, &WriteRecordResourceText<MeshSet>,
                                  &ReadRecordResourceTextThen<MeshSet, &MeshSet::ClampLODCount>);
}

RsTypeDescriptor* MeshSetTypeDescriptor() { return &g_meshSetDescriptor; }

// Loads the set if needed, blocking until done. An invalid handle, an absent table or a row
// outside it gives null, so callers must check.
MeshSet* GetMeshSet(RsRef<MeshSet> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<MeshSet*>(
      GetResourceInstance(table, handle.Row(), &g_meshSetDescriptor, kRsPriority_Blocking, false, true, false));
}
