/*
 * Keeps the one process-wide session link as a plain pointer; installing null removes it.
 */
#include "net/lockstep/lockstep_session_link.h"

namespace {
LockstepSessionLink* g_lockstepSessionLink = nullptr;
}  // namespace

LockstepSessionLink* GetLockstepSessionLink() { return g_lockstepSessionLink; }

void SetLockstepSessionLink(LockstepSessionLink* link) { g_lockstepSessionLink = link; }
