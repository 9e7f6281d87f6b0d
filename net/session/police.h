// The policing rules of a network session: how much packet loss a link
// may show, and which peer the host removes when the peers' reports show
// faults. Pure functions over the peer table; the session applies them.
//
// Threads: main thread (no state of their own). Failures: none.
#pragma once

#include "core/types.h"

class NetPeerTable;

// The packet loss a link may show: 10 for a missing connection, the local
// slot or a connection at most 10 s old; 80 / age + 2 below 320 s; 2.25
// from then on (the pieces meet at 10 s and 320 s).
f32 PoliceLossAllowance(bool missingOrLocal, f32 ageSeconds);

// Faults reported against `slot`: one per reporter whose round trip to it
// is above `latencyLimit` and one per reporter whose loss to it exceeds
// its allowance. Only slots that hold a peer collect faults.
u32 CountPoliceFaults(const NetPeerTable& peers, s32 slot, s32 latencyLimit);

// The slot to remove, or -1 when no slot has a fault (or a tie among the
// most faulty slots gives none a positive score). Among tied slots the
// one whose mean round trip rises furthest above the limit wins, then a
// loss score may overrule it.
s32 ChoosePoliceTarget(const NetPeerTable& peers, s32 latencyLimit);
