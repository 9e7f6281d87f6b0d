/*
 * Turns calls from Lua scripts into calls on the camera manager, the chase camera's controller and
 * the fixed camera's controller. An entity or player index on the Lua stack leads to a player, the
 * player to its camera stack, and a slot of that stack to a camera entity and its component. Null
 * travels along that chain untested by the callers in between, so one test at the end is enough.
 * Arguments are checked before anything is changed, and the number returned tells Lua how many
 * results were pushed.
 */
#include "camera/camera_script.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "camera/fixed_camera_controller.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"

namespace {

// Null until SetRenderMeshSphereSource is called, so it is tested before each use.
RenderMeshSphereSource g_sphereSource = nullptr;

// The top of the stack equals the argument count only while nothing has been pushed, so the
// helpers that use this must run before a function pushes its result.
int ArgCount(lua_State* state) { return lua_gettop(state); }

// A number argument; false for one that is not finite.
bool ArgFloat(lua_State* state, int index, f32& out) {
  // Lua converts a value that is no number to 0, so nil or a table passes here as 0. Callers that
  // must tell the difference ask lua_isnumber first. The output is written even when the answer is
  // false.
  out = f32(lua_tonumber(state, index));
  return std::isfinite(out);
}

// Stops at the first refused number, leaving the later elements unwritten, so the array may be
// used only after true.
bool ArgFloats(lua_State* state, int first, int count, f32* out) {
  for (int i = 0; i < count; ++i)
    if (!ArgFloat(state, first + i, out[i])) return false;
  return true;
}

// By Lua's rules only nil and false are untrue: a script that passes 0 sets the flag. An absent
// argument leaves it clear.
bool ArgFlag(lua_State* state, int index) { return ArgCount(state) >= index && lua_toboolean(state, index) != 0; }

Entity* ArgEntity(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// The player of an optional index argument: the script's player for an
// absent, nil or negative index; null beyond the list.
Entity* ArgPlayer(lua_State* state, int index) {
  SessionHooks& session = GetSessionHooks();
  s32 player = -1;
  // The conversion drops the fraction toward zero: 1.9 picks player 1, and -0.5 becomes player 0,
  // not the script's own player.
  if (ArgCount(state) >= index && !lua_isnil(state, index)) player = s32(lua_tonumber(state, index));
  if (player < 0) player = session.GetLocalPlayerIndex();
  // Comes after the fallback, so it also covers a local index that is negative or past the list.
  // Without a local player even an explicit index gives null.
  if (!session.HasLocalPlayer() || player < 0 || u32(player) >= session.GetPlayerCount()) return nullptr;
  return session.GetPlayerEntity(u32(player));
}

// Accepts a null player, so the results of ArgPlayer and ArgEntity can be passed in directly.
CameraStack* PlayerStack(Entity* player) {
  CameraManager* manager = CameraManager::Get();
  return manager != nullptr && player != nullptr ? manager->FindViewerStack(player) : nullptr;
}

// The chase camera's controller of the viewer argument.
CoCameraController* ViewerController(lua_State* state, int index) {
  CameraStack* stack = PlayerStack(ArgEntity(state, index));
  Entity* chase = stack != nullptr ? stack->slots[0].camera.Get() : nullptr;
  return chase != nullptr ? chase->GetComponent<CoCameraController>() : nullptr;
}

// The slot is used as an index unchecked; the callers pass 0 and 2. With no camera there the
// script gets no result, where GetCamera would give it nil.
int PushSlot(lua_State* state, s32 slot) {
  CameraStack* stack = PlayerStack(ArgPlayer(state, 1));
  Entity* camera = stack != nullptr ? stack->slots[slot].camera.Get() : nullptr;
  if (camera == nullptr) return 0;
  lua_pushlightuserdata(state, camera);
  return 1;
}

int GetCamera(lua_State* state) {
  if (ArgCount(state) > 1) return 0;
  CameraManager* manager = CameraManager::Get();
  Entity* player = ArgPlayer(state, 1);
  PushPointerOrNil(manager != nullptr && player != nullptr ? manager->GetViewerCamera(player) : nullptr, state);
  return 1;
}

int GetChaseCamera(lua_State* state) { return ArgCount(state) > 1 ? 0 : PushSlot(state, 0); }

int GetScriptCamera(lua_State* state) { return ArgCount(state) > 1 ? 0 : PushSlot(state, 2); }

// x, y, z, viewer [, flag] [, field of view]: a hint to or from a position.
int HintPosition(lua_State* state, bool from) {
  const int args = ArgCount(state);
  if (args < 4 || args > 6) return 0;
  f32 p[3];
  f32 fov = 0.0f;
  // Arguments go by position, so a script that wants a field of view must also pass the flag
  // before it. Otherwise the field of view stays 0.
  if (!ArgFloats(state, 1, 3, p) || (args >= 6 && !ArgFloat(state, 6, fov))) return 0;
  Entity* viewer = ArgEntity(state, 4);
  CoCameraController* controller = ViewerController(state, 4);
  if (controller == nullptr) return 0;
  const vec3 position(p[0], p[1], p[2]);
  const vec3 zero(0.0f, 0.0f, 0.0f);
  // A hint from a position passes it as the second vector, together with the viewer; a hint to a
  // position passes it as the first, with no entity. The vector not in use is zero.
  if (from)
    controller->CameraHint(viewer, zero, position, false, true, fov, ArgFlag(state, 5));
  else
    controller->CameraHint(nullptr, position, zero, false, false, fov, ArgFlag(state, 5));
  return 0;
}

int CameraHintToPosition(lua_State* state) { return HintPosition(state, false); }

int CameraHintFromPosition(lua_State* state) { return HintPosition(state, true); }

int CameraHintFromPositionToPosition(lua_State* state) {
  const int args = ArgCount(state);
  if (args < 7 || args > 9) return 0;
  f32 p[6];
  f32 fov = 0.0f;
  if (!ArgFloats(state, 1, 6, p) || (args >= 9 && !ArgFloat(state, 9, fov))) return 0;
  CoCameraController* controller = ViewerController(state, 7);
  if (controller == nullptr) return 0;
  // The script names the start first, the controller takes the destination first: 1, 2, 3, 4, 5, 6
  // is passed on as (4, 5, 6), then (1, 2, 3).
  controller->CameraHint(nullptr, vec3(p[3], p[4], p[5]), vec3(p[0], p[1], p[2]), true, true, fov,
                         ArgFlag(state, 8));
  return 0;
}

int CameraHintFromSourceCamera(lua_State* state) {
  const int args = ArgCount(state);
  if (args < 2 || args > 4) return 0;
  f32 blend = 1.0f;
  if (args >= 4 && !ArgFloat(state, 4, blend)) return 0;
  Entity* source = ArgEntity(state, 1);
  CoCameraController* controller = ViewerController(state, 2);
  if (source == nullptr || controller == nullptr) return 0;
  controller->CameraHintFromSourceCamera(source, ArgFlag(state, 3), blend);
  return 0;
}

int CameraHintSecondary(lua_State* state) {
  const int args = ArgCount(state);
  if (args < 2 || args > 3) return 0;
  Entity* target = ArgEntity(state, 1);
  CoCameraController* controller = ViewerController(state, 2);
  if (target == nullptr || controller == nullptr) return 0;
  const vec3 zero(0.0f, 0.0f, 0.0f);
  controller->CameraHint(target, zero, zero, false, false, 0.0f, ArgFlag(state, 3));
  return 0;
}

int CameraHintClear(lua_State* state) {
  if (ArgCount(state) != 1) return 0;
  if (CoCameraController* controller = ViewerController(state, 1)) controller->CameraHintClear();
  return 0;
}

int CameraSnapToIdeal(lua_State* state) {
  if (ArgCount(state) != 1) return 0;
  if (CoCameraController* controller = ViewerController(state, 1)) controller->SnapToIdeal();
  return 0;
}

int IsEntityVisible(lua_State* state) {
  const int args = ArgCount(state);
  if (args < 2 || args > 3) return 0;
  Entity* entity = ArgEntity(state, 1);
  Entity* viewer = ArgEntity(state, 2);
  if (entity == nullptr || viewer == nullptr) return 0;
  Sphere sphere;
  CoCamera* camera = CameraManager::GetViewerCoCamera(viewer);
  bool visible = false;
  // The order matters: the source is called only once it is known to exist, and the sphere is read
  // only after the source has filled it.
  if (camera != nullptr && g_sphereSource != nullptr && g_sphereSource(entity, sphere)) {
    const CameraViewInfo view = camera->GetReferenceView();
    visible = ArgFlag(state, 3) ? CameraViewInfo::IsSphereInView(sphere, view)
                                : CameraViewInfo::IsSphereVisible(sphere, view);
  }
  lua_pushboolean(state, visible ? 1 : 0);
  return 1;
}

// camera [, look target] [, time scale] [, offset x, y, z]: the fixed
// camera becomes the local player's custom camera.
int SetCustomCamera(lua_State* state) {
  const int args = ArgCount(state);
  if (args < 1 || args > 6) return 0;
  Entity* camera = ArgEntity(state, 1);
  if (camera == nullptr) return 0;
  Entity* target = nullptr;
  // Nil skips the target, but a target that was given and does not resolve refuses the whole call.
  if (args >= 2 && !lua_isnil(state, 2)) {
    target = ArgEntity(state, 2);
    if (target == nullptr) return 0;
  }
  f32 scale = 1.0f;
  if (args >= 3 && !lua_isnil(state, 3) && !(lua_isnumber(state, 3) && ArgFloat(state, 3, scale))) return 0;
  f32 offset[3] = {0.0f, 0.0f, 0.0f};
  // A nil x skips the whole offset, even if y and z follow. With five arguments x and y are read
  // and z stays 0.
  if (args >= 4 && !lua_isnil(state, 4))
    for (int i = 0; i < 3 && 4 + i <= args; ++i)
      if (!lua_isnil(state, 4 + i) && !(lua_isnumber(state, 4 + i) && ArgFloat(state, 4 + i, offset[i]))) return 0;
  if (auto* fixed = camera->GetComponent<CoFixedCameraController>())
    fixed->Activate(scale, target, vec3(offset[0], offset[1], offset[2]));
  return 0;
}

// [delete camera]: back to the player's own cameras at full pace.
int RemoveCustomCamera(lua_State* state) {
  if (ArgCount(state) > 1) return 0;
  CameraManager* manager = CameraManager::Get();
  CameraStack* stack = manager != nullptr ? manager->GetLocalPlayerStack() : nullptr;
  Entity* previous = stack != nullptr ? stack->ClearCustomCamera() : nullptr;
  if (previous != nullptr && ArgFlag(state, 1)) previous->QueueDelete();
  // Runs even when there was no stack or custom camera to clear, so the time scale is reset either
  // way.
  CoFixedCameraController::SetWorldTimeScale(1.0f);
  return 0;
}

}  // namespace

void SetRenderMeshSphereSource(RenderMeshSphereSource source) { g_sphereSource = source; }

void RegisterCameraScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  static const ScriptBindingEntry kEntries[] = {
      {"GetCamera", &GetCamera},
      {"GetChaseCamera", &GetChaseCamera},
      {"GetScriptCamera", &GetScriptCamera},
      {"CameraHintToPosition", &CameraHintToPosition},
      {"CameraHintFromPosition", &CameraHintFromPosition},
      {"CameraHintFromPositionToPosition", &CameraHintFromPositionToPosition},
      {"CameraHintFromSourceCamera", &CameraHintFromSourceCamera},
      {"CameraHintSecondary", &CameraHintSecondary},
      {"CameraHintClear", &CameraHintClear},
      {"CameraSnapToIdeal", &CameraSnapToIdeal},
      {"IsEntityVisible", &IsEntityVisible},
      {"SetCustomCamera", &SetCustomCamera},
      {"RemoveCustomCamera", &RemoveCustomCamera},
  };
  for (const ScriptBindingEntry& entry : kEntries) g_gameScriptBindings.Append(entry.name, entry.function);
}
