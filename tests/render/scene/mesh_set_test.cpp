// Mesh sets: defaults, levels gathered from munge-time data, bounds and
// their scale, the stored text, and the mesh flags of materials.
#include "render/scene/mesh_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "render/device/meshes/mesh_data.h"
#include "tests/render/scene/scene_resources.h"
#include "tools/kwmesh/kwmesh.h"

namespace {

// Munge-time records by mesh row, handed to SetLODs instead of a loader.
struct MungeSource {
  // The map owns the records put in it. A row without an entry is how a test makes a mesh that
  // cannot be resolved.
  std::map<u32, MeshData*> byRow;
  // Runs after TearDown, since the fixture holds this object as a member, and before the base
  // fixture's own members go. The source is cleared because it was given a plain pointer to this
  // object, which would dangle once it is gone.
  ~MungeSource() {
    for (auto& entry : byRow) DestroyMeshData(entry.second);
    SetMeshDataSource(nullptr, nullptr);
  }
  // Static so that it can be passed as a plain function pointer; the context is the `this` that
  // Install registered. The map is searched at call time, so meshes added after Install are found
  // too.
  static MeshData* Find(RsRef<Mesh> mesh, void* context) {
    auto& rows = static_cast<MungeSource*>(context)->byRow;
    auto it = rows.find(mesh.Row());
    return it != rows.end() ? it->second : nullptr;
  }
  void Install() { SetMeshDataSource(&Find, this); }
};

// A one-part record whose triangle spans min to max.
MeshData* Record(const vec3& min, const vec3& max, std::initializer_list<RsRef<Material>> materials,
                 bool blendShapes = false, s32 bone = -1) {
  MeshData* data = CreateMeshData();
  auto* part = new (MemNew(sizeof(MeshDataPart), kMEMTAG_Mesh)) MeshDataPart();
  // The middle corner takes only x from max. That keeps the triangle from collapsing into a line
  // while the box around the three points is still min to max: for -1 and 1 the corners are
  // (-1,-1,-1), (1,-1,-1) and (1,1,1).
  const vec3 corners[3] = {min, vec3(max.x, min.y, min.z), max};
  for (const vec3& p : corners) {
    MungeVertex v{};
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    part->vertices.PushBack(v);
  }
  for (u32 i = 0; i < 3; ++i) part->indices.PushBack(i);
  // A negative bone leaves the list empty, for a part that is not skinned. The index is stored as
  // u8, so a value above 255 would wrap.
  if (bone >= 0) part->bones.PushBack(u8(bone));
  // One default entry is enough, as the tests ask only which level has blend shapes, not what they
  // hold.
  if (blendShapes) part->blendShapes.SetCount(1);
  data->parts.PushBack(part);
  // Empty handles are pushed like any other, so a test can give a level a material slot with
  // nothing in it.
  for (RsRef<Material> material : materials) data->materials.PushBack(material);
  return data;
}

std::string TextOf(const MeshSet& set) {
  TextOutputDataStream out;
  MeshSetTypeDescriptor()->WriteText(&set, out);
  const String& text = out.CopyText();
  // Copied by length while the stream is still alive, so the caller's string depends on neither
  // the stream nor its text.
  return std::string(text.CStr(), text.Length());
}

void ReadInto(MeshSet& set, const std::string& text) {
  // ReadText takes the address of a pointer to the object, hence the local variable; it points at
  // the caller's set, which is filled in place.
  void* target = &set;
  TextInputDataStream in(text.c_str(), text.size());
  MeshSetTypeDescriptor()->ReadText(&target, in);
}

class MeshSetTest : public SceneResourceTest {
protected:
  RsRef<Mesh> AddMesh(MeshData* data) {
    // The row stays empty and the record is filed under its number, so the levels' data can come
    // only through the munge source. Install must have run before SetLODs asks for it.
    const RsRef<Mesh> mesh = AddEmptyRow<Mesh>();
    munge.byRow[mesh.Row()] = data;
    return mesh;
  }
  MungeSource munge;
};

TEST_F(MeshSetTest, AFreshSetHasTheDefaults) {
  MeshSet set;
  // 4 is the index of the last of the five entries a set can fill, so by default no level is cut
  // off.
  EXPECT_EQ(set.maxVisibleLOD, 4);
  EXPECT_EQ(set.GetVisualType(), kVT_Default);
  EXPECT_EQ(set.lodCount, 0);
  EXPECT_EQ(set.mipConstantUV0, kLargestFloat);
  const Box3 alpha = set.GetCameraAlphaBoundingBox();
  EXPECT_EQ(alpha.min.x, 0.0f);
  EXPECT_EQ(alpha.max.z, 0.0f);
  const LODData entry;
  // The fresh value is the top bit alone, not zero, so a plain comparison with 0 does not
  // recognise an untouched entry.
  EXPECT_EQ(entry.residentCount, 0x80000000u);
  EXPECT_EQ(entry.MaxJoint, -1);
  EXPECT_FALSE(entry.Mesh.IsValid());
  EXPECT_EQ(entry.Flags, 0);
}

TEST_F(MeshSetTest, LODsGatherEachLevelFromItsMungeData) {
  Material* opaque = nullptr;
  const RsRef<Material> plain = AddMaterial(&opaque);
  Material* glass = nullptr;
  const RsRef<Material> blended = AddMaterial(&glass);
  glass->blendMode = kBLEND_Alpha;
  munge.Install();
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  meshes.PushBack(AddMesh(Record(vec3(-1, -1, -1), vec3(1, 1, 1), {plain}, false, 7)));
  // This level differs from the first in each gathered trait: a blended material, an empty
  // material slot, blend shapes, no bone, and a box from 4 to 6 that does not touch the first
  // one's -1 to 1.
  meshes.PushBack(AddMesh(Record(vec3(4, 0, 0), vec3(6, 1, 1), {blended, RsRef<Material>()}, true)));
  meshes.PushBack(AddMesh(Record(vec3(0, 0, 0), vec3(1, 1, 1), {plain})));
  MeshSet set;
  set.SetLODs(meshes);
  EXPECT_EQ(set.lodCount, 3);
  const Array<RsRef<Mesh>> back = set.GetLODs();
  ASSERT_EQ(back.Count(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(back[i], meshes[i]);
  // Entries past lodCount keep their defaults; three meshes fill indices 0 to 2.
  EXPECT_FALSE(set.lods[3].Mesh.IsValid());
  EXPECT_EQ(set.lods[4].MaxJoint, -1);
  EXPECT_EQ(set.lods[0].MaxJoint, 7);
  // The empty handle counts as a slot, so code walking the materials has to expect one that does
  // not resolve.
  EXPECT_EQ(set.lods[1].Materials.Count(), 2u);
  // Only the lowest bit is compared, because the other bits depend on what AddMaterial sets up.
  EXPECT_EQ(set.lods[1].Flags & 0x1, 0x1) << "the blended material's bit";
  EXPECT_EQ(set.lods[0].Flags & 0x1, 0);
  // This is the index of the level whose record has blend shapes, here the second.
  EXPECT_EQ(set.blendShapeLOD, 1);
  // The second mesh lies outside the first: the box is the union, the
  // sphere keeps the first centre.
  EXPECT_EQ(set.boundingBox.min.x, -1.0f);
  // The boxes -1 to 1, 4 to 6 and 0 to 1 join to -1 to 6 along x.
  EXPECT_EQ(set.boundingBox.max.x, 6.0f);
  Box3 firstBox;
  Sphere firstSphere;
  // The first record's bounds are computed on their own as a reference: the set's sphere must
  // share that centre but have a larger radius to reach the second mesh.
  MeshData::ComputeBounds(*munge.byRow[meshes[0].Row()], firstBox, firstSphere);
  EXPECT_EQ(set.boundingSphere.centre.x, firstSphere.centre.x);
  EXPECT_GT(set.boundingSphere.radius, firstSphere.radius);
}

// Surplus meshes are dropped from the end without an error: of seven, indices 5 and 6 are ignored
// and lods[4] holds the fifth.
TEST_F(MeshSetTest, MoreThanFiveMeshesKeepTheFirstFive) {
  munge.Install();
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  for (int i = 0; i < 7; ++i) meshes.PushBack(AddMesh(Record(vec3(0, 0, 0), vec3(1, 1, 1), {})));
  MeshSet set;
  set.SetLODs(meshes);
  EXPECT_EQ(set.lodCount, 5);
  EXPECT_EQ(set.lods[4].Mesh, meshes[4]);
}

TEST_F(MeshSetTest, AnUnresolvableMeshLeavesItsEntryDefaultButCounted) {
  munge.Install();
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  meshes.PushBack(AddMesh(Record(vec3(0, 0, 0), vec3(1, 1, 1), {})));
  // This row has no record in the munge source, so Find returns null for it. The count still
  // includes it, which means lodCount alone does not prove that an entry has a mesh.
  meshes.PushBack(AddEmptyRow<Mesh>());
  MeshSet set;
  set.SetLODs(meshes);
  EXPECT_EQ(set.lodCount, 2);
  EXPECT_FALSE(set.lods[1].Mesh.IsValid());
}

TEST_F(MeshSetTest, BoundingBoxScaleScalesTheComputedBoundsOnceHoweverOftenItIsSet) {
  munge.Install();
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  meshes.PushBack(AddMesh(Record(vec3(-1, -1, -1), vec3(1, 1, 1), {})));
  MeshSet set;
  set.SetLODs(meshes);
  const f32 radius = set.boundingSphere.radius;
  // The second round repeats the same scale. Were it applied to the already scaled box, max.x
  // would come out as 4 instead of 2.
  for (int round = 0; round < 2; ++round) {
    set.SetBoundingBoxScale(vec3(2, 1, 1));
    EXPECT_EQ(set.boundingBox.min.x, -2.0f) << round;
    EXPECT_EQ(set.boundingBox.max.x, 2.0f) << round;
    EXPECT_EQ(set.boundingBox.max.y, 1.0f) << round;
    // Stretching one axis by 2 is enough to double the radius. Doubling a float is exact, so the
    // equality check is sound.
    EXPECT_EQ(set.boundingSphere.radius, radius * 2.0f) << round;
  }
  EXPECT_EQ(set.GetBoundingBoxScale().x, 2.0f);
  set.SetBoundingBoxScale(vec3(1, 1, 1));
  EXPECT_EQ(set.boundingBox.max.x, 1.0f) << "back to the computed bounds";

  // A scale given before the levels applies to the bounds they bring.
  MeshSet early;
  // The set has no levels yet, so the scale has to be remembered until SetLODs computes a box
  // whose max.y of 1 becomes 3.
  early.SetBoundingBoxScale(vec3(1, 3, 1));
  early.SetLODs(meshes);
  EXPECT_EQ(early.boundingBox.max.y, 3.0f);

  // Written and read back, again and again: the stored bounds carry the
  // scale already and keep it.
  set.SetBoundingBoxScale(vec3(2, 1, 1));
  std::string text = TextOf(set);
  // Each round reads the text the previous one wrote, so an error would build up. Scaling again on
  // load would already show 4 in round 0.
  for (int round = 0; round < 3; ++round) {
    MeshSet back;
    ReadInto(back, text);
    EXPECT_EQ(back.boundingBox.max.x, 2.0f) << round << ": " << text;
    EXPECT_EQ(back.boundingSphere.radius, radius * 2.0f) << round;
    EXPECT_EQ(back.GetBoundingBoxScale().x, 2.0f) << round;
    text = TextOf(back);
  }
}

TEST_F(MeshSetTest, AnExplicitCameraAlphaBoxStays) {
  MeshSet set;
  set.SetCameraAlphaBoundingBox(Box3(vec3(-3, -3, -3), vec3(3, 3, 3)));
  set.boundingBox = Box3(vec3(-1, -1, -1), vec3(1, 1, 1));
  // With this scale the ordinary box would reach 5 and a scaled alpha box 15; the expected 3 shows
  // that the explicit box follows neither.
  set.SetBoundingBoxScale(vec3(5, 5, 5));
  EXPECT_EQ(set.GetCameraAlphaBoundingBox().max.x, 3.0f);
}

TEST_F(MeshSetTest, TheStoredTextReadsBackWithoutLoadingAMesh) {
  Material* glass = nullptr;
  const RsRef<Material> blended = AddMaterial(&glass);
  glass->blendMode = kBLEND_Alpha;
  munge.Install();
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  meshes.PushBack(AddMesh(Record(vec3(-1, 0, 0), vec3(1, 2, 1), {blended}, false, 3)));
  meshes.PushBack(AddMesh(Record(vec3(-1, 0, 0), vec3(1, 1, 1), {blended})));
  MeshSet set;
  set.SetVisualType(kVT_Building);
  // 3 differs from the default of 4, and the building type from kVT_Default, so a field lost in
  // the text cannot pass unnoticed.
  set.maxVisibleLOD = 3;
  set.SetLODs(meshes);
  const std::string text = TextOf(set);
  // The list of meshes is not written under its own name; the per-level entries and their count
  // are, which is what lets a set be read without asking for munge data.
  EXPECT_EQ(text.find("LODs="), std::string::npos) << text;
  EXPECT_NE(text.find("_NonMagicalLODCacheSize="), std::string::npos) << text;
  SetMeshDataSource(nullptr, nullptr);  // nothing could be loaded now
  MeshSet back;
  ReadInto(back, text);
  EXPECT_EQ(back.lodCount, 2);
  EXPECT_EQ(back.GetVisualType(), kVT_Building);
  EXPECT_EQ(back.maxVisibleLOD, 3);
  // (The rows here have no names, so the handles themselves read back
  // empty; the game's sets name packed meshes.)
  EXPECT_EQ(back.lods[1].Materials.Count(), 1u);
  EXPECT_EQ(back.lods[0].Flags, set.lods[0].Flags);
  EXPECT_EQ(back.lods[0].MaxJoint, 3);
  // The value is 2, the taller of the two levels, so the stored box is the union and not the last
  // level's.
  EXPECT_EQ(back.boundingBox.max.y, set.boundingBox.max.y);
  // Exact equality demands that the text carries enough digits to give back the same float.
  EXPECT_EQ(back.boundingSphere.radius, set.boundingSphere.radius);
  EXPECT_EQ(back.mipConstantUV0, set.mipConstantUV0);
}

TEST_F(MeshSetTest, AStoredCacheSizeAboveFiveReadsAsFive) {
  MeshSet set;
  // The count is limited on reading as well as in SetLODs, so a loop up to lodCount stays within
  // the five entries whatever number the text holds.
  ReadInto(set, "MeshSet{_NonMagicalLODCacheSize=9;}");
  EXPECT_EQ(set.lodCount, 5);
}

TEST_F(MeshSetTest, TheSampleSetsReadAsTwoLevelsWithTheirTypeAndBounds) {
  // The four sets every build names first; the rest are the other
  // characters and the props.
  const VisualType firstTypes[4] = {kVT_Building, kVT_SetDressing, kVT_Character, kVT_Landmark};
  for (u32 i = 0; i < kwmesh::kMeshSetCount; ++i) {
    std::string text, error;
    ASSERT_TRUE(kwmesh::BuildMeshSetText(KW_DATA_FOLDER, i, &text, &error)) << i << ": " << error;
    std::string again;
    // The second build passes no error string, which also exercises that argument as optional.
    ASSERT_TRUE(kwmesh::BuildMeshSetText(KW_DATA_FOLDER, i, &again));
    EXPECT_EQ(text, again) << "the same text on every build";
    MeshSet set;
    ReadInto(set, text);
    const std::string name = kwmesh::MeshSetName(i);
    EXPECT_EQ(set.lodCount, 2) << name;
    if (i < 4) {
      EXPECT_EQ(set.GetVisualType(), firstTypes[i]);
    }
    EXPECT_GE(set.lods[0].Materials.Count(), 1u) << name;
    // Both levels are drawn in the colour pass (mesh flag 0x010).
    EXPECT_NE(set.lods[0].Flags & 0x010u, 0u) << name;
    EXPECT_NE(set.lods[1].Flags & 0x010u, 0u) << name;
    EXPECT_FALSE(set.lods[2].Mesh.IsValid());
    if (set.GetVisualType() == kVT_Character) {
      // The characters stand on the ground (their soles at 0), as tall as
      // the sample rig, skinned to all of its 30 joints.
      EXPECT_NEAR(set.boundingBox.min.y, 0.0f, 1e-3f) << name;
      EXPECT_NEAR(set.boundingBox.max.y, 1.75f, 0.1f) << name;
      // Joints count from 0, so the last of 30 is 29.
      EXPECT_EQ(set.lods[0].MaxJoint, 29) << name;
      EXPECT_EQ(set.lods[0].Materials.Count(), 5u) << name;
    } else {
      EXPECT_EQ(set.lods[0].MaxJoint, -1) << name;
    }
    if (set.GetVisualType() == kVT_Building) {
      // As big as the houses' collision boxes: 8 wide, 8 high, 7 deep
      // (the door step stands out in front).
      EXPECT_FLOAT_EQ(set.boundingBox.min.x, -4.0f);
      EXPECT_FLOAT_EQ(set.boundingBox.max.x, 4.0f);
      EXPECT_FLOAT_EQ(set.boundingBox.min.y, 0.0f);
      EXPECT_FLOAT_EQ(set.boundingBox.max.y, 8.0f);
      EXPECT_FLOAT_EQ(set.boundingBox.max.z, 3.5f);
    }
    EXPECT_GE(set.boundingBox.max.y, 0.0f);
    // A landmark may end at height 0; the other types must rise above it.
    if (set.GetVisualType() != kVT_Landmark) {
      EXPECT_GT(set.boundingBox.max.y, 0.0f);
    }
    EXPECT_GT(set.boundingSphere.radius, 0.3f) << name;
  }
}

TEST_F(MeshSetTest, ThePropsOnACrateSizedBodyFillItsBoxAndTheMailboxStandsOnTheGround) {
  // The crate, the trick-or-treat door and the smashable pumpkin share the
  // crate's rigid body, a metre each way around its centre; the mailbox has
  // no body and stands on the ground at its placement. Within a few
  // centimetres: the crate's bands stop just short of its top and bottom.
  struct Case {
    const char* name;
    vec3 min, max;
  };
  const Case cases[] = {
      {"Props/Suburbs/Crate", vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f)},
      {"Props/Suburbs/Door", vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f)},
      {"Props/Suburbs/PumpkinSmashable", vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f)},
      {"Props/Suburbs/Mailbox", vec3(-0.12f, 0.0f, -0.27f), vec3(0.14f, 1.25f, 0.27f)},
  };
  for (const Case& c : cases) {
    // The count itself is no valid index, so it marks a name that was not found and the ASSERT_LT
    // below stops the test before it builds a wrong set.
    u32 index = kwmesh::kMeshSetCount;
    for (u32 i = 0; i < kwmesh::kMeshSetCount; ++i)
      if (std::string(kwmesh::MeshSetName(i)) == c.name) index = i;
    ASSERT_LT(index, kwmesh::kMeshSetCount) << c.name;
    std::string text, error;
    ASSERT_TRUE(kwmesh::BuildMeshSetText(KW_DATA_FOLDER, index, &text, &error)) << error;
    MeshSet set;
    ReadInto(set, text);
    EXPECT_EQ(set.GetVisualType(), kVT_SetDressingHumanScale) << c.name;
    // Side 0 is min and side 1 is max; the axis then steps from x to y and z, which relies on vec3
    // keeping them one after another.
    const f32* got[2] = {&set.boundingBox.min.x, &set.boundingBox.max.x};
    const f32* want[2] = {&c.min.x, &c.max.x};
    for (u32 side = 0; side < 2; ++side)
      for (u32 axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(got[side][axis], want[side][axis], 0.025f) << c.name << " side " << side << " axis " << axis;
  }
}

TEST(MaterialMeshFlags, EachBitFollowsItsMaterialState) {
  // A missing material gives no flags and is not an error.
  EXPECT_EQ(Material::GetMeshFlags(nullptr), 0u);
  struct Case {
    const char* what;
    u16 shaderClass;
    u8 blend;
    // The material's flags and pass mask number their bits differently from the mesh flags: pass
    // 0x01 comes out as 0x010 and flag 0x0020 as 0x008. Passes 0x10 and 0x20 set two bits, their
    // own and 0x010, hence 0x012 and 0x014.
    u16 flags;
    u32 pass;
    u32 expected;
  };
  const Case cases[] = {
      {"opaque", 0, kBLEND_Opaque, 0, 0, 0},
      {"alpha blended", 0, kBLEND_Alpha, 0, 0, 0x001},
      {"class 1 blended", 1, kBLEND_Opaque, 0, 0, 0x001},
      {"pass 0x10", 0, kBLEND_Opaque, 0, 0x010, 0x012},
      {"pass 0x20", 0, kBLEND_Opaque, 0, 0x020, 0x014},
      {"cut-out by transparency", 0, kBLEND_Opaque, 0x0020, 0, 0x008},
      {"class 2 cut-out", 2, kBLEND_Opaque, 0, 0, 0x008},
      {"pass 0x01", 0, kBLEND_Opaque, 0, 0x001, 0x010},
      {"pass 0x40", 0, kBLEND_Opaque, 0, 0x040, 0x020},
      {"pass 0x80", 0, kBLEND_Opaque, 0, 0x080, 0x040},
      {"flag 0x0001", 0, kBLEND_Opaque, 0x0001, 0, 0x080},
      {"flag 0x0100 opaque", 0, kBLEND_Opaque, 0x0100, 0, 0x100},
      {"flag 0x0100 blended", 0, kBLEND_Alpha, 0x0100, 0, 0x001},
      {"flag 0x0200", 0, kBLEND_Opaque, 0x0200, 0, 0x200},
      {"binary alpha", 0, kBLEND_BinaryAlpha, 0, 0, 0x400},
  };
  for (const Case& c : cases) {
    // A new material for each row keeps one case's state out of the next; fields not set here stay
    // at their defaults.
    Material material;
    material.shaderClass = c.shaderClass;
    material.blendMode = c.blend;
    material.flags = c.flags;
    material.passMask = c.pass;
    EXPECT_EQ(Material::GetMeshFlags(&material), c.expected) << c.what;
  }
}

}  // namespace
