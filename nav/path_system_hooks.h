// The navigation's side of a simulation step (the NavigationHooks slot of
// object/simulation/hooks/navigation_hooks.h): in every world, the
// obstacle-avoidance batches around the avoidance list and, after them,
// the navigation components' movement tasks; in the
// game world, after
// the rules, the graph path results are delivered; at the end of the tick,
// while the path system is started and path finding enabled, the path
// obstructions, the queued path regions, the high-level searches and the
// dispatch of graph searches run, and then the high-level results are
// always delivered.
//
// Ownership: one adapter for the process; the program installs it at
// start-up and removes it before it ends. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

void InstallNavigationHooks();
void RemoveNavigationHooks();
