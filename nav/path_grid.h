// The path-search service as the level sees it: its start and stop (the
// world grid itself is the high-level graph's, nav/high_level_graph.h).
//
// Searches themselves are not built yet: start and stop only mark the
// service running; IsPathSearchServiceRunning reports it.
//
// Threads: the main thread. Failures: none.
#pragma once

void StartPathSearchService();
// Ends pending searches and frees the search state.
void StopPathSearchService();
bool IsPathSearchServiceRunning();
