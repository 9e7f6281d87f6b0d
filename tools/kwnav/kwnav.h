// kwnav: writes the path tiles ("PathTileData", ".PthTd") of the sample
// level "Worlds/LV_Suburbs" from the tiles' heightfields and the
// hand-written sources in data/NavSources (blocked footprints, nav meshes
// as triangles).
//
// The tiles are built with the engine's own code: loaded from their
// blocks, placed in a world grid of the level's 5 x 5 tiles, attached to
// their neighbours, and re-evaluated by one region update over the whole
// level, which builds the cells from the heightfields (footprints stay
// blocked), the clearances, the links across block borders and the cost
// tables; then written with the path tile writer. A nav mesh's
// neighbours, walls, clearances and lookup grid are derived from its
// triangles, and the terrain blocks under it list it as covering; each of
// its exits becomes a portal to the ground beyond it, with an entrance on
// either side.
//
// The same sources give the same bytes. Threads: the calling thread only
// (the world grid is process-wide). Failures: false and a message.
#pragma once

#include <string>
#include <utility>
#include <vector>

class NavigationSystemGraph;

namespace kwnav {

struct NavFile {
  std::string path;  // below the data folder
  std::vector<unsigned char> bytes;
};

// Reads "<data>/NavSources/LV_Suburbs.nav" and the 25 "Htfld" files of
// "<data>/Worlds/LV_Suburbs/Tiles" and makes the 25 path tiles.
bool WriteSamplePathTiles(const std::string& dataFolder, std::vector<NavFile>* out, std::string* error);

// Where the sample level places a tile: x and z of its origin.
std::pair<float, float> SampleTileOrigin(int column, int row);

// The path of the tile's path data below the data folder (and, without
// the extension, its resource name).
std::string SamplePathTileName(int column, int row);

// A navigation-system graph written by hand: chains of named waypoints and
// junctions listing (chain, index) places. Directions, lengths, ids and
// MaxSegmentLength follow from the positions.
struct WaypointSource {
  std::string name;
  float x = 0, y = 0, z = 0;
};
struct WaypointGraphSource {
  std::vector<std::vector<WaypointSource>> chains;
  std::vector<std::vector<std::pair<unsigned, unsigned>>> junctions;
};

// Fills `out` (which should be empty) from the source; a junction place
// naming no waypoint is left out.
void BuildWaypointGraph(const WaypointGraphSource& source, NavigationSystemGraph* out);
// The graph's binary form, words swapped when `bigEndian`.
std::vector<unsigned char> WaypointGraphBytes(const WaypointGraphSource& source, bool bigEndian = false);

// The sample level's graph: along the street of houses and past the
// fountain, the two chains meeting by the lamp.
WaypointGraphSource SampleWaypointGraph();
// Its resource name, "Worlds/LV_Suburbs/LV_Suburbs", and file below the
// data folder.
extern const char* const kSampleWaypointGraphName;
std::string SampleWaypointGraphPath();

}  // namespace kwnav
