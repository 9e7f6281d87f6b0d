// The costume request queue: scripts ask for a costume for the player
// (party index 0) or a companion (index n > 0), and the game applies the
// requests once per frame (WispApp::Update). One request per index is
// kept, the latest; they are applied in ascending index order. Requests
// made while a battle runs or without a local player are dropped.
//
// Threads: any thread may queue; the queue has a critical section of its
// own. Processing takes the requests out under that lock and applies them
// outside it, so an equip that runs scripts which queue again does not
// touch the array being walked: such a request waits for the next frame.
// Failures: none; companions without an outfit component are skipped.
#pragma once

#include "core/text/name.h"
#include "core/types.h"

void QueueZuzirezRequest(s32 index, const Name& alias);
void ProcessZuzirezRequests();
// The number of requests waiting (for tests and the program's report).
u32 GetQueuedZuzirezRequestCount();
