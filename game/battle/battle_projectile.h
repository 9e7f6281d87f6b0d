// The battle projectile's launch, as the battle actor calls it: the flight
// belongs to the projectile's component. Until that exists no entity has
// one, and nothing is launched.
//
// Threads: the thread that steps the worlds. Failures: false when the
// projectile cannot fly.
#pragma once

class Entity;

// Starts the projectile entity's flight from the shooter to the target;
// false when the entity has no projectile component.
bool LaunchBattleProjectile(Entity* projectile, Entity* target, Entity* shooter);
