// The sample trick-or-treat door and the sample chest, a few steps south
// of the player start, where neither the recorded walk nor the driven
// play-through's start brings the player within reach of them by chance.
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace levelgen {

bool AddSampleVisitPlacements(ObjectData& data) {
  // Both are crate-sized boxes standing on the relief.
  return AddGlobalPlacement(data, "Door_Sample", "Door_Sample", kSampleDoorX, kSampleDoorZ, 190,
                            f32(SampleReliefHeight(kSampleDoorX, kSampleDoorZ) + 0.5)) &&
         AddGlobalPlacement(data, "Chest_Sample", "Chest_Sample", kSampleChestX, kSampleChestZ, 191,
                            f32(SampleReliefHeight(kSampleChestX, kSampleChestZ) + 0.5));
}

}  // namespace levelgen
