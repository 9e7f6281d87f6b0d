// The "game" script library: placing and turning entities, distances and
// area queries, physics impulses, prototypes and animation, players and
// teams, camera shake, the screen fade and overlay, effects, the
// simulation clock, the world state, save housekeeping and per-visual-type
// render tuning; with input.SetEntityForVG, anim.SetMaster,
// debug.GetPlayer, rs.RegisterPackfile and rs.SetLocalizedPackFile.
// game.GetDomain is the object model's domain.GetDomainFromEntity;
// SetMaxTicks and GetMaxTicks are the object model's own.
//
// RegisterGameScriptBindings fills the binding tables (once per process)
// and registers the component classes the library reads, so that entities
// cache them; call it before the main script state is built and before any
// entity exists.
//
// Every function checks its argument count first and gives no result and
// no effect when it does not match, when an entity does not resolve or
// when the component it needs is missing. The game world is simulation
// world 0.
//
// Threads: the main thread. Failures: no function raises a script error.
#pragma once

void RegisterGameScriptBindings();
