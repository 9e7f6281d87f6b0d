#include "render/environment/amb_tile_data.h"
#include "render/environment/quad_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "render/environment/tile_render_refs.h"

void RegisterTileRenderTypes() {
  RegisterAmbientMeshTypes();
  RegisterRndTileDataTypes();
  RegisterQuadTileDataTypes();
}
