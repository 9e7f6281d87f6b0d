// The sample level's travel pieces, north-west of the street and away from
// the round's paths: a zipline from a rooftop ("Zipline_Top", 8 units up)
// down to its end point ("Zipline_End"), a teleport volume
// ("Teleport_Portal") that sends players to its locator
// ("Teleport_Locator"), and a cart line of two stations ("Station_A",
// "Station_B") with their docks.
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace levelgen {

const char kSampleTravelPrototypes[] =
    "Prototype ZiplineTop : BaseEntity { }\n"
    "Prototype ZiplineEnd : BaseEntity { }\n"
    "Prototype TeleportPortal : BaseEntity { }\n"
    "Prototype TeleportLocator : BaseEntity { }\n"
    "Prototype CartStationA : BaseEntity { }\n"
    "Prototype CartStationB : BaseEntity { }\n"
    "Prototype CartDock : BaseEntity { }\n";

bool AddSampleTravelPlacements(ObjectData& data) {
  const f32 x = kSampleTravelX;
  const f32 z = kSampleTravelZ;
  return AddGlobalPlacement(data, "Zipline_Top", "ZiplineTop", x, z, 170, 8) &&
         AddGlobalPlacement(data, "Zipline_End", "ZiplineEnd", x, z + 20, 171) &&
         AddGlobalPlacement(data, "Teleport_Portal", "TeleportPortal", x - 20, z, 172) &&
         AddGlobalPlacement(data, "Teleport_Locator", "TeleportLocator", x - 20, z + 30, 173) &&
         AddGlobalPlacement(data, "Station_A", "CartStationA", x + 12, z, 174) &&
         AddGlobalPlacement(data, "Station_A_Dock", "CartDock", x + 15, z, 175) &&
         AddGlobalPlacement(data, "Station_B", "CartStationB", x + 12, z + 40, 176) &&
         AddGlobalPlacement(data, "Station_B_Dock", "CartDock", x + 15, z + 40, 177);
}

}  // namespace levelgen
