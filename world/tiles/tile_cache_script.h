// The "debug" script functions that control the game world's tile cache:
// EmptyTileCache, RefillTileCache, RemoveDanglingTileResources, LoadTile
// (x, y, z), FlagTilesForReload and ReloadFlaggedTiles. Each works on the
// tile manager of the game world's physics world, does nothing without
// one, and returns nothing.
//
// Threads: the main thread (script calls). Failures: a wrong argument
// count for LoadTile does nothing; the others ignore their arguments.
#pragma once

// Appends the six functions to the "debug" table; a second call does
// nothing.
void RegisterTileCacheScriptBindings();
