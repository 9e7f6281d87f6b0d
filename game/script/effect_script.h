// The effect switches of the "game" script table: "StopEffect" (entity)
// and "StartEffect" (entity) turn an entity's CoEffect off and on. Each
// takes exactly one argument and returns nothing; another argument count,
// an entity the script host cannot find or one without an effect
// component leave everything as it was.
#pragma once

// Appends the functions to the "game" table (once).
void RegisterEffectScriptBindings();
