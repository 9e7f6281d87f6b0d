// The street's ground as the picture shows it: one placed mesh of the
// ground slab kwmesh writes, wide enough to cover every tile, its top face
// at height 0 under the houses, trees and characters, so that the sun's
// shadows fall on it. It is only drawn: a placed mesh has no collision,
// and the ground the characters walk on stays the tiles' heightfields.
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace levelgen {
namespace {

// The ground's placement id, apart from the houses' (2000 on) and the
// trees' (3000 on).
constexpr u32 kSampleGroundPlacementId = 2500;

PlacementHeader SampleGroundHeader() {
  PlacementHeader header;
  header.scale = kSampleGroundSize;
  header.placementId = kSampleGroundPlacementId;
  // Not a mesh instance of the street (flag bit 0 clear), so it casts no
  // sun shadow: a flat ground under everything has none to cast, and in the
  // cascades its 320 m slab only shadowed what stands on it.
  header.flags = 0;
  return header;
}

}  // namespace

bool AddSampleGroundPlacement(ObjectData& data) {
  MeshPlacement ground;
  ground.header = SampleGroundHeader();
  data.meshes[kSampleGroundSection].PushBack(ground);
  const f32 half = kSampleGroundSize / 2;
  ObjectDataBounds& bounds = data.bounds[kSampleGroundSection];
  bounds.minimum[0] = -half;
  bounds.minimum[1] = -0.001f * kSampleGroundSize;
  bounds.minimum[2] = -half;
  bounds.maximum[0] = half;
  bounds.maximum[1] = 0;
  bounds.maximum[2] = half;
  return true;
}

bool NameSampleGroundMeshSet(LevelFile& file) {
  return NameMeshSet(file, SampleGroundHeader(), kSampleGroundMeshSet);
}

}  // namespace levelgen
