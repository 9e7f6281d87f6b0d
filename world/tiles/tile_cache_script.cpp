/*
 * Binds Lua functions to the tile manager's cache operations. Each binding looks the manager up
 * afresh when called, so no pointer is kept from one level to the next, and forwards to one
 * method. The 0 they return tells Lua that no results were pushed.
 */
#include "world/tiles/tile_cache_script.h"

#include <lua.h>

#include "core/math/vector.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "world/tiles/tile_manager.h"

namespace {

// The cast is unchecked: it relies on the game world's tile manager being a TileManager.
TileManager* TileCacheScriptManager() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? static_cast<TileManager*>(manager->GetGameWorldTileManager()) : nullptr;
}

int EmptyTileCacheScript(lua_State*) {
  if (TileManager* tiles = TileCacheScriptManager()) tiles->EmptyTileCache();
  return 0;
}

int RefillTileCacheScript(lua_State*) {
  if (TileManager* tiles = TileCacheScriptManager()) tiles->RefillTileCache();
  return 0;
}

int RemoveDanglingTileResourcesScript(lua_State*) {
  if (TileManager* tiles = TileCacheScriptManager()) tiles->RemoveDanglingTileResources(false);
  return 0;
}

int LoadTileScript(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  TileManager* tiles = TileCacheScriptManager();
  if (tiles == nullptr) return 0;
  // lua_tonumber yields 0 for an argument that is not convertible to a number, so ("a", 0, 5)
  // loads at (0, 0, 5).
  tiles->LoadTileAt(vec3(f32(lua_tonumber(state, 1)), f32(lua_tonumber(state, 2)), f32(lua_tonumber(state, 3))));
  return 0;
}

int FlagTilesForReloadScript(lua_State*) {
  if (TileManager* tiles = TileCacheScriptManager()) tiles->FlagTilesForReload();
  return 0;
}

int ReloadFlaggedTilesScript(lua_State*) {
  if (TileManager* tiles = TileCacheScriptManager()) tiles->ReloadFlaggedTiles();
  return 0;
}

}  // namespace

void RegisterTileCacheScriptBindings() {
  // The flag lasts for the whole process, so registration is not repeated for a later level.
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_debugScriptBindings.Append("EmptyTileCache", &EmptyTileCacheScript);
  g_debugScriptBindings.Append("RefillTileCache", &RefillTileCacheScript);
  g_debugScriptBindings.Append("RemoveDanglingTileResources", &RemoveDanglingTileResourcesScript);
  g_debugScriptBindings.Append("LoadTile", &LoadTileScript);
  g_debugScriptBindings.Append("FlagTilesForReload", &FlagTilesForReloadScript);
  g_debugScriptBindings.Append("ReloadFlaggedTiles", &ReloadFlaggedTilesScript);
}
