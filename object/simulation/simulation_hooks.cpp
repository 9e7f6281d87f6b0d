/*
 * Keeps one slot for each hook interface, through which the simulation reaches other subsystems. A
 * slot starts at its do-nothing instance, and setting null points it back there, so Get can return
 * a reference that callers use without a null check. Slots do not own what is installed: an
 * adapter must be replaced before it is destroyed.
 */
#include "object/simulation/simulation_hooks.h"

#include "object/simulation/hooks/pose_hooks.h"
#include "object/simulation/hooks/app_sim_hooks.h"
#include "object/simulation/hooks/cutscene_hooks.h"
#include "object/simulation/hooks/effects_hooks.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/hooks/navigation_hooks.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/hooks/resource_sim_hooks.h"
#include "object/simulation/hooks/level_hooks.h"

// The do-nothing instances have no state and trivial constructors, so the
// slots are usable during static initialisation.
#define KW_SIM_HOOK_SLOT(Type)                                    \
  namespace {                                                     \
  Type s_default##Type;                                           \
  Type* s_slot##Type = &s_default##Type;                          \
  }                                                               \
  void Set##Type(Type* hooks) {                                   \
    s_slot##Type = hooks != nullptr ? hooks : &s_default##Type;   \
  }                                                               \
  Type& Get##Type() { return *s_slot##Type; }

// Expands to SetInputGatewayHooks and GetInputGatewayHooks around a file-local default and
// pointer. The default is an object, so each type's header must be included above its line here.
KW_SIM_HOOK_SLOT(InputGatewayHooks)
KW_SIM_HOOK_SLOT(SessionHooks)
KW_SIM_HOOK_SLOT(PhysicsHooks)
KW_SIM_HOOK_SLOT(PoseHooks)
KW_SIM_HOOK_SLOT(NavigationHooks)
KW_SIM_HOOK_SLOT(SceneHooks)
KW_SIM_HOOK_SLOT(CutsceneHooks)
KW_SIM_HOOK_SLOT(LevelHooks)
KW_SIM_HOOK_SLOT(AppSimHooks)
KW_SIM_HOOK_SLOT(ResourceSimHooks)
KW_SIM_HOOK_SLOT(EffectsHooks)

#undef KW_SIM_HOOK_SLOT
