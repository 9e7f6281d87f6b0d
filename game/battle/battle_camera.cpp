#include "game/battle/battle_camera.h"

namespace {
bool g_active = false;
s32 g_actorSlot = -1;
}  // namespace

void StartBattleCamera() {
  g_active = true;
  g_actorSlot = -1;
}

void TickBattleCamera(f32 dt) { (void)dt; }

void StopBattleCamera() {
  g_active = false;
  g_actorSlot = -1;
}

bool IsBattleCameraActive() { return g_active; }

void NotifyBattleCameraActor(s32 slot) { g_actorSlot = slot; }

void NotifyBattleCameraActorIfActive(s32 slot) {
  if (g_active) NotifyBattleCameraActor(slot);
}

s32 GetBattleCameraActorSlot() { return g_actorSlot; }
