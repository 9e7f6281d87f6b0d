// RegisterEnvironmentTypes: the one start-up registration of the
// environment's types, in the order the program and its data rely on:
//   1. the resource type "OceanData";
//   2. the frame renderer's shadow-caster size key (81);
//   3-5. the resource types "AmbTileData", "RndTileData" and
//      "QuadTileData" with their parameter records;
//   6. the name "DebugRenderEntity", kept for the debug shapes;
//   7. the resource type "ParticleSystemData";
//   8. the resource type "Weather" (and its TypesOfWeather names);
//   9. the type records "CoPointLight", "CoProjectedLight", "CoSoftShadow";
//   10. the RenderType names and the type record "CoDebugRender";
//   11. the type record "CoIncluder" and "EnableIncluder" in "game";
//   12. the type record "CoOccluder";
//   13. the type record "CoLight" and the noise its flicker reads.
// Resource types take their type indexes in this order. New environment
// types go in their place in the list (RegisterEnvironmentTypes's body).
//
// The program calls it before any resource type of its own is registered;
// the climate's registration calls it too, so every tool and test program
// that reads climates has the whole set. A second call does nothing.
// What it creates lives until exit and is released then, newest first (the
// records and names are function-local statics).
//
// Threads: the main thread, before any resource or worker thread starts.
// Failures: none reported; a full resource type table refuses a type with
// an ERROR line (the registry's own).
#pragma once

void RegisterEnvironmentTypes();
