// The sample level's breakable props and loose candy: a row east of the
// player start, off the recorded walk and the driven round's teleports, so
// that neither changes what they meet. A smashable pumpkin stands first,
// then two pieces of loose candy lie on along the same line.
#include "tools/levelgen/level_writers.h"

namespace levelgen {

bool AddBreakableSamplePlacements(ObjectData& data) {
  struct Placed {
    const char* name;
    const char* prototype;
    f32 x, z;
    u32 id;
  };
  static const Placed kPlaced[] = {
      {"Pumpkin_Smash_01", "Pumpkin_Smashable", 10, 4, 187},
      {"Candy_Loose_01", "Candy_Loose", 11.5f, 4, 188},
      {"Candy_Loose_02", "Candy_Loose", 13, 4, 189},
  };
  for (const Placed& placed : kPlaced)
    if (!AddGlobalPlacement(data, placed.name, placed.prototype, placed.x, placed.z, placed.id,
                            f32(SampleReliefHeight(placed.x, placed.z))))
      return false;
  return true;
}

}  // namespace levelgen
