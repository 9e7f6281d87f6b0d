// The registration slots through which the simulation worlds and the
// simulation manager reach the subsystems above the object model: the
// input gateway, the game session, physics, animation poses, navigation,
// the scene graph, cutscenes, levels, the application's debug overlays,
// the resource system and the render mesh's scale (effects). The object model owns each interface (in
// object/simulation/hooks/), as a class whose operations do nothing, and
// the subsystem above implements it and installs it at start-up; a
// slot starts with such a do-nothing instance, so the object model runs on
// its own (tests, headless runs) and every later subsystem fills its slot
// at start-up.
//
// Ownership: a slot borrows the object it is given; the installer keeps it
// alive until it installs another one or null (which restores the
// do-nothing instance).
// Threads: install from the main thread while no world steps; the getters
// are read on the thread that steps the worlds.
// Failures: none; a getter always answers an object.
#pragma once

class AppSimHooks;
class CutsceneHooks;
class EffectsHooks;
class InputGatewayHooks;
class LevelHooks;
class NavigationHooks;
class PhysicsHooks;
class PoseHooks;
class ResourceSimHooks;
class SceneHooks;
class SessionHooks;

void SetInputGatewayHooks(InputGatewayHooks* hooks);
InputGatewayHooks& GetInputGatewayHooks();
void SetSessionHooks(SessionHooks* hooks);
SessionHooks& GetSessionHooks();
void SetPhysicsHooks(PhysicsHooks* hooks);
PhysicsHooks& GetPhysicsHooks();
void SetPoseHooks(PoseHooks* hooks);
PoseHooks& GetPoseHooks();
void SetNavigationHooks(NavigationHooks* hooks);
NavigationHooks& GetNavigationHooks();
void SetSceneHooks(SceneHooks* hooks);
SceneHooks& GetSceneHooks();
void SetCutsceneHooks(CutsceneHooks* hooks);
CutsceneHooks& GetCutsceneHooks();
void SetLevelHooks(LevelHooks* hooks);
LevelHooks& GetLevelHooks();
void SetAppSimHooks(AppSimHooks* hooks);
AppSimHooks& GetAppSimHooks();
void SetResourceSimHooks(ResourceSimHooks* hooks);
ResourceSimHooks& GetResourceSimHooks();
void SetEffectsHooks(EffectsHooks* hooks);
EffectsHooks& GetEffectsHooks();
