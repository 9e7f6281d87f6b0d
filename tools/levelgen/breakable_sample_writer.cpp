// The sample level's breakable props and loose candy: a row in the street
// east of the village gate, in front of the second house, off the recorded
// walk and the other stops of the driven round and out of the gate
// trigger's reach. A smashable pumpkin stands first, then two pieces of
// loose candy lie on along the same line.
#include "tools/levelgen/level_writers.h"

namespace levelgen {

bool AddBreakableSamplePlacements(ObjectData& data) {
  struct Placed {
    const char* name;
    const char* prototype;
    f32 x, z;
    u32 id;
    f32 lift;  // above the ground: the pumpkin's box is a unit high
  };
  static const Placed kPlaced[] = {
      {"Pumpkin_Smash_01", "Pumpkin_Smashable", 14, 4.5f, 187, 0.5f},
      {"Candy_Loose_01", "Candy_Loose", 15.5f, 4.5f, 188, 0},
      {"Candy_Loose_02", "Candy_Loose", 17, 4.5f, 189, 0},
  };
  for (const Placed& placed : kPlaced)
    if (!AddGlobalPlacement(data, placed.name, placed.prototype, placed.x, placed.z, placed.id,
                            f32(SampleReliefHeight(placed.x, placed.z) + placed.lift)))
      return false;
  return true;
}

}  // namespace levelgen
