/*
 * Connects scripts and pose copying to an entity's CoCustomSimulation. The Lua function checks all
 * its arguments before it adds a constraint, so a refused call changes nothing.
 * CopyPoseWithSimulation copies the pose first and then swaps in a cloned simulation.
 */
#include "game/script/simulation_script.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "app/script/script_marshalling.h"
#include "core/text/name.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "physics/sim/co_custom_simulation.h"

namespace {

// game.AddExternalSimConstraint(entity, chain, other, joint [, x, y, z])
int AddExternalSimConstraint(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 4 || count > 7) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  auto* other = static_cast<Entity*>(LuaToEntity(3, state, Entity::GetStaticType()));
  if (entity == nullptr || other == nullptr) return 0;
  const double chain = std::trunc(lua_tonumber(state, 2));
  // Written as a negated range so that NaN fails too. The fraction is already cut, so 2.9 means
  // chain 2; the limit keeps the cast to u32 defined.
  if (!(chain >= 0.0 && chain <= 4294967295.0)) return 0;
  // Only a real string is read, as lua_tostring would turn a number on the stack into text in
  // place.
  const char* joint = lua_type(state, 4) == LUA_TSTRING ? lua_tostring(state, 4) : "";
  f32 offset[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const int index = 5 + i;
    if (index > count || lua_isnil(state, index)) continue;
    // A NaN or infinite offset would reach the solver's particles.
    if (!LuaToFiniteNumber(state, index, offset[i])) return 0;
  }
  auto* simulation =
      static_cast<CoCustomSimulation*>(entity->GetComponentOfType(CoCustomSimulation::GetStaticType()));
  if (simulation == nullptr) return 0;
  simulation->AddExternalConstraint(u32(chain), other, Name::Intern(joint), vec3(offset[0], offset[1], offset[2]));
  return 0;
}

}  // namespace

void RegisterSimulationScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoCustomSimulation::GetStaticType();
  g_gameScriptBindings.Append("AddExternalSimConstraint", &AddExternalSimConstraint);
}

bool CopyPoseWithSimulation(Entity* destination, Entity* source) {
  if (!CopyEntityPoseByJointNames(destination, source)) return false;
  auto* simulation =
      static_cast<CoCustomSimulation*>(source->GetComponentOfType(CoCustomSimulation::GetStaticType()));
  CoSkeleton* skeleton = destination->GetComponent<CoSkeleton>();
  // The pose is already copied, so this and the later exits still report success.
  if (simulation == nullptr || skeleton == nullptr) return true;
  // The clone is made before the old simulation is destroyed; if cloning fails, the destination
  // keeps what it had.
  CoCustomSimulation* clone = simulation->CloneForRig(skeleton->GetRootSkeletonObject());
  if (clone == nullptr) return true;
  const RTTIType* base = CoSimulation::GetStaticType();
  for (u32 i = 0; i < destination->GetComponentCount(); ++i) {
    Component* existing = destination->GetComponentAt(i);
    // Matching on the base type replaces a simulation of any derived kind. The loop stops right
    // after the removal, as the component list has changed under it.
    if (existing != nullptr && IsA(existing->GetType(), base)) {
      destination->DestroyComponent(existing);
      break;
    }
  }
  destination->AddComponent(clone);
  return true;
}
