// The sample level's ground materials: a 64 x 64 cell map of the street
// area. Lawns are grass, the street concrete, the yards dirt; the fountain
// square holds water, rock, sand and a wooden deck.
#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "tools/levelgen/level_writers.h"
#include "world/surface/physical_surface_map.h"

namespace levelgen {
namespace {

// Surface values (physical material types).
constexpr u16 kSampleDirt = 2;
constexpr u16 kSampleRock = 5;
constexpr u16 kSampleWood = 9;
constexpr u16 kSampleConcrete = 12;
constexpr u16 kSampleGrass = 13;
constexpr u16 kSampleWater = 17;
constexpr u16 kSampleSand = 21;

constexpr u16 SampleLeaf(u16 material) { return u16(0x4000 | material); }

}  // namespace

bool WriteSampleSurfaceMap(std::vector<LevelFile>& out, std::string* error) {
  PhysicalSurfaceMap map;
  PackedQuadTree<unsigned char, 1>& tree = map.CoverageMap;
  tree.width = kSampleSurfaceMapSize;
  tree.height = kSampleSurfaceMapSize;
  // Children in the order (low x, low z), (high x, low z), (low x, high z),
  // (high x, high z); node 1 is the street corner, node 2 the fountain.
  const PackedQuadTree<unsigned char, 1>::Node nodes[] = {
      {{SampleLeaf(kSampleGrass), 1, SampleLeaf(kSampleDirt), 2}},
      {{SampleLeaf(kSampleConcrete), SampleLeaf(kSampleConcrete), SampleLeaf(kSampleGrass), SampleLeaf(kSampleWood)}},
      {{SampleLeaf(kSampleRock), SampleLeaf(kSampleWater), SampleLeaf(kSampleGrass), SampleLeaf(kSampleSand)}},
  };
  for (const auto& node : nodes) tree.nodes.PushBack(node);
  if (tree.nodes.Count() != sizeof(nodes) / sizeof(nodes[0])) {
    if (error) *error = "no memory for the surface map";
    return false;
  }
  Array<u8> bytes(kMEMTAG_PhysicsData);
  WriteSurfaceMapToBytes(map, bytes);
  LevelFile file{std::string(kSampleLevelFolder) + "/" + kSampleSurfaceMapFile, {}};
  file.bytes.assign(bytes.begin(), bytes.end());
  out.push_back(std::move(file));
  return true;
}

}  // namespace levelgen
