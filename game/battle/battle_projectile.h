// The battle projectile's launch, as the battle actor calls it: the flight
// belongs to the entity's CoBattleProjectile (co_battle_projectile.h).
//
// Threads: the thread that steps the worlds. Failures: false when the
// projectile cannot fly; the entity is then already marked for deletion.
#pragma once

class Entity;

// Starts the projectile entity's flight from the shooter to the target;
// false (and the entity marked for deletion) when it has no projectile
// component or its launch stops early.
bool LaunchBattleProjectile(Entity* projectile, Entity* target, Entity* shooter);
