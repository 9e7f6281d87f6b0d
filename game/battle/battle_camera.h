// The battle camera's entry points the flow and the actors call. The
// camera operators themselves (where the "BattleCam" stands and looks) are
// the battle camera's; until they exist these keep only whether the camera
// runs and which slot acted last.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/types.h"

void StartBattleCamera();
void TickBattleCamera(f32 dt);
void StopBattleCamera();
bool IsBattleCameraActive();
// The slot that acts or reacts now (the "auto" anchors follow it).
void NotifyBattleCameraActor(s32 slot);
// The same, only while the camera runs.
void NotifyBattleCameraActorIfActive(s32 slot);
s32 GetBattleCameraActorSlot();
