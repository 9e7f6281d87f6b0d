// The sample level's placed objects: a mailbox, a street of houses with
// their static collision and garden fences, a few trees, lantern posts (the
// first with its light), a fountain effect, ambient sounds and the occluder
// of the largest house.
#include <cstring>
#include <new>
#include <vector>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "object/prototype/prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "resource/names/rs_cache_helper.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace levelgen {
namespace {

PlacementHeader SamplePlacement(f32 x, f32 z, u32 id, u32 flags = 0) {
  PlacementHeader header;
  header.position[0] = x;
  header.position[1] = 0;
  header.position[2] = z;
  header.placementId = id;
  header.flags = flags;
  return header;
}

// A placement without a prototype spawns nothing.
bool AddSamplePrototype(ObjectData& data, const char* name, f32 x, f32 z, u32 id, const char* prototype = nullptr) {
  void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
  if (block == nullptr) return false;
  auto* record = new (block) PrototypePlacement();
  record->header = SamplePlacement(x, z, id, 2);
  record->name = Name::Intern(name);
  data.prototypes.PushBack(record);
  if (prototype == nullptr) return true;
  record->prototype = FindPrototypeByName(prototype);
  if (record->prototype != nullptr) record->prototype->AddRef();
  return record->prototype != nullptr;
}

}  // namespace

bool StoreObjectData(const ObjectData& data, const char* name, LevelFile& file) {
  file.path = std::string(kSampleLevelFolder) + "/" + name;
  RsCacheHelper references(-16);
  Array<u8> bytes(kMEMTAG_Level);
  if (!WriteObjectDataToBytes(data, references, bytes)) return false;
  file.bytes.assign(bytes.begin(), bytes.end());
  return true;
}

namespace {

// Puts a name into the empty reference slot (a zero length word) at `at`:
// the length word with the terminator, the characters, the terminator.
bool NameReferenceAt(LevelFile& file, size_t at, const std::string& name) {
  if (at + 4 > file.bytes.size()) return false;
  for (size_t i = 0; i < 4; ++i)
    if (file.bytes[at + i] != 0) return false;  // a name is there already
  const u32 count = u32(name.size() + 1);
  std::vector<unsigned char> named(4 + size_t(count), 0);
  for (u32 i = 0; i < 4; ++i) named[i] = u8(count >> (8 * i));
  if (!name.empty()) std::memcpy(named.data() + 4, name.data(), name.size());
  file.bytes.erase(file.bytes.begin() + long(at), file.bytes.begin() + long(at + 4));
  file.bytes.insert(file.bytes.begin() + long(at), named.begin(), named.end());
  return true;
}

}  // namespace

// Names the mesh set of the placement stored with this header: its
// reference follows the header's 40 bytes.
bool NameMeshSet(LevelFile& file, const PlacementHeader& header, const std::string& name) {
  const auto* image = reinterpret_cast<const unsigned char*>(&header);
  for (size_t at = 0; at + sizeof(PlacementHeader) + 4 <= file.bytes.size(); ++at)
    if (std::memcmp(file.bytes.data() + at, image, sizeof(PlacementHeader)) == 0)
      return NameReferenceAt(file, at + sizeof(PlacementHeader), name);
  return false;
}

bool NameSampleMeshSets(LevelFile& file, const ObjectData& data) {
  bool ok = true;
  for (const MeshPlacement& house : data.meshes[10]) ok = ok && NameMeshSet(file, house.header, kSampleHouseMeshSet);
  for (const TreePlacement& tree : data.trees[4]) ok = ok && NameMeshSet(file, tree.header, kSampleTreeMeshSet);
  // The street's furniture: the lantern posts first, then the fences.
  for (u32 i = 0; i < data.meshes[12].Count(); ++i)
    ok = ok && NameMeshSet(file, data.meshes[12][i].header,
                           i < kSampleLanternPostCount ? kSampleLanternPostMeshSet : kSampleFenceMeshSet);
  return ok;
}

bool NameSampleLightTextures(LevelFile& file, const ObjectData& data) {
  // The texture reference follows the header, as a mesh set's does.
  for (const LightPlacement& light : data.lights)
    if (light.header.placementId == kSampleProjectorId && !NameMeshSet(file, light.header, kSampleProjectorTexture))
      return false;
  return true;
}

bool NameStoredCollision(LevelFile& file, const std::string& name) {
  const size_t tail = 8;
  if (file.bytes.size() < tail) return false;
  return NameReferenceAt(file, file.bytes.size() - tail, name);
}

bool WriteSampleObjectData(std::vector<LevelFile>& out, std::string* error) {
  SamplePrototypeScope prototypes;
  ObjectData* data = CreateObjectData();
  if (data == nullptr) {
    if (error) *error = "no memory for the object data";
    return false;
  }
  bool ok = prototypes.IsDefined() && AddSamplePrototype(*data, "Mailbox_01", 4, 2, 1000, "Mailbox") &&
            AddSamplePrototype(*data, "Gate_01", 12, 2, 1001, "Gate");

  // Houses are buildings (visual type 10); trees are set dressing (4).
  for (u32 i = 0; i < kSampleHouseCount; ++i) {
    MeshPlacement house;
    house.header = SamplePlacement(f32(i) * kSampleHouseSpacing, kSampleHouseZ, 2000 + i, 1);
    data->meshes[10].PushBack(house);
  }
  for (u32 i = 0; i < 3; ++i) {
    TreePlacement tree;
    tree.header = SamplePlacement(f32(i) * 16.0f + 8.0f, 4, 3000 + i, 1);
    tree.header.scale = 1.0f + 0.25f * f32(i);
    tree.wind.LeafFlutter = 1.5f + 0.5f * f32(i);
    data->trees[4].PushBack(tree);
  }
  // The street's furniture is human-scale set dressing (12): lantern posts
  // under the lamp lights, and garden fences in front of the houses either
  // side of their doors.
  for (u32 i = 0; i < kSampleLanternPostCount; ++i) {
    MeshPlacement post;
    post.header = SamplePlacement(kSampleLanternPosts[i][0], kSampleLanternPosts[i][1], 2100 + i, 1);
    data->meshes[12].PushBack(post);
  }
  for (u32 i = 0; i < kSampleHouseCount * 2; ++i) {
    MeshPlacement fence;
    const f32 side = (i & 1) != 0 ? 1.0f : -1.0f;
    fence.header = SamplePlacement(f32(i / 2) * kSampleHouseSpacing + side * 2.6f, kSampleFenceZ, 2200 + i);
    data->meshes[12].PushBack(fence);
  }
  data->bounds[12].minimum[0] = -8;
  data->bounds[12].maximum[0] = 54;
  data->bounds[12].maximum[1] = 4;
  data->bounds[10].minimum[0] = -6;
  data->bounds[10].maximum[0] = 54;
  data->bounds[10].maximum[1] = 9;
  data->bounds[4].maximum[1] = 12;
  ok = ok && AddSampleGroundPlacement(*data);

  OccluderPlacement occluder;
  occluder.header = SamplePlacement(48, 10, 4000, 0x18);
  occluder.matrix[12] = 48;
  occluder.matrix[14] = 10;
  occluder.halfExtents[0] = 6;
  occluder.halfExtents[1] = 4.5f;
  occluder.halfExtents[2] = 5;
  data->occluders.PushBack(occluder);

  EffectPlacement fountain;
  fountain.header = SamplePlacement(24, -4, 5000);
  data->effects.PushBack(fountain);

  // The street lamp's warm pool on the ground around its post: a lamp
  // that burns through the day adds a little to the sunlit street rather
  // than washing it out to white.
  LightPlacement lamp;
  lamp.header = SamplePlacement(kSampleLanternPosts[0][0], kSampleLanternPosts[0][1], 6000);
  lamp.Position[1] = 3.5f;
  lamp.Color[0] = 1.0f;
  lamp.Color[1] = 0.85f;
  lamp.Color[2] = 0.6f;
  lamp.Brightness = 0.4f;
  lamp.InnerColor[0] = lamp.InnerColor[1] = lamp.InnerColor[2] = 1.0f;
  lamp.InnerBrightness = 0.5f;
  lamp.InnerRadius = 2;
  lamp.OuterRadius = 8;
  // The flame breathes: a slow flicker of a fifth of its brightness.
  lamp.FlickerRate = 1.5f;
  lamp.FlickerScale = 0.2f;
  data->lights.PushBack(lamp);

  // A projector on the square before the lamp post throws a round, soft
  // pool of lantern-yellow light (the light pool picture) down onto the
  // ground where the run ends: a cone 30 degrees wide, its picture 2 wide
  // at the light, 5 above the ground, outside the lamp's own pool.
  LightPlacement projector;
  projector.header = SamplePlacement(kSampleProjectorPosition[0], kSampleProjectorPosition[1], kSampleProjectorId);
  projector.Position[1] = kSampleProjectorHeight;
  projector.Color[0] = 1.0f;
  projector.Color[1] = 0.9f;
  projector.Color[2] = 0.0f;
  projector.Brightness = 0.8f;
  projector.ProjectionVector[1] = -1.0f;
  projector.UpVector[2] = -1.0f;
  projector.Diameter = 2.0f;
  projector.FieldOfView = 30.0f;
  projector.FarDistance = 10.0f;
  projector.NearDistance = 7.0f;
  // The file carries no texture handle: the reference is named below.
  data->lights.PushBack(projector);

  for (const char* cue : {"Amb_Suburbs_Birds", "Amb_Fountain"}) {
    const u32 at = data->sounds.AddDefault(1);
    data->sounds[at].header = SamplePlacement(24, f32(at) * -4.0f, 7000 + at);
    data->sounds[at].cue = Name::Intern(cue);
  }

  LevelFile file;
  ok = ok && StoreObjectData(*data, "Suburbs.ObjDt", file) &&
       NameStoredCollision(file, std::string(kSampleLevelFolder) + "/" + kSampleStaticShapeName);
  ok = ok && NameSampleMeshSets(file, *data);
  ok = ok && NameSampleGroundMeshSet(file);
  ok = ok && NameSampleLightTextures(file, *data);
  DestroyObjectData(data);
  if (!ok) {
    if (error) *error = "the object data could not be written";
    return false;
  }
  out.push_back(std::move(file));
  return true;
}

}  // namespace levelgen
