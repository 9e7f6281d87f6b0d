// The "game" script functions of the player controller and the
// inventory's view of the costume power.
#include "game/player/co_controller_wisp_player.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "game/interaction/co_interaction.h"
#include "game/player/inventory/co_inventory.h"
#include "object/entity/co_transform.h"
#include "object/script/script_binding_table.h"
#include "physics/co_physics.h"

namespace {

Entity* EntityArgument(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

CoControllerWispPlayer* PlayerArgument(lua_State* state) {
  Entity* entity = EntityArgument(state, 1);
  return entity != nullptr ? entity->GetComponent<CoControllerWispPlayer>() : nullptr;
}

// The switch functions: (entity, flag), exactly two arguments.
template <bool CoControllerWispPlayer::*Flag>
int SetPlayerFlag(lua_State* state) {
  // A call with the wrong number of arguments changes nothing and returns no values to Lua.
  if (lua_gettop(state) != 2) return 0;
  if (CoControllerWispPlayer* controller = PlayerArgument(state)) controller->*Flag = LuaToBool(2, state);
  return 0;
}

// The movement switches stop the body first, as the base velocity setter
// does, whatever the physics class.
template <bool CoControllerWispPlayer::*Flag>
int SetPlayerFlagStopped(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = EntityArgument(state, 1);
  if (entity == nullptr) return 0;
  // The qualified name bypasses any override in a derived physics class. The body is stopped
  // whether the flag is being set or cleared, and also on an entity that has physics but no player
  // controller.
  if (CoPhysics* physics = entity->GetComponent<CoPhysics>()) physics->CoPhysics::SetVelocity(vec3(0, 0, 0));
  if (auto* controller = entity->GetComponent<CoControllerWispPlayer>()) controller->*Flag = LuaToBool(2, state);
  return 0;
}

// A number argument (0 for anything that is not a number); false for one
// that is not finite, so a script cannot send the player to NaN.
int TeleportPlayer(lua_State* state) {
  // Arguments are the player, a reference entity, the offset in 3 to 5, Euler degrees in 6 to 8
  // and the fade in 9; those after the reference are optional. A nil in 3 or 6 skips that whole
  // group, and a number that is not finite returns before anything has moved.
  const int count = lua_gettop(state);
  if (count < 2 || count > 9) return 0;
  CoControllerWispPlayer* controller = PlayerArgument(state);
  if (controller == nullptr) return 0;
  vec3 local(0, 0, 0);
  quat rotation = quat::Identity();
  f32 fade = 0.0f;
  if (count > 2 && !lua_isnil(state, 3)) {
    if (!LuaToFiniteNumber(state, 3, local.x) || !LuaToFiniteNumber(state, 4, local.y) ||
        !LuaToFiniteNumber(state, 5, local.z))
      return 0;
  }
  if (count > 5 && !lua_isnil(state, 6)) {
    Euler angles;
    if (!LuaToFiniteNumber(state, 6, angles.x) || !LuaToFiniteNumber(state, 7, angles.y) ||
        !LuaToFiniteNumber(state, 8, angles.z))
      return 0;
    rotation = quat::FromEulerDegrees(angles);
  }
  if (count > 8 && !lua_isnil(state, 9) && !LuaToFiniteNumber(state, 9, fade)) return 0;
  vec3 position = local;
  Entity* reference = EntityArgument(state, 2);
  // With a reference transform the offset is local to it; without one it is taken as a world
  // position. The rotations are combined first because the next line turns the offset by the
  // result. For an unrotated reference at (10, 0, 5) and no angles, the offset (0, 0, 2) gives
  // (10, 0, 7).
  if (CoTransform* transform = reference != nullptr ? reference->GetComponent<CoTransform>() : nullptr) {
    rotation = quat::Multiply(rotation, transform->GetWorldRotation());
    position = transform->GetWorldPosition() + quat::Rotate(rotation, local);
  }
  // An omitted, nil, zero or negative fade becomes 0.3, so Teleport gets a positive value from
  // here.
  if (!(fade > 0.0f)) fade = 0.3f;
  controller->Teleport(fade, position, rotation);
  return 0;
}

int ForceInteraction(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* player = EntityArgument(state, 1);
  Entity* target = EntityArgument(state, 2);
  CoControllerWispPlayer* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
  CoInteraction* interaction = target != nullptr ? target->GetComponent<CoInteraction>() : nullptr;
  // Both components are checked before anything is stopped, so a bad target leaves the player's
  // current interaction as it was.
  if (controller == nullptr || interaction == nullptr) return 0;
  controller->StopInteracting();
  interaction->Interact(player);
  return 0;
}

int ForceEndInteraction(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (CoControllerWispPlayer* controller = PlayerArgument(state)) controller->StopInteracting();
  return 0;
}

// Bad arguments or a missing controller return no value, which a Lua expression reads as nil,
// while a player without an inventory gets false.
int IsPlayerZuzirezPowerActive(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = EntityArgument(state, 1);
  CoControllerWispPlayer* controller = entity != nullptr ? entity->GetComponent<CoControllerWispPlayer>() : nullptr;
  if (controller == nullptr) return 0;
  CoInventory* inventory = entity->GetComponent<CoInventory>();
  // A name nobody interned cannot be the equipped alias: look it up only.
  const Name alias = Name::Intern(LuaToStringOrEmpty(2, state), kNAME_Find);
  // The empty test keeps an unknown name from matching an empty equipped alias.
  const bool active = controller->costumePowerActive && inventory != nullptr && !alias.IsEmpty() &&
                      inventory->GetEquippedZuzirezAlias() == alias;
  lua_pushboolean(state, active ? 1 : 0);
  return 1;
}

CoControllerWispPlayer* OwnerController(Entity* owner) {
  return owner != nullptr ? owner->GetComponent<CoControllerWispPlayer>() : nullptr;
}

}  // namespace

void InstallWispPlayerInventoryHooks() {
  // Starts from the hooks already installed and replaces four of them, so any other member keeps
  // its value when the struct is written back.
  InventoryHooks hooks = GetInventoryHooks();
  hooks.isZuzirezPowerActive = [](Entity* owner) {
    CoControllerWispPlayer* controller = OwnerController(owner);
    return controller != nullptr && controller->costumePowerActive;
  };
  hooks.canEndZuzirezPower = [](Entity* owner) {
    CoControllerWispPlayer* controller = OwnerController(owner);
    // Without a controller nothing can object, so ending is allowed; the active query above
    // answers false in the same case.
    return controller == nullptr || controller->CanEndZuzirezPower();
  };
  hooks.endZuzirezPower = [](Entity* owner) {
    if (CoControllerWispPlayer* controller = OwnerController(owner)) controller->EndZuzirezPower(true);
  };
  hooks.refreshAbilityTargets = [](Entity* owner) {
    if (CoControllerWispPlayer* controller = OwnerController(owner)) controller->NotifyAbilityTargets();
  };
  SetInventoryHooks(hooks);
}

void RegisterWispPlayerScriptBindings() {
  static bool registered = false;
  if (registered) return;
  // Guards the appends below, which a second call would otherwise repeat.
  registered = true;
  CoControllerWispPlayer::GetStaticType();
  ChangedZuzirezMessage::GetStaticType();
  LuredEntityMessage::GetStaticType();
  StoppedLuringMessage::GetStaticType();
  using C = CoControllerWispPlayer;
  // The member pointer is a template argument, so each flag gets its own plain function that Lua
  // can call without stored state. A new switch needs only a bool member of the controller and a
  // line here.
  g_gameScriptBindings.Append("SetZuzirezChangeAllowed", &SetPlayerFlag<&C::costumeChangeAllowed>);
  g_gameScriptBindings.Append("SetNotebookAllowed", &SetPlayerFlag<&C::notebookAllowed>);
  g_gameScriptBindings.Append("SetPlayerMovementAllowed", &SetPlayerFlagStopped<&C::movementAllowed>);
  g_gameScriptBindings.Append("SetONLYPlayerZuzirezChangeAllowed", &SetPlayerFlagStopped<&C::costumeChangeOnly>);
  g_gameScriptBindings.Append("SetPlayerPailBashAllowed", &SetPlayerFlag<&C::pailBashAllowed>);
  g_gameScriptBindings.Append("TeleportPlayer", &TeleportPlayer);
  g_gameScriptBindings.Append("ForceInteraction", &ForceInteraction);
  g_gameScriptBindings.Append("ForceEndInteraction", &ForceEndInteraction);
  g_gameScriptBindings.Append("IsPlayerZuzirezPowerActive", &IsPlayerZuzirezPowerActive);
}
