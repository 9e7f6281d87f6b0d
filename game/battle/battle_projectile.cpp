#include "game/battle/battle_projectile.h"

bool LaunchBattleProjectile(Entity* projectile, Entity* target, Entity* shooter) {
  (void)projectile;
  (void)target;
  (void)shooter;
  return false;
}
