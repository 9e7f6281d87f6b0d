/*
 * Keeps one file-local flag that start sets, stop clears and the query returns.
 */
#include "nav/path_grid.h"

namespace {

bool g_pathSearchRunning = false;

}  // namespace

void StartPathSearchService() { g_pathSearchRunning = true; }

void StopPathSearchService() { g_pathSearchRunning = false; }

bool IsPathSearchServiceRunning() { return g_pathSearchRunning; }
