// The main thread's share of resource loading in the frame loop.
//
// Loading is spread over frames: at the start of each update the main
// thread builds at most one object of the types it owns and carries out at
// most two of their deferred unloads; later in the update it moves the
// table's service counter on and retires one finished load; after the
// frame it does that four times more and then builds up to 10 objects of
// its own types and carries out up to 100 deferred unloads. Nothing here
// waits.
//
// While the main thread waits for every pending load (WaitForAllPending),
// it handles the window's waiting events between its polls; the
// application installs that pump at start-up and removes it at shutdown.
//
// Threads: the main thread. Without an instance table the calls do
// nothing.
#pragma once

// Update step 1: ServiceConstructionQueue(table, none, 1, 2, no block).
void ServiceResourcesAtUpdateStart();
// Service counter + 1, then FinishLoads(table, no wait, 1).
void RetireResourceLoads();
// Four times RetireResourceLoads, then ServiceConstructionQueue(table,
// none, 10, 100, no block).
void ServiceResourcesAfterFrame();

// Installs (or removes) PumpMessages as the loader's pump.
void InstallLoadingMessagePump();
void RemoveLoadingMessagePump();
