/*
 * Decides whether a unit that touches a breakable object breaks it, by size, vehicle speed, agent
 * control or team relation. Each damageable carries one condition and one minimum speed;
 * IsBrokenBy weighs them against the collider's physics component and changes nothing, so the
 * breaking itself is left to the caller. The same rule reaches obstacle avoidance through a small
 * adapter that starts from two entities instead of components.
 */
#include "game/interaction/co_damageable.h"

#include <cmath>

#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_navigation.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "physics/co_physics.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter.h"

namespace {

// Below this a vehicle breaks the object at any speed.
constexpr f32 kVehicleAnySpeed = 0.00001f;

// Half the diagonal of the collider's local bounds in x and z.
bool DamageableLargeEnough(CoPhysics* collider) {
  // The y extent is ignored, so a tall thin collider stays small. A 3 by 4 footprint gives 0.5 * 5
  // = 2.5 and passes; 1 by 1 gives about 0.71 and fails.
  const Box3& bounds = collider->GetLocalBoundsCached();
  const f32 dx = bounds.max.x - bounds.min.x;
  const f32 dz = bounds.max.z - bounds.min.z;
  return 0.5f * std::sqrt(dx * dx + dz * dz) >= 1.0f;
}

bool DamageableBreakTest(Entity* agent, Entity* body) {
  auto* damageable = body->GetComponent<CoDamageableBase>();
  return damageable != nullptr && CoDamageableBase::IsBrokenBy(agent->GetComponent<CoPhysics>(), damageable);
}

}  // namespace

void RegisterBreakableContactConditions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const EnumTypeKey key = EnumKeyOf<BreakableContactConditions>();
  EnumRegistry::Register(key, "kBCC_None", kBCC_None);
  EnumRegistry::Register(key, "kBCC_Large", kBCC_Large);
  EnumRegistry::Register(key, "kBCC_Vehicle", kBCC_Vehicle);
  EnumRegistry::Register(key, "kBCC_Agent", kBCC_Agent);
  EnumRegistry::Register(key, "kBCC_Any", kBCC_Any);
  EnumRegistry::Register(key, "kBCC_SameSide", kBCC_SameSide);
}

RTTIType* CoDamageableBase::GetStaticType() {
  return StaticTypeRecord<CoDamageableBase>(&Component::GetStaticType, nullptr, &CoDamageableBase::GetAttributes,
                                            kMEMTAG_Gameplay);
}

Array<Attribute*>* CoDamageableBase::GetAttributes() {
  // Runs before the list is built, so the names of the condition values are registered by the time
  // an attribute of that enum type is handed out.
  RegisterBreakableContactConditions();
  return ClassAttributeList<CoDamageableBase, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<BreakableContactConditions>(
        list, KW_ATTRIBUTE_OFFSET(CoDamageableBase, ContactBreakCondition), "ContactBreakCondition")
        ->SetDescription("If other than kBCC_None, determines what kind of unit may break this object by touching it");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(CoDamageableBase, MinBreakableSpeed), "MinBreakableSpeed")
        ->SetDescription(
            "Speed that collider must be going in order to trigger the breaking condition.  Currently only used for "
            "vehicle collisions.");
  });
}

bool CoDamageableBase::IsBrokenBy(CoPhysics* collider, CoDamageableBase* damageable) {
  if (collider == nullptr || damageable == nullptr) return false;
  // Tested before the condition, so a collider on this layer does not break even a kBCC_Any
  // object.
  if (collider->GetCollisionLayer() == kLAYER_AI) return false;
  Entity* other = collider->GetOwner();
  switch (damageable->ContactBreakCondition) {
    case kBCC_Large:
      return DamageableLargeEnough(collider);
    case kBCC_Vehicle: {
      if (!IsA(collider->GetType(), CoPhysicsVehicleBase::GetStaticType())) return false;
      const f32 minimum = damageable->MinBreakableSpeed;
      // Zero and negative minimums end here; squaring -5 below would otherwise demand a speed of
      // 5. With a minimum of 5, velocity (3, 0, 4) gives 25 >= 25 and breaks; (3, 0, 3) gives 18
      // and does not.
      if (minimum <= kVehicleAnySpeed) return true;
      const vec3 velocity = collider->GetVelocity();
      return vec3::Dot(velocity, velocity) >= minimum * minimum;
    }
    case kBCC_Agent:
      if (other != nullptr && GetControllerAgent(other) != nullptr && other->GetComponent<CoControllerPlayer>() == nullptr)
        return true;
      // An agent driven by a player fails the test above but can still break the object by size.
      return DamageableLargeEnough(collider);
    case kBCC_Any:
      return true;
    case kBCC_SameSide:
      return other != nullptr && GetTeamRelation(damageable->GetOwner(), other) == 1;
    default:
      return false;
  }
}

RTTIType* CoDamageable::GetStaticType() {
  return StaticTypeRecord<CoDamageable>(&Component::GetStaticType, &ClassFactory<CoDamageable>, nullptr,
                                        kMEMTAG_Gameplay);
}

void InstallContactBreakTest() { SetContactBreakTest(&DamageableBreakTest); }
