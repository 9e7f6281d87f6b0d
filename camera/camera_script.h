// The camera functions of the "game" script library: fetching a player's
// cameras, camera hints to the chase camera's controller, snapping it and
// the visibility test of an entity's render mesh in the viewer's 16:9
// reference view; switching the local player to a fixed camera and back
// ("SetCustomCamera", "RemoveCustomCamera", fixed_camera_controller.h).
//
// Every function checks its argument count first and returns without
// results outside its range, for entities that do not resolve, for viewers
// without a chase camera controller and for numbers that are not finite.
// Player indices pick the entry of the current rules' player list; absent,
// nil or negative picks the script's player (the local player).
//
// The visibility test reads an entity's world bounding sphere from the
// render-mesh source the effects code installs (SetRenderMeshSphereSource);
// without a source, a render mesh or a camera it answers false.
//
// Threads: the main thread. Failures: no function raises a script error.
#pragma once

#include "core/math/bounds.h"

class Entity;

// Appends the functions to the "game" binding table; once per process.
void RegisterCameraScriptBindings();

// The world sphere of the entity's render mesh: false without one.
using RenderMeshSphereSource = bool (*)(Entity* entity, Sphere& out);
void SetRenderMeshSphereSource(RenderMeshSphereSource source);
